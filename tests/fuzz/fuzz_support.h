// Helpers of the fuzz targets: invariant checks that stop the run, a private scratch folder
// per process, and splitting one input into several files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// A broken invariant is a finding: report it and abort, so the engine keeps the input.
#define FUZZ_CHECK(cond)                                                                       \
  do {                                                                                         \
    if (!(cond)) {                                                                             \
      std::fprintf(stderr, "fuzz invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

namespace fuzz {

// A folder of this process's own, removed at exit.
inline const std::filesystem::path& scratch() {
  struct Dir {
    std::filesystem::path path;
    Dir() {
      std::string tmpl = (std::filesystem::temp_directory_path() / "velmoran_fuzz_XXXXXX").string();
      if (!mkdtemp(tmpl.data())) std::abort();
      path = tmpl;
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Dir dir;
  return dir.path;
}

inline std::string writeFile(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  return p.string();
}

// Piece `index` of the input cut at every `mark`; empty when there are fewer pieces.
inline std::string_view piece(std::string_view all, std::string_view mark, int index) {
  for (int i = 0; i < index; ++i) {
    const std::size_t at = all.find(mark);
    if (at == std::string_view::npos) return {};
    all.remove_prefix(at + mark.size());
  }
  return all.substr(0, all.find(mark));
}

inline std::string_view asText(const uint8_t* data, size_t size) {
  return size ? std::string_view(reinterpret_cast<const char*>(data), size) : std::string_view();
}

}  // namespace fuzz
