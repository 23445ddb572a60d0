# The install rules, checked from the build tree: a staged install (DESTDIR
# under the build directory) holds the expected files, and none of them
# names the source or the build tree. Not for sanitizer builds, which are
# never installed (their run-time checks name source files by full path).
if(ICV_SANITIZE)
  return()
endif()
add_test(NAME install_tree_check
  COMMAND ${CMAKE_COMMAND}
    "-DBUILD_DIR=${PROJECT_BINARY_DIR}"
    "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
    "-DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/install-stage"
    "-DPREFIX=${CMAKE_INSTALL_PREFIX}"
    "-DLIBDIR=${CMAKE_INSTALL_LIBDIR}"
    "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
    -P "${CMAKE_CURRENT_LIST_DIR}/install_tree_check.cmake")
# Installing copies the build's files: nothing may rebuild them meanwhile.
set_tests_properties(install_tree_check PROPERTIES RUN_SERIAL ON)

# The man page: every .SH and .SS heading one quoted argument, with no
# quote of help2man's inside it that would cut it short.
if(TARGET man)
  add_test(NAME man_page_headings
    COMMAND sh -c "! grep -nE '^[.]S[SH] \".*\".*\"$' \"$1\"" sh "${PROJECT_BINARY_DIR}/doc/icvconv.1")
endif()
