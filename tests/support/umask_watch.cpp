// Preloaded into a program (LD_PRELOAD), stands in for umask(2): a call
// that clears the mask, even for a moment, ends the program at once with
// kClearedMaskStatus, so that a test can tell that the program learnt its
// umask without leaving other threads' new files unmasked.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kClearedMaskStatus = 86;

}  // namespace

extern "C" mode_t umask(mode_t mask) {
  if (mask == 0)
    _exit(kClearedMaskStatus);
  using Umask = mode_t (*)(mode_t);
  static const Umask real = reinterpret_cast<Umask>(dlsym(RTLD_NEXT, "umask"));
  return real(mask);
}
