/*
 * Opens a library with dlopen, looks functions up in it with dlsym, and keeps the first thing that
 * went wrong as text for fail_fatally to print before exiting.
 */
#include "net/shared_library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace vossel::net {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  handle_ = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    failure_ = std::string("cannot load ") + soname + ": " + (why ? why : "unknown");
  }
}

void* SharedLibrary::symbol(const char* name) {
  if (!handle_) return nullptr;
  void* found = dlsym(handle_, name);
  if (!found && failure_.empty()) failure_ = std::string(soname_) + " lacks " + name;
  return found;
}

void SharedLibrary::fail_fatally() const {
  std::string line = "vossel: " + failure_ + "\n";
  // Plain write: nothing of the program's own output machinery is assumed to work here.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  // _Exit runs no atexit handlers and no static destructors.
  std::_Exit(127);
}

}  // namespace vossel::net
