# EUC-CN: the codec on its own, the two modules between it and HZ-GB2312
# end to end, and their specialised loops against the generic loop.
icv_add_test(euccn_codec_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/euccn_codec_test.cpp"
  LIBS icv_euccn_obj icv_encodings_obj)
icv_add_test(euccn_module_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/euccn_module_test.cpp"
  LIBS icv_encodings_obj ${CMAKE_DL_LIBS})
add_dependencies(euccn_module_test hzgb2312_to_euccn euccn_to_hzgb2312 hzgb2312_to_utf8 utf8_to_hzgb2312)

icv_add_test(hz_euccn_fast_path_test PREFIX "hz_euccn."
  SOURCES fast_path_diff_test.cpp fast_path_random_test.cpp fast_path_selection_test.cpp hz_euccn_fast_path_test.cpp
          "${PROJECT_SOURCE_DIR}/modules/hz_gb2312_to_euc_cn.cpp"
          $<TARGET_OBJECTS:icv_hz_euccn_fast_path_obj>
  LIBS icv_core)
icv_add_test(euccn_hz_fast_path_test PREFIX "euccn_hz."
  SOURCES fast_path_random_test.cpp fast_path_selection_test.cpp euccn_hz_fast_path_test.cpp
          "${PROJECT_SOURCE_DIR}/modules/euc_cn_to_hz_gb2312.cpp"
          $<TARGET_OBJECTS:icv_euccn_hz_fast_path_obj>
  LIBS icv_core)
target_compile_definitions(euccn_module_test PRIVATE "ICV_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\"")
