// Short-lived threads for work that several cores can share.
#pragma once

namespace kv::os {

// The cores this process may run on; at least 1.
unsigned availableCores();

// Runs `work` on up to `count` threads at once, the calling one among them,
// and returns when all have ended. Threads that cannot start are done without,
// so the work must share itself out. Nothing stays allocated or mapped.
void runOnThreads(unsigned count, void (*work)(void* context), void* context);

template <class Work>
void runOnThreads(unsigned count, Work work) {
  runOnThreads(
      count, [](void* context) { (*static_cast<Work*>(context))(); }, &work);
}

}  // namespace kv::os
