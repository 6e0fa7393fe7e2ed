# SPDX-License-Identifier: MIT
# The simulated board (board-sim, scripts/run-board.sh) as it starts: the
# size of every module's parameter block, the frames' geometry and format,
# and the sensors. Copy this file, change what differs on your board, and
# point TUNING_PROFILE at it (or put it in ~/.config/tuning-cli/profile).
# Format: see client/core/board_profile.h.
board board-sim

# module NAME BYTES (what a get of the module returns in full)
module top 456
module blc 256
module lsc 3380
module wdr 512
module dpc 320
module gib 272
module adr 1024
module dmsc 384
module ccm 288
module gamma 2052
module defog 512
module lce 640
module mdns 768
module ydns 384
module cdns 320
module bcsh 256
module clm 416
module ysp 448
module sdns 352
module hldc 2304
module ae 1536
module awb 1024
module af 1200
module tstp 256
module reg-map 512
module data-info 4400
module ae-info 256
module awb-info 128
module ae-limits 64

# raw WIDTH HEIGHT BITS BAYER: 16-bit little-endian samples
raw 1920 1080 10 RGGB
# nv12 WIDTH HEIGHT
nv12 1920 1080

# wdr SENSOR 0|1: with WDR on a raw download carries two frames
wdr 0 0
wdr 1 0
wdr 2 0
sensor 0 imx307
sensor 1 gc2053

# Sensor-setting downloads: a file under /etc/sensor/, one tag-partition block
iq 65536
iq-tag 204800

# verify MAX-MEAN MAX MAX-GREY-CHROMA: the bounds 'tuning-cli verify' passes a chart within
# (mean and largest CIEDE2000 over the 24 patches, largest chroma of the six greys; 0: none)
verify 3 8 4

# The field schema of the simulated ISP's parameter blocks (format: see
# docs/profile-schema.md; the page docs/board-sim-layout.md is made from it).
# field MODULE NAME TYPE[DIMS] @OFFSET [OPTION...] [: MEANING]
# Modules without field lines (gib, adr, defog, lce, clm, hldc, af, tstp,
# reg-map, data-info and the records) are shown as bytes.

# top: one 144-byte record per sensor (0, 1, 2), then the sensor layout
field top sensor.name        u8[3][96] @12  stride=144 text : sensor name, zero-ended; names the IQ file NAME-m71.bin
field top sensor.wdr_enable  u32[3]    @108 stride=144 raw=0..1 : WDR on (1): a raw download carries two frames
field top multi_sensor_mode  u32       @432 : 2 or 3: the tag partition has the two-sensor layout

field blc level       u16[4]          @0  names=r,gr,gb,b range=0..4095 unit=DN default=0 : black level subtracted per channel, then rescaled so full scale stays full scale

field lsc gain        u16[4][15][17]  @0  names=r,gr,gb,b Q10 raw=0..4095 default=1 : shading gain; point (col,row) lies at pixel (col*(W-1)/16, row*(H-1)/14)
# Colour tables per light: with table.count > 0, r and b take gr's grid times their table's ratio
# (interpolated by the light's temperature, in mired), gr and gb their own grids; gain.r and gain.b rest.
field lsc table.count  u16          @2040 range=0..3 default=0 : colour tables in use (0: the four grids alone), in order of rising kelvin
field lsc table.kelvin u16[3]       @2042 tables range=1000..20000 unit=K default=2850,4150,6500 : the light of each colour table
field lsc table.r      u16[3][9][11] @2048 tables Q10 raw=0..4095 default=1 : r's gain over gr's; point (col,row) lies at pixel (col*(W-1)/10, row*(H-1)/8)
field lsc table.b      u16[3][9][11] @2642 tables Q10 raw=0..4095 default=1 : b's gain over gr's, on the same grid

field wdr enable      u16  @0  range=0..1 default=0 : 1: wide dynamic range on
field wdr ratio       u16  @2  range=1..64 default=16 : long/short exposure ratio

field dpc enable      u16  @0  range=0..1 default=0 : 1: defective pixel correction on
field dpc threshold   u16  @2  unit=DN default=64 : defect detection threshold

field dmsc method     u16  @0  range=0..1 default=0 : demosaic: 0 bilinear, 1 gradient-corrected

field ccm matrix      s16[3][3] @0  names=r,g,b Q10 raw=-8192..8191 default=identity : rows: output r, g, b; columns: input r, g, b
field ccm offset      s16[3]    @18 names=r,g,b range=-4095..4095 unit=code default=0 : added to each output, 12-bit linear codes
# Matrices per light: with table.count > 0 and a light's temperature (awb mode 2 or awb kelvin), the
# matrix is interpolated between the two tables either side of it, linearly in mired, and matrix rests.
field ccm table.count  u16          @24 range=0..6 default=0 : colour matrices in use (0: matrix alone), in order of rising kelvin
field ccm table.kelvin u16[6]       @26 stride=20 tables range=1000..20000 unit=K default=2850,3500,4150,5000,6500,7500 : the light of each matrix
field ccm table.m      s16[6][3][3] @28 stride=20 tables Q10 raw=-8192..8191 : the matrix under that light; rows: output r, g, b

field gamma enable    u16        @0 range=0..1 default=1 : 0: bypass
field gamma curve     u16[1024]  @2 curve range=0..4095 default=ramp : output (12-bit) for input i*4095/1023, linear between points

field mdns strength   u16  @0  range=0..255 default=0 : 0: off
field ydns strength   u16  @0  range=0..255 default=0 : 0: off
field cdns strength   u16  @0  range=0..255 default=0 : 0: off
field sdns strength   u16  @0  range=0..255 default=0 : 0: off

field ysp strength    u16  @0  Q8 raw=0..1023 default=0 : sharpening strength
field ysp threshold   u16  @2  range=0..255 unit=Y default=0 : sharpening threshold

field bcsh brightness s16  @0  range=-128..127 default=0 : brightness offset
field bcsh contrast   u16  @2  Q8 default=1 : contrast gain
field bcsh saturation u16  @4  Q8 default=1 : saturation gain
field bcsh hue        s16  @6  range=-180..180 unit=deg default=0 : hue rotation

field ae mode         u16  @0  range=0..1 default=0 : 0 manual, 1 auto
field ae target       u16  @2  range=0..255 unit=Y default=118 : mean Y that auto exposure aims at
field ae exposure     u32  @4  range=1..1000000 unit=us default=10000 : exposure time
field ae gain         u16  @8  Q8 range=1..16 default=1 : analogue gain

field awb mode        u16  @0  range=0..2 default=0 : 0 manual, 1 auto (grey world), 2 auto (the light found on the curve)
field awb gain        u16[4] @4 names=r,gr,gb,b Q10 raw=0..8191 default=1 : white balance gain per channel
field awb kelvin      u16  @12 range=0..20000 unit=K default=0 : the light's temperature by hand (0: auto): the curve's gains in mode 2, and the tables in every mode
# The curve: a grey's r/g and b/g (after black level and shading) under lights of rising temperature.
field awb curve.count  u16    @14 range=0..8 default=0 : points in use (mode 2 needs 2 or more)
field awb curve.kelvin u16[8] @16 range=1000..20000 unit=K default=2000,2500,3000,4000,5000,6500,8000,10000 : the light of each point
field awb curve.rg     u16[8] @32 Q12 raw=1..16383 default=1 : r/g of a grey under that light (up to 4)
field awb curve.bg     u16[8] @48 Q12 raw=1..16383 default=1 : b/g of a grey under that light (up to 4)
field awb bound.side   u16[2] @64 names=green,magenta Q12 raw=0..65535 default=0.05 : how far from the curve a kept block may lie, on its green side (towards less r and b) and its magenta side
field awb bound.kelvin u16[2] @68 names=low,high range=0..20000 unit=K default=2000,10000 : the temperatures a kept block may lie at along the curve

# awb-info: what the pipeline decided for the last NV12 frame (written while awb mode is 2 or awb kelvin is set)
field awb-info kelvin       u16    @0  unit=K : the light's temperature used
field awb-info source       u16    @2  : 0 nothing decided yet, 1 estimated from the frame, 2 by hand (awb kelvin)
field awb-info gain         u16[4] @4  names=r,gr,gb,b Q10 : the white-balance gains applied
field awb-info ccm.table    u16[2] @12 names=low,high : the two ccm tables either side of the temperature (equal at or past an end)
field awb-info ccm.weight   u16[2] @16 names=low,high Q12 : their weights (sum 1; 0 and 0 with no tables in use)
field awb-info lsc.table    u16[2] @20 names=low,high : the two lsc colour tables either side
field awb-info lsc.weight   u16[2] @24 names=low,high Q12 : their weights
field awb-info blocks.kept  u16    @28 : statistics blocks kept near the curve
field awb-info blocks.used  u16    @30 : blocks neither dark nor clipped (of 32 x 24)
field awb-info mean         u16[2] @32 names=rg,bg Q12 : r/g and b/g of the kept blocks' mean
