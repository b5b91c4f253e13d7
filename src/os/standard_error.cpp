/*
 * Makes one write without retrying, so short counts reach the caller.
 */
#include "os/standard_error.h"

#include <unistd.h>

namespace kv::os {

std::ptrdiff_t writeStdErr(std::string_view bytes) {
  return ::write(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace kv::os
