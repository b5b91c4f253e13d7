#include "os/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <thread>

#include "base/scope_guard.h"
#include "os/memory.h"

namespace kv::os {

namespace {

constexpr unsigned kMaxThreads = 256;

// Enough for a signal's report too, and small beside a tight address-space limit.
constexpr size_t kStackSize = size_t{256} << 10;

struct Job {
  void (*work)(void*);
  void* context;
};

struct Thread {
  pthread_t id;
  void* stack;
};

void* runJob(void* job) {
  static_cast<Job*>(job)->work(static_cast<Job*>(job)->context);
  return nullptr;
}

// Not std::thread: the C library keeps the stacks it made mapped for reuse, and
// a thread that frees its own state gets a malloc arena that stays as well.
std::optional<Thread> start(Job& job) {
  Thread thread{{}, mapZeroed(kStackSize, pageSize())};
  if (thread.stack == nullptr) return std::nullopt;
  ScopeGuard release_stack([&] { unmap(thread.stack, kStackSize); });
  mprotect(thread.stack, pageSize(), PROT_NONE);  // so that an overrun faults

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::nullopt;
  const ScopeGuard release_attributes([&] { pthread_attr_destroy(&attributes); });
  if (pthread_attr_setstack(&attributes, static_cast<std::byte*>(thread.stack) + pageSize(),
                            kStackSize - pageSize()) != 0 ||
      pthread_create(&thread.id, &attributes, runJob, &job) != 0) {
    return std::nullopt;
  }
  release_stack.dismiss();
  return thread;
}

}  // namespace

unsigned availableCores() {
#if KV_HAVE_SCHED_GETAFFINITY
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

void runOnThreads(unsigned count, void (*work)(void*), void* context) {
  Job job{work, context};
  std::array<std::optional<Thread>, kMaxThreads> others;
  for (unsigned i = 1; i < std::min(count, kMaxThreads); ++i) others[i] = start(job);
  work(context);
  for (const std::optional<Thread>& thread : others) {
    if (!thread) continue;
    pthread_join(thread->id, nullptr);
    unmap(thread->stack, kStackSize);
  }
}

}  // namespace kv::os
