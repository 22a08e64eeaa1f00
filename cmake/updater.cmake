# Updater executables: code plus a resource table whose payload (type "FILE",
# id 4444) is the ZIP archive the updater installs.
#
# TOVREN_PAYLOAD (cache): the ZIP embedded in build/<preset>/tovren; by
# default the sample payload built from res/. An empty value builds an
# updater without a payload.
#
# tovren_add_updater(<name> PAYLOAD <zip-or-empty>
#                    [SOURCES <source> ...] [LIBS <library-or-object> ...]
#                    [RESOURCES <type> <id> <file> ...])
# makes the executable <name> from the sources and libraries and a resource
# table holding the payload (when given) and the further resources (types as
# in resource_table.cmake). The sample payload is built first when it is the
# one asked for.
#
# tovren_embed_payload(<target> PAYLOAD <zip-or-empty> [RESOURCES ...]) gives
# an existing executable (a test binary) the same resource table.

include(${CMAKE_CURRENT_LIST_DIR}/resource_table.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sample_payload.cmake)

set(TOVREN_PAYLOAD "${TOVREN_SAMPLE_PAYLOAD}" CACHE FILEPATH
    "The ZIP archive embedded as the payload of tovren (empty: none)")

set(TOVREN_PAYLOAD_RESOURCE_TYPE FILE)
set(TOVREN_PAYLOAD_RESOURCE_ID 4444)

function(tovren_embed_payload target)
  cmake_parse_arguments(ARG "" "PAYLOAD" "RESOURCES" ${ARGN})
  set(resources "")
  if(ARG_PAYLOAD)
    list(APPEND resources ${TOVREN_PAYLOAD_RESOURCE_TYPE} ${TOVREN_PAYLOAD_RESOURCE_ID} "${ARG_PAYLOAD}")
    get_filename_component(payload "${ARG_PAYLOAD}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(payload STREQUAL TOVREN_SAMPLE_PAYLOAD)
      add_dependencies(${target} tovren_sample_payload)
    endif()
  endif()
  list(APPEND resources ${ARG_RESOURCES})
  tovren_add_resources(${target} RESOURCES ${resources})
endfunction()

function(tovren_add_updater name)
  cmake_parse_arguments(ARG "" "PAYLOAD" "SOURCES;LIBS;RESOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  tovren_embed_payload(${name} PAYLOAD "${ARG_PAYLOAD}" RESOURCES ${ARG_RESOURCES})
endfunction()
