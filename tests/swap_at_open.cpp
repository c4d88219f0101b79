// Preloaded into a program by a test, to hold it exactly between looking at
// a file and opening it: just before the program's first open of the name
// in SIDES_SWAP_NAME, the file there is moved aside and a symbolic link to
// SIDES_SWAP_TARGET, owned by the user SIDES_SWAP_OWNER, is put in its place,
// as another user racing the program would. Every open then goes on as the
// system does it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool swapped = false;

void swap_if_named(const char* path) {
  const char* name = std::getenv("SIDES_SWAP_NAME");
  const char* target = std::getenv("SIDES_SWAP_TARGET");
  const char* owner = std::getenv("SIDES_SWAP_OWNER");
  if (swapped || name == nullptr || target == nullptr || owner == nullptr || std::strcmp(path, name) != 0) return;
  swapped = true;
  const std::string aside = std::string(name) + ".moved";
  if (::rename(name, aside.c_str()) != 0 || ::symlink(target, name) != 0) return;
  const auto user = static_cast<uid_t>(std::atoi(owner));
  (void)::lchown(name, user, user);
}

using OpenAt = int (*)(int, const char*, int, ...);

int forward(OpenAt& real, const char* symbol, int folder, const char* path, int flags, mode_t mode) {
  if (real == nullptr) real = reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, symbol));
  swap_if_named(path);
  return real(folder, path, flags, mode);
}

OpenAt real_openat = nullptr;
OpenAt real_openat64 = nullptr;

}  // namespace

// The mode an open that creates a file is given, after its flags.
#define SIDES_MODE_AFTER(flags)                                     \
  mode_t mode = 0;                                                  \
  if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) { \
    va_list args;                                                   \
    va_start(args, flags);                                          \
    mode = static_cast<mode_t>(va_arg(args, int));                  \
    va_end(args);                                                   \
  }

extern "C" int openat(int folder, const char* path, int flags, ...) {
  SIDES_MODE_AFTER(flags)
  return forward(real_openat, "openat", folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
  SIDES_MODE_AFTER(flags)
  return forward(real_openat64, "openat64", folder, path, flags, mode);
}
