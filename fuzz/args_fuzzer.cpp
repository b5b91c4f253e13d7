// The option scan on any argument vector (words split at NUL bytes): never
// crashes, and its outcome is one of the four ends with consistent fields.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> words;
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '\0') {
      words.emplace_back(text + start, i - start);
      start = i + 1;
    }
  }
  const kv::Result<kv::main::ArgScan> scan = kv::main::scanArgs(words);
  if (!scan.ok()) {
    check(scan.error() == kv::Error::InvalidCharacter || scan.error() == kv::Error::Overflow);
    return 0;
  }
  const kv::main::ArgScan& s = scan.value();
  check(s.end != kv::main::ArgScan::End::unknown_backend ||
        !kv::main::backendFromName(s.unknown_backend));
  check(kv::main::backendFromName(kv::main::backendName(s.config.backend)) == s.config.backend);
  return 0;
}
