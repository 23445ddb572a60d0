# The specialised HZ-GB2312 to UCS-4LE loop against the generic loop.
icv_add_test(fast_path_test
  SOURCES fast_path_diff_test.cpp "${PROJECT_SOURCE_DIR}/modules/HZ-GB2312%UCS-4LE.cpp"
  LIBS icv_core)

# The specialised UCS-4LE to HZ-GB2312 loop and its pair table against the
# generic loop and the searched table.
icv_add_test(ucs4le_hz_fast_path_test
  SOURCES ucs4le_hz_fast_path_test.cpp "${PROJECT_SOURCE_DIR}/modules/UCS-4LE%HZ-GB2312.cpp"
          $<TARGET_OBJECTS:icv_ucs4le_hz_fast_path_obj>
  LIBS icv_core)
