/* The smallest client of the installed SDK: asks the library for its version.
 *
 *   cc minimal_client.c $(pkg-config --cflags --libs nx4400io) -o minimal_client
 *
 * or, with CMake, the project in this folder (find_package(Nx4400io)). */
#include <stdio.h>

#include <Nx4400io.h>

int main(void) {
  UINT version = 0;
  if (!Corvane_Nx4kio_GetSdkVersion(&version)) {
    fprintf(stderr, "Corvane_Nx4kio_GetSdkVersion failed\n");
    return 1;
  }
  /* Major in bits 23-16, minor 15-8, revision 7-0. */
  printf("Nx4400io SDK %u.%u.%u (0x%08X)\n", (unsigned)(version >> 16) & 0xFFu,
         (unsigned)(version >> 8) & 0xFFu, (unsigned)version & 0xFFu, (unsigned)version);
  return 0;
}
