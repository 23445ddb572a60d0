# Each specialised loop against the generic loop: the shared differential
# cases, built once per module with that module's source and loop, and the
# selection cases all loops share with the loop's own rows and cases.
set(ucs4le_module_src "${PROJECT_SOURCE_DIR}/modules/hz_gb2312_to_ucs4le.cpp")
set(utf8_module_src "${PROJECT_SOURCE_DIR}/modules/hz_gb2312_to_utf8.cpp")
icv_add_test(fast_path_test
  SOURCES fast_path_diff_test.cpp fast_path_random_test.cpp fast_path_selection_test.cpp fast_path_ucs4le_test.cpp "${ucs4le_module_src}"
          $<TARGET_OBJECTS:icv_hz_ucs4le_fast_path_obj>
  LIBS icv_core)
icv_add_test(fast_path_utf8_test PREFIX "utf8."
  SOURCES fast_path_diff_test.cpp fast_path_random_test.cpp fast_path_selection_test.cpp fast_path_utf8_test.cpp "${utf8_module_src}"
          $<TARGET_OBJECTS:icv_hz_utf8_fast_path_obj>
  LIBS icv_core)

# The specialised UCS-4LE to HZ-GB2312 loop and its pair table against the
# generic loop and the searched table.
set(reverse_module_src "${PROJECT_SOURCE_DIR}/modules/ucs4le_to_hz_gb2312.cpp")
icv_add_test(ucs4le_hz_fast_path_test PREFIX "ucs4le_hz."
  SOURCES fast_path_random_test.cpp fast_path_selection_test.cpp ucs4le_hz_fast_path_test.cpp "${reverse_module_src}"
          $<TARGET_OBJECTS:icv_ucs4le_hz_fast_path_obj> $<TARGET_OBJECTS:icv_ucs4_hz_pair_table_obj>
  LIBS icv_core)

# The specialised UTF-8 to HZ-GB2312 loop against the generic loop.
set(utf8_hz_module_src "${PROJECT_SOURCE_DIR}/modules/utf8_to_hz_gb2312.cpp")
icv_add_test(utf8_hz_fast_path_test PREFIX "utf8_hz."
  SOURCES fast_path_random_test.cpp fast_path_selection_test.cpp utf8_hz_fast_path_test.cpp "${utf8_hz_module_src}"
          $<TARGET_OBJECTS:icv_utf8_hz_fast_path_obj> $<TARGET_OBJECTS:icv_ucs4_hz_pair_table_obj>
  LIBS icv_core)

# Each module links only its own specialised loop: nm finds the loop in its
# module and in no other.
set(icv_fast_path_owners "hzgb2312_to_ucs4le:hz_ucs4le_fast_iconv" "hzgb2312_to_utf8:hz_utf8_fast_iconv"
    "ucs4le_to_hzgb2312:ucs4le_hz_fast_iconv" "utf8_to_hzgb2312:utf8_hz_fast_iconv"
    "hzgb2312_to_euccn:hz_euccn_fast_iconv" "euccn_to_hzgb2312:euccn_hz_fast_iconv")
set(icv_all_modules hzgb2312_to_ucs4le ucs4le_to_hzgb2312 hzgb2312_to_utf8 utf8_to_hzgb2312 hzgb2312_to_euccn
    euccn_to_hzgb2312)
foreach(owner ${icv_fast_path_owners})
  string(REPLACE ":" ";" owner "${owner}")
  list(GET owner 0 module)
  list(GET owner 1 loop)
  set(others "")
  foreach(m ${icv_all_modules})
    if(NOT m STREQUAL module)
      list(APPEND others "$<TARGET_FILE:${m}>")
    endif()
  endforeach()
  list(JOIN others "," others)
  if(module STREQUAL "hzgb2312_to_ucs4le")
    set(check_name fast_path_only_in_its_module)
  elseif(module STREQUAL "ucs4le_to_hzgb2312")
    set(check_name reverse_fast_path_only_in_its_module)
  else()
    set(check_name fast_path_only_in_its_module_${module})
  endif()
  add_test(NAME ${check_name}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
            "-DWITH=$<TARGET_FILE:${module}>" "-DWITHOUT=${others}"
            -DLOOP=${loop} -P "${CMAKE_CURRENT_LIST_DIR}/scripts/check_fast_path_symbols.cmake")
endforeach()
