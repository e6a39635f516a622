# rx_add_model(SOURCES <files...> FRAME <frame library>)
#
# Called from models/<model>/, whose folder name is the model's name (the
# list of models is RX_MODELS in the top CMakeLists.txt). Builds
# models/<model>/Rx.so (Rx.dll on Windows; no lib prefix) from the
# model's own tables, the shared entry layer and parameter module, and the model's frame. Only
# AMI_Init, AMI_GetWave and AMI_Close are exported. The libraries need nothing
# but the C and math libraries: no C++ runtime, shared or static, so that they
# load beside whatever runtime a simulator ships and on old glibc releases.
function(rx_add_model)
  cmake_parse_arguments(ARG "" "FRAME" "SOURCES" ${ARGN})
  get_filename_component(model ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(target Rx_${model})
  add_library(${target} SHARED ${ARG_SOURCES} $<TARGET_OBJECTS:rx_ami>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_FRAME} rx_ami_tree)
  set_target_properties(${target} PROPERTIES
      OUTPUT_NAME Rx PREFIX ""
      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/models/${model}
      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/models/${model})
  if(WIN32)
    # Rx.dll: the .def file names the exports; everything of the compiler's
    # runtime (libgcc, libstdc++, winpthread) is linked in, so the DLL
    # imports from KERNEL32 and the C runtime only.
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/ami/exports.def)
    target_link_options(${target} PRIVATE -static "LINKER:--no-undefined")
    set_target_properties(${target} PROPERTIES IMPORT_PREFIX "" IMPORT_SUFFIX ".dll.a")
    # The DLL in the build tree is the one shipped: stripped, its debug
    # information kept beside it.
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
        COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
        VERBATIM)
    return()
  endif()
  # A SONAME of its own: all three files are called Rx.so, and a loader that
  # matched them by a shared SONAME would hand out one model for another.
  set_target_properties(${target} PROPERTIES
      LINK_DEPENDS ${PROJECT_SOURCE_DIR}/ami/exports.map NO_SONAME ON)
  target_link_options(${target} PRIVATE
      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/ami/exports.map"
      "LINKER:-soname,${model}_Rx.so"
      -nodefaultlibs)
  target_link_libraries(${target} PRIVATE c gcc)
  # Installing strips the library (cmake/Package.cmake); its debug
  # information stays here.
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      VERBATIM)
  if(NOT RX_SANITIZE AND NOT RX_TSAN)
    # The sanitizers leave their runtime's symbols undefined in shared objects.
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()
