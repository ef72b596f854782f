// Block management of the parser's region allocator.
#include "parser/arena.hpp"

#include <cstdlib>
#include <new>

namespace quindle::parser {

namespace {
// Blocks grow with the tree so that a large source needs few system calls,
// but a small one does not reserve much.
constexpr std::size_t first_block_bytes = 16 * 1024;
constexpr std::size_t largest_block_bytes = 4 * 1024 * 1024;
}  // namespace

Arena::~Arena() {
  while (last_ != nullptr) {
    Block* previous = last_->previous;
    std::free(last_);
    last_ = previous;
  }
}

void* Arena::allocate_slow(std::size_t size, std::size_t align) {
  std::size_t block_bytes = last_ == nullptr ? first_block_bytes : last_->size * 2;
  if (block_bytes > largest_block_bytes) block_bytes = largest_block_bytes;
  std::size_t needed = sizeof(Block) + size + align;
  if (block_bytes < needed) block_bytes = needed;
  auto* block = static_cast<Block*>(std::malloc(block_bytes));
  // Memory the host's allocator refuses ends the compilation (compile_source turns the throw into
  // the heap-limit error); the blocks taken so far are freed by the arena's destructor.
  if (block == nullptr) throw std::bad_alloc();
  block->previous = last_;
  block->size = block_bytes;
  last_ = block;
  reserved_ += block_bytes;
  cursor_ = reinterpret_cast<char*>(block + 1);
  limit_ = reinterpret_cast<char*>(block) + block_bytes;
  return allocate(size, align);
}

}  // namespace quindle::parser
