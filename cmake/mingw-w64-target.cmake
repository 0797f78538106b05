# The part of the MinGW-w64 toolchain files that is the same for both Windows
# programs; mingw-w64.cmake (64-bit) and mingw-w64-i686.cmake (32-bit) set
# CMAKE_SYSTEM_PROCESSOR and TAGMEND_MINGW_TARGET (the compilers' prefix) and
# include it.
set(CMAKE_SYSTEM_NAME Windows)
# The POSIX thread model where the system has both (Debian): GoogleTest needs
# std::mutex, which the win32 model of GCC 12 lacks. -static below links its
# thread library into the program.
find_program(TAGMEND_MINGW_CXX NAMES ${TAGMEND_MINGW_TARGET}-g++-posix ${TAGMEND_MINGW_TARGET}-g++)
find_program(TAGMEND_MINGW_CC NAMES ${TAGMEND_MINGW_TARGET}-gcc-posix ${TAGMEND_MINGW_TARGET}-gcc)
# The version resource of the program is compiled by windres.
find_program(TAGMEND_MINGW_WINDRES NAMES ${TAGMEND_MINGW_TARGET}-windres)
set(CMAKE_C_COMPILER ${TAGMEND_MINGW_CC})
set(CMAKE_CXX_COMPILER ${TAGMEND_MINGW_CXX})
set(CMAKE_RC_COMPILER ${TAGMEND_MINGW_WINDRES})
set(CMAKE_FIND_ROOT_PATH /usr/${TAGMEND_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# One self-contained .exe, without the compiler's runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
