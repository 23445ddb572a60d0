# The module's policies, one-shot conversion and control requests, end to end.
icv_add_test(module_policies_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/module_policies_test.cpp" LIBS ${CMAKE_DL_LIBS})
add_dependencies(module_policies_test hzgb2312_to_ucs4le)
# Python's hz codec, a peer for the reading of stray tildes, where it is.
find_program(ICV_PYTHON3 python3)
if(ICV_PYTHON3)
  target_compile_definitions(module_policies_test PRIVATE "ICV_PYTHON3=\"${ICV_PYTHON3}\"")
endif()
