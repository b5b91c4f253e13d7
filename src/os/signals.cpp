/*
 * Installs the process's reaction to fatal faults and to broken pipes. The fault table serves
 * twice: to choose which signals get the handler and, inside it, to name the one that arrived.
 */
#include "os/signals.h"

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "log.h"
#include "os/stack_trace.h"

namespace kv::os {

namespace {

struct Fault {
  int signal_number;
  std::string_view name;
};

constexpr Fault kFaults[] = {
    {SIGSEGV, "Segmentation fault"},
    {SIGILL, "Illegal instruction"},
    {SIGBUS, "Bus error"},
    {SIGFPE, "Arithmetic exception"},
};

void onFatalSignal(int signal_number, siginfo_t* info, void*) {
  logging::lockStdErr();  // for good: the report is the last thing written
  for (const Fault& fault : kFaults) {
    if (fault.signal_number != signal_number) continue;
    logging::print("{s} at address {x}\n", fault.name, reinterpret_cast<uintptr_t>(info->si_addr));
  }
  printStackTrace();
  std::abort();
}

void onBrokenPipe(int) {}

}  // namespace

void installFatalSignalHandlers() {
  // Comes before any handler is in place, so a fault cannot reach printStackTrace unprepared.
  prepareStackTraces();
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  sigemptyset(&action.sa_mask);
  // SA_SIGINFO selects the three-argument handler, which supplies the fault address. SA_RESETHAND
  // restores the default action on entry, so the same signal is not reported twice.
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_RESTART;
  for (const Fault& fault : kFaults) sigaction(fault.signal_number, &action, nullptr);
}

// Unlike SIG_IGN, a handler is not inherited through exec: a new program starts with the default
// action.
void installBrokenPipeHandler() {
  struct sigaction action {};
  action.sa_handler = onBrokenPipe;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace kv::os
