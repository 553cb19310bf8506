// The executable's path and the address ranges of loaded modules, from the dynamic loader's list.
#include "platform/win/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <limits>

namespace win {
namespace {

// Span of one loaded object's segments, from its first to the end of its last.
struct ObjectSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

ObjectSpan spanOf(const dl_phdr_info& info) {
  ObjectSpan span{std::numeric_limits<std::uint64_t>::max(), 0};
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const auto& header = info.dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    const std::uint64_t start = info.dlpi_addr + header.p_vaddr;
    span.start = start < span.start ? start : span.start;
    const std::uint64_t end = start + header.p_memsz;
    span.end = end > span.end ? end : span.end;
  }
  if (span.end == 0) span.start = 0;
  return span;
}

struct Search {
  std::uint64_t address = 0;
  bool firstOnly = false;
  bool found = false;
  ModuleRange range;
};

int visitObject(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  const ObjectSpan span = spanOf(*info);
  const bool holds = search->address >= span.start && search->address < span.end;
  if (!search->firstOnly && !holds) return 0;
  search->found = span.end > span.start;
  const std::uint64_t size = span.end - span.start;
  search->range.base = span.start;
  search->range.size = size <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(size) : 0;
  return 1;
}

}  // namespace

std::string executablePath() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(buffer)) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<ModuleRange> moduleContaining(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return std::nullopt;
  Search search;
  search.address = reinterpret_cast<std::uint64_t>(address);
  dl_iterate_phdr(visitObject, &search);
  if (!search.found) {
    // The loader knows the image but not its extent: report the base without a size.
    return ModuleRange{reinterpret_cast<std::uint64_t>(info.dli_fbase), 0};
  }
  return search.range;
}

std::optional<ModuleRange> mainModule() {
  // The loader lists the executable first.
  Search search;
  search.firstOnly = true;
  dl_iterate_phdr(visitObject, &search);
  if (!search.found) return std::nullopt;
  return search.range;
}

}  // namespace win
