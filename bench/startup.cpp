// Start-up time, exec to the listening line, against the floor: a plain write
// of as many fresh bytes as the model holds, on the same cores and in the same
// slices as the fill. Also the fill alone at each width this processor can run,
// and the server's peak resident memory. Usage: bench_startup [RUNS]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/checked.h"
#include "fill.h"
#include "os/memory.h"
#include "os/threads.h"
#include "support/child_process.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

constexpr size_t kModelBytes = 7'413'460'992;
constexpr size_t kMemoryAllowance = size_t{16} << 20;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Fresh memory every time, so that every measure pays for its page faults.
double timeOnFreshMemory(const std::function<void(std::span<float>)>& write) {
  const Clock::time_point start = Clock::now();
  void* memory = os::mapZeroed(kModelBytes, alignof(float));
  if (memory == nullptr) checked::stop("not enough memory");
  write({static_cast<float*>(memory), kModelBytes / sizeof(float)});
  const double seconds = secondsSince(start);
  os::unmap(memory, kModelBytes);
  return seconds;
}

double timeFloor() {
  return timeOnFreshMemory([](std::span<float> out) {
    const fill::Plan plan;
    std::atomic<size_t> unclaimed = 0;
    os::runOnThreads(plan.workers, [&] {
      for (size_t begin = 0; (begin = unclaimed.fetch_add(plan.slice_size)) < out.size();)
        std::memset(&out[begin], 0x5a,
                    std::min(plan.slice_size, out.size() - begin) * sizeof(float));
    });
  });
}

double timeFill(fill::Lanes lanes) {
  return timeOnFreshMemory([lanes](std::span<float> out) {
    fill::centredUniform(random::Xoshiro256pp::init(42), 0.02f, out, {.lanes = lanes});
  });
}

double timeStartUp() {
  const Clock::time_point start = Clock::now();
  testing::ChildProcess server = testing::startProgram({"--port", "0"});
  if (!server.waitFor("info: Server listening on ")) checked::stop(server.err());
  return secondsSince(start);
}

size_t peakResidentBytesOfTheServers() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
#ifdef __APPLE__
  return static_cast<size_t>(usage.ru_maxrss);
#else
  return static_cast<size_t>(usage.ru_maxrss) * 1024;
#endif
}

struct Measure {
  std::string name;
  std::function<double()> time;
  std::vector<double> seconds = {};  // sorted

  double median() const {
    return (seconds[(seconds.size() - 1) / 2] + seconds[seconds.size() / 2]) / 2;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  if (runs < 1) {
    std::fputs("usage: bench/startup [RUNS]\n", stderr);
    return 2;
  }
  std::vector<Measure> measures = {{"floor", timeFloor}, {"exec to listening", timeStartUp}};
  for (const fill::Lanes lanes : {fill::Lanes::avx512, fill::Lanes::avx2, fill::Lanes::scalar}) {
    if (lanes > fill::widestLanes()) continue;
    measures.push_back({"fill alone, lanes: " + std::to_string(static_cast<int>(lanes)),
                        [lanes] { return timeFill(lanes); }});
  }

  // On a virtual machine, the first touch of idle memory can take many seconds.
  for (int warm_up = 0; warm_up < 2; ++warm_up) timeFloor();
  // In rounds, so that a drift in the machine's load reaches every measure.
  for (int run = 0; run < runs; ++run)
    for (Measure& measure : measures) measure.seconds.push_back(measure.time());

  std::printf("cores: %u, lanes: %d; medians of %d runs\n", os::availableCores(),
              static_cast<int>(fill::widestLanes()), runs);
  for (Measure& measure : measures) {
    std::sort(measure.seconds.begin(), measure.seconds.end());
    std::printf("  %-22s %.3f s  %5.2f x floor  (%.3f to %.3f s)\n", measure.name.c_str(),
                measure.median(), measure.median() / measures[0].median(), measure.seconds.front(),
                measure.seconds.back());
  }
  const size_t peak = peakResidentBytesOfTheServers();
  std::printf("  peak resident memory   %zu bytes (target: at most %zu)\n", peak,
              kModelBytes + kMemoryAllowance);
  return 0;
}
