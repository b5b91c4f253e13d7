// The process entry: handlers first, then the start-up routine, whose error
// becomes the final line, a trace and exit status 1.
#include "log.h"
#include "main.h"
#include "process.h"

int main(int argc, char** argv) {
  kv::main::setProcessArguments(argc, argv);
  kv::process::installFatalSignalHandlers();
  kv::process::installBrokenPipeHandler();
  const kv::Result<void> outcome = kv::main::main();
  if (outcome.ok()) return 0;
  kv::logging::err("{s}", kv::errorName(outcome.error()));
  kv::process::printErrorTrace();
  return 1;
}
