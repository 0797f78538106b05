# Cross-builds the 32-bit Windows program with MinGW-w64 on a POSIX host, for
# the 32-bit Windows systems that still run DOS-era FidoNet software natively:
#   cmake -S . -B build/mingw32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
#         -DTAGMEND_TESTS=OFF -DTAGMEND_WERROR=ON
#   cmake --build build/mingw32 --target tagmend
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TAGMEND_MINGW_TARGET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-target.cmake)
