// The one platform header of the product code: the real Win32 API on
// Windows, our stand-in layer elsewhere.
#ifndef KRAND_WIN32_H
#define KRAND_WIN32_H
#ifdef _WIN32
#include <windows.h>
#else
#include "w32_layer.h"
#endif
#endif
