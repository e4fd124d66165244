/* Public C interface of the Nx4400io SDK: the exported functions, their types and the
 * codes they take and return. Compiles as C and C++. Every export returns 1 for
 * success and 0 for failure and delivers values through the caller's pointers. */
#ifndef NX4400IO_H
#define NX4400IO_H

#include <stdint.h>

/* Fixed-width types of the interface (the same widths on every build). */
typedef int32_t BOOL;
typedef uint32_t UINT;
typedef uint32_t ULONG;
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

#endif
