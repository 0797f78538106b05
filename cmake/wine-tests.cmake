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
  find_program(TAGMEND_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine
               DOC "Wine loader that runs the Windows tests")
  if(NOT TAGMEND_WINE)
    message(FATAL_ERROR "Wine is needed to run the Windows tests (Debian: apt-get install wine "
                        "wine64), or configure with -DTAGMEND_TESTS=OFF")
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
    "WINEDEBUG=\${WINEDEBUG:--all}\n"
    "WINEDLLOVERRIDES='mscoree,mshtml='\n"
    "HOME=\${HOME:-'${CMAKE_BINARY_DIR}'}\n"
    "export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES HOME\n"
    "unset DISPLAY WAYLAND_DISPLAY\n"
    "exec '${TAGMEND_WINE}' \"$@\"\n")
  file(CHMOD ${TAGMEND_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  # The first start of Wine in a new prefix takes a while; it happens here,
  # once, and not in two test discoveries racing for the same prefix.
  if(NOT EXISTS ${TAGMEND_WINE_PREFIX}/system.reg)
    message(STATUS "Creating the Wine prefix ${TAGMEND_WINE_PREFIX}")
    execute_process(COMMAND ${TAGMEND_WINE_RUN} wineboot --init
                    RESULT_VARIABLE wineboot_result OUTPUT_QUIET ERROR_QUIET TIMEOUT 300)
    find_program(TAGMEND_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine
                 /usr/lib64/wine)
    if(TAGMEND_WINESERVER)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${TAGMEND_WINE_PREFIX}
                              ${TAGMEND_WINESERVER} -w TIMEOUT 60)
    endif()
    if(NOT wineboot_result EQUAL 0 OR NOT EXISTS ${TAGMEND_WINE_PREFIX}/system.reg)
      message(FATAL_ERROR "Could not create the Wine prefix ${TAGMEND_WINE_PREFIX} "
                          "(wineboot: ${wineboot_result})")
    endif()
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAGMEND_WINE_RUN})
endif()

# Paths compiled into the tests, as the Windows side sees them: Wine shows
# the host's root folder as drive Z:.
set(TAGMEND_TARGET_PATH_PREFIX "Z:")
