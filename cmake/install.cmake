# SPDX-License-Identifier: MIT
# Install rules for a board root file system.
#
# The install prefix is the board's root: "cmake --install <build> --prefix
# <rootfs>" (or DESTDIR=<rootfs> with the prefix "/") lays out
#   bin/<deliverables>               (the rule of ts_add_deliverable)
#   etc/init.d/S90tuning_server      busybox-style init script, made from
#                                    scripts/board/S90tuning_server.in
#   etc/default/tuning_server        the script's settings, all commented out
#   etc/sensor/                      the sensor-setting (IQ) files' directory
# A cross build installs into <build>/rootfs unless a prefix is given, so
# that "cmake --install build/mipsel-uclibc" leaves a tree ready to copy onto
# the board.
#
# The init script starts one program, TS_INIT_PROGRAM: by default the first
# deliverable of the build (tuning_server for glibc, tuning_server_uclibc for
# uClibc-ng); -DTS_INIT_PROGRAM=tuning_server_dn picks the day/night one.

if(CMAKE_CROSSCOMPILING AND CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
	set(CMAKE_INSTALL_PREFIX "${PROJECT_BINARY_DIR}/rootfs" CACHE PATH
		"Install prefix: the board's root file system" FORCE)
endif()

if(TS_LIBC STREQUAL "uclibc")
	set(ts_init_default tuning_server_uclibc)
	set(ts_init_choices tuning_server_uclibc tuning_server_dn)
else()
	set(ts_init_default tuning_server)
	set(ts_init_choices tuning_server)
	if(TS_LIBC STREQUAL "host")
		list(APPEND ts_init_choices tuning_server_uclibc tuning_server_dn)
	endif()
endif()
set(TS_INIT_PROGRAM "${ts_init_default}" CACHE STRING
	"The deliverable that etc/init.d/S90tuning_server starts")
set_property(CACHE TS_INIT_PROGRAM PROPERTY STRINGS ${ts_init_choices})
if(NOT TS_INIT_PROGRAM IN_LIST ts_init_choices)
	message(FATAL_ERROR "TS_INIT_PROGRAM is ${TS_INIT_PROGRAM}; this build makes "
		"${ts_init_choices}")
endif()

# An install before the build would stop half-way with a missing file: say
# what to run first. These rules come before the programs' own.
install(CODE "
	if(NOT EXISTS \"$<TARGET_FILE:${TS_INIT_PROGRAM}>\")
		message(FATAL_ERROR \"${TS_INIT_PROGRAM} is not built yet: run 'cmake --build ${PROJECT_BINARY_DIR}' (for the board: scripts/build-target.sh) first, then install.\")
	endif()")

# The board path of the programs: the prefix is the root, so "bin" is /bin.
set(TS_INIT_BINDIR /bin)
configure_file(${PROJECT_SOURCE_DIR}/scripts/board/S90tuning_server.in
	${PROJECT_BINARY_DIR}/board/S90tuning_server @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/board/S90tuning_server DESTINATION etc/init.d)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/board/tuning_server.default
	DESTINATION etc/default RENAME tuning_server)
install(DIRECTORY DESTINATION etc/sensor)
