# Toolchain hardening for every target of the build: the set Debian's
# dpkg-buildflags gives with hardening=+all on amd64.
#
#   -fstack-protector-strong   canaries in functions with arrays or address-taken locals
#   -D_FORTIFY_SOURCE=2        checked libc calls where sizes are known (needs -O)
#   -fcf-protection            endbr64 landing pads and shadow-stack marking (x86)
#   -Wl,-z,relro -Wl,-z,now    relocations resolved at load, then read-only
#   -pie                       programs position independent, as the code already is
#
# No optimisation flag is set here: the build types and the targets that
# need more (bench/) keep theirs. Flags that Debian's packaging tools pass in
# CFLAGS/CXXFLAGS/LDFLAGS come first on the command line and are compatible
# with these; a _FORTIFY_SOURCE level they (or the compiler) already define
# is left as it is, since a second definition is a warning, an error with
# -Werror. .ci/steps/48-hardening checks the result in every built and
# installed ELF file.
option(ICV_HARDEN "Build with stack protector, fortified libc calls, CET marking, full RELRO and PIE" ON)
if(NOT ICV_HARDEN)
  return()
endif()

include(CheckCSourceCompiles)
include(CheckCXXSourceCompiles)
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# With POSITION_INDEPENDENT_CODE (set for the whole build) this links
# programs with -pie, whatever the compiler's default.
check_pie_supported(LANGUAGES C CXX)

add_compile_options(-fstack-protector-strong)

check_c_compiler_flag(-fcf-protection ICV_C_HAS_CF_PROTECTION)
check_cxx_compiler_flag(-fcf-protection ICV_CXX_HAS_CF_PROTECTION)
if(ICV_C_HAS_CF_PROTECTION AND ICV_CXX_HAS_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()

# FORTIFY and AddressSanitizer both intercept the same libc calls and clash.
if(NOT ICV_SANITIZE)
  set(fortify_probe "#ifdef _FORTIFY_SOURCE\n#error _FORTIFY_SOURCE is already set\n#endif\nint main(void) { return 0; }\n")
  set(CMAKE_REQUIRED_FLAGS -O2)
  set(CMAKE_REQUIRED_QUIET ON)
  # The results are cached under the flags they were found with, so that
  # reconfiguring with other flags probes again.
  string(MD5 c_flags "${CMAKE_C_COMPILER} ${CMAKE_C_FLAGS}")
  string(MD5 cxx_flags "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_FLAGS}")
  check_c_source_compiles("${fortify_probe}" ICV_C_FORTIFY_UNSET_${c_flags})
  check_cxx_source_compiles("${fortify_probe}" ICV_CXX_FORTIFY_UNSET_${cxx_flags})
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_QUIET)
  # glibc warns about _FORTIFY_SOURCE without optimisation: not in Debug.
  set(optimised "$<NOT:$<CONFIG:Debug>>")
  if(ICV_C_FORTIFY_UNSET_${c_flags})
    add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:C>,${optimised}>:-D_FORTIFY_SOURCE=2>")
  endif()
  if(ICV_CXX_FORTIFY_UNSET_${cxx_flags})
    add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:CXX>,${optimised}>:-D_FORTIFY_SOURCE=2>")
  endif()
endif()

add_link_options(-Wl,-z,relro -Wl,-z,now)
