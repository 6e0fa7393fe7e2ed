# SPDX-License-Identifier: MIT
# What the two mipsel toolchain files share. The including file names the
# compilers, TS_MIPSEL_ROOT (where the target's libraries and headers live)
# and, if it needs them, extra compiler flags in TS_MIPSEL_FLAGS.
#
# The programs are position dependent: on MIPS that is smaller code and the
# simplest work for the uClibc-ng loader. Shared libraries still get -fPIC
# from CMake.
set(CMAKE_C_FLAGS_INIT "${TS_MIPSEL_FLAGS} -fno-pie")
set(CMAKE_CXX_FLAGS_INIT "${TS_MIPSEL_FLAGS} -fno-pie")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-no-pie")

set(CMAKE_FIND_ROOT_PATH "${TS_MIPSEL_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TS_QEMU_MIPSEL qemu-mipsel)
if(TS_QEMU_MIPSEL)
	set(CMAKE_CROSSCOMPILING_EMULATOR "${TS_QEMU_MIPSEL};-L;${TS_MIPSEL_ROOT}")
endif()
