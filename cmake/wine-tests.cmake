# Tests of a Windows cross build run under Wine.
#
# GoogleTest is built for the target from Debian's sources (package
# googletest, /usr/src/googletest), and every test program runs through a
# small wrapper around Wine that keeps a Wine prefix of this build folder's
# own, made once at configure time. The wrapper is also the emulator that
# gtest_discover_tests lists the tests with.

set(TAGMEND_GTEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources to build for the target")
if(NOT EXISTS ${TAGMEND_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TAGMEND_GTEST_SOURCE_DIR} "
                      "(Debian: apt-get install googletest), or configure with -DTAGMEND_TESTS=OFF")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${TAGMEND_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# GoogleTest names its targets GTest::gtest and GTest::gtest_main itself.

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  # The 64-bit program runs under wine64; the 32-bit one under the 32-bit
  # loader in a 32-bit prefix, as on a 32-bit Windows. Debian's /usr/bin/wine
  # is a script that falls back to wine64 (and a warning) when the 32-bit
  # loader (wine32:i386) is missing, so the loader itself is looked for first.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_program(TAGMEND_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine
                 DOC "Wine loader that runs the Windows tests")
    set(TAGMEND_WINE_ARCH win64)
    set(TAGMEND_WINE_PACKAGES "wine wine64")
  else()
    find_program(TAGMEND_WINE NAMES wine PATHS /usr/lib/wine /usr/lib32/wine /usr/lib/i386-linux-gnu/wine
                 NO_DEFAULT_PATH DOC "32-bit Wine loader that runs the Windows tests")
    find_program(TAGMEND_WINE NAMES wine DOC "32-bit Wine loader that runs the Windows tests")
    set(TAGMEND_WINE_ARCH win32)
    set(TAGMEND_WINE_PACKAGES "wine wine32:i386, after dpkg --add-architecture i386")
  endif()
  if(NOT TAGMEND_WINE)
    message(FATAL_ERROR "Wine is needed to run the Windows tests (Debian: apt-get install "
                        "${TAGMEND_WINE_PACKAGES}), or configure with -DTAGMEND_TESTS=OFF")
  endif()
  set(TAGMEND_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix
      CACHE PATH "Wine prefix the Windows tests run in")

  # Wine wants a home folder and a prefix owned by the user who runs it; a
  # console program needs no display, and the Mono and Gecko installers are
  # not wanted.
  set(TAGMEND_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
  file(WRITE ${TAGMEND_WINE_RUN}
    "#!/bin/sh\n"
    "# Runs a program of this build under Wine, in the build's own prefix.\n"
    "WINEPREFIX='${TAGMEND_WINE_PREFIX}'\n"
    "WINEARCH=${TAGMEND_WINE_ARCH}\n"
    "WINEDEBUG=\${WINEDEBUG:--all}\n"
    "WINEDLLOVERRIDES='mscoree,mshtml='\n"
    "HOME=\${HOME:-'${CMAKE_BINARY_DIR}'}\n"
    "export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES HOME\n"
    "unset DISPLAY WAYLAND_DISPLAY\n"
    "exec '${TAGMEND_WINE}' \"$@\"\n")
  file(CHMOD ${TAGMEND_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  # Waits until the prefix's Wine server has ended and so written the
  # registry out.
  find_program(TAGMEND_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine /usr/lib64/wine)
  macro(tagmend_wait_for_wineserver)
    if(TAGMEND_WINESERVER)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${TAGMEND_WINE_PREFIX}
                              ${TAGMEND_WINESERVER} -w TIMEOUT 60)
    endif()
  endmacro()

  # The first start of Wine in a new prefix takes a while; it happens here,
  # once, and not in two test discoveries racing for the same prefix.
  if(NOT EXISTS ${TAGMEND_WINE_PREFIX}/system.reg)
    message(STATUS "Creating the Wine prefix ${TAGMEND_WINE_PREFIX}")
    execute_process(COMMAND ${TAGMEND_WINE_RUN} wineboot --init
                    RESULT_VARIABLE wineboot_result OUTPUT_QUIET ERROR_QUIET TIMEOUT 300)
    tagmend_wait_for_wineserver()
    if(NOT wineboot_result EQUAL 0 OR NOT EXISTS ${TAGMEND_WINE_PREFIX}/system.reg)
      message(FATAL_ERROR "Could not create the Wine prefix ${TAGMEND_WINE_PREFIX} "
                          "(wineboot: ${wineboot_result})")
    endif()
  endif()

  # Wine gives a file whose name begins with a dot the hidden attribute;
  # Windows does not, and the program passes hidden files over. The prefix
  # shows dot files as Windows does.
  file(STRINGS ${TAGMEND_WINE_PREFIX}/user.reg tagmend_show_dot_files REGEX "ShowDotFiles")
  if(NOT tagmend_show_dot_files)
    execute_process(COMMAND ${TAGMEND_WINE_RUN} reg add "HKCU\\Software\\Wine" /v ShowDotFiles
                            /d Y /f
                    RESULT_VARIABLE reg_result OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
    tagmend_wait_for_wineserver()
    file(STRINGS ${TAGMEND_WINE_PREFIX}/user.reg tagmend_show_dot_files REGEX "ShowDotFiles")
    if(NOT reg_result EQUAL 0 OR NOT tagmend_show_dot_files)
      message(FATAL_ERROR "Could not make the Wine prefix ${TAGMEND_WINE_PREFIX} show dot files "
                          "(reg: ${reg_result})")
    endif()
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAGMEND_WINE_RUN})
endif()

# Paths compiled into the tests, as the Windows side sees them: Wine shows
# the host's root folder as drive Z:.
set(TAGMEND_TARGET_PATH_PREFIX "Z:")
