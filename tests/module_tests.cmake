# The module's policies, one-shot conversion and control requests, end to end.
icv_add_test(module_policies_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/module_policies_test.cpp" LIBS ${CMAKE_DL_LIBS})
add_dependencies(module_policies_test hzgb2312_to_ucs4le)
