// The command line: the options read into a Config, and the help text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/allocator.h"
#include "base/result.h"

namespace kv::main {

struct Config {
  enum class Backend : uint8_t { cpu = 0, metal = 1, cuda = 2, webgpu = 3 };

  // Texts borrow from the process's arguments, which live as long as the
  // process, or from constants.
  std::string_view host = "127.0.0.1";
  std::optional<std::string_view> model_path;
  uint32_t server_setting = 100;
  uint32_t max_context_length = 32768;
  uint16_t port = 8080;
  Backend backend = Backend::cpu;
};

// "cpu", "metal", "cuda" or "webgpu".
std::string_view backendName(Config::Backend backend);
// The value whose name equals the text byte for byte, if any.
std::optional<Config::Backend> backendFromName(std::string_view name);

// An unsigned 16-bit decimal port: optional sign, underscores between digits.
// InvalidCharacter or Overflow, decided by the first offending byte.
Result<uint16_t> parsePort(std::string_view text);

// How a scan of the words ends, short of a rejected port text (an error).
struct ArgScan {
  enum class End : uint8_t { config, help, unknown_backend };
  End end = End::config;
  Config config;
  std::string_view unknown_backend;  // the name, when end is unknown_backend
};

// The option scan over the whole argument vector (program name first). Pure:
// it prints nothing and ends nothing, so tests and fuzzers can drive it.
Result<ArgScan> scanArgs(std::span<const std::string_view> words);

// Keeps the process's arguments for parseArgs; called once by the process entry.
void setProcessArguments(int argc, char** argv);

// Reads the process's arguments into a Config. The help option ends the
// process with status 0 after the help text; a backend name not in the list
// ends it with status 1 after two lines. Errors: OutOfMemory, InvalidCharacter,
// Overflow.
Result<Config> parseArgs(Allocator allocator);

// The usage text on standard error, eleven direct prints.
void printHelp();

}  // namespace kv::main
