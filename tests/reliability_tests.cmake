# Reliability checks through the built modules (the fuzz targets have their
# own project in fuzz/), included from tests/CMakeLists.txt: malformed input
# and assertion reports, many threads at once, and the drivers that the CI
# steps run under valgrind and for memory use.
find_package(Threads REQUIRED)

icv_add_test(reliability_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/reliability_malformed_test.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/reliability_death_test.cpp"
  LIBS ${CMAKE_DL_LIBS})
add_dependencies(reliability_test hzgb2312_to_ucs4le)

# Also built with -fsanitize=thread in a build directory of its own by .ci/steps.
icv_add_test(reliability_threads_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/reliability_threads_test.cpp"
  LIBS ${CMAKE_DL_LIBS} Threads::Threads)
add_dependencies(reliability_threads_test hzgb2312_to_ucs4le ucs4le_to_hzgb2312)

# Also built with -fsanitize=thread by .ci/steps: a module unloaded by its
# last close and loaded again on another thread, and first opens on many
# threads at once, through libicvhost and, where it is built, the gconv
# adapter.
icv_add_test(threads_load_unload_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/threads_load_unload_test.cpp"
  LIBS icv_host ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(threads_load_unload_test PRIVATE "NO_PLUGIN_MODULE_DIR=\"${ICV_NO_PLUGIN_MODULE_DIR}\"")
add_dependencies(threads_load_unload_test module_without_plugin)
if(TARGET hzgb2312_gconv)
  target_compile_definitions(threads_load_unload_test PRIVATE "ICV_GCONV_DIR=\"${PROJECT_BINARY_DIR}/gconv\"")
  add_dependencies(threads_load_unload_test hzgb2312_gconv)
endif()

# Module variants that load the real transliteration plug-in, the glyphshift
# built in plugins/, at every open.
set(ICV_RELIABILITY_MODULE_DIR "${CMAKE_CURRENT_BINARY_DIR}/reliability-modules")
icv_add_module(reliability_hz_module NAME "HZ-GB2312%UCS-4LE"
  SOURCE "${PROJECT_SOURCE_DIR}/modules/hz_gb2312_to_ucs4le.cpp"
  PLUGIN "$<TARGET_FILE:glyphshift>" OUTPUT_DIR "${ICV_RELIABILITY_MODULE_DIR}")
icv_add_module(reliability_ucs4_module NAME "UCS-4LE%HZ-GB2312"
  SOURCE "${PROJECT_SOURCE_DIR}/modules/ucs4le_to_hz_gb2312.cpp"
  PLUGIN "$<TARGET_FILE:glyphshift>" OUTPUT_DIR "${ICV_RELIABILITY_MODULE_DIR}")

target_compile_definitions(reliability_threads_test PRIVATE
  "RELIABILITY_MODULE_DIR=\"${ICV_RELIABILITY_MODULE_DIR}\"")
add_dependencies(reliability_threads_test glyphshift reliability_hz_module reliability_ucs4_module)

add_executable(reliability_cycles "${CMAKE_CURRENT_LIST_DIR}/reliability_cycles.cpp")
target_include_directories(reliability_cycles PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(reliability_cycles PRIVATE
  "RELIABILITY_PLUGIN=\"$<TARGET_FILE:glyphshift>\""
  "RELIABILITY_MODULE_DIR=\"${ICV_RELIABILITY_MODULE_DIR}\""
  "ICV_MODULE_DIR=\"${ICV_MODULE_DIR}\"")
target_link_libraries(reliability_cycles PRIVATE GTest::gtest ${CMAKE_DL_LIBS}) # support/module_loader.h uses its checks
add_dependencies(reliability_cycles glyphshift reliability_hz_module reliability_ucs4_module)
# The full 100,000 cycles run under valgrind in CI; here a short run.
add_test(NAME reliability_cycles COMMAND reliability_cycles 2000)

add_executable(reliability_peak_rss "${CMAKE_CURRENT_LIST_DIR}/reliability_peak_rss.cpp")
