// The tokenizer record: the vocabulary size it will cover. It holds no
// vocabulary or memory of its own yet.
#pragma once

#include <cstdint>

#include "base/allocator.h"

namespace kv::tokenizer {

struct Tokenizer {
  Allocator allocator{};
  uint32_t vocab_size = 0;

  // Logs the vocabulary size.
  static Tokenizer init(Allocator allocator, uint32_t vocab_size);
  void deinit();
};

}  // namespace kv::tokenizer
