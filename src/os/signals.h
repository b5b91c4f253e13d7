// The process's own reports: fatal signals, the broken-pipe signal, and the
// road an error took before it ended a start.
#pragma once

namespace kv::os {

// One handler for SIGSEGV, SIGILL, SIGBUS and SIGFPE: it reports the kind of
// fault, the faulting address and a stack trace under the standard-error
// lock, then aborts.
void installFatalSignalHandlers();

// A handler that does nothing, so a write to a vanished peer fails with
// BrokenPipe instead of ending the process.
void installBrokenPipeHandler();

// Where the last error arose and the frames it was passed up through.
void printErrorTrace();

}  // namespace kv::os
