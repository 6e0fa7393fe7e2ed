#!/bin/sh
# SPDX-License-Identifier: MIT
# Between two tests on the emulated board: the board's files back to a fresh
# boot's (what the agent's programs left in /tmp, /etc/sensor, /run and the
# working directory; the tag partition; a hidden /dev/vpix). The agent has
# killed the programs, the host resets the driver.
rm -rf /tmp/* /tmp/.[!.]* /run/prog /etc/sensor /read_sensor_m71.bin /update_sensor_m71.bin
mkdir -p /etc/sensor
/etc/ts/mtd.sh
[ -e /dev/.vpix-hidden ] && mv /dev/.vpix-hidden /dev/vpix
exit 0
