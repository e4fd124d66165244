// The fixed-width types the hardware layer is written in. They match the public
// header's types to the bit (a client's BOOL is the library's BOOL), so both may meet
// in one translation unit, but the hardware layer does not depend on the client
// interface for them.
#pragma once

#include <cstdint>

typedef int32_t BOOL;
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef void* HANDLE;
typedef void* PVOID;
typedef const char* LPCSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
