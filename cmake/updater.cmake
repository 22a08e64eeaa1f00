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
# tovren_embed_payload(<target> PAYLOAD <zip-or-empty> [DIGEST_OF <file>]
#                      [RESOURCES ...]) gives an existing executable (a test
# binary) the same resource table.
#
# With a payload, the table also carries the payload's digest (type "DIGEST",
# the payload's id): the CRC-32 of the whole ZIP, taken by
# tovren_payload_digest when the payload is embedded, against which the
# spill checks the bytes it writes. DIGEST_OF takes it of another file: an
# updater whose payload no longer matches its digest, as a damaged download
# is, for the tests.

include(${CMAKE_CURRENT_LIST_DIR}/resource_table.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sample_payload.cmake)

set(TOVREN_PAYLOAD "${TOVREN_SAMPLE_PAYLOAD}" CACHE FILEPATH
    "The ZIP archive embedded as the payload of tovren (empty: none)")

set(TOVREN_PAYLOAD_RESOURCE_TYPE FILE)
set(TOVREN_PAYLOAD_RESOURCE_ID 4444)
set(TOVREN_PAYLOAD_DIGEST_RESOURCE_TYPE DIGEST)

# Takes the payload's digest at build time, the way the spill takes it at
# run time (release tooling, in tools/).
add_executable(tovren_payload_digest ${CMAKE_CURRENT_LIST_DIR}/../tools/payload_digest.cpp)
target_link_libraries(tovren_payload_digest PRIVATE ZLIB::ZLIB)

function(tovren_embed_payload target)
  cmake_parse_arguments(ARG "" "PAYLOAD;DIGEST_OF" "RESOURCES" ${ARGN})
  set(resources "")
  if(ARG_PAYLOAD)
    list(APPEND resources ${TOVREN_PAYLOAD_RESOURCE_TYPE} ${TOVREN_PAYLOAD_RESOURCE_ID} "${ARG_PAYLOAD}")
    get_filename_component(payload "${ARG_PAYLOAD}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(payload STREQUAL TOVREN_SAMPLE_PAYLOAD)
      add_dependencies(${target} tovren_sample_payload)
    endif()
    set(digested "${payload}")
    if(ARG_DIGEST_OF)
      get_filename_component(digested "${ARG_DIGEST_OF}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    set(digest ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources/payload_digest.bin)
    add_custom_command(
      OUTPUT ${digest}
      COMMAND tovren_payload_digest ${digested} ${digest}
      DEPENDS tovren_payload_digest ${digested}
      COMMENT "Taking the digest of the payload of ${target}"
      VERBATIM)
    list(APPEND resources
      ${TOVREN_PAYLOAD_DIGEST_RESOURCE_TYPE} ${TOVREN_PAYLOAD_RESOURCE_ID} ${digest})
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
