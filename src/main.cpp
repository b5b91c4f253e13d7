/*
 * Brings the process up in one pass: arguments, backend, model, server, then the accept loop on
 * the calling thread. Each step takes what earlier ones produced, and a failing step returns its
 * error through TRY while the scope guards undo the finished ones. The banner and the ready lines
 * mark how far start-up got.
 */
#include "main.h"

#include "backends/cpu/cpu.h"
#include "backends/cuda/cuda.h"
#include "backends/metal/metal.h"
#include "base/checked.h"
#include "base/general_purpose_allocator.h"
#include "base/scope_guard.h"
#include "log.h"
#include "model.h"
#include "server.h"

namespace kv::main {

backend::Backend initBackend(Allocator allocator, Config::Backend choice) {
  switch (choice) {
    case Config::Backend::cpu:
      return backends::cpu::init(allocator);
    case Config::Backend::metal:
      return backends::metal::init(allocator);
    case Config::Backend::cuda:
      return backends::cuda::init(allocator);
    case Config::Backend::webgpu:
      logging::print("WebGPU backend not yet implemented, falling back to CPU\n");
      return backends::cpu::init(allocator);
  }
  // Reached only by a value that matches no case above.
  checked::stop("invalid backend choice");
}

namespace {

// Needs a finished model for its name; the backend line shows the configured choice.
void printBanner(const Config& config, const model::Model& model) {
  logging::print("\U0001F680 Korvane V3 Server Starting...\n");
  logging::print("   Backend: {s}\n", backendName(config.backend));
  logging::print("   Host: {s}:{d}\n", config.host, config.port);
  const model::ModelInfo info = model.info();
  logging::print("   Model: {s}\n", info.name);
  logging::print("   Max Context: {} tokens\n", config.max_context_length);
}

void printReadyLines(const Config& config) {
  logging::print("\u2705 Server ready! Send requests to http://{s}:{d}\n", config.host,
                 config.port);
  logging::print("   Endpoints:\n");
  logging::print("   - POST /v1/chat/completions (OpenAI compatible)\n");
  logging::print("   - POST /v1/completions\n");
  logging::print("   - GET  /v1/models\n");
  logging::print("   - GET  /health\n");
  logging::print("   - WebSocket /ws (streaming)\n");
}

}  // namespace

Result<void> main() {
  // Guards release in reverse order of creation: model, backend, allocator.
  GeneralPurposeAllocator gpa;
  const Allocator allocator = gpa.allocator();
  // Declared first so that it runs last: the backend and the model were given this allocator and
  // are released before it goes.
  ScopeGuard release_allocator([&] { gpa.deinit(); });

  const Config config = TRY(parseArgs(allocator));

  backend::Backend backend = initBackend(allocator, config.backend);
  ScopeGuard release_backend([&] { backend.deinit(); });

  // Both branches build the same default model; a given path only adds a log line.
  model::Model model =
      TRY(config.model_path ? model::Model::loadFromPath(allocator, *config.model_path, backend)
                            : model::Model::loadDefault(allocator, backend));
  // Set only after TRY has passed, since a failed load hands back no model and has already
  // released its own tensors.
  ScopeGuard release_model([&] { model.deinit(); });

  printBanner(config, model);

  const server::ServerConfig server_config{
      .host = config.host,
      .port = config.port,
      .model = model,
      .setting_a = config.server_setting,
      .setting_b = 30000,
      .setting_c = 1048576,
  };
  server::Server server = TRY(server::Server::init(allocator, server_config));

  // Printed once init has succeeded and before listen, which keeps this thread.
  printReadyLines(config);
  server.listen();
}

}  // namespace kv::main
