# The specialised HZ-GB2312 to UCS-4LE loop against the generic loop.
icv_add_test(fast_path_test
  SOURCES fast_path_diff_test.cpp "${PROJECT_SOURCE_DIR}/modules/HZ-GB2312%UCS-4LE.cpp"
          $<TARGET_OBJECTS:icv_hz_ucs4le_fast_path_obj>
  LIBS icv_core)

# The specialised UCS-4LE to HZ-GB2312 loop and its pair table against the
# generic loop and the searched table.
icv_add_test(ucs4le_hz_fast_path_test
  SOURCES ucs4le_hz_fast_path_test.cpp "${PROJECT_SOURCE_DIR}/modules/UCS-4LE%HZ-GB2312.cpp"
          $<TARGET_OBJECTS:icv_ucs4le_hz_fast_path_obj>
  LIBS icv_core)

# Each module links only its own specialised loop.
add_test(NAME fast_path_only_in_its_module
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
          "-DWITH=$<TARGET_FILE:hzgb2312_to_ucs4le>" "-DWITHOUT=$<TARGET_FILE:ucs4le_to_hzgb2312>"
          -DLOOP=hz_ucs4le_fast_iconv -P "${CMAKE_CURRENT_LIST_DIR}/scripts/check_fast_path_symbols.cmake")
add_test(NAME reverse_fast_path_only_in_its_module
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
          "-DWITH=$<TARGET_FILE:ucs4le_to_hzgb2312>" "-DWITHOUT=$<TARGET_FILE:hzgb2312_to_ucs4le>"
          -DLOOP=ucs4le_hz_fast_iconv -P "${CMAKE_CURRENT_LIST_DIR}/scripts/check_fast_path_symbols.cmake")
