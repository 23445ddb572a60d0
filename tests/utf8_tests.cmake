# UTF-8: the codec on its own, and the two UTF-8 modules end to end.
icv_add_test(utf8_codec_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/utf8_codec_test.cpp" "${PROJECT_SOURCE_DIR}/encodings/UTF-8.cpp")
