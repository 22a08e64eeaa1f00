# Sample payloads: a synthetic release tree made by the sample release
# generator (tools/) and packed by the payload packer (tools/) into a ZIP
# made the way a release's payload is made.
#
# TOVREN_SAMPLE_PAYLOAD: the default payload, built in res/ by the target
# tovren_sample_payload.
#
# tovren_add_sample_payload(<target> OUTPUT <zip> SIZE <payload-bytes>)
# adds the target that builds <zip> from a tree of about <payload-bytes>
# bytes of payload (the tree lies beside it, in <zip>.tree).

set(TOVREN_SAMPLE_PAYLOAD ${CMAKE_BINARY_DIR}/res/sample_payload.zip)

function(tovren_add_sample_payload target)
  cmake_parse_arguments(ARG "" "OUTPUT;SIZE" "" ${ARGN})
  set(tree ${ARG_OUTPUT}.tree)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${tree}
    COMMAND $<TARGET_FILE:tovren_sample_release> ${tree} ${ARG_SIZE}
    COMMAND $<TARGET_FILE:tovren_pack_payload> ${tree} ${ARG_OUTPUT}
    DEPENDS tovren_sample_release tovren_pack_payload
    COMMENT "Building the sample payload ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()
