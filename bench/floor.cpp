// The floor for a start-up: one memset over as many freshly mapped bytes as
// the default model holds, advised for huge pages as the model's buffers are.
// Nothing that builds the model can be faster than touching its memory once.
// Prints "floor_seconds S bytes N". Usage: bench_floor [BYTES]
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kDefaultModelBytes = 7'413'460'992;

}  // namespace

int main(int argc, char** argv) {
  const uint64_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultModelBytes;
  const auto start = std::chrono::steady_clock::now();
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    std::perror("bench_floor: mmap");
    return 1;
  }
  madvise(memory, bytes, MADV_HUGEPAGE);
  // Not zero, so no layer can treat the write as a no-op on zeroed pages.
  std::memset(memory, 0x5a, bytes);
  const auto end = std::chrono::steady_clock::now();
  const volatile unsigned char* check = static_cast<unsigned char*>(memory);
  if (check[bytes - 1] != 0x5a) return 1;
  std::printf("floor_seconds %.6f bytes %llu\n", std::chrono::duration<double>(end - start).count(),
              static_cast<unsigned long long>(bytes));
  munmap(memory, bytes);
  return 0;
}
