/* C interface of the platform library for SDK clients: wait on, signal and close the
 * handles that the SDK hands out (field events), create or open named events, and
 * receive the SDK's messages. Compiles as C and C++. */
#ifndef NXPLATFORM_H
#define NXPLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NXPLAT_INFINITE 0xFFFFFFFFu
#define NXPLAT_WAIT_SIGNALLED 0x00000000u
#define NXPLAT_WAIT_ABANDONED 0x00000080u
#define NXPLAT_WAIT_TIMEOUT 0x00000102u
#define NXPLAT_WAIT_FAILED 0xFFFFFFFFu

/* One of the NXPLAT_WAIT_ codes. */
uint32_t NxPlat_WaitForObject(void* handle, uint32_t milliseconds);
/* 1 when the handle was open and is now closed, else 0. */
int NxPlat_CloseHandle(void* handle);
/* Events: null name for an unnamed event. Null on failure. */
void* NxPlat_CreateEvent(const char* name, int manualReset, int initialState);
void* NxPlat_OpenEvent(const char* name);
int NxPlat_SetEvent(void* event);
int NxPlat_ResetEvent(void* event);

/* Messages the SDK raises for the user (an FPGA newer than the library knows, a failed
 * self-test, the CPLD programmer's result); the handler must return promptly. It
 * runs on the thread of the SDK call that raised the message (a card's open, a memory
 * test), while that call holds its card's slot: a handler that calls
 * Corvane_Nx4kio_OpenCard or Corvane_Nx4kio_CloseCard deadlocks. Post the text to another
 * thread instead. */
typedef void (*NxPlat_MessageHandler)(const char* text, const char* caption, void* context);
void NxPlat_SetMessageHandler(NxPlat_MessageHandler handler, void* context);

#ifdef __cplusplus
}
#endif

#endif
