# Tests of the host stand-in (host/) and of icvconv (tools/), included by
# tests/CMakeLists.txt with the other areas' test definitions. Toy modules, built here into their own directory,
# stand in for broken modules and for error paths the real one never takes.
set(ICV_FAKE_MODULE_DIR "${CMAKE_CURRENT_BINARY_DIR}/fake_modules")
file(MAKE_DIRECTORY "${ICV_FAKE_MODULE_DIR}")

# A separate directory for the line-buffered toy, so that listings of the
# fake directory stay as they are.
set(ICV_LINE_MODULE_DIR "${CMAKE_CURRENT_BINARY_DIR}/line_module")
file(MAKE_DIRECTORY "${ICV_LINE_MODULE_DIR}")

# icv_add_fake_module(<target> <name> <variant> [DIR <dir>])
# A toy module variant, copied to <dir>/<name>.so after the link (the '%' in
# the name must stay out of make's target names); <dir> defaults to the fake
# directory. Never installed.
function(icv_add_fake_module target name variant)
  cmake_parse_arguments(F "" "DIR" "" ${ARGN})
  if(NOT F_DIR)
    set(F_DIR "${ICV_FAKE_MODULE_DIR}")
  endif()
  add_library(${target} SHARED "${CMAKE_CURRENT_LIST_DIR}/host_fake_module.cpp")
  target_compile_definitions(${target} PRIVATE ${variant})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/lib${target}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${F_DIR}/${name}.so"
    VERBATIM)
endfunction()
icv_add_fake_module(icv_fake_toy "TOY%UCS-4LE" FAKE_COMPLETE)
icv_add_fake_module(icv_fake_no_ctl "NOCTL%UCS-4LE" FAKE_NO_CTL)
icv_add_fake_module(icv_fake_open_fails "NOOPEN%UCS-4LE" FAKE_OPEN_FAILS)
icv_add_fake_module(icv_fake_line_buffered "LINE%UCS-4LE" FAKE_LINE_BUFFERED DIR "${ICV_LINE_MODULE_DIR}")

find_package(Threads REQUIRED)
icv_add_test(host_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/host_test.cpp" LIBS icv_host Threads::Threads)
# Loads the host library by a name the test gives, relative ones included.
add_executable(host_module_dir_probe "${CMAKE_CURRENT_LIST_DIR}/host_module_dir_probe.c")
target_link_libraries(host_module_dir_probe PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(host_test PRIVATE
  "ICV_HOST_LIBRARY=\"$<TARGET_FILE:icv_host>\""
  "ICV_MODULE_DIR_PROBE=\"$<TARGET_FILE:host_module_dir_probe>\"")
add_dependencies(host_test host_module_dir_probe)
icv_add_test(icvconv_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/icvconv_test.cpp")
icv_add_test(icvconv_habits_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/icvconv_habits_test.cpp")
icv_add_test(icvconv_faults_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/icvconv_faults_test.cpp")
icv_add_test(line_counter_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/line_counter_test.cpp"
  "${PROJECT_SOURCE_DIR}/tools/encoding_traits.cpp")
icv_add_test(invalid_input_reason_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/invalid_input_reason_test.cpp"
  "${PROJECT_SOURCE_DIR}/tools/invalid_input_reason.cpp")
foreach(t host_test icvconv_test icvconv_habits_test icvconv_faults_test)
  target_compile_definitions(${t} PRIVATE
    "ICV_FAKE_MODULE_DIR=\"${ICV_FAKE_MODULE_DIR}\""
    "ICV_LINE_MODULE_DIR=\"${ICV_LINE_MODULE_DIR}\""
    "ICV_SAMPLES_DIR=\"${PROJECT_SOURCE_DIR}/samples\"")
  add_dependencies(${t} icv_fake_toy icv_fake_no_ctl icv_fake_open_fails icv_fake_line_buffered)
  foreach(module hzgb2312_to_ucs4le ucs4le_to_hzgb2312 hzgb2312_to_utf8 utf8_to_hzgb2312)
    if(TARGET ${module})
      add_dependencies(${t} ${module})
    endif()
  endforeach()
endforeach()
# icvconv built for a plug-in path where nothing is, run on the module
# variant built for the same path, whatever the machine has installed.
icv_add_icvconv(icvconv_without_plugin "${reverse_dir}/no-such-plugin.so.1"
  OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/icvconv-without-plugin")
# icvconv built for the plug-in built here, run on the module variants that
# load it (reverse_tests.cmake).
if(TARGET glyphshift)
  icv_add_icvconv(icvconv_with_glyphshift "$<TARGET_FILE:glyphshift>"
    OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/icvconv-glyphshift")
endif()
foreach(t icvconv_test icvconv_habits_test icvconv_faults_test)
  # The reverse module built with a plug-in path where nothing is
  # (reverse_tests.cmake), for results that must not depend on the machine.
  target_compile_definitions(${t} PRIVATE
    "ICVCONV_PATH=\"$<TARGET_FILE:icvconv>\""
    "NO_PLUGIN_MODULE_DIR=\"${reverse_dir}/missing\""
    "ICVCONV_NO_PLUGIN_PATH=\"$<TARGET_FILE:icvconv_without_plugin>\""
    "ICVCONV_COMPLETION=\"${PROJECT_SOURCE_DIR}/tools/icvconv.bash-completion\"")
  add_dependencies(${t} icvconv reverse_without_plugin icvconv_without_plugin)
  if(TARGET glyphshift)
    target_compile_definitions(${t} PRIVATE
      "ICVCONV_GLYPHSHIFT_PATH=\"$<TARGET_FILE:icvconv_with_glyphshift>\""
      "ICV_GLYPHSHIFT_MODULE_DIR=\"${CMAKE_CURRENT_BINARY_DIR}/reverse-modules/glyphshift\"")
    add_dependencies(${t} icvconv_with_glyphshift glyphshift reverse_with_glyphshift forward_with_glyphshift)
  endif()
endforeach()
