#include "tokenizer.h"

#include "log.h"

namespace kv::tokenizer {

namespace {

constexpr char kInitLine[] = "Initializing tokenizer with vocab size: {}";

}  // namespace

Tokenizer Tokenizer::init(Allocator allocator, uint32_t vocab_size) {
  logging::info(kInitLine, vocab_size);
  return Tokenizer{allocator, vocab_size};
}

// Nothing is held yet; the model still calls it, so a vocabulary can come later.
void Tokenizer::deinit() {}

}  // namespace kv::tokenizer
