// The stack trace that follows a fatal signal's report or a safety stop.
#pragma once

namespace kv::os {

// The unwinder allocates when it is first used, which a signal handler must
// not: call this beforehand.
void prepareStackTraces();

// Writes the calling thread's frames on standard error, innermost first, each
// with its function's mangled name where one is known. Allocates nothing.
void printStackTrace();

}  // namespace kv::os
