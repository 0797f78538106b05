# Cross-builds the 64-bit Windows program with MinGW-w64 on a POSIX host:
#   cmake -S . -B build/mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DTAGMEND_TESTS=OFF -DTAGMEND_WERROR=ON
#   cmake --build build/mingw --target tagmend
# (cmake/mingw-w64-i686.cmake builds the 32-bit one.)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAGMEND_MINGW_TARGET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-target.cmake)
