// Libraries loaded at first use instead of at program start: each one mapped on the program's
// command line costs every run its loading and relocation, while most runs never call it.
#pragma once

#include <string>

namespace vossel::net {

/// A shared library opened by its soname and never unloaded.
class SharedLibrary {
 public:
  explicit SharedLibrary(const char* soname);

  /// Whether the library itself could be opened.
  [[nodiscard]] bool loaded() const { return handle_ != nullptr; }
  /// Why the library or one of its functions is unusable; empty while all went well.
  [[nodiscard]] const std::string& failure() const { return failure_; }

  /// Looks up `name` into `slot`; a missing function records a failure.
  template <typename Fn>
  bool resolve(const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(symbol(name));
    return slot != nullptr;
  }

  /// Ends the program as the dynamic loader does when a library a program needs is missing:
  /// "vossel: <failure>" on stderr and exit code 127. For libraries whose functions have no
  /// failure path of their own.
  [[noreturn]] void fail_fatally() const;

 private:
  void* symbol(const char* name);

  const char* soname_;
  void* handle_ = nullptr;
  std::string failure_;
};

}  // namespace vossel::net
