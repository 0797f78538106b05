# The protections a program that sysops run as root is built with, as Debian
# builds its own packages (dpkg-buildflags with hardening=+all), for every
# target of the build:
#
#   ELF systems: -D_FORTIFY_SOURCE=3 (2 where the compiler cannot size objects
#   at run time), -fstack-protector-strong, -fstack-clash-protection,
#   -fcf-protection (x86) or -mbranch-protection=standard (arm64), PIE, and
#   -Wl,-z,relro -Wl,-z,now. Each where the compiler and linker take it.
#   Windows: ASLR (--dynamicbase, and --high-entropy-va on 64-bit) and DEP
#   (--nxcompat); check_windows_program.cmake checks them in the header.
#
# _FORTIFY_SOURCE needs optimisation (glibc warns without it, and warnings are
# errors here), so it is set only for the optimised configurations, and never
# in the sanitizer and fuzz builds, whose run-time checks the fortified
# functions would bypass. Flags that already name _FORTIFY_SOURCE (a
# distribution's CPPFLAGS in CMAKE_CXX_FLAGS) keep their level; a level the
# compiler defines itself (Ubuntu's GCC) is replaced without a warning.
option(TAGMEND_HARDENING "Build with the hardening flags of Debian's packages" ON)

if(NOT TAGMEND_HARDENING OR MSVC)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

# Links every program with each of the flags that the linker takes.
function(tagmend_link_options_where_taken)
  foreach(flag IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "TAGMEND_LD_${flag}" result)
    check_linker_flag(CXX "${flag}" ${result})
    if(${result})
      add_link_options(${flag})
    endif()
  endforeach()
endfunction()

if(WIN32)
  set(tagmend_windows_flags -Wl,--dynamicbase -Wl,--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    list(APPEND tagmend_windows_flags -Wl,--high-entropy-va)
  endif()
  tagmend_link_options_where_taken(${tagmend_windows_flags})
  return()
endif()

if(NOT TAGMEND_SANITIZE AND NOT TAGMEND_FUZZ AND NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
  check_cxx_source_compiles(
    "int main(int argc, char**) {
       char bytes[8];
       return static_cast<int>(__builtin_dynamic_object_size(bytes + argc, 0));
     }"
    TAGMEND_HAVE_DYNAMIC_OBJECT_SIZE)
  if(TAGMEND_HAVE_DYNAMIC_OBJECT_SIZE)
    set(tagmend_fortify 3)
  else()
    set(tagmend_fortify 2)
  endif()
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
                      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=${tagmend_fortify}>")
endif()

# The control-flow protection of the processor: Clang takes the flag of the
# other one with no more than a warning when it compiles, so each is tried
# only where it belongs.
set(tagmend_compile_flags -fstack-protector-strong -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  list(APPEND tagmend_compile_flags -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  list(APPEND tagmend_compile_flags -mbranch-protection=standard)
endif()
foreach(flag IN LISTS tagmend_compile_flags)
  string(MAKE_C_IDENTIFIER "TAGMEND_CXX_${flag}" result)
  check_cxx_compiler_flag(${flag} ${result})
  if(${result})
    add_compile_options(${flag})
  endif()
endforeach()

# PIE: every object position-independent, every program linked as PIE (the
# POSITION_INDEPENDENT_CODE property would compile the static libraries with
# -fPIC, which keeps the compiler from inlining across their functions).
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  add_compile_options(${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_CXX_LINK_OPTIONS_PIE}>")
endif()

tagmend_link_options_where_taken(-Wl,-z,relro -Wl,-z,now)
