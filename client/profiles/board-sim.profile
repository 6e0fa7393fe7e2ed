# SPDX-License-Identifier: MIT
# The simulated board (board-sim, scripts/run-board.sh) as it starts: the
# size of every module's parameter block, the frames' geometry and format,
# and the sensors. Copy this file, change what differs on your board, and
# point TUNING_PROFILE at it (or put it in ~/.config/tuning-cli/profile).
# Format: see client/board_profile.h.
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
