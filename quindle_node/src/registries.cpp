// The registries: one locked map each, hashed with a key of its own, poisoned by a fault that
// abandons an operation under its lock.
#include "registries.hpp"

#include <openssl/rand.h>

#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "snapshot/program_bytes.hpp"

namespace quindle_node {
namespace {

// ---- Random bytes and the keyed handle hash ----

void random_bytes(unsigned char* out, std::size_t size) {
  // RAND_bytes takes its length as an int and returns 1 on success; both callers ask for 16 bytes,
  // so the cast loses nothing. A throw from here under a registry's lock poisons that registry.
  if (RAND_bytes(out, static_cast<int>(size)) != 1) {
    throw std::runtime_error("the random generator failed");
  }
}

/// SipHash-2-4 of the handle text under a 128-bit key drawn when the registry is made.
class HandleHash {
 public:
  // The key lives in the hasher and must stay the same while entries exist, or stored handles
  // could no longer be found. A failing generator makes this constructor throw, and with it the
  // construction of the registry.
  HandleHash() {
    std::array<unsigned char, 16> key{};
    random_bytes(key.data(), key.size());
    std::memcpy(&k0_, key.data(), 8);
    std::memcpy(&k1_, key.data() + 8, 8);
  }

  // Equal texts hash alike only under the same key, so a hash value means nothing in another
  // registry or another process.
  std::size_t operator()(std::string_view text) const noexcept {
    std::uint64_t v0 = k0_ ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1_ ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0_ ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1_ ^ 0x7465646279746573ULL;
    auto round = [&] {
      v0 += v1;
      v1 = std::rotl(v1, 13);
      v1 ^= v0;
      v0 = std::rotl(v0, 32);
      v2 += v3;
      v3 = std::rotl(v3, 16);
      v3 ^= v2;
      v0 += v3;
      v3 = std::rotl(v3, 21);
      v3 ^= v0;
      v2 += v1;
      v1 = std::rotl(v1, 17);
      v1 ^= v2;
      v2 = std::rotl(v2, 32);
    };
    // Each word enters through v3 before the two rounds and through v0 after them; SipHash fixes
    // this order, and changing it gives another function.
    auto absorb = [&](std::uint64_t m) {
      v3 ^= m;
      round();
      round();
      v0 ^= m;
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // A handle of `program-` and 32 digits is 40 bytes, so the loop absorbs five words and leaves
    // nothing; one of `cancel-` is 39 bytes, so whole is 32 and 7 bytes go into the last word.
    const std::size_t whole = text.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
      std::uint64_t m = 0;
      // Going from the highest index down puts the first byte into the lowest 8 bits, whatever the
      // byte order of the machine.
      for (int b = 7; b >= 0; --b) m = (m << 8) | bytes[i + static_cast<std::size_t>(b)];
      absorb(m);
    }
    // The last word has the length modulo 256 in its top byte and the 0 to 7 leftover bytes below
    // it. It is absorbed even when nothing is left over: 40 bytes give just 40 << 56.
    std::uint64_t last = static_cast<std::uint64_t>(text.size() & 0xff) << 56;
    for (std::size_t i = whole; i < text.size(); ++i) {
      last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - whole));
    }
    absorb(last);
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return static_cast<std::size_t>(v0 ^ v1 ^ v2 ^ v3);
  }

  using is_transparent = void;

 private:
  std::uint64_t k0_ = 0;
  std::uint64_t k1_ = 0;
};

// Both this type and HandleHash declare is_transparent, which lets find take a string_view without
// building a std::string; the lookups need it on both.
struct HandleEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// ---- Test-only faults ----

enum class RegistryId { Programs, Snapshots, Contexts, Tokens };

#ifdef QUINDLE_NODE_FAULT_INJECTION
// Holds the RegistryId due to fail, or -1 when nothing is armed. There is one slot for all four
// registries, so arming a second one replaces the first.
std::atomic<int> armed_fault{-1};

void fault_point(RegistryId id) {
  int expected = static_cast<int>(id);
  // Matching and disarming are one atomic step, so a fault fires once; an id armed for another
  // registry fails the compare and stays armed.
  if (armed_fault.compare_exchange_strong(expected, -1)) {
    throw std::runtime_error("injected registry fault");
  }
}
#else
void fault_point(RegistryId) {}
#endif

// ---- One registry ----

struct ProgramEntry {
  // Filled at registration, so copy_serialized_program copies these bytes without running the
  // serializer again.
  Bytes serialized;
  // Shared with the callers of lookup_program, so erasing the entry does not free a program still
  // in use.
  ProgramShare program;
  // At least 1 while the entry is stored: the release that would make it 0 erases the entry
  // instead.
  std::uint64_t retain_count = 1;
};

/// Marks the registry poisoned when the operation it guards is left by an exception.
class PoisonOnUnwind {
 public:
  // Remembers how many exceptions are already in flight, so that a guard made during another
  // unwinding does not take that one for its own: with 1 at entry, the destructor needs a count of
  // 2 or more to set the mark.
  explicit PoisonOnUnwind(bool& poisoned)
      : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) poisoned_ = true;
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  bool& poisoned_;
  int exceptions_;
};

// The map is reached through `locked`, except that fresh_handle reads it directly and relies on
// its caller's lock. std::mutex is not recursive, so code inside an `op` must not call locked,
// insert or remove on the same registry.
template <class Entry>
class Registry {
 public:
  using Map = std::unordered_map<std::string, Entry, HandleHash, HandleEqual>;

  // The texts are kept as bare pointers and must outlive the registry; the four registries below
  // pass string literals.
  Registry(RegistryId id, const char* prefix, const char* unknown, const char* poisoned)
      : id_(id), prefix_(prefix), unknown_(unknown), poisoned_text_(poisoned) {}

  /// Runs `op(map)` under the lock. A poisoned registry refuses it with its text; an exception
  /// out of `op` poisons the registry (the mark is set before the lock is released).
  template <class Op>
  auto locked(Op&& op) -> decltype(op(std::declval<Map&>())) {
    // Locals are destroyed in reverse order, so the poison guard has to be declared after the
    // lock. The fault point follows both, so that an injected fault poisons as a real one does. An
    // error that `op` returns as a value leaves the registry usable.
    std::lock_guard guard(mutex_);
    if (poisoned_) return addon_error_from_text(poisoned_text_);
    PoisonOnUnwind poison(poisoned_);
    fault_point(id_);
    return op(map_);
  }

  /// A handle not yet in the map; called under the lock.
  std::string fresh_handle() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Each byte gives two digits, high half first: 0xa7 becomes `a7`. Nothing reserves the result,
    // so the caller must store it before releasing the lock.
    while (true) {
      std::array<unsigned char, 16> random{};
      random_bytes(random.data(), random.size());
      std::string handle = prefix_;
      for (unsigned char byte : random) {
        handle.push_back(kDigits[byte >> 4]);
        handle.push_back(kDigits[byte & 15]);
      }
      if (!map_.contains(handle)) return handle;
    }
  }

  AddonError unknown(std::string_view handle) const {
    // The registry's text already ends in the opening backquote, so only the closing one is added
    // here.
    return addon_error_from_text(std::string(unknown_) + std::string(handle) + "`");
  }

  Expected<std::string> insert(Entry entry) {
    return locked([&](Map& map) -> Expected<std::string> {
      std::string handle = fresh_handle();
      // The map gets a copy of the handle because the original is returned to the caller.
      map.emplace(handle, std::move(entry));
      return handle;
    });
  }

  /// Removes the entry, which is freed before the lock is released.
  Status remove(std::string_view handle) {
    return locked([&](Map& map) -> Status {
      auto it = map.find(handle);
      // For a shared entry such as a cancellation flag this drops only the map's reference; copies
      // handed out earlier stay valid.
      if (it != map.end()) map.erase(it);
      return std::nullopt;
    });
  }

 private:
  RegistryId id_;
  const char* prefix_;
  const char* unknown_;
  const char* poisoned_text_;
  std::mutex mutex_;
  bool poisoned_ = false;
  Map map_;
};

Registry<ProgramEntry>& programs() {
  // Made on the first call, which the language guards against concurrent callers. If drawing the
  // hash key throws, the static stays unmade and the next call tries again.
  static Registry<ProgramEntry> registry(RegistryId::Programs, "program-",
                                         "unknown compiled program handle `",
                                         "compiled program registry is poisoned");
  return registry;
}
// Snapshot entries hold a whole runtime, which has no empty state; they are boxed.
Registry<std::unique_ptr<SnapshotEntry>>& snapshots() {
  static Registry<std::unique_ptr<SnapshotEntry>> registry(RegistryId::Snapshots, "snapshot-",
                                                           "unknown snapshot handle `",
                                                           "snapshot registry is poisoned");
  return registry;
}
Registry<ExecutionContext>& contexts() {
  static Registry<ExecutionContext> registry(RegistryId::Contexts, "context-",
                                             "unknown execution context handle `",
                                             "execution context registry is poisoned");
  return registry;
}
Registry<CancellationFlag>& tokens() {
  static Registry<CancellationFlag> registry(RegistryId::Tokens, "cancel-",
                                             "unknown cancellation token `",
                                             "cancellation token registry is poisoned");
  return registry;
}

using ProgramMap = Registry<ProgramEntry>::Map;
using SnapshotMap = Registry<std::unique_ptr<SnapshotEntry>>::Map;
using ContextMap = Registry<ExecutionContext>::Map;
using TokenMap = Registry<CancellationFlag>::Map;

}  // namespace

// ---- Compiled programs ----

Expected<std::string> register_program(quindle::bytecode::BytecodeProgram program) {
  // Allocated before the lock is taken, so a throw here cannot poison the registry.
  auto share = std::make_shared<const quindle::bytecode::BytecodeProgram>(std::move(program));
  auto& registry = programs();
  return registry.locked([&](ProgramMap& map) -> Expected<std::string> {
    std::string handle = registry.fresh_handle();
    // Runs before the map is changed. A refusal by the serializer comes back as a value, not an
    // exception, so the registry goes on working and the drawn handle is dropped.
    auto serialized = quindle::snapshot::serialize_program(*share);
    if (!serialized) return addon_error_from_engine_error(serialized.error());
    map.emplace(handle, ProgramEntry{std::move(*serialized), std::move(share), 1});
    return handle;
  });
}

Expected<ProgramShare> lookup_program(std::string_view handle) {
  auto& registry = programs();
  return registry.locked([&](ProgramMap& map) -> Expected<ProgramShare> {
    auto it = map.find(handle);
    if (it == map.end()) return registry.unknown(handle);
    return it->second.program;
  });
}

Status retain_program_entry(std::string_view handle) {
  auto& registry = programs();
  return registry.locked([&](ProgramMap& map) -> Status {
    auto it = map.find(handle);
    if (it == map.end()) return registry.unknown(handle);
    // Checked before the increment: a wrapped count would be 0, and the next release would erase
    // an entry that still has holders.
    if (it->second.retain_count == UINT64_MAX) {
      return addon_error_from_text("compiled program handle retain count overflow");
    }
    ++it->second.retain_count;
    return std::nullopt;
  });
}

Status release_program_entry(std::string_view handle) {
  return programs().locked([&](ProgramMap& map) -> Status {
    auto it = map.find(handle);
    if (it == map.end()) return std::nullopt;
    // Registration sets the count to 1 and one retain makes it 2; the first release then lowers it
    // to 1 and the second erases the entry.
    if (it->second.retain_count < 2) {
      map.erase(it);
    } else {
      --it->second.retain_count;
    }
    return std::nullopt;
  });
}

Expected<Bytes> copy_serialized_program(std::string_view handle) {
  auto& registry = programs();
  return registry.locked([&](ProgramMap& map) -> Expected<Bytes> {
    auto it = map.find(handle);
    if (it == map.end()) return registry.unknown(handle);
    return it->second.serialized;
  });
}

// ---- Snapshots ----

Expected<std::string> insert_snapshot(SnapshotEntry entry) {
  // The box is built before `insert` takes the lock, so a failed allocation here does not poison
  // the registry.
  return snapshots().insert(std::make_unique<SnapshotEntry>(std::move(entry)));
}

Status restore_snapshot(std::string handle, SnapshotEntry entry) {
  return snapshots().locked([&](SnapshotMap& map) -> Status {
    // An entry already stored under this handle is replaced and freed. The box is made under the
    // lock, so here an exception does poison the registry.
    map.insert_or_assign(std::move(handle), std::make_unique<SnapshotEntry>(std::move(entry)));
    return std::nullopt;
  });
}

Expected<SnapshotEntry> take_snapshot(std::string_view handle) {
  auto& registry = snapshots();
  std::unique_ptr<SnapshotEntry> taken;
  Status found = registry.locked([&](SnapshotMap& map) -> Status {
    auto it = map.find(handle);
    if (it == map.end()) return registry.unknown(handle);
    // The box leaves the map under the lock, so of two callers with the same handle one gets the
    // run and the other the unknown-handle error.
    taken = std::move(it->second);
    map.erase(it);
    return std::nullopt;
  });
  // An engaged Status is a failure; past this line `taken` holds a box, and its content is moved
  // out without the lock.
  if (found) return *found;
  return std::move(*taken);
}

Status remove_snapshot(std::string_view handle) { return snapshots().remove(handle); }

Status read_snapshot(std::string_view handle,
                     const std::function<void(const SnapshotEntry&)>& read) {
  auto& registry = snapshots();
  return registry.locked([&](SnapshotMap& map) -> Status {
    auto it = map.find(handle);
    if (it == map.end()) return registry.unknown(handle);
    // `read` must not call a snapshot operation, because this thread already holds the mutex, and
    // an exception thrown by it poisons the registry.
    read(*it->second);
    return std::nullopt;
  });
}

// ---- Execution contexts ----

Expected<std::string> insert_execution_context(ExecutionContext context) {
  return contexts().insert(std::move(context));
}

Expected<ExecutionContext> lookup_execution_context(std::string_view handle) {
  auto& registry = contexts();
  return registry.locked([&](ContextMap& map) -> Expected<ExecutionContext> {
    auto it = map.find(handle);
    if (it == map.end()) return registry.unknown(handle);
    // The copy shares the capability list through its shared_ptr and has its own limits, so it
    // stays usable after the handle is removed.
    return it->second;
  });
}

Status remove_execution_context(std::string_view handle) { return contexts().remove(handle); }

// ---- Cancellation tokens ----

Expected<std::string> insert_cancellation_token() {
  return tokens().insert(std::make_shared<std::atomic<bool>>(false));
}

Expected<CancellationFlag> lookup_cancellation_token(const std::optional<std::string>& handle) {
  // This null flag is a success meaning that no token was given; callers must test it before
  // reading through it.
  if (!handle) return CancellationFlag{};
  auto& registry = tokens();
  return registry.locked([&](TokenMap& map) -> Expected<CancellationFlag> {
    auto it = map.find(std::string_view(*handle));
    if (it == map.end()) return registry.unknown(*handle);
    return it->second;
  });
}

Status cancel_token(std::string_view handle) {
  auto& registry = tokens();
  return registry.locked([&](TokenMap& map) -> Status {
    auto it = map.find(handle);
    if (it == map.end()) return registry.unknown(handle);
    // The copies returned by lookup_cancellation_token point to this same flag, so their holders
    // see the store without taking the lock. Cancelling again stores true again and succeeds.
    it->second->store(true, std::memory_order_seq_cst);
    return std::nullopt;
  });
}

Status remove_cancellation_token(std::string_view handle) { return tokens().remove(handle); }

#ifdef QUINDLE_NODE_FAULT_INJECTION
bool inject_registry_fault(std::string_view registry) {
  static constexpr std::pair<std::string_view, RegistryId> kNames[] = {
      {"programs", RegistryId::Programs},
      {"snapshots", RegistryId::Snapshots},
      {"contexts", RegistryId::Contexts},
      {"tokens", RegistryId::Tokens},
  };
  for (const auto& [name, id] : kNames) {
    if (name == registry) {
      armed_fault.store(static_cast<int>(id));
      return true;
    }
  }
  // A fault armed earlier stays armed when the name is unknown.
  return false;
}
#endif

}  // namespace quindle_node
