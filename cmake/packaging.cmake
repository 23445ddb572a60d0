# Debian packages, built with `cpack -G DEB` in the build directory: one
# package per install component.
#
#   hzgb2312-iconv        runtime: icvconv, the modules and the plug-in,
#                         libicvhost.so.1, the man page, bash completion
#   hzgb2312-iconv-gconv  gconv: the glibc adapter and its configuration; its
#                         maintainer scripts run iconvconfig
#   libicvhost-dev        dev: header, pkg-config file, CMake package config
set(ICV_DEB_PACKAGE hzgb2312-iconv)
set(ICV_DEB_PACKAGES runtime ${ICV_DEB_PACKAGE} gconv ${ICV_DEB_PACKAGE}-gconv dev libicvhost-dev)

set(CPACK_PACKAGE_NAME ${ICV_DEB_PACKAGE})
set(CPACK_PACKAGE_VENDOR "the hzgb2312-iconv authors")
set(CPACK_PACKAGE_CONTACT "hzgb2312-iconv maintainers <maintainers@hzgb2312-iconv.example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's synopsis is the first line of its own description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_COMPONENTS_ALL runtime gconv dev)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${ICV_BUILD_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ICV_DEB_PACKAGE})
# libicvhost.so.1: a shlibs file for packages linking it, and the ldconfig
# trigger instead of ldconfig calls in maintainer scripts.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  "${CMAKE_CURRENT_BINARY_DIR}/packaging/runtime/shlibs"
  "${CMAKE_CURRENT_BINARY_DIR}/packaging/runtime/triggers")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "HZ-GB2312 conversion modules for iconv, and icvconv
Loadable conversion modules between HZ-GB2312 and UCS-4LE or UTF-8
(HZ-GB2312%UCS-4LE.so and the like) for an iconv framework, with the
aliases of their encoding names; the transliteration plug-in
glyphshift.so.1; the host library libicvhost that finds, loads and drives
such modules; and icvconv, a converter in the manner of iconv(1).")

set(CPACK_DEBIAN_GCONV_PACKAGE_NAME ${ICV_DEB_PACKAGE}-gconv)
set(CPACK_DEBIAN_GCONV_PACKAGE_CONTROL_EXTRA
  "${CMAKE_CURRENT_BINARY_DIR}/packaging/gconv/postinst"
  "${CMAKE_CURRENT_BINARY_DIR}/packaging/gconv/postrm")
set(CPACK_DEBIAN_GCONV_DESCRIPTION "HZ-GB2312 for glibc's iconv
A gconv module, HZGB2312ICV.so, with which glibc's iconv(1) and iconv(3)
read and write HZ-GB2312 (aliases HZ, HZ-GB-2312, HZGB2312), for example
iconv -f HZ-GB2312 -t UTF-8 file.hz.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libicvhost-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ICV_DEB_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "host library for iconv conversion modules (development files)
The C header icv_host.h, the pkg-config file icvhost and the CMake package
icvhost for programs that load and drive iconv conversion modules through
libicvhost.")

set(CPACK_STRIP_FILES ON)

file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/packaging/runtime/shlibs"
  "libicvhost ${PROJECT_VERSION_MAJOR} ${ICV_DEB_PACKAGE} (>= ${PROJECT_VERSION})\n")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/packaging/runtime/triggers" "activate-noawait ldconfig\n")

# Maintainer scripts with the permissions dpkg wants.
foreach(script postinst postrm)
  file(COPY "${PROJECT_SOURCE_DIR}/packaging/gconv.${script}"
    DESTINATION "${CMAKE_CURRENT_BINARY_DIR}/packaging/gconv"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(RENAME "${CMAKE_CURRENT_BINARY_DIR}/packaging/gconv/gconv.${script}"
    "${CMAKE_CURRENT_BINARY_DIR}/packaging/gconv/${script}")
endforeach()

# Each package's copyright and changelog, in /usr/share/doc/<package>.
find_program(ICV_GZIP gzip)
list(LENGTH ICV_DEB_PACKAGES n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET ICV_DEB_PACKAGES ${i} component)
  list(GET ICV_DEB_PACKAGES ${j} package)
  set(docdir "${CMAKE_INSTALL_DATADIR}/doc/${package}")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION "${docdir}" COMPONENT ${component})
  if(ICV_GZIP)
    set(ICV_DEB_PACKAGE_NAME ${package})
    set(changelog "${CMAKE_CURRENT_BINARY_DIR}/packaging/${package}/changelog")
    configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in" "${changelog}" @ONLY)
    execute_process(COMMAND ${ICV_GZIP} -9nf "${changelog}" COMMAND_ERROR_IS_FATAL ANY)
    install(FILES "${changelog}.gz" DESTINATION "${docdir}" COMPONENT ${component})
  endif()
endforeach()

include(CPack)
