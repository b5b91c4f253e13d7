// Start-up: the backend choice, and the routine that builds backend, model and
// server in order and hands the thread to the accept loop.
#pragma once

#include "backend.h"
#include "base/allocator.h"
#include "base/result.h"
#include "options.h"

namespace kv::main {

// The compute backend for a choice; webgpu falls back to cpu with a notice.
backend::Backend initBackend(Allocator allocator, Config::Backend choice);

// The start-up routine. It returns only when start-up fails, after releasing
// what it built in reverse order, with that step's error.
Result<void> main();

}  // namespace kv::main
