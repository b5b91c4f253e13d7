// Times building the default model against the floor of touching its bytes
// once, and the seeded fill on one thread against all the cores.
//
// Each phase starts from fresh mappings, so the page faults are counted every
// time, and frees its memory before the next: at most one model is held.
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "backends/cpu/cpu.h"
#include "base/general_purpose_allocator.h"
#include "model.h"
#include "random.h"
#include "support/stderr_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kModelBytes = 7413460992;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One memset over fresh anonymous memory advised for huge pages, as the
// allocator maps the big tensors.
double floorSeconds() {
  void* memory =
      mmap(nullptr, kModelBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return -1;
  madvise(memory, kModelBytes, MADV_HUGEPAGE);
  const Clock::time_point start = Clock::now();
  std::memset(memory, 0, kModelBytes);
  const double seconds = secondsSince(start);
  munmap(memory, kModelBytes);
  return seconds;
}

double loadDefaultSeconds(kv::Allocator allocator) {
  const Clock::time_point start = Clock::now();
  kv::Result<kv::model::Model> model =
      kv::model::Model::loadDefault(allocator, kv::backends::cpu::init(allocator));
  const double seconds = secondsSince(start);
  if (!model.ok()) return -1;
  model.value().deinit();
  return seconds;
}

// Both large tensors, each allocated fresh and filled with `workers` (0: all
// cores), one at a time.
double fillSeconds(kv::Allocator allocator, unsigned workers) {
  using kv::tensor::DType;
  using kv::tensor::Shape;
  using kv::tensor::Tensor;
  double total = 0;
  for (const bool embedding : {true, false}) {
    const Shape shape = embedding ? Shape::init({129280, 7168}) : Shape::init({7168, 129280});
    kv::Result<Tensor> made = Tensor::init(allocator, shape, DType::f32);
    if (!made.ok()) return -1;
    Tensor& tensor = made.value();
    const Clock::time_point start = Clock::now();
    const kv::Result<void> filled = embedding ? kv::model::initializeEmbedding(tensor, workers)
                                              : kv::model::initializeLinear(tensor, workers);
    total += secondsSince(start);
    tensor.deinit();
    if (!filled.ok()) return -1;
  }
  return total;
}

}  // namespace

int main() {
  const kv::testing::StderrCapture quiet;
  kv::GeneralPurposeAllocator gpa;
  const kv::Allocator allocator = gpa.allocator();
  const unsigned cores = kv::random::availableCores();

  // On a virtual machine the first touch of guest memory that was never
  // backed costs many times a later one; warm it so every phase sees the same.
  const double warm_up = floorSeconds();
  const double floor_before = floorSeconds();
  const double load = loadDefaultSeconds(allocator);
  const double sequential = fillSeconds(allocator, 1);
  const double parallel = fillSeconds(allocator, 0);
  const double floor_after = floorSeconds();
  gpa.deinit();
  const double floor = floor_before < floor_after ? floor_before : floor_after;
  if (warm_up <= 0 || floor <= 0 || load <= 0 || sequential <= 0 || parallel <= 0) {
    std::fprintf(stderr, "bench_model_build: a phase failed (out of memory?)\n");
    return 1;
  }

  std::printf("cores available:                 %u\n", cores);
  std::printf("warm-up memset (not counted):     %.3f s\n", warm_up);
  std::printf("floor, memset of %zu fresh bytes: %.3f s (before %.3f, after %.3f)\n", kModelBytes,
              floor, floor_before, floor_after);
  std::printf("Model::loadDefault:              %.3f s  (%.2fx floor)\n", load, load / floor);
  std::printf("fill, one thread:                %.3f s  (%.2fx floor)\n", sequential,
              sequential / floor);
  std::printf("fill, all cores:                 %.3f s  (%.2fx floor)\n", parallel,
              parallel / floor);
  std::printf("fill speed-up, all cores:        %.2fx\n", sequential / parallel);
  return 0;
}
