# SPDX-License-Identifier: MIT
# Cross build for the 32-bit little-endian MIPS board against uClibc-ng.
#
# Debian's mipsel-linux-gnu cross compiler is pointed at the sysroot that
# scripts/build-uclibc-sysroot.sh builds (TS_UCLIBC_SYSROOT, by default
# build/uclibc-sysroot) through the sysroot's uclibc.specs: its headers, start
# files, C library and loader take the place of glibc's. Setting
# CMAKE_SYSTEM_NAME makes this a cross build (CMAKE_CROSSCOMPILING), so the
# tree builds only the deliverables and the simulated driver's preload
# library. Static programs run on the build machine as "qemu-mipsel prog",
# dynamic ones as "qemu-mipsel -L <sysroot> prog".
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

set(TS_UCLIBC_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/uclibc-sysroot"
	CACHE PATH "uClibc-ng sysroot made by scripts/build-uclibc-sysroot.sh")
get_filename_component(TS_MIPSEL_ROOT "${TS_UCLIBC_SYSROOT}" ABSOLUTE)
if(NOT EXISTS "${TS_MIPSEL_ROOT}/uclibc.specs")
	message(FATAL_ERROR "No uClibc-ng sysroot in ${TS_MIPSEL_ROOT}: "
		"run scripts/build-uclibc-sysroot.sh ${TS_MIPSEL_ROOT}")
endif()
# The try_compile projects of CMake's checks read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TS_UCLIBC_SYSROOT)

set(CMAKE_SYSROOT "${TS_MIPSEL_ROOT}")
set(TS_MIPSEL_FLAGS "-specs=${TS_MIPSEL_ROOT}/uclibc.specs")

set(TS_LIBC uclibc CACHE STRING "C library of the deliverables: host, glibc or uclibc" FORCE)

include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mipsel-common.cmake)
