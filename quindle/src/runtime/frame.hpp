// The activation record of a compiled function and the records it holds.
//
// The interpreter owns what frames mean; these are the data records that the
// runtime stores (frame list, async continuations) and the collector traces.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/env_chain.hpp"
#include "runtime/heap_key.hpp"
#include "runtime/operand_stack.hpp"
#include "runtime/value.hpp"

namespace quindle::runtime {

struct Environment;

/// A try handler pushed by PushHandler.
struct ExceptionHandler {
  std::optional<std::uint64_t> catch_target;
  std::optional<std::uint64_t> finally_target;
  EnvKey env;
  std::uint64_t scope_stack_len = 0;
  std::uint64_t stack_len = 0;
};

/// A completion waiting for finally blocks: variants Jump, Return, Throw.
struct JumpCompletion {
  std::uint64_t target = 0;
  std::uint64_t target_handler_depth = 0;
  std::uint64_t target_scope_depth = 0;
};
struct ReturnCompletion {
  Value value;
};
struct ThrowCompletion {
  Value value;
};
using CompletionRecord = std::variant<JumpCompletion, ReturnCompletion, ThrowCompletion>;

/// A finally block now running.
struct ActiveFinallyState {
  std::uint64_t completion_index = 0;
  std::uint64_t exit = 0;
};

/// One activation. Fields in stored order; `returns_to_native`, `runs_setup_callback` and
/// `env_chain` are never stored (frames that carry either mark run nested inside native code,
/// which a stopped run never holds).
struct Frame {
  // A call makes one: a user-provided constructor, so that making one sets each field to its
  // default without first zeroing the whole record.
  Frame() noexcept {}
  /// The frame a call pushes: function `function_id` entered at `ip` in its fresh environment
  /// `env`, whose record and parent's record (null: not found) the call made and found, its
  /// operand stack empty on `stack`; every other field at its default. Each field is set once.
  /// With a record, the chain starts with it and the parent's resolved, so that the dispatch
  /// loop takes the frame up with both at hand: environments never move while they live, and
  /// both stay reachable while the frame's environment is `env`.
  Frame(std::uint64_t function_id, std::uint64_t ip, EnvKey env, Environment* record,
        Environment* parent, OperandStack::Storage storage) noexcept
      : function_id(function_id), ip(ip), env(env), stack(storage) {
    if (record != nullptr) env_chain.seed(env, record, parent);
  }

  std::uint64_t function_id = 0;
  std::uint64_t ip = 0;
  EnvKey env;
  std::vector<EnvKey> scope_stack;
  OperandStack stack;
  std::vector<ExceptionHandler> handlers;
  std::optional<Value> pending_exception;
  std::vector<CompletionRecord> pending_completions;
  std::vector<ActiveFinallyState> active_finally;
  PromiseKey async_promise;  // absent: version 0
  bool returns_to_native = false;
  // The frame of a promise setup callback (a `new Promise` executor or an adopted thenable's
  // `then`): its async promise only records how the callback ended, so it makes no async code
  // active (a host call inside it stops the run, which the setup refuses).
  bool runs_setup_callback = false;
  // The dispatch loop's chain for this frame, kept between its runs of the frame so that taking
  // the frame up again (after a general step, a call's return) finds its levels resolved. In
  // memory only: a copied frame has none, its records being another runtime's.
  EnvChain env_chain;  // never stored
};

// A call reads its arguments in the caller's operand stack while it pushes the callee's frame:
// the frame list must move frames when it grows, so that their stacks' storage stays put.
static_assert(std::is_nothrow_move_constructible_v<Frame>);

/// The lists of a frame besides its operand stack, as the frame storage pool keeps them for a
/// later frame: emptied, each with its storage (or none, when the frame that gave them had none
/// or a large one).
struct KeptFrameLists {
  std::vector<EnvKey> scope_stack;
  std::vector<ExceptionHandler> handlers;
  std::vector<CompletionRecord> pending_completions;
  std::vector<ActiveFinallyState> active_finally;
};

/// The lists of returned frames (operand stack, scope stack, handlers, completions, running
/// finally blocks), emptied but with their capacity, so that a call allocates none of them. A
/// new frame takes the storage of one kept operand stack, and the other four lists of one
/// returned frame together, so that one step takes or keeps them all; a returning frame gives
/// back its four only when one of them holds storage. In memory only and never stored: a copied
/// runtime starts with none.
class FrameStoragePool {
 public:
  FrameStoragePool() = default;
  FrameStoragePool(const FrameStoragePool&) {}
  FrameStoragePool& operator=(const FrameStoragePool&) {
    clear();
    return *this;
  }
  FrameStoragePool(FrameStoragePool&& other) noexcept { take(other); }
  FrameStoragePool& operator=(FrameStoragePool&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  ~FrameStoragePool() { release_stacks(); }

  /// Pushes the frame of a call on `frames`, made from `args` (Frame's call constructor, less its
  /// operand stack; none: every field at its default) on the storage of a kept operand stack,
  /// each other list taking a kept one. Inlined into the call paths, which run it on every call.
  template <class... Args>
  [[gnu::always_inline]] Frame& push(std::vector<Frame>& frames, Args&&... args) {
    Frame& frame = push_bare(frames, std::forward<Args>(args)...);
    if (kept_lists_count_ != 0) [[unlikely]]
      take_rare(frame);
    return frame;
  }
  /// push() less the lists other than the operand stack, for the frame of a function whose code
  /// adds to none of them (a frame that adds to one all the same has it grow on its own): the
  /// frame returns holding none, and leaves with a pointer step (pop). Its caller gives it kept
  /// ones (give_lists) where its code may use them.
  template <class... Args>
  [[gnu::always_inline]] Frame& push_bare(std::vector<Frame>& frames, Args&&... args) {
    OperandStack::Storage stack;
    if (kept_stack_count_ != 0) stack = kept_stacks_[--kept_stack_count_];
    Frame* frame;
    if constexpr (sizeof...(Args) == 0) {
      frame = &frames.emplace_back(std::uint64_t{0}, std::uint64_t{0}, EnvKey(), nullptr, nullptr,
                                   stack);
    } else {
      frame = &frames.emplace_back(std::forward<Args>(args)..., stack);
    }
    return *frame;
  }
  /// Whether lists other than an operand stack are kept (give_lists has some to give).
  bool keeps_lists() const { return kept_lists_count_ != 0; }
  /// Gives a frame pushed by push_bare, which holds no list, what push() would have given it.
  [[gnu::always_inline]] void give_lists(Frame& frame) {
    if (kept_lists_count_ != 0) take_lists(frame);
  }
  /// Removes the top frame of `frames`, keeping its operand stack and, when one of them holds
  /// storage, its other four lists together, unless enough of their kind are kept: at most as
  /// many as a deep call chain uses at once. A large list is let go. Most frames return with an empty operand stack that is kept, no other list and no
  /// pending exception: they are removed with no call on the way, so that what destroying them
  /// reads is known to hold nothing and the frame goes with a pointer step.
  [[gnu::always_inline]] void pop(std::vector<Frame>& frames) {
    Frame& top = frames.back();
    // The completions' end is tested with their start, as their destruction walks the two.
    if (top.stack.empty() && top.stack.capacity() - 1 < kLargestKept &&
        kept_stack_count_ < kMaxKept && top.scope_stack.data() == nullptr &&
        top.handlers.data() == nullptr && top.pending_completions.data() == nullptr &&
        top.pending_completions.empty() && top.active_finally.data() == nullptr &&
        !top.pending_exception.has_value()) [[likely]] {
      // The stack is kept only after the frame is gone: a store to the pool could be one to the
      // frame for all the compiler knows, and the frame's destruction would read its fields
      // again rather than know them from the tests above.
      const std::uint32_t count = kept_stack_count_;
      const OperandStack::Storage storage = top.stack.release_storage();
      frames.pop_back();
      kept_stacks_[count] = storage;
      kept_stack_count_ = count + 1;
      return;
    }
    pop_keeping_lists(frames);
  }
  void clear() {
    release_stacks();
    kept_lists_.reset();
    kept_lists_count_ = 0;
  }

 private:
  static constexpr std::size_t kMaxKept = 64;
  static constexpr std::size_t kLargestKept = 256;
  // Operand stacks go to a fixed array, as one is kept at nearly every return. The stack of a
  // frame that returns with values left on it is emptied first.
  void keep_stack(OperandStack& stack) {
    const std::size_t capacity = stack.capacity();
    if (capacity - 1 >= kLargestKept || kept_stack_count_ >= kMaxKept) return;
    stack.clear();
    kept_stacks_[kept_stack_count_++] = stack.release_storage();
  }
  [[gnu::noinline]] void take_rare(Frame& frame) { take_lists(frame); }
  // Gives `frame`, whose four lists hold no storage, the four kept last (those that hold some).
  [[gnu::always_inline]] void take_lists(Frame& frame) {
    KeptFrameLists& kept = kept_lists_[--kept_lists_count_];
    take_list(frame.scope_stack, kept.scope_stack);
    take_list(frame.handlers, kept.handlers);
    take_list(frame.pending_completions, kept.pending_completions);
    take_list(frame.active_finally, kept.active_finally);
  }
  template <class T>
  [[gnu::always_inline]] static void take_list(std::vector<T>& list, std::vector<T>& place) {
    if (place.data() != nullptr) list.swap(place);
  }
  [[gnu::noinline]] void pop_keeping_lists(std::vector<Frame>& frames) {
    Frame& top = frames.back();
    keep_stack(top.stack);
    if (kept_lists_count_ < kMaxKept &&
        (top.scope_stack.capacity() != 0 || top.handlers.capacity() != 0 ||
         top.pending_completions.capacity() != 0 || top.active_finally.capacity() != 0)) {
      if (kept_lists_ == nullptr) [[unlikely]]
        kept_lists_ = std::make_unique<KeptFrameLists[]>(kMaxKept);
      KeptFrameLists& kept = kept_lists_[kept_lists_count_++];
      keep_list(top.scope_stack, kept.scope_stack);
      keep_list(top.handlers, kept.handlers);
      keep_list(top.pending_completions, kept.pending_completions);
      keep_list(top.active_finally, kept.active_finally);
    }
    frames.pop_back();
  }
  // Moves the storage of `list`, emptied, to `place`, which holds none, unless it has none or a
  // large one (that is let go with its frame).
  template <class T>
  [[gnu::always_inline]] static void keep_list(std::vector<T>& list, std::vector<T>& place) {
    if (list.capacity() - 1 >= kLargestKept) return;
    list.clear();
    list.swap(place);
  }
  void release_stacks() {
    for (std::uint32_t i = 0; i < kept_stack_count_; ++i) OperandStack freed(kept_stacks_[i]);
    kept_stack_count_ = 0;
  }
  // Takes what `other` keeps (this keeps nothing); `other` is left keeping nothing.
  void take(FrameStoragePool& other) noexcept {
    kept_stacks_ = other.kept_stacks_;
    kept_stack_count_ = std::exchange(other.kept_stack_count_, 0);
    kept_lists_ = std::move(other.kept_lists_);
    kept_lists_count_ = std::exchange(other.kept_lists_count_, 0);
    other.clear();
  }
  // The storage of the kept operand stacks is `kept_stacks_[0, kept_stack_count_)`, owned by the
  // pool; the places past them hold nothing the pool owns.
  std::array<OperandStack::Storage, kMaxKept> kept_stacks_;
  std::uint32_t kept_stack_count_ = 0;
  // The other lists of returned frames, four by four: `kept_lists_[0, kept_lists_count_)` (made
  // when first needed); the places past them hold lists without storage.
  std::unique_ptr<KeptFrameLists[]> kept_lists_;
  std::uint32_t kept_lists_count_ = 0;
};

/// How a call binds the parameters of each function of the runtime's program, learned at its
/// first call: Positional when they are plain, distinct, visible names (each bound by position
/// to its argument), PositionalRest when they are and a rest parameter of one name follows them
/// (bound after them by the general steps), General otherwise. A Positional plan also keeps how
/// many parameters the function's code declares again under their script names in its opening
/// instructions, which the call then runs itself, the bytes both kinds of bindings add to the
/// environment, the sums a call adds up from them on every call, and the bindings it makes in
/// order. In memory only and
/// never stored: a copied runtime starts with none, and a change of program forgets them.
class ParameterPlans {
 public:
  enum class Kind : std::uint8_t { Unknown, Positional, PositionalRest, General };
  /// A binding a positional call makes: its name, borrowed from the program, and whether its
  /// cell is mutable.
  struct Binding {
    const std::string* name = nullptr;
    bool is_mutable = true;
  };
  struct Plan {
    Kind kind = Kind::Unknown;
    // Whether the function is an arrow function (its receiver is the closure's).
    bool is_arrow = false;
    // Whether the function's code may add to the frame's lists besides its operand stack (it
    // enters a block, pushes a handler, or runs a finally block): its frame then takes kept ones.
    bool uses_frame_lists = true;
    // Whether a call may be entered at once (enter_plain_closure_call's common step): the plan
    // is Positional, the function is not async, and the bindings a call and its opening
    // declarations make fit a fresh environment's inline entries with room to spare and stay
    // below the size at which the environment keeps an index of its names (so that each is
    // appended with no test).
    bool enters_at_once = false;
    std::uint32_t prologue = 0;
    // Positional and PositionalRest: the parameter count (the rest parameter aside).
    std::uint32_t count = 0;
    // Whether a call from the dispatch loop may be entered at once all the same where the
    // bindings do not fit the inline entries (enters_at_once but for that): the fresh
    // environment is first given room for them, as the general step gives it.
    bool enters_at_once_with_room = false;
    // How many DeclareName instructions follow the opening declarations at once, each of a
    // visible name bound nowhere else in the call's environment (so that each makes a fresh,
    // uninitialized binding), that still fit the entries the environment has room for: a
    // call entered at once with no value that counts bytes makes them too. Positional only.
    std::uint8_t leading = 0;
    // For a plan that enters at once (either way): the instructions of the opening and the
    // leading declarations, which such a call runs itself (3 per opening one, 1 per leading one).
    std::uint8_t entry_units = 0;
    // The bytes the opening declarations' bindings add to the environment.
    std::uint64_t prologue_binding_bytes = 0;
    // Positional only, each a sum of the fields above and the size formulas' fixed terms: the
    // new environment's size (its record, `this` and the parameters' bindings); that and the
    // fixed terms of the `this` cell and the parameters' cells; the bytes the opening and the
    // leading declarations' bindings add to the environment together; and all of the call's
    // bytes, the leading declarations' included, when no value it binds counts any
    // (`fixed_bytes`, then the declarations' bindings and cells).
    std::uint64_t env_bytes = 0;
    std::uint64_t fixed_bytes = 0;
    std::uint64_t entry_binding_bytes = 0;
    std::uint64_t call_bytes = 0;
    // Positional only: the bindings of the parameters (`count`), then those of the opening
    // declarations (`prologue`), then those of the leading declarations (`leading`), in binding
    // order; kept by the plans (null for the others).
    const Binding* bindings = nullptr;

    /// The bindings a call's environment is given room for: `this`, the parameters and two more,
    /// or the opening declarations' when they are more.
    std::uint64_t room() const {
      return std::max<std::uint64_t>(std::uint64_t{count} + 3,
                                     1 + std::uint64_t{count} + prologue);
    }
  };
  // Small enough that finding a function's plan is a shift.
  static_assert(sizeof(Plan) == 64);

  ParameterPlans() = default;
  ParameterPlans(const ParameterPlans&) {}
  ParameterPlans& operator=(const ParameterPlans&) {
    plans_.clear();
    tables_.clear();
    program_ = nullptr;
    return *this;
  }
  ParameterPlans(ParameterPlans&&) noexcept = default;
  ParameterPlans& operator=(ParameterPlans&&) noexcept = default;

  /// The plan of a function of `program`; of kind Unknown until set.
  Plan get(const void* program, std::size_t function_id) const {
    const Plan* plan = find(program, function_id);
    return plan == nullptr ? Plan{} : *plan;
  }
  /// The plan of a function of `program` when one is kept (of any kind), else null; valid until
  /// the next set().
  const Plan* find(const void* program, std::size_t function_id) const {
    if (program != program_ || function_id >= plans_.size()) return nullptr;
    return &plans_[function_id];
  }
  /// Keeps `plan` for a function of `program`, with `bindings` as its bindings when it has any
  /// (the plans keep them; their names stay the program's).
  void set(const void* program, std::size_t function_id, std::size_t function_count, Plan plan,
           std::vector<Binding> bindings = {}) {
    if (program != program_) {
      plans_.clear();
      tables_.clear();
      program_ = program;
    }
    if (plans_.size() < function_count) plans_.resize(function_count);
    if (function_id >= plans_.size()) return;
    if (!bindings.empty()) {
      // A table's elements stay where they are when the list of tables grows.
      tables_.push_back(std::move(bindings));
      plan.bindings = tables_.back().data();
    }
    plans_[function_id] = plan;
  }

 private:
  const void* program_ = nullptr;
  std::vector<Plan> plans_;
  std::vector<std::vector<Binding>> tables_;
};

}  // namespace quindle::runtime
