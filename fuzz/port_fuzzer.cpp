// The port-text parser on any bytes: never crashes, and what it accepts is the
// number its digits spell.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kv::Result<uint16_t> port = kv::main::parsePort(text);
  if (!port.ok()) {
    check(port.error() == kv::Error::InvalidCharacter || port.error() == kv::Error::Overflow);
    return 0;
  }
  uint64_t spelled = 0;
  for (const char c : text)
    if (c >= '0' && c <= '9') spelled = spelled * 10 + static_cast<uint64_t>(c - '0');
  check(spelled == port.value());
  return 0;
}
