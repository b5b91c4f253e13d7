// The IPv4 parser on any bytes: never crashes, and what it accepts is exactly
// the canonical dotted quad of the address it returns.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "os/ipv4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kv::Result<kv::ipv4::Address> address = kv::ipv4::parse(text);
  if (!address.ok()) return 0;
  std::string canonical;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) canonical += '.';
    canonical += std::to_string(address.value().parts[i]);
  }
  check(canonical == text);
  return 0;
}
