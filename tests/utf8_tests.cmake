# UTF-8: the codec on its own, and the two UTF-8 modules end to end.
icv_add_test(utf8_codec_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/utf8_codec_test.cpp"
  LIBS icv_utf8_obj)
icv_add_test(utf8_module_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/utf8_module_test.cpp"
  LIBS icv_encodings_obj ${CMAKE_DL_LIBS})
add_dependencies(utf8_module_test hzgb2312_to_utf8 utf8_to_hzgb2312 hzgb2312_to_ucs4le ucs4le_to_hzgb2312)
