// Symbol and line lookup over the process's modules, read from their symbol tables and debug
// information. Everything is read when the engine starts, so that a lookup inside a fault only
// walks tables already in memory.
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/win/fault_handling.h"

namespace win {
namespace {

// Written once by symbolEngineInitialize, before any handler that reads it is installed.
Dwfl* g_session = nullptr;

// Only the debug information inside a module's own file counts: no separate files are looked
// for, so nothing is fetched from anywhere while the engine starts.
int noSeparateDebugFile(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word, char**) {
  return -1;
}

const Dwfl_Callbacks kCallbacks = {dwfl_linux_proc_find_elf, noSeparateDebugFile, nullptr, nullptr};

// Loads what later lookups in the module need: its symbol table, every unit's line table and
// the map from addresses to units.
int loadModule(Dwfl_Module* module, void**, const char*, Dwarf_Addr start, void*) {
  dwfl_module_getsymtab(module);
  Dwarf_Addr bias = 0;
  if (dwfl_module_getdwarf(module, &bias) != nullptr) {
    std::size_t lines = 0;
    for (Dwarf_Die* unit = nullptr; (unit = dwfl_module_nextcu(module, unit, &bias)) != nullptr;) {
      dwfl_getsrclines(unit, &lines);
    }
    dwfl_module_getsrc(module, start);
  }
  return DWARF_CB_OK;
}

Dwfl* startSession() {
  Dwfl* session = dwfl_begin(&kCallbacks);
  if (session == nullptr) return nullptr;
  if (dwfl_linux_proc_report(session, getpid()) != 0 || dwfl_report_end(session, nullptr, nullptr) != 0) {
    dwfl_end(session);
    return nullptr;
  }
  dwfl_getmodules(session, loadModule, nullptr, 0);
  // The first address lookup builds the session's module index.
  dwfl_addrmodule(session, reinterpret_cast<Dwarf_Addr>(&startSession));
  return session;
}

Dwfl_Module* moduleAt(std::uint64_t address) {
  return g_session != nullptr ? dwfl_addrmodule(g_session, address) : nullptr;
}

bool copyText(const char* text, char* target, std::size_t capacity) {
  if (text == nullptr || *text == '\0' || capacity == 0) return false;
  std::size_t length = std::strlen(text);
  if (length >= capacity) length = capacity - 1;
  std::memcpy(target, text, length);
  target[length] = '\0';
  return true;
}

}  // namespace

bool symbolEngineInitialize() {
  static std::once_flag once;
  std::call_once(once, [] { g_session = startSession(); });
  Dl_info info{};
  return g_session != nullptr || dladdr(reinterpret_cast<void*>(&symbolEngineInitialize), &info) != 0;
}

bool symbolFromAddress(std::uint64_t address, char* name, std::size_t capacity) {
  if (Dwfl_Module* module = moduleAt(address)) {
    GElf_Sym symbol{};
    GElf_Off offset = 0;
    if (copyText(dwfl_module_addrinfo(module, address, &offset, &symbol, nullptr, nullptr, nullptr), name, capacity)) {
      return true;
    }
  }
  // A module loaded after the engine started is known only by its exported symbols.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0) return false;
  return copyText(info.dli_sname, name, capacity);
}

bool lineFromAddress(std::uint64_t address, char* file, std::size_t capacity, std::uint32_t* line) {
  Dwfl_Module* module = moduleAt(address);
  Dwfl_Line* found = module != nullptr ? dwfl_module_getsrc(module, address) : nullptr;
  if (found == nullptr) return false;
  int number = 0;
  const char* path = dwfl_lineinfo(found, nullptr, &number, nullptr, nullptr, nullptr);
  if (number <= 0 || !copyText(path, file, capacity)) return false;
  *line = static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace win
