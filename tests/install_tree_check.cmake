# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSTAGE=... -DPREFIX=... -DLIBDIR=... -P install_tree_check.cmake
#
# Installs the build into STAGE with DESTDIR, then checks that the files a
# user relies on are there and that no installed file holds the path of the
# source or the build tree.
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(root "${STAGE}${PREFIX}")
foreach(f
    "bin/icvconv"
    "lib/iconv/HZ-GB2312%UCS-4LE.so"
    "lib/iconv/UCS-4LE%HZ-GB2312.so"
    "lib/iconv/glyphshift.so.1"
    "${LIBDIR}/libicvhost.so"
    "${LIBDIR}/pkgconfig/icvhost.pc"
    "${LIBDIR}/cmake/icvhost/icvhost-config.cmake"
    "include/icv_host.h")
  if(NOT EXISTS "${root}/${f}")
    message(FATAL_ERROR "not installed: ${PREFIX}/${f}")
  endif()
endforeach()

file(GLOB_RECURSE installed LIST_DIRECTORIES false "${STAGE}/*")
set(bad "")
foreach(f ${installed})
  if(IS_SYMLINK "${f}")
    continue()
  endif()
  foreach(tree "${SOURCE_DIR}" "${BUILD_DIR}")
    string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" pattern "${tree}")
    file(STRINGS "${f}" hits LIMIT_COUNT 1 REGEX "${pattern}")
    if(hits)
      list(APPEND bad "${f} names ${tree}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${STAGE}")
if(bad)
  list(JOIN bad "\n  " bad)
  message(FATAL_ERROR "installed files name the source or build tree:\n  ${bad}")
endif()
list(LENGTH installed n)
message(STATUS "${n} files installed under ${PREFIX}, none names the source or build tree")
