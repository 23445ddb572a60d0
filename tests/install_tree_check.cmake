# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSTAGE=... -DPREFIX=... -DLIBDIR=... [-DEMULATOR=...] -P install_tree_check.cmake
#
# Installs the build into STAGE with DESTDIR, then checks that the files a
# user relies on are there, that the staged icvconv works from the staged
# tree alone, and that no installed file holds the path of the source or the
# build tree. EMULATOR runs the built programs in a cross build.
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
    "lib/iconv/HZ-GB2312%UTF-8.so"
    "lib/iconv/UTF-8%HZ-GB2312.so"
    "lib/iconv/icv-aliases"
    "lib/iconv/glyphshift.so.1"
    "${LIBDIR}/libicvhost.so"
    "${LIBDIR}/pkgconfig/icvhost.pc"
    "${LIBDIR}/cmake/icvhost/icvhost-config.cmake"
    "include/icv_host.h"
    "include/icv_flags.h")
  if(NOT EXISTS "${root}/${f}")
    message(FATAL_ERROR "not installed: ${PREFIX}/${f}")
  endif()
endforeach()

# The pkg-config file gives the directories as they are, so that pkg-config
# drops the system's own from --cflags and --libs.
file(STRINGS "${root}/${LIBDIR}/pkgconfig/icvhost.pc" pc_dirs REGEX "^(libdir|includedir)=")
if(NOT pc_dirs STREQUAL "libdir=${PREFIX}/${LIBDIR};includedir=${PREFIX}/include")
  message(FATAL_ERROR "icvhost.pc: not plain paths: ${pc_dirs}")
endif()

# The installed icvconv, run from the staged tree, finds the staged host
# library and through it the staged modules, and converts as the build does.
unset(ENV{ICV_MODULE_PATH})
execute_process(COMMAND ${EMULATOR} "${root}/bin/icvconv" -l
  RESULT_VARIABLE rc OUTPUT_VARIABLE listed ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT listed MATCHES "HZ-GB2312 -> UCS-4LE")
  message(FATAL_ERROR "staged icvconv -l: ${rc}: ${listed}${err}")
endif()
foreach(tree staged built)
  if(tree STREQUAL "staged")
    set(program "${root}/bin/icvconv")
  else()
    set(program "${BUILD_DIR}/tools/icvconv")
  endif()
  execute_process(COMMAND ${EMULATOR} "${program}" -q -f HZ-GB2312 -t UCS-4LE -o "${STAGE}/../sample.${tree}"
    "${SOURCE_DIR}/samples/sample.hz" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${tree} icvconv on samples/sample.hz: ${rc}: ${err}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${STAGE}/../sample.staged" "${STAGE}/../sample.built"
  RESULT_VARIABLE rc)
file(REMOVE "${STAGE}/../sample.staged" "${STAGE}/../sample.built")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the staged icvconv converts samples/sample.hz differently from the build's")
endif()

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
