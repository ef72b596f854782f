// Fixtures of the auth tests: a temporary directory, a real secret service (gnome-keyring under
// its own D-Bus session) and runs of this test program in a hidden worker mode.
#pragma once

#include <string>
#include <vector>

namespace vossel::product::auth::testing {

/// A fresh directory, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// A secret service of its own: a D-Bus session with gnome-keyring's secrets component and an
/// unlocked login collection, in a temporary home. While it lives, DBUS_SESSION_BUS_ADDRESS
/// points at its bus, so `secret-tool` talks to it.
class SecretService {
 public:
  SecretService();
  ~SecretService();
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;
  /// Empty when it runs; else why it could not start.
  [[nodiscard]] const std::string& failure() const { return failure_; }

 private:
  TempDir home_;
  int pid_ = -1;
  int control_fd_ = -1;
  std::string saved_address_;
  bool had_address_ = false;
  std::string failure_;
};

/// The contents of a file, or empty.
[[nodiscard]] std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

/// Runs a program with `env` added and waits; its exit status (-1 when it did not exit).
[[nodiscard]] int RunAndWait(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, std::string* out = nullptr);

/// Starts a program with `env` added; its process id, or -1.
[[nodiscard]] int SpawnChild(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env);
/// Waits for a child started by `SpawnChild`; its exit status (-1 when it did not exit).
[[nodiscard]] int WaitChild(int pid);

}  // namespace vossel::product::auth::testing
