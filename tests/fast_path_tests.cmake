# The specialised HZ-GB2312 to UCS-4LE loop against the generic loop.
icv_add_test(fast_path_test
  SOURCES fast_path_diff_test.cpp "${PROJECT_SOURCE_DIR}/modules/HZ-GB2312%UCS-4LE.cpp"
  LIBS icv_core)
