// The process's signal handlers. Interrupt, terminate and hang-up keep their
// default action.
#pragma once

namespace kv::os {

// One handler for SIGSEGV, SIGILL, SIGBUS and SIGFPE: it reports the kind of
// fault, the faulting address and a stack trace under the standard-error
// lock, then aborts.
void installFatalSignalHandlers();

// A handler that does nothing, so a write to a vanished peer fails with
// BrokenPipe instead of ending the process.
void installBrokenPipeHandler();

}  // namespace kv::os
