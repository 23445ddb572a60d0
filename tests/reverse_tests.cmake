# The reverse module UCS-4LE%HZ-GB2312 end to end, the transliteration
# plug-in as the modules load it, and its table. Module variants differ only in the plug-in
# path they were built with: the glyphshift built here, a library without the
# entry point, a scripted probe, and a path where nothing is.
find_package(Threads REQUIRED)
set(reverse_dir "${CMAKE_CURRENT_BINARY_DIR}/reverse-modules")

foreach(lib reverse_no_translit_plugin reverse_probe_plugin)
  add_library(${lib} MODULE ${lib}.cpp)
  target_include_directories(${lib} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${lib} PROPERTIES
    PREFIX "" SUFFIX ".so.1"
    LIBRARY_OUTPUT_DIRECTORY "${reverse_dir}"
    CXX_VISIBILITY_PRESET hidden)
  icv_link_plugin(${lib})
endforeach()

set(reverse_src "${PROJECT_SOURCE_DIR}/modules/ucs4le_to_hz_gb2312.cpp")
set(forward_src "${PROJECT_SOURCE_DIR}/modules/hz_gb2312_to_ucs4le.cpp")
set(reverse_variants
  "reverse_with_glyphshift|${reverse_src}|UCS-4LE%HZ-GB2312|$<TARGET_FILE:glyphshift>|glyphshift"
  "forward_with_glyphshift|${forward_src}|HZ-GB2312%UCS-4LE|$<TARGET_FILE:glyphshift>|glyphshift"
  "reverse_without_entry|${reverse_src}|UCS-4LE%HZ-GB2312|$<TARGET_FILE:reverse_no_translit_plugin>|without-entry"
  "reverse_with_probe|${reverse_src}|UCS-4LE%HZ-GB2312|$<TARGET_FILE:reverse_probe_plugin>|probe"
  "reverse_without_plugin|${reverse_src}|UCS-4LE%HZ-GB2312|${reverse_dir}/no-such-plugin.so.1|missing"
  # A plug-in path that one test fills while the module is loaded.
  "reverse_plugin_later|${reverse_src}|UCS-4LE%HZ-GB2312|${reverse_dir}/later-plugin/glyphshift.so.1|later")
set(reverse_variant_targets "")
foreach(v ${reverse_variants})
  string(REPLACE "|" ";" f "${v}")
  list(GET f 0 target)
  list(GET f 1 src)
  list(GET f 2 name)
  list(GET f 3 plugin)
  list(GET f 4 dir)
  icv_add_module(${target} NAME "${name}" SOURCE "${src}" PLUGIN "${plugin}" OUTPUT_DIR "${reverse_dir}/${dir}")
  list(APPEND reverse_variant_targets ${target})
endforeach()

icv_add_test(reverse_module_test
  SOURCES reverse_module_test.cpp plugin_lifecycle_test.cpp glyphshift_test.cpp
  LIBS icv_encodings_obj ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(reverse_module_test PRIVATE
  "REVERSE_VARIANT_DIR=\"${reverse_dir}\""
  "GLYPHSHIFT_PATH=\"$<TARGET_FILE:glyphshift>\""
  "NO_ENTRY_PLUGIN_PATH=\"$<TARGET_FILE:reverse_no_translit_plugin>\""
  "PROBE_PLUGIN_PATH=\"$<TARGET_FILE:reverse_probe_plugin>\""
  "LATER_PLUGIN_PATH=\"${reverse_dir}/later-plugin/glyphshift.so.1\"")
add_dependencies(reverse_module_test
  hzgb2312_to_ucs4le ucs4le_to_hzgb2312 glyphshift reverse_no_translit_plugin reverse_probe_plugin
  ${reverse_variant_targets})
