# SPDX-License-Identifier: MIT
# ts_add_deliverable(NAME VARIANT <std|dn> [STATIC] [TWIN <name>])
#
# Builds one deliverable from the common/, isp/, server/ and (for the std
# variant) iqtag/ sources, one object library per layer (cmake/layers.cmake);
# the global property TS_OBJECTS_<NAME> lists its objects for other programs
# made of the same objects. Everything that tells the deliverables apart is chosen by
# TS_VARIANT_DN, which common/variant.h turns into constants. The program is
# linked by the C driver, so any use of the C++ runtime library fails to link.
# TWIN adds a dynamically linked program built from the same objects (the
# simulated driver reaches it through LD_PRELOAD; a static program ignores it).

set(TS_LIBC "host" CACHE STRING "C library of the deliverables: host, glibc or uclibc")
set(TS_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")

if(TS_SANITIZE)
	add_compile_options(-fsanitize=${TS_SANITIZE} -fno-omit-frame-pointer -g)
	add_link_options(-fsanitize=${TS_SANITIZE})
	if(TS_SANITIZE MATCHES "undefined")
		add_compile_options(-fno-sanitize=vptr -fno-sanitize-recover=all)
	endif()
endif()

find_package(Threads REQUIRED)

# The deliverables are C++ linked by the C driver; CMake would still add the
# C++ compiler's implicit libraries (-lstdc++ -lm) to such a link.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

function(ts_add_deliverable name)
	cmake_parse_arguments(D "STATIC" "VARIANT;TWIN" "" ${ARGN})
	if(D_VARIANT STREQUAL "dn")
		set(dn 1)
		set(layers common isp server)
	else()
		set(dn 0)
		set(layers common iqtag isp server)
	endif()
	# One object library per layer (cmake/layers.cmake), all of this variant.
	set(objects "")
	foreach(layer ${layers})
		string(TOUPPER ${layer} upper)
		set(objs ${name}_${layer})
		add_library(${objs} OBJECT ${TS_${upper}_SOURCES})
		target_compile_definitions(${objs} PRIVATE TS_VARIANT_DN=${dn} _GNU_SOURCE)
		target_compile_options(${objs} PRIVATE ${TS_WARNINGS}
			$<$<COMPILE_LANGUAGE:CXX>:${TS_DELIVERABLE_CXX_FLAGS}>)
		target_link_libraries(${objs} PRIVATE ts_layer_${layer})
		list(APPEND objects $<TARGET_OBJECTS:${objs}>)
	endforeach()
	set_property(GLOBAL PROPERTY TS_OBJECTS_${name} "${objects}")

	set(programs ${name})
	if(D_TWIN)
		list(APPEND programs ${D_TWIN})
	endif()
	foreach(prog ${programs})
		add_executable(${prog} ${objects})
		set_target_properties(${prog} PROPERTIES LINKER_LANGUAGE C)
		target_link_libraries(${prog} PRIVATE Threads::Threads)
		target_link_options(${prog} PRIVATE -Wl,--gc-sections)
		if(D_STATIC AND prog STREQUAL name)
			target_link_options(${prog} PRIVATE -static)
		endif()
	endforeach()
	install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# Which deliverables this build makes, by C library.
function(ts_add_deliverables)
	if(TS_LIBC STREQUAL "host")
		ts_add_deliverable(tuning_server VARIANT std)
		ts_add_deliverable(tuning_server_uclibc VARIANT std)
		ts_add_deliverable(tuning_server_dn VARIANT dn)
	elseif(TS_LIBC STREQUAL "glibc")
		ts_add_deliverable(tuning_server VARIANT std)
	elseif(TS_LIBC STREQUAL "uclibc")
		ts_add_deliverable(tuning_server_uclibc VARIANT std STATIC TWIN tuning_server_uclibc_dyn)
		ts_add_deliverable(tuning_server_dn VARIANT dn STATIC TWIN tuning_server_dn_dyn)
	else()
		message(FATAL_ERROR "TS_LIBC must be host, glibc or uclibc")
	endif()
endfunction()
