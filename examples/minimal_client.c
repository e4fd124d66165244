/* The smallest full client of the SDK: opens card 0, captures ten video frames, plays
 * each one back eight frames after it was captured, and closes the card.
 *
 *   cc minimal_client.c $(pkg-config --cflags --libs nx4400io) -o minimal_client
 *
 * or, with CMake, the project in this folder (find_package(Nx4400io)). */
#include <stdio.h>
#include <stdlib.h>

#include <Nx4400io.h>

enum { kCard = 0, kFrames = 10, kDelayFrames = 8, kTries = 200 };

int main(void) {
  UINT version = 0, mode = NX4K_VIDEO_MODE_PAL, status = 0;
  LONGLONG stamp = 0, frameTime = 0;
  int captured = 0, played = 0, tries = 0;
  ULONG* frame = malloc(NX4K_VIDEO_FRAME_BYTES_YUV422);
  Corvane_Nx4kio_GetSdkVersion(&version); /* major in bits 23-16, minor 15-8, revision 7-0 */
  printf("Nx4400io SDK %u.%u.%u (0x%08X)\n", (unsigned)(version >> 16) & 0xFFu, (unsigned)(version >> 8) & 0xFFu,
         (unsigned)version & 0xFFu, (unsigned)version);
  if (!frame || !Corvane_Nx4kio_OpenCard(kCard)) {
    fprintf(stderr, "card %d does not open (its log is in Logfile/ beside this program)\n", kCard);
    return 1;
  }
  Corvane_Nx4kio_GetVideoMode(&mode, kCard);
  frameTime = mode == NX4K_VIDEO_MODE_PAL ? 400000 : 333666; /* 100 ns units */
  Corvane_Nx4kio_SetVideoCaptureFrameType(NX4K_FRAME_TYPE_YUV422, kCard);
  Corvane_Nx4kio_SetVideoPlaybackFrameType(0, NX4K_FRAME_TYPE_YUV422, kCard);
  Corvane_Nx4kio_VideoCaptureStart(kCard);
  /* A read or write that finds its ring empty or full returns 0: wait a field, try again. */
  while (captured < kFrames && ++tries < kTries) {
    if (!Corvane_Nx4kio_ReadOneVideoFrame(&stamp, frame, kCard)) {
      Corvane_Nx4kio_WaitForFieldInterrupt(kCard);
      continue;
    }
    ++captured;
    while (!Corvane_Nx4kio_WriteOneVideoFrame(stamp + kDelayFrames * frameTime, frame, kCard) && ++tries < kTries)
      Corvane_Nx4kio_WaitForFieldInterrupt(kCard);
    played += tries < kTries;
  }
  /* The card plays what is queued on its own; close once the last frame went out. */
  while (Corvane_Nx4kio_GetVideoPlaybackBufferStatus(&status, kCard) && status != NX4K_BUFFER_STATUS_EMPTY &&
         ++tries < kTries)
    Corvane_Nx4kio_WaitForFieldInterrupt(kCard);
  Corvane_Nx4kio_VideoCaptureStop(kCard);
  Corvane_Nx4kio_CloseCard(kCard);
  free(frame);
  printf("captured %d frames, played them back %d frames later: %d\n", captured, kDelayFrames, played);
  return played == kFrames ? 0 : 1;
}
