// A temporary home directory for the configuration, identity, session and cache tests: HOME
// points at it while the fixture lives, and the program's environment variables are cleared
// (each test sets what it needs through `setEnv`); everything is restored afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth_fixtures.hpp"
#include "product/auth/token_store.hpp"

namespace vossel::product::testing {

class ScopedHome {
 public:
  ScopedHome() {
    save("HOME");
    ::setenv("HOME", dir_.path().c_str(), 1);
    for (const char* name : {"VOSSEL_HOST", "VOSSEL_USER_ACCESS_TOKEN",
                             "VOSSEL_ACCESS_TOKEN_HEADER", "VOSSEL_USER_AGENT"}) {
      save(name);
      ::unsetenv(name);
    }
  }
  ~ScopedHome() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

  /// Sets (or, with none, unsets) a variable until the fixture ends.
  void setEnv(const std::string& name, std::optional<std::string> value) {
    save(name);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  [[nodiscard]] const std::string& path() const { return dir_.path(); }
  /// `<home>/.vossel`.
  [[nodiscard]] std::string vosselDir() const { return dir_.path() + "/.vossel"; }
  [[nodiscard]] std::string configFile() const { return vosselDir() + "/config.json"; }

 private:
  void save(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  auth::testing::TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

/// Names of temporary files of atomic writes (".tmp-" in the name) left in `dir`.
inline std::vector<std::string> TemporaryFilesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) out.push_back(name);
  }
  return out;
}

/// While it lives, every profile's token store is a file store in `dir` (never the machine's
/// secret service).
class ScopedFileStores {
 public:
  explicit ScopedFileStores(const std::string& dir) {
    auth::SetTokenStoreFactory(
        [dir](const std::string& profile) -> framework::errors::Result<auth::TokenStorePtr> {
          auto store = auth::NewFileStore(dir, profile);
          if (!store.ok()) return store.error();
          return auth::TokenStorePtr(store.value());
        });
  }
  ~ScopedFileStores() { auth::SetTokenStoreFactory(auth::defaultTokenStoreFactory); }
  ScopedFileStores(const ScopedFileStores&) = delete;
  ScopedFileStores& operator=(const ScopedFileStores&) = delete;
};

}  // namespace vossel::product::testing
