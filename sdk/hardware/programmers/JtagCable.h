// The parallel-port JTAG cable path of the CPLD programmer: the cable driver's device
// "\\.\ALTLPT1" reached by device I/O control through the platform's driver interface.
// The state (the driver's handle and a buffer of port-0 writes) is one per process and
// shared by every programmer; a child made by fork starts without its parent's. No
// driver on Linux serves that device, so here the path fails at its first write: the
// texts below go to standard error and the operation that wanted the cable fails
// before any pin is touched.
#pragma once

#include <functional>

#include "NxTypes.h"

// The cable driver's requests (buffered I/O control codes).
inline constexpr ULONG kCableGetVersion = 0x166A00;  // out: 4-byte driver version
inline constexpr ULONG kCableWritePort = 0x16AA08;   // in: port, data (32-bit each)
inline constexpr ULONG kCableWriteBatch = 0x16AA1C;  // in and out: the port-0 records
inline constexpr ULONG kCableDriverVersion = 2;
inline constexpr const char* kCableDeviceName = "\\\\.\\ALTLPT1";

// Opens the cable driver's device and checks its version; FALSE (with a text on
// standard error) when it cannot be opened or is not the expected driver.
BOOL InitCableDriver();
// One value to a cable register (0, 1 or 2). A failure writes "I/O error:  Cannot access
// ByteBlaster hardware" to standard error, closes the handle and gives FALSE.
BOOL WriteCablePort(ULONG ulPort, ULONG ulData);
// Sends the buffered port-0 writes (failure as for WriteCablePort).
BOOL FlushCablePorts();
// Sends what is buffered and closes the handle, when one is open.
void CloseCableDriver();
BOOL IsCableDriverOpen();
// Tests only: runs whileHeld holding the cable state's lock, as a cable call does.
void HoldCableForTest(const std::function<void()>& whileHeld);
