// <windows.h> as the tests take it: without the parts they never use, and
// without the min and max macros, which would stand in for std::min and
// std::max. Nothing elsewhere.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
