// The road the thread's last error took: where it arose and the frames it was
// passed up through. Bounded, so recording never allocates and never fails.
#pragma once

namespace kv::error_trace {

// Begins the trace of a new error, forgetting the last one.
void start(const char* file, int line);

// Adds a frame that the error passed through.
void note(const char* file, int line);

// Writes the frames on standard error, the origin first.
void print();

}  // namespace kv::error_trace
