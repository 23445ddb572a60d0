# Tests of the glibc gconv module (gconv/): glibc's iconv(1) run with
# GCONV_PATH, and glibc's iconv(3) in the test process, both compared with
# our own modules. Defined only where the gconv module is built.
if(NOT TARGET hzgb2312_gconv)
  return()
endif()

# glibc's iconv(1) of the machine the tests run on: in a cross build, the
# target's, in the root its programs run in.
if(CMAKE_CROSSCOMPILING)
  find_program(ICV_ICONV_PROGRAM iconv PATHS "${ICV_CROSS_SYSROOT}/usr/bin" NO_DEFAULT_PATH)
else()
  find_program(ICV_ICONV_PROGRAM iconv)
endif()

set(gconv_test_definitions
  "ICV_GCONV_DIR=\"${PROJECT_BINARY_DIR}/gconv\""
  "ICV_SAMPLES_DIR=\"${PROJECT_SOURCE_DIR}/samples\"")

icv_add_test(gconv_iconv3_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/gconv_iconv3_test.cpp")
# //TRANSLIT is compared with the reverse module that loads the plug-in
# (reverse_tests.cmake builds it).
target_compile_definitions(gconv_iconv3_test PRIVATE
  "ICV_GLYPHSHIFT_REVERSE_MODULE=\"$<TARGET_PROPERTY:reverse_with_glyphshift,ICV_MODULE_FILE>\"")
add_dependencies(gconv_iconv3_test reverse_with_glyphshift)
set(gconv_tests gconv_iconv3_test)

# The adapter's glibc-internal part on its own, and through a loaded next step.
icv_add_test(gconv_step_pointers_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/gconv_step_pointers_test.cpp" "${PROJECT_SOURCE_DIR}/gconv/glibc_step_pointers.cpp")
list(APPEND gconv_tests gconv_step_pointers_test)

if(ICV_ICONV_PROGRAM)
  icv_add_test(gconv_tool_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/gconv_tool_test.cpp" LIBS icv_encodings_obj)
  target_compile_definitions(gconv_tool_test PRIVATE "ICV_ICONV_PROGRAM=\"${ICV_ICONV_PROGRAM}\"")
  if(ICV_SANITIZE)
    # iconv(1) is not built with the sanitizers; the module is, and needs
    # their run-time libraries loaded ahead of the program.
    foreach(lib asan ubsan)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${lib}.so
                      OUTPUT_VARIABLE lib_${lib} OUTPUT_STRIP_TRAILING_WHITESPACE)
    endforeach()
    target_compile_definitions(gconv_tool_test PRIVATE "ICV_GCONV_PRELOAD=\"${lib_asan}:${lib_ubsan}\"")
  endif()
  list(APPEND gconv_tests gconv_tool_test)
else()
  message(STATUS "iconv(1) not found: the gconv module is tested through iconv(3) only")
endif()

foreach(t ${gconv_tests})
  target_compile_definitions(${t} PRIVATE ${gconv_test_definitions})
  target_link_libraries(${t} PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(${t} hzgb2312_gconv hzgb2312_to_ucs4le ucs4le_to_hzgb2312 hzgb2312_to_euccn)
endforeach()
