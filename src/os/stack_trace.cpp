#include "os/stack_trace.h"

#include <dlfcn.h>
#if KV_HAVE_BACKTRACE
#include <execinfo.h>
#endif
#if KV_HAVE_GETAUXVAL
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdint>
#include <span>

#include "base/scope_guard.h"
#include "log.h"

namespace kv::os {

namespace {

// Fills the array with the stack's code addresses and returns the part used.
std::span<void*> captureFrames(std::span<void*> frames) {
#if KV_HAVE_BACKTRACE
  return frames.first(
      static_cast<size_t>(backtrace(frames.data(), static_cast<int>(frames.size()))));
#else
  return frames.first(0);  // POSIX has no way to walk the stack
#endif
}

using Name = std::array<char, 256>;

#if KV_HAVE_GETAUXVAL

template <class T>
bool readAt(int file, size_t offset, T& into) {
  return pread(file, &into, sizeof into, static_cast<off_t>(offset)) == sizeof into;
}

// On Linux dladdr sees exported functions only; the executable's own symbol
// table has the file-local ones too. Slow, but the process is about to end.
bool findInSymbolTable(uintptr_t address, Name& name) {
  const int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  const ScopeGuard close_file([file] { close(file); });
  ElfW(Ehdr) elf{};
  if (!readAt(file, 0, elf)) return false;
  const auto section = [&](size_t index) {
    ElfW(Shdr) header{};
    readAt(file, elf.e_shoff + index * sizeof header, header);
    return header;
  };
  const uintptr_t as_linked = address - (getauxval(AT_ENTRY) - elf.e_entry);
  for (size_t index = 0; index < elf.e_shnum; ++index) {
    const ElfW(Shdr) table = section(index);
    if (table.sh_type != SHT_SYMTAB) continue;
    ElfW(Sym) symbol{};
    for (size_t at = 0; at < table.sh_size && readAt(file, table.sh_offset + at, symbol);
         at += sizeof symbol) {
      if (as_linked - symbol.st_value >= symbol.st_size) continue;
      const auto name_offset =
          static_cast<off_t>(section(table.sh_link).sh_offset + symbol.st_name);
      return pread(file, name.data(), name.size() - 1, name_offset) > 0;
    }
  }
  return false;
}

#else

bool findInSymbolTable(uintptr_t, Name&) { return false; }

#endif

// The name of the function that holds this code, or nullptr.
const char* functionAt(const char* code, Name& storage) {
  if (findInSymbolTable(reinterpret_cast<uintptr_t>(code), storage)) return storage.data();
  Dl_info found{};
  return dladdr(code, &found) != 0 ? found.dli_sname : nullptr;
}

void printFrame(const char* code) {
  // A frame points just past its call, which is past the function's end when
  // the call never returns. Only a faulting frame points at its instruction.
  Name storage{};
  const char* name = functionAt(code - 1, storage);
  if (name == nullptr) name = functionAt(code, storage);
  // The module and the offset in it are what addr2line asks for.
  Dl_info module{};
  dladdr(code, &module);
  logging::print("    {s} ({s}+{x})\n", name != nullptr ? name : "?",
                 module.dli_fname != nullptr ? module.dli_fname : "?",
                 reinterpret_cast<uintptr_t>(code) - reinterpret_cast<uintptr_t>(module.dli_fbase));
}

}  // namespace

void prepareStackTraces() {
  std::array<void*, 1> frames{};
  captureFrames(frames);
}

void printStackTrace() {
  std::array<void*, 64> frames{};
  logging::print("stack trace:\n");
  for (const void* frame : captureFrames(frames)) printFrame(static_cast<const char*>(frame));
}

}  // namespace kv::os
