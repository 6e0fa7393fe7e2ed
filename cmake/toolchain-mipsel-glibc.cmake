# SPDX-License-Identifier: MIT
# Cross build for the 32-bit little-endian MIPS board against glibc, with
# Debian's mipsel-linux-gnu cross compiler, which brings its own glibc.
# Setting CMAKE_SYSTEM_NAME makes this a cross build (CMAKE_CROSSCOMPILING),
# so the tree builds only the deliverables and the simulated driver's preload
# library. The programs run on the build machine as
# "qemu-mipsel -L /usr/mipsel-linux-gnu prog".
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(TS_MIPSEL_ROOT /usr/mipsel-linux-gnu)

set(TS_LIBC glibc CACHE STRING "C library of the deliverables: host, glibc or uclibc" FORCE)

include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mipsel-common.cmake)
