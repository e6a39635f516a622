# Test configurations with golden data.
#
# models/<model>/golden/ holds the inputs of a test link, the outputs the
# model's library produced from them (written by amisim_golden) and the
# [AMI Test Configuration] blocks naming them. The blocks are an IBIS 8.0
# keyword, and tools that read only up to IBIS 7.x reject an 8.0 file, so the
# 7.1 .ibs stays as it is and <stem>_v8.ibs beside it is the same file as
# [IBIS Ver] 8.0 with the blocks. Both, and the data, ship in the model's folder.
foreach(model IN LISTS RX_MODELS)
  string(TOLOWER ${model} stem)
  set(golden ${PROJECT_SOURCE_DIR}/models/${model}/golden)
  set(package ${PROJECT_BINARY_DIR}/models/${model})
  if(NOT EXISTS ${golden}/test_configurations.ibs)
    continue()
  endif()
  file(GLOB data ${golden}/*.txt)
  foreach(file IN LISTS data)
    get_filename_component(name ${file} NAME)
    configure_file(${file} ${package}/golden/${name} COPYONLY)
  endforeach()

  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${golden}/test_configurations.ibs)
  file(READ ${package}/${stem}.ibs ibs)
  file(READ ${golden}/test_configurations.ibs blocks)
  string(REGEX REPLACE "\\[IBIS Ver\\][ \t]+[0-9.]+" "[IBIS Ver]      8.0" ibs "${ibs}")
  string(REGEX REPLACE "\\[File Name\\][ \t]+[^\n]+" "[File Name]     ${stem}_v8.ibs" ibs "${ibs}")
  string(REPLACE "[End Algorithmic Model]" "${blocks}[End Algorithmic Model]" ibs "${ibs}")
  file(WRITE ${package}/${stem}_v8.ibs.new "${ibs}")
  configure_file(${package}/${stem}_v8.ibs.new ${package}/${stem}_v8.ibs COPYONLY)
  file(REMOVE ${package}/${stem}_v8.ibs.new)

  install(FILES ${package}/${stem}_v8.ibs DESTINATION ${model} COMPONENT models)
  install(FILES ${data} DESTINATION ${model}/golden COMPONENT models)
endforeach()
