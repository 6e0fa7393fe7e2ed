# SPDX-License-Identifier: MIT
# The layers of the deliverables and the one direction of their arrows:
#
#   server  ->  isp  ->  iqtag  ->  common
#                 \_______________->  common
#
# Each layer's sources see only their own layer's headers and those of the
# layers below, so an include against an arrow ("isp/" including "server/")
# fails the build. The include root of a layer is a directory in the build
# tree that holds one link, named after the layer, to its source directory:
# "isp/vpix_context.h" resolves through the isp root, "server/..." through no
# root that isp's sources get. ts_layer_<name> carries the roots of a layer
# and of everything it may use.
set(TS_LAYERS common iqtag isp server)
set(TS_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)
foreach(layer ${TS_LAYERS})
	file(MAKE_DIRECTORY ${TS_LAYER_ROOT}/${layer})
	file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${TS_LAYER_ROOT}/${layer}/${layer} SYMBOLIC)
	add_library(ts_layer_${layer} INTERFACE)
	target_include_directories(ts_layer_${layer} INTERFACE ${TS_LAYER_ROOT}/${layer})
endforeach()
target_link_libraries(ts_layer_iqtag INTERFACE ts_layer_common)
target_link_libraries(ts_layer_isp INTERFACE ts_layer_iqtag ts_layer_common)
target_link_libraries(ts_layer_server INTERFACE ts_layer_isp)

# The client's rooms are walled the same way: ts_room_root(target room)
# gives target the include root of client/<room> alone ("client/core/..."
# resolves, "client/cli/..." does not), PUBLIC so that a room's users see
# it. A room's library links the rooms below it and ts_layer_common, never
# ts_common (whose root is the whole tree).
function(ts_room_root target room)
	set(root ${TS_LAYER_ROOT}/client_${room})
	file(MAKE_DIRECTORY ${root}/client)
	file(CREATE_LINK ${PROJECT_SOURCE_DIR}/client/${room} ${root}/client/${room} SYMBOLIC)
	target_include_directories(${target} PUBLIC ${root})
endfunction()
