/* The public header compiled as C, and an export called from C. */
#include "Nx4400io.h"

int NxCheckHeaderFromC(void);

/* Returns 1 only when the type sizes, struct layout, a call through an NX4K_CALL function pointer
   and three constants all match; otherwise 0. */
int NxCheckHeaderFromC(void) {
  BOOL(NX4K_CALL * getVersion)(UINT*) = Corvane_Nx4kio_GetSdkVersion;
  UINT version = 0;
  /* The braces fill the members by position, so uiValue being 3 fixes it as the third member. */
  stTestCommand command = {1u, 2u, 3u, 0u};
  if (sizeof(BOOL) != 4 || sizeof(UINT) != 4 || sizeof(ULONG) != 4 || sizeof(LONG) != 4 || sizeof(LONGLONG) != 8 ||
      sizeof(HANDLE) != sizeof(void*) || sizeof(command) != 16 || command.uiValue != 3u)
    return 0;
  if (getVersion(&version) != TRUE || version != NX4K_SDK_VERSION) return 0;
  return NX4K_SYNC_INTERNAL == 128u && NX4K_VIDEO_RELAY_1 == 11u && NX4K_FRAME_TYPE_KEY_OUTPUT == 3u;
}
