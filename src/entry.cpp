// The process entry: handlers first, then the start-up routine, whose error
// becomes the final line, a trace and exit status 1.
#include "base/error_trace.h"
#include "log.h"
#include "main.h"
#include "options.h"
#include "os/signals.h"

int main(int argc, char** argv) {
  kv::main::setProcessArguments(argc, argv);
  kv::os::installFatalSignalHandlers();
  kv::os::installBrokenPipeHandler();
  const kv::Result<void> outcome = kv::main::main();
  if (outcome.ok()) return 0;
  kv::logging::err("{s}", kv::errorName(outcome.error()));
  kv::error_trace::print();
  return 1;
}
