# icv_add_module(<target> NAME <FROM%TO> SOURCE <module source>
#                [PLUGIN <path>] [OUTPUT_DIR <dir>])
#
# Builds one conversion module from the engine, the encodings and the module's
# own source (and the module's specialised loop, if modules/ registered one
# under its name), exporting only the entry points and descriptors. make reads '%'
# as a pattern character, so the target gets a plain name and the file its
# module name in a copy step after the link.
#
# A module built for the default directory (no OUTPUT_DIR) is a production
# module: it is installed as <prefix>/lib/iconv/<FROM%TO>.so (component
# runtime). Test variants with an OUTPUT_DIR of their own are not.
function(icv_add_module target)
  cmake_parse_arguments(M "" "NAME;SOURCE;PLUGIN;OUTPUT_DIR" "" ${ARGN})
  if(NOT M_PLUGIN)
    set(M_PLUGIN "${ICV_PLUGIN_FILE}")
  endif()
  set(installed FALSE)
  if(NOT M_OUTPUT_DIR)
    set(M_OUTPUT_DIR "${ICV_MODULE_DIR}")
    set(installed TRUE)
  endif()
  get_property(fast_path GLOBAL PROPERTY "ICV_FAST_PATH_${M_NAME}")
  set(fast_path_objects "")
  foreach(objects ${fast_path})
    list(APPEND fast_path_objects "$<TARGET_OBJECTS:${objects}>")
  endforeach()
  add_library(${target} SHARED
    ${M_SOURCE}
    ${PROJECT_SOURCE_DIR}/generic_iconv/translit_plugin_path.cpp
    $<TARGET_OBJECTS:icv_entry_points_obj>
    $<TARGET_OBJECTS:icv_engine_obj>
    $<TARGET_OBJECTS:icv_encodings_obj>
    ${fast_path_objects})
  target_compile_definitions(${target} PRIVATE "ICV_TRANSLIT_PLUGIN_PATH=\"${M_PLUGIN}\"")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  # Loaded by path only: no SONAME.
  set_target_properties(${target} PROPERTIES
    NO_SONAME ON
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
  if(installed)
    install(FILES "$<TARGET_FILE:${target}>" RENAME "${M_NAME}.so"
      DESTINATION "${ICV_INSTALL_MODULEDIR}"
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
      COMPONENT runtime)
    # install(FILES) is not stripped by `cmake --install --strip` or CPack.
    set(installed_file "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ICV_INSTALL_MODULEDIR}/${M_NAME}.so")
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"${installed_file}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT runtime)
  endif()
endfunction()

# icv_add_module_data(<file> [RENAME <name>])
#
# A data file that the modules' users read beside the modules: copied into
# the build's module directory and installed into <prefix>/lib/iconv/.
function(icv_add_module_data file)
  cmake_parse_arguments(D "" "RENAME" "" ${ARGN})
  get_filename_component(src "${file}" ABSOLUTE)
  if(NOT D_RENAME)
    get_filename_component(D_RENAME "${src}" NAME)
  endif()
  configure_file("${src}" "${ICV_MODULE_DIR}/${D_RENAME}" COPYONLY)
  install(FILES "${src}" RENAME "${D_RENAME}"
    DESTINATION "${ICV_INSTALL_MODULEDIR}" COMPONENT runtime)
endfunction()
