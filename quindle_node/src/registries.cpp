// The registries: one locked map each.
#include "registries.hpp"

#include <openssl/rand.h>

#include <array>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "snapshot/program_bytes.hpp"

namespace quindle_node {
namespace {

struct ProgramEntry {
  Bytes serialized;
  ProgramShare program;
  std::uint64_t retain_count = 1;
};

template <class Entry>
class Registry {
 public:
  Registry(const char* prefix, const char* unknown) : prefix_(prefix), unknown_(unknown) {}

  std::mutex& lock() { return mutex_; }
  std::unordered_map<std::string, Entry>& map() { return map_; }

  // A handle not yet in the map; the lock is held.
  std::string fresh_handle() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    while (true) {
      std::array<unsigned char, 16> random{};
      if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
        throw std::runtime_error("the random generator failed");
      }
      std::string handle = prefix_;
      for (unsigned char byte : random) {
        handle.push_back(kDigits[byte >> 4]);
        handle.push_back(kDigits[byte & 15]);
      }
      if (!map_.contains(handle)) return handle;
    }
  }

  AddonError unknown(std::string_view handle) const {
    return addon_error_from_text(std::string(unknown_) + std::string(handle) + "`");
  }

  std::string insert(Entry entry) {
    std::lock_guard guard(mutex_);
    std::string handle = fresh_handle();
    map_.emplace(handle, std::move(entry));
    return handle;
  }

  void remove(std::string_view handle) {
    Entry dropped{};  // freed after the lock is released
    std::lock_guard guard(mutex_);
    auto it = map_.find(std::string(handle));
    if (it == map_.end()) return;
    dropped = std::move(it->second);
    map_.erase(it);
  }

 private:
  const char* prefix_;
  const char* unknown_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> map_;
};

Registry<ProgramEntry>& programs() {
  static Registry<ProgramEntry> registry("program-", "unknown compiled program handle `");
  return registry;
}
// Snapshot entries hold a whole runtime, which has no empty state; they are boxed.
Registry<std::unique_ptr<SnapshotEntry>>& snapshots() {
  static Registry<std::unique_ptr<SnapshotEntry>> registry("snapshot-",
                                                           "unknown snapshot handle `");
  return registry;
}
Registry<ExecutionContext>& contexts() {
  static Registry<ExecutionContext> registry("context-", "unknown execution context handle `");
  return registry;
}
Registry<CancellationFlag>& tokens() {
  static Registry<CancellationFlag> registry("cancel-", "unknown cancellation token `");
  return registry;
}

}  // namespace

Expected<std::string> register_program(quindle::bytecode::BytecodeProgram program) {
  auto share = std::make_shared<const quindle::bytecode::BytecodeProgram>(std::move(program));
  auto& registry = programs();
  std::lock_guard guard(registry.lock());
  std::string handle = registry.fresh_handle();
  auto serialized = quindle::snapshot::serialize_program(*share);
  if (!serialized) return addon_error_from_engine_error(serialized.error());
  registry.map().emplace(handle, ProgramEntry{std::move(*serialized), std::move(share), 1});
  return handle;
}

Expected<ProgramShare> lookup_program(std::string_view handle) {
  auto& registry = programs();
  std::lock_guard guard(registry.lock());
  auto it = registry.map().find(std::string(handle));
  if (it == registry.map().end()) return registry.unknown(handle);
  return it->second.program;
}

std::optional<AddonError> retain_program_entry(std::string_view handle) {
  auto& registry = programs();
  std::lock_guard guard(registry.lock());
  auto it = registry.map().find(std::string(handle));
  if (it == registry.map().end()) return registry.unknown(handle);
  if (it->second.retain_count == UINT64_MAX) {
    return addon_error_from_text("compiled program handle retain count overflow");
  }
  ++it->second.retain_count;
  return std::nullopt;
}

void release_program_entry(std::string_view handle) {
  auto& registry = programs();
  std::lock_guard guard(registry.lock());
  auto it = registry.map().find(std::string(handle));
  if (it == registry.map().end()) return;
  if (it->second.retain_count < 2) {
    registry.map().erase(it);
  } else {
    --it->second.retain_count;
  }
}

Expected<Bytes> copy_serialized_program(std::string_view handle) {
  auto& registry = programs();
  std::lock_guard guard(registry.lock());
  auto it = registry.map().find(std::string(handle));
  if (it == registry.map().end()) return registry.unknown(handle);
  return it->second.serialized;
}

std::string insert_snapshot(SnapshotEntry entry) {
  return snapshots().insert(std::make_unique<SnapshotEntry>(std::move(entry)));
}

void restore_snapshot(std::string handle, SnapshotEntry entry) {
  auto& registry = snapshots();
  std::lock_guard guard(registry.lock());
  registry.map().insert_or_assign(std::move(handle),
                                  std::make_unique<SnapshotEntry>(std::move(entry)));
}

Expected<SnapshotEntry> take_snapshot(std::string_view handle) {
  auto& registry = snapshots();
  std::unique_ptr<SnapshotEntry> taken;
  {
    std::lock_guard guard(registry.lock());
    auto it = registry.map().find(std::string(handle));
    if (it == registry.map().end()) return registry.unknown(handle);
    taken = std::move(it->second);
    registry.map().erase(it);
  }
  return std::move(*taken);
}

void remove_snapshot(std::string_view handle) {
  // The runtime is freed after the lock is released.
  std::unique_ptr<SnapshotEntry> dropped;
  auto& registry = snapshots();
  std::lock_guard guard(registry.lock());
  auto it = registry.map().find(std::string(handle));
  if (it == registry.map().end()) return;
  dropped = std::move(it->second);
  registry.map().erase(it);
}

std::optional<AddonError> read_snapshot(std::string_view handle,
                                        const std::function<void(const SnapshotEntry&)>& read) {
  auto& registry = snapshots();
  std::lock_guard guard(registry.lock());
  auto it = registry.map().find(std::string(handle));
  if (it == registry.map().end()) return registry.unknown(handle);
  read(*it->second);
  return std::nullopt;
}

std::string insert_execution_context(ExecutionContext context) {
  return contexts().insert(std::move(context));
}

Expected<ExecutionContext> lookup_execution_context(std::string_view handle) {
  auto& registry = contexts();
  std::lock_guard guard(registry.lock());
  auto it = registry.map().find(std::string(handle));
  if (it == registry.map().end()) return registry.unknown(handle);
  return it->second;
}

void remove_execution_context(std::string_view handle) { contexts().remove(handle); }

std::string insert_cancellation_token() {
  return tokens().insert(std::make_shared<std::atomic<bool>>(false));
}

Expected<CancellationFlag> lookup_cancellation_token(const std::optional<std::string>& handle) {
  if (!handle) return CancellationFlag{};
  auto& registry = tokens();
  std::lock_guard guard(registry.lock());
  auto it = registry.map().find(*handle);
  if (it == registry.map().end()) return registry.unknown(*handle);
  return it->second;
}

std::optional<AddonError> cancel_token(std::string_view handle) {
  auto& registry = tokens();
  std::lock_guard guard(registry.lock());
  auto it = registry.map().find(std::string(handle));
  if (it == registry.map().end()) return registry.unknown(handle);
  it->second->store(true, std::memory_order_relaxed);
  return std::nullopt;
}

void remove_cancellation_token(std::string_view handle) { tokens().remove(handle); }

}  // namespace quindle_node
