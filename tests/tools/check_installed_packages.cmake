# Installs the model packages into a scratch folder and runs `amisim check`
# on each installed IBIS 8.0 file: every conformance check and every test
# configuration must pass where a user unpacks the kit.
# -DBUILD_DIR=... -DPREFIX=... -DAMISIM=... -DMODELS="a;b;c"
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component models
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(model IN LISTS MODELS)
  string(TOLOWER ${model} stem)
  set(ibis ${PREFIX}/${model}/${stem}_v8.ibs)
  if(NOT EXISTS ${ibis} OR NOT EXISTS ${PREFIX}/${model}/${stem}.ibs)
    message(FATAL_ERROR "the installed package ${model} lacks ${stem}.ibs or ${stem}_v8.ibs")
  endif()
  execute_process(COMMAND ${AMISIM} check ${ibis} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "golden:pam4_time_domain +pass")
    message(FATAL_ERROR "amisim check ${ibis} exited with ${rc}:\n${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
