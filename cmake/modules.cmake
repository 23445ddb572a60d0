# icv_add_module(<target> NAME <FROM%TO> SOURCE <module source>
#                [PLUGIN <path>] [OUTPUT_DIR <dir>])
#
# Builds one conversion module from the engine, the encodings and the module's
# own source (and the module's specialised loop, if modules/ registered one
# under its name), exporting only the entry points and descriptors. make reads '%'
# as a pattern character, so the target gets a plain name and the file its
# module name in a copy step after the link.
# icv_plain_source(<out-var> <source>)
#
# make reads '%' in a rule as a pattern character, so an object compiled
# straight from a module source (HZ-GB2312%UCS-4LE.cpp) gets a pattern rule
# and is not rebuilt when the source changes. Such a source is compiled
# through a wrapper with a plain name that includes it.
function(icv_plain_source out source)
  if(NOT source MATCHES "%")
    set(${out} "${source}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(name "${source}" NAME)
  string(REPLACE "%" "_to_" plain "${name}")
  set(wrapper "${CMAKE_BINARY_DIR}/plain_sources/${plain}")
  file(CONFIGURE OUTPUT "${wrapper}" CONTENT "#include \"${source}\"\n")
  set(${out} "${wrapper}" PARENT_SCOPE)
endfunction()

function(icv_add_module target)
  cmake_parse_arguments(M "" "NAME;SOURCE;PLUGIN;OUTPUT_DIR" "" ${ARGN})
  if(NOT M_PLUGIN)
    set(M_PLUGIN "${ICV_PLUGIN_PATH}")
  endif()
  if(NOT M_OUTPUT_DIR)
    set(M_OUTPUT_DIR "${ICV_MODULE_DIR}")
  endif()
  get_property(fast_path GLOBAL PROPERTY "ICV_FAST_PATH_${M_NAME}")
  set(fast_path_objects "")
  if(fast_path)
    set(fast_path_objects "$<TARGET_OBJECTS:${fast_path}>")
  endif()
  icv_plain_source(source "${M_SOURCE}")
  add_library(${target} SHARED
    ${source}
    ${PROJECT_SOURCE_DIR}/generic_iconv/translit_plugin_path.cpp
    $<TARGET_OBJECTS:icv_engine_obj>
    $<TARGET_OBJECTS:icv_encodings_obj>
    ${fast_path_objects})
  target_compile_definitions(${target} PRIVATE "ICV_TRANSLIT_PLUGIN_PATH=\"${M_PLUGIN}\"")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/lib${target}")
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${PROJECT_SOURCE_DIR}/modules/module_exports.map"
    -Wl,-Bsymbolic -Wl,-z,defs)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    "${PROJECT_SOURCE_DIR}/modules/module_exports.map")
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  file(MAKE_DIRECTORY "${M_OUTPUT_DIR}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${target}>" "${M_OUTPUT_DIR}/${M_NAME}.so"
    VERBATIM)
  set_property(TARGET ${target} PROPERTY ICV_MODULE_FILE "${M_OUTPUT_DIR}/${M_NAME}.so")
endfunction()
