// Archive extraction into a temporary destination. After each input nothing may exist outside
// the destination but what was there before, and nothing inside it may lead out of it.
#include <filesystem>
#include <set>

#include "installer/app/archive_extract.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> listing(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out.insert(it->path().string());
  }
  return out;
}

bool inside(const fs::path& p, const fs::path& root) {
  const std::string a = fs::weakly_canonical(p).string(), r = fs::weakly_canonical(root).string();
  return a == r || (a.size() > r.size() && a.compare(0, r.size(), r) == 0 && a[r.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path sandbox = fuzz::scratch() / "sandbox";
  const fs::path dest = sandbox / "install" / "dest";
  std::error_code ec;
  fs::remove_all(sandbox, ec);
  fs::create_directories(dest);
  fs::create_directories(sandbox / "install" / "beside");
  const std::string archive = fuzz::writeFile(fuzz::scratch() / "package.zip", fuzz::asText(data, size));
  const std::set<std::string> before = listing(sandbox);

  installer::extractArchive(archive, dest.string(), [](std::uint64_t, std::uint64_t) {});

  for (const std::string& p : listing(sandbox)) {
    if (before.count(p)) continue;
    // Written only inside the destination; a link is followed, so one leading out fails too.
    FUZZ_CHECK(inside(p, dest));
  }
  for (const auto& e : fs::directory_iterator(fuzz::scratch())) {
    const std::string name = e.path().filename().string();
    FUZZ_CHECK(name == "sandbox" || name == "package.zip");  // nothing beside the sandbox either
  }
  return 0;
}
