/*
 * Turns the process's argument vector into a Config, starting from the defaults and overwriting
 * fields as options are found. The process entry first stores argc and argv in two globals;
 * parseArgs later views those strings and hands them to scanArgs, which decides the outcome
 * without side effects. Printing and exiting stay in parseArgs. The option texts are never copied,
 * so the views in the result still point into argv.
 */
#include "options.h"

#include <array>
#include <cstdlib>

#include "base/checked.h"
#include "log.h"

namespace kv::main {

namespace {

// Indexed by the enumerator's value, so the order must match Config::Backend; the conversions both
// ways rely on it.
constexpr std::array<std::string_view, 4> kBackendNames = {"cpu", "metal", "cuda", "webgpu"};

int g_argc = 0;
char** g_argv = nullptr;

}  // namespace

std::string_view backendName(Config::Backend backend) {
  const auto index = static_cast<size_t>(backend);
  // A cast can give the enum a value that has no enumerator, which would index past the table.
  if (index >= kBackendNames.size()) checked::stop("invalid backend choice");
  return kBackendNames[index];
}

std::optional<Config::Backend> backendFromName(std::string_view name) {
  for (size_t i = 0; i < kBackendNames.size(); ++i)
    if (name == kBackendNames[i]) return static_cast<Config::Backend>(i);
  return std::nullopt;
}

Result<uint16_t> parsePort(std::string_view text) {
  constexpr uint32_t kMax = 65535;
  if (text.empty()) return fail(Error::InvalidCharacter);
  const bool negative = text.front() == '-';
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return fail(Error::InvalidCharacter);
  if (text.front() == '_' || text.back() == '_') return fail(Error::InvalidCharacter);
  uint32_t value = 0;
  for (const char c : text) {
    // Both ends were checked above, so this one is inside the number; a run passes too, and 1__0
    // reads as 10.
    if (c == '_') continue;
    if (c < '0' || c > '9') return fail(Error::InvalidCharacter);
    const uint32_t digit = static_cast<uint32_t>(c - '0');
    // Only zero has a negative spelling in an unsigned type.
    if (negative) {
      if (digit != 0) return fail(Error::Overflow);
      continue;
    }
    if (value != 0) {
      // The value is at most 65535 here, so the product is at most 655350 and cannot wrap. For
      // 65536 the product 65530 passes, and adding the 6 trips the second check.
      value *= 10;
      if (value > kMax) return fail(Error::Overflow);
    }
    value += digit;
    if (value > kMax) return fail(Error::Overflow);
  }
  return static_cast<uint16_t>(value);
}

Result<ArgScan> scanArgs(std::span<const std::string_view> words) {
  ArgScan scan;
  Config& config = scan.config;
  size_t i = 1;
  while (i < words.size()) {
    const std::string_view word = words[i];
    // An option that needs a value but comes last is skipped like an unknown word. Otherwise the
    // next word is taken as it stands: --host --help sets the host to "--help".
    const bool has_value = i + 1 < words.size();
    const std::string_view value = has_value ? words[i + 1] : std::string_view();
    if (word == "--port" && has_value) {
      config.port = TRY(parsePort(value));
    } else if (word == "--host" && has_value) {
      config.host = value;
    } else if (word == "--model" && has_value) {
      config.model_path = value;
    } else if (word == "--backend" && has_value) {
      const std::optional<Config::Backend> backend = backendFromName(value);
      if (!backend) {
        scan.end = ArgScan::End::unknown_backend;
        scan.unknown_backend = value;
        return scan;
      }
      config.backend = *backend;
    } else if (word == "--help" || word == "-h") {
      scan.end = ArgScan::End::help;
      return scan;
    } else {
      i += 1;
      continue;
    }
    i += 2;
  }
  return scan;
}

void setProcessArguments(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

// Without a prior setProcessArguments the count is 0 and the result is the default Config.
Result<Config> parseArgs(Allocator allocator) {
  const size_t count = g_argc > 0 ? static_cast<size_t>(g_argc) : 0;
  const std::span<std::string_view> words = TRY(allocator.allocateArray<std::string_view>(count));
  for (size_t i = 0; i < count; ++i) words[i] = g_argv[i];
  const Result<ArgScan> scan = scanArgs(words);
  // Freed before a scan error can return, so both paths release it. The outcome's views point at
  // the argument strings, not into this array.
  allocator.freeArray(words);
  const ArgScan outcome = TRY(scan);
  switch (outcome.end) {
    case ArgScan::End::config:
      break;
    case ArgScan::End::help:
      printHelp();
      std::exit(0);
    case ArgScan::End::unknown_backend:
      logging::print("Unknown backend: {s}\n", outcome.unknown_backend);
      logging::print("Available backends: cpu, metal, cuda, webgpu\n");
      std::exit(1);
  }
  return outcome.config;
}

// The defaults and backend names are typed out here, so a change to Config or the name table must
// be repeated by hand.
void printHelp() {
  logging::print("Korvane V3 - High-Performance LLM Inference\n\n");
  logging::print("Usage: tavrolen-v3-qel [OPTIONS]\n\n");
  logging::print("Options:\n");
  logging::print("  --port <PORT>        Port to listen on (default: 8080)\n");
  logging::print("  --host <HOST>        Host to bind to (default: 127.0.0.1)\n");
  logging::print("  --model <PATH>       Path to model weights\n");
  logging::print(
      "  --backend <BACKEND>  Backend to use: cpu, metal, cuda, webgpu (default: cpu)\n");
  logging::print("  --help, -h           Show this help message\n\n");
  logging::print("Examples:\n");
  logging::print("  tavrolen-v3-qel --port 3000 --backend metal\n");
  logging::print("  tavrolen-v3-qel --model ./models/tavrolen-v3.bin --backend cuda\n");
}

}  // namespace kv::main
