#include "base/error_trace.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "log.h"

namespace kv::error_trace {

namespace {

struct Frame {
  const char* file;
  int line;
};

thread_local std::array<Frame, 32> g_frames;
thread_local size_t g_count = 0;  // frames beyond the array are only counted

}  // namespace

void start(const char* file, int line) {
  g_count = 0;
  note(file, line);
}

void note(const char* file, int line) {
  if (g_count < g_frames.size()) g_frames[g_count] = Frame{file, line};
  ++g_count;
}

void print() {
  logging::print("error return trace:\n");
  const size_t shown = std::min(g_count, g_frames.size());
  for (size_t i = 0; i < shown; ++i) {
    std::string_view file = g_frames[i].file;
    // Paths from the source root are enough to find the line.
    if (const size_t at = file.rfind("/src/"); at != std::string_view::npos)
      file.remove_prefix(at + 1);
    logging::print("    {s}:{d}\n", file, static_cast<unsigned>(g_frames[i].line));
  }
  if (g_count > shown) logging::print("    ({d} more frames)\n", g_count - shown);
}

}  // namespace kv::error_trace
