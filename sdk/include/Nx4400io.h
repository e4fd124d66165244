/* Public C interface of the Nx4400io SDK: the exported functions, their types and the
 * codes they take and return. Compiles as C and C++.
 *
 * Every export returns 1 for success and 0 for failure and delivers values through the
 * caller's pointers; a null pointer fails with 0. uiCardNumber is 0..15 and is the last
 * argument (the second of Corvane_Nx4kio_GetVideoInputStatus). Time stamps count 100 ns.
 *
 * Frame buffers are the caller's and must be valid and large enough for the whole call:
 * a video frame NX4K_VIDEO_FRAME_BYTES_YUV422 bytes for type 0 and
 * NX4K_VIDEO_FRAME_BYTES_BGRA for types 1 and 2, an audio frame NX4K_AUDIO_FRAME_BYTES,
 * writable for a read and readable for a write. Only the DMA target of a type-0 frame is
 * checked (an unusable one fails the call with 0); 32-bit frames and audio frames are
 * copied and converted on the host, and an unusable buffer there ends the process with
 * SIGSEGV, as in any C interface. Pointers to single values must be valid or null. */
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

/* The exports' calling convention: the platform's one C convention, so it names none. */
#define NX4K_CALL
#if defined(__GNUC__)
#define NX4K_API __attribute__((visibility("default")))
#else
#define NX4K_API
#endif

/* ---- Codes ---------------------------------------------------------------------- */

/* SDK version word: major in bits 23-16, minor 15-8, revision 7-0 (2.3.2). The card's
 * board, FPGA and driver versions come in the same layout. */
#define NX4K_SDK_VERSION 0x00020302u

#define NX4K_MAX_CARDS 16u

/* Frame types (Corvane_Nx4kio_SetVideoCaptureFrameType / SetVideoPlaybackFrameType). */
#define NX4K_FRAME_TYPE_YUV422 0u        /* packed Y0 Cb Y1 Cr, 1440-byte lines */
#define NX4K_FRAME_TYPE_BGRA_TOP_DOWN 1u /* 32-bit B G R alpha, 2880-byte lines */
#define NX4K_FRAME_TYPE_BGRA_BOTTOM_UP 2u
#define NX4K_FRAME_TYPE_KEY_OUTPUT 3u /* playback channel 1 only */

/* Frame sizes. */
#define NX4K_VIDEO_FRAME_BYTES_YUV422 829440u
#define NX4K_VIDEO_FRAME_BYTES_BGRA 1658880u
#define NX4K_AUDIO_FRAME_BYTES 7680u /* 1920 stereo 16-bit samples, 48 kHz */

/* Buffer status (the Get...BufferStatus calls). */
#define NX4K_BUFFER_STATUS_NORMAL 0u /* neither empty nor full */
#define NX4K_BUFFER_STATUS_EMPTY 1u
#define NX4K_BUFFER_STATUS_FULL 2u

/* Video standard (uiMode of the video-mode calls). */
#define NX4K_VIDEO_MODE_NTSC 0u
#define NX4K_VIDEO_MODE_PAL 1u

/* Sync sources. */
#define NX4K_SYNC_INTERNAL 128u
#define NX4K_SYNC_COMPOSITE 0u
#define NX4K_SYNC_GENLOCK 32u
#define NX4K_SYNC_SDI 4u

/* Video sources (also the sources of Corvane_Nx4kio_GetVideoInputStatus, which takes
 * the sync codes as well; NX4K_SYNC_INTERNAL always reports locked). */
#define NX4K_VIDEO_SOURCE_CVBS 0u
#define NX4K_VIDEO_SOURCE_SVIDEO 1u
#define NX4K_VIDEO_SOURCE_YUV 2u
#define NX4K_VIDEO_SOURCE_SDI 4u
#define NX4K_VIDEO_SOURCE_CVBS_ON_Y 5u
#define NX4K_VIDEO_SOURCE_CVBS_ON_U 6u
#define NX4K_VIDEO_SOURCE_CVBS_ON_V 7u

/* Audio sources. */
#define NX4K_AUDIO_SOURCE_RCA 0u
#define NX4K_AUDIO_SOURCE_SDI 1u
#define NX4K_AUDIO_SOURCE_XLR 2u

/* Relays: modes, and the relay numbers of the Corvane_Nx4400io_ relay calls. */
#define NX4K_RELAY_MODE_LOOP_THROUGH 0u
#define NX4K_RELAY_MODE_NORMAL 1u
#define NX4K_VIDEO_RELAY_0 10u
#define NX4K_VIDEO_RELAY_1 11u
#define NX4K_AUDIO_RELAY_0 0u
#define NX4K_AUDIO_RELAY_1 1u

/* Diagnostic command record of Corvane_Nx4kio_Test: four 32-bit words, 16 bytes. */
typedef struct stTestCommand {
  UINT uiCommand; /* command code */
  UINT uiAddress; /* register address or switch */
  UINT uiValue;   /* value to write */
  UINT uiResult;  /* value read back */
} stTestCommand;

#ifdef __cplusplus
static_assert(sizeof(stTestCommand) == 16, "stTestCommand is 16 bytes");
#else
_Static_assert(sizeof(stTestCommand) == 16, "stTestCommand is 16 bytes");
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- No card ---------------------------------------------------------------------- */
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetSdkVersion(UINT* puiVersion);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetWriteFlag(BOOL bWrite);
/* Names the log file <program dir>/Logfile/<name>_<YYYYmmdd-HHMM>.log. A name with a
 * path separator, "..", a control character or more than 200 bytes is refused (0). */
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetWriteLogFileName(LPCSTR pszFileName);

/* ---- Card table, identity, versions ----------------------------------------------- */
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetTotalCardNumber(UINT* puiTotalCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_CardIsOpened(BOOL* pbIsOpened, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_OpenCard(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_CloseCard(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetCardTypeNumber(UINT* puiCardTypeNo, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetSerialNumber(ULONG* pulSerialNumber, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetBoardVersion(UINT* puiVersion, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetFPGAVersion(UINT* puiVersion, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetDriverVersion(UINT* puiVersion, UINT uiCardNumber);

/* ---- Settings and picture controls ------------------------------------------------ */
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_RestoreDefault(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoMode(UINT* puiMode, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetVideoMode(UINT uiMode, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetSyncSource(UINT* puiSource, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetSyncSource(UINT uiSource, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoSource(UINT* puiSource, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetVideoSource(UINT uiSource, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetAudioSource(UINT* puiSource, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetAudioSource(UINT uiSource, UINT uiCardNumber);
/* Status 1 = the source is locked. */
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputStatus(UINT* puiStatus, UINT uiCardNumber, UINT uiSource);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_EnableVideoLoopback(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_DisableVideoLoopback(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_IfSupportVideoDualChannelOutput(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_EnableVideoDualChannelOutput(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_DisableVideoDualChannelOutput(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoBlackLevel(UINT* puiBlackLevel, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetVideoBlackLevel(UINT uiBlackLevel, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputContrast(UINT* puiContrast, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetVideoInputContrast(UINT uiContrast, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputBrightness(UINT* puiLight, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetVideoInputBrightness(UINT uiLight, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputHue(UINT* puiHue, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetVideoInputHue(UINT uiHue, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputSaturation(UINT* puiSaturation, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetVideoInputSaturation(UINT uiSaturation, UINT uiCardNumber);
/* uiSelector 0 or 1. */
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoInputSubSaturation(UINT* puiSaturation, UINT uiSelector,
                                                                  UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetVideoInputSubSaturation(UINT uiSaturation, UINT uiSelector,
                                                                  UINT uiCardNumber);

/* ---- Relays, phases, key delay, diagnostics --------------------------------------- */
NX4K_API BOOL NX4K_CALL Corvane_Nx4400io_SetVideoRelayMode(UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4400io_GetVideoRelayMode(UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4400io_SetAudioRelayMode(UINT uiRelayNumber, UINT uiMode, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4400io_GetAudioRelayMode(UINT uiRelayNumber, UINT* puiMode, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetLinePhase(UINT* puiLinePhase, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetLinePhase(UINT uiLinePhase, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetFieldPhase(UINT* puiFieldPhase, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetFieldPhase(UINT uiFieldPhase, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetSubcarrierPhase(UINT* puiPhase, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetSubcarrierPhase(UINT uiPhase, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetKeyDelay(UINT* puiKeyDelay, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetKeyDelay(UINT uiKeyDelay, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_PhaseAdjust(UINT uiCardNumber);
/* pCommand points to an stTestCommand, always read as its 16 bytes; uiLength is not used. */
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_Test(PVOID pCommand, UINT uiLength, UINT uiCardNumber);

/* ---- Field events and time -------------------------------------------------------- */
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_InitialFieldEvent(LPCSTR pszEventName, HANDLE* phEvent, UINT uiCardNumber);
/* hEvent 0 closes all of the card's field events. */
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_CloseFieldEvent(HANDLE hEvent, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_WaitForFieldInterrupt(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetFieldNumber(UINT* puiFieldNumber, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetCardTimeStamp(LONGLONG* pllTimeStamp, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoSyncTimeStamp(LONGLONG* pllTimeStamp, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetDirectShowTimer(LONGLONG* pllTimer, UINT uiCardNumber);

/* ---- Streaming (channel 0) -------------------------------------------------------- */
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_VideoCaptureStart(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_VideoCaptureStop(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_AudioCaptureStart(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_AudioCaptureStop(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetVideoCaptureFrameType(UINT uiType, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_SetVideoPlaybackFrameType(UINT uiChannel, UINT uiType, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoCaptureBufferStatus(UINT* puiStatus, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetVideoPlaybackBufferStatus(UINT* puiStatus, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetAudioCaptureBufferStatus(UINT* puiStatus, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_GetAudioPlaybackBufferStatus(UINT* puiStatus, UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_ReadOneVideoFrame(LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer,
                                                         UINT uiCardNumber);
/* plTimeDiffer receives the offset of the frame's time from the sync reference within one
 * frame period, in 100 ns units: -400,000..400,000 (PAL) or -333,666..333,666 (NTSC). */
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_ReadOneVideoFrameAndSyncFrameTimeDiffer(LONGLONG* pllFrameTimeStamp,
                                                                               LONG* plTimeDiffer, ULONG* pulBuffer,
                                                                               UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_WriteOneVideoFrame(LONGLONG llFrameTimeStamp, ULONG* pulBuffer,
                                                          UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_FlushVideoPlaybackBuffer(UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_ReadOneAudioFrame(LONGLONG* pllFrameTimeStamp, ULONG* pulBuffer,
                                                         UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_WriteOneAudioFrame(LONGLONG llFrameTimeStamp, ULONG* pulBuffer,
                                                          UINT uiCardNumber);
NX4K_API BOOL NX4K_CALL Corvane_Nx4kio_FlushAudioPlaybackBuffer(UINT uiCardNumber);

#ifdef __cplusplus
}
#endif

#endif
