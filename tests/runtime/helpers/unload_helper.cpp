// Loads the SDK with dlopen, calls it, unloads it with dlclose, and repeats, more often
// than the platform has places for fork handlers; after each unload it checks that the
// platform's message sink no longer reaches into the unloaded library and that a fork
// runs none of its handlers. Exit code 0 when all went well, else the number of the
// failed step.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "Nx4400io.h"
#include "nxplatform/message_sink.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  for (int round = 0; round < 40; ++round) {
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "%s\n", dlerror());
      return 2;
    }
    auto getVersion = reinterpret_cast<BOOL (*)(UINT*)>(dlsym(lib, "Corvane_Nx4kio_GetSdkVersion"));
    auto setFlag = reinterpret_cast<BOOL (*)(BOOL)>(dlsym(lib, "Corvane_Nx4kio_SetWriteFlag"));
    if (!getVersion || !setFlag) return 3;
    UINT version = 0;
    if (getVersion(&version) != 1 || version != NX4K_SDK_VERSION) return 4;
    if (getVersion(nullptr) != 0) return 5;
    if (setFlag(1) != 1) return 6;
    nxplat::ShowMessage("while loaded");
    if (dlclose(lib) != 0) return 7;
    if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr) return 8;  // really unloaded
    nxplat::ShowMessage("after unload");                               // must not call the unloaded logger
    const pid_t child = fork();  // must not call the unloaded library's fork handlers
    if (child == 0) _exit(0);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 9;
  }
  return 0;
}
