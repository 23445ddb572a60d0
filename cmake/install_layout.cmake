# Where things are installed, and the same layout inside the build tree for
# the parts that find each other at run time.
#
#   <prefix>/lib/iconv/          the conversion modules and the plug-in
#   <libdir>/libicvhost.so.1     the host library; it finds the modules
#                                through a path relative to itself
#   <libdir>/gconv/              glibc's gconv directory: the adapter and
#                                gconv-modules.d/<file>.conf
#   <bindir>/icvconv             uses the host library's default
#
# No absolute path of the build or source tree ends up in an installed file;
# the modules' plug-in path is the only absolute one, taken from the prefix.
set(ICV_INSTALL_MODULEDIR "lib/iconv")
set(ICV_INSTALL_FULL_MODULEDIR "${CMAKE_INSTALL_PREFIX}/${ICV_INSTALL_MODULEDIR}")
set(ICV_INSTALL_GCONVDIR "${CMAKE_INSTALL_LIBDIR}/gconv")
set(ICV_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/icvhost")

# The module directory as seen from the host library's directory.
file(RELATIVE_PATH ICV_HOST_MODULE_RELDIR
  "${CMAKE_INSTALL_FULL_LIBDIR}" "${ICV_INSTALL_FULL_MODULEDIR}")
if(ICV_HOST_MODULE_RELDIR STREQUAL "")
  set(ICV_HOST_MODULE_RELDIR ".")
endif()

# The build tree mirrors that: the host library is built into
# <build>/<libdir>, and <build>/lib/iconv leads to the modules'
# <build>/iconv-modules, so the same relative path works in both trees.
set(ICV_BUILD_LIBDIR "${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}")
function(icv_link_build_module_dir module_dir)
  set(link "${CMAKE_BINARY_DIR}/${ICV_INSTALL_MODULEDIR}")
  get_filename_component(parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(NOT IS_SYMLINK "${link}")
    file(REMOVE_RECURSE "${link}")
    file(RELATIVE_PATH target "${parent}" "${module_dir}")
    file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
  endif()
endfunction()

# Installed programs find the host library relative to themselves, so that
# an install to any prefix (cmake --install --prefix) runs as it lies.
file(RELATIVE_PATH bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
set(ICV_PROGRAM_INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
