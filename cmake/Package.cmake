# Install layout and archive of the model packages.
#
# Each model ships as one folder: its libraries Rx.so (Linux) and Rx.dll
# (Windows), its .ami and .ibs files and its user guide; the host program
# goes to bin/ with the notices of the libraries compiled into it, the licence
# to the top. The .ami and .ibs files carry the project version and are also
# written beside each library in the build tree, so that the host program and
# the tests find a complete package there.
#
# Rx.dll comes from the Windows cross build (cmake --preset windows, whose
# models folder RX_WINDOWS_MODELS_DIR names). The installed libraries are
# stripped; their debug information stays in the build trees as Rx.so.debug
# and Rx.dll.debug.
set(RX_WINDOWS_MODELS_DIR "${PROJECT_SOURCE_DIR}/build-windows/models" CACHE PATH
    "Models folder of the Windows cross build, whose Rx.dll files join the packages")

foreach(model IN LISTS RX_MODELS)
  string(TOLOWER ${model} stem)
  set(package_files ${PROJECT_SOURCE_DIR}/models/${model}/user_guide.md)
  foreach(ext ami ibs)
    set(built ${PROJECT_BINARY_DIR}/models/${model}/${stem}.${ext})
    configure_file(${PROJECT_SOURCE_DIR}/models/${model}/${stem}.${ext} ${built} @ONLY)
    list(APPEND package_files ${built})
  endforeach()
  install(TARGETS Rx_${model} LIBRARY DESTINATION ${model} COMPONENT models)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${model}/Rx.so\")"
          COMPONENT models)
  set(dll ${RX_WINDOWS_MODELS_DIR}/${model}/Rx.dll)
  install(FILES ${dll} DESTINATION ${model} COMPONENT models OPTIONAL)
  install(CODE "if(NOT EXISTS \"${dll}\")
                  message(WARNING \"${dll} is missing: the ${model} package has no Windows library \"
                          \"(cross-build it first: cmake --workflow --preset windows)\")
                endif()"
          COMPONENT models)
  install(FILES ${package_files} DESTINATION ${model} COMPONENT models)
endforeach()

install(TARGETS amisim RUNTIME DESTINATION bin COMPONENT host)
install(FILES ${PROJECT_SOURCE_DIR}/tools/amisim/THIRD_PARTY_NOTICES.txt DESTINATION bin
        COMPONENT host)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT models)

set(CPACK_PACKAGE_NAME "rx-ami-models")
set(CPACK_PACKAGE_VENDOR "Receiver model kit")
list(JOIN RX_MODELS ", " rx_model_names)
string(REGEX REPLACE ", ([^,]+)$" " and \\1" rx_model_names "${rx_model_names}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "IBIS-AMI receiver models ${rx_model_names} with the amisim host program")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR "TGZ")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux-Windows-x86_64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
include(CPack)
