# SPDX-License-Identifier: MIT
# Warning and language flags shared by every target of the tree.
set(TS_WARNINGS
	-Wall -Wextra -Werror -Wshadow -Wpointer-arith -Wcast-align -Wwrite-strings
	-Wmissing-declarations -Wundef -Wformat=2 -Wnon-virtual-dtor)

# Flags of the deliverables: no exceptions, no RTTI, nothing that needs the
# C++ runtime library (no thread-safe statics, which call __cxa_guard_*).
set(TS_DELIVERABLE_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
	-fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections)
