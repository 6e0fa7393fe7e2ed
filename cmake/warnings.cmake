# SPDX-License-Identifier: MIT
# Warning and language flags shared by every target of the tree. Warnings
# are errors where TS_WERROR is on, as every preset of CMakePresets.json sets
# it (the builds the tests and developers use); a plain build of any build
# type (a packager's, another compiler's) warns and goes on.
option(TS_WERROR "Treat warnings as errors" OFF)
set(TS_WARNINGS
	-Wall -Wextra -Wshadow -Wpointer-arith -Wcast-align -Wwrite-strings
	-Wmissing-declarations -Wundef -Wformat=2 -Wnon-virtual-dtor)
if(TS_WERROR)
	list(APPEND TS_WARNINGS -Werror)
endif()

# Flags of the deliverables: no exceptions, no RTTI, nothing that needs the
# C++ runtime library (no thread-safe statics, which call __cxa_guard_*).
set(TS_DELIVERABLE_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
	-fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections)
