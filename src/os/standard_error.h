// The one system call behind the log module. It has a source file to itself so
// that a test can link its own in its place and see every write.
#pragma once

#include <cstddef>
#include <string_view>

namespace kv::os {

// One write to standard error: the count taken, or -1 with errno set.
std::ptrdiff_t writeStdErr(std::string_view bytes);

}  // namespace kv::os
