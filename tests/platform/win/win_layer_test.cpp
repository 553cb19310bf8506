// The Windows services as they stand in here: environment, adapters, version, modules, faults.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/win/environment.h"
#include "platform/win/fault_handling.h"
#include "platform/win/folder_handles.h"
#include "platform/win/modules.h"
#include "platform/win/safe_files.h"
#include "platform/win/system_info.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_run.h"

namespace {

// One folder in the test run's own temporary folder, which death-test children inherit.
std::filesystem::path scratch(const std::string& name) {
  // The folder is made on every call, because tests that finish remove it; making one that exists
  // is no error.
  const std::filesystem::path folder = testsupport::temporaryFolder() / "velmoran-win-test";
  std::filesystem::create_directories(folder);
  return folder / name;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(WinEnvironment, WindowsVariablesFallBackToTheirLinuxFolders) {
  ScopedEnvironment env;
  // A null value stands for a variable that is not set. With the Windows names cleared, the
  // answers must come from HOME or from the fixed /tmp.
  env.set("HOME", "/home/tester");
  env.set("USERPROFILE", nullptr);
  env.set("APPDATA", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  env.set("TEMP", nullptr);
  env.set("TMPDIR", nullptr);
  env.set("VELMORAN_NOT_SET", nullptr);
  EXPECT_EQ(win::environmentVariable("USERPROFILE"), "/home/tester");
  EXPECT_EQ(win::environmentVariable("APPDATA"), "/home/tester/.local/share");
  EXPECT_EQ(win::environmentVariable("TEMP"), "/tmp");
  EXPECT_EQ(win::environmentVariable("VELMORAN_NOT_SET"), std::nullopt);

  // The Linux variables now take precedence over the folder derived from HOME and over /tmp.
  env.set("XDG_DATA_HOME", "/data");
  env.set("TMPDIR", "/scratch");
  EXPECT_EQ(win::specialFolderPath(win::SpecialFolder::RoamingAppData), "/data");
  EXPECT_EQ(win::environmentVariable("TEMP"), "/scratch");

  env.set("USERPROFILE", "/profiles/me");
  // XDG_DATA_HOME is still /data here, so this shows that the Windows name wins when both are set.
  env.set("APPDATA", "/roaming");
  EXPECT_EQ(win::environmentVariable("USERPROFILE"), "/profiles/me") << "a set variable is used as it is";
  EXPECT_EQ(win::environmentVariable("APPDATA"), "/roaming");

  env.set("HOME", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  // APPDATA still holds /roaming, yet there is no result: this lookup goes by the Linux variables
  // and not by the Windows one.
  EXPECT_EQ(win::specialFolderPath(win::SpecialFolder::RoamingAppData), std::nullopt);
  EXPECT_EQ(win::joinPath("/a", "b"), "/a/b");
}

TEST(WinSystemInfo, AdaptersCarryTheHardwareAddressesTheKernelReports) {
  const auto adapters = win::networkAdapters();
  ASSERT_TRUE(adapters.has_value());
  std::map<std::string, std::string> listed;
  for (const auto& adapter : *adapters) {
    std::string text;
    for (std::uint8_t byte : adapter.physicalAddress) {
      // Room for a colon, two hexadecimal digits and the terminator; the first byte gets no colon.
      char part[4];
      std::snprintf(part, sizeof(part), "%s%02x", text.empty() ? "" : ":", byte);
      text += part;
    }
    listed[adapter.name] = text;
  }
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    std::string address = readFile(entry.path() / "address");
    while (!address.empty() && address.back() == '\n') address.pop_back();
    const std::string name = entry.path().filename().string();
    // Six bytes of two digits and five colons make 17 characters. Interfaces with another kind of
    // address, or none, are skipped, and so are those the adapter list leaves out.
    if (address.size() != 17 || !listed.count(name)) continue;
    EXPECT_EQ(listed[name], address) << name;
    ++compared;
  }
  // Without this the test would pass when every interface had been skipped, so it needs at least
  // one that can be compared.
  EXPECT_GT(compared, 0);
}

TEST(WinSystemInfo, VersionIsReadFromTheRelease) {
  struct Case {
    const char* release;
    std::optional<win::OsVersion> expected;
  };
  // Parts that are missing count as 0, so "5" gives 5, 0, 0, and what follows the third number is
  // ignored, as in "6.1.0-18-amd64". A text without a leading number gives no version.
  const Case cases[] = {{"6.1.0-18-amd64", win::OsVersion{6, 1, 0}},
                        {"6.18.44-fc-v1782", win::OsVersion{6, 18, 44}},
                        {"10.0", win::OsVersion{10, 0, 0}},
                        {"5", win::OsVersion{5, 0, 0}},
                        {"unknown", std::nullopt},
                        {"", std::nullopt}};
  for (const auto& c : cases) {
    const auto version = win::parseOsRelease(c.release);
    // The two must agree on whether there is a version before either is dereferenced below.
    ASSERT_EQ(version.has_value(), c.expected.has_value()) << c.release;
    if (!version) continue;
    EXPECT_EQ(version->major, c.expected->major) << c.release;
    EXPECT_EQ(version->minor, c.expected->minor) << c.release;
    EXPECT_EQ(version->build, c.expected->build) << c.release;
  }
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  unsigned major = 0, minor = 0;
  // The running version is read a second time straight from uname, as an independent value to
  // compare with.
  std::sscanf(names.release, "%u.%u", &major, &minor);
  const auto running = win::osVersion();
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->major, major);
  EXPECT_EQ(running->minor, minor);
}

// Kept out of line so that it has an address of its own inside the executable. captureHere also
// relies on ownFunction(0) being 1.
[[gnu::noinline]] int ownFunction(int x) { return x * 3 + 1; }

TEST(WinModules, RangesHoldTheirOwnCodeOnly) {
  const auto own = win::moduleContaining(reinterpret_cast<const void*>(&ownFunction));
  ASSERT_TRUE(own.has_value());
  const auto address = reinterpret_cast<std::uint64_t>(&ownFunction);
  EXPECT_GT(own->size, 0u);
  // The first comparison keeps the unsigned subtraction from wrapping, and subtracting avoids the
  // overflow that base plus size could have.
  EXPECT_TRUE(address >= own->base && address - own->base < own->size);
  const auto main = win::mainModule();
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->base, own->base) << "this test's code lies in the executable";
  EXPECT_EQ(main->size, own->size);

  // The C library is a module apart from the executable, which gives the test a second range to
  // tell from the first.
  void* libcFunction = dlsym(RTLD_DEFAULT, "getpid");
  ASSERT_NE(libcFunction, nullptr);
  const auto libc = win::moduleContaining(libcFunction);
  ASSERT_TRUE(libc.has_value());
  EXPECT_NE(libc->base, own->base);
  EXPECT_FALSE(address >= libc->base && address - libc->base < libc->size);

  // The expected name is that of the test program, so renaming the program means changing it here
  // too.
  EXPECT_EQ(std::filesystem::path(win::executablePath()).filename(), "test_platform_win");
  EXPECT_TRUE(win::symbolEngineInitialize());
  // The name found may be an alias; it must lead back to the same code.
  char name[64];
  ASSERT_TRUE(win::symbolFromAddress(reinterpret_cast<std::uint64_t>(libcFunction), name, sizeof(name)));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, name), libcFunction) << name;
  // Holds three characters and the terminator, hence the first three characters of the full name
  // below.
  char tiny[4];
  ASSERT_TRUE(win::symbolFromAddress(reinterpret_cast<std::uint64_t>(libcFunction), tiny, sizeof(tiny)));
  EXPECT_EQ(std::string(name).substr(0, 3), tiny) << "cut to the capacity";
}

// The capture is on the line after kCaptureLine (the addition after it keeps the call from
// becoming a jump, so its return address lies in that line's code).
constexpr int kCaptureLine = __LINE__ + 1;
// ownFunction(0) - 1 is 0, so the result is still the number of captured frames.
[[gnu::noinline]] int captureHere(void** frames) { return win::captureStackBackTrace(0, 4, frames) + ownFunction(0) - 1; }

TEST(WinSymbols, LinesComeFromTheDebugInformationOfTheModule) {
  ASSERT_TRUE(win::symbolEngineInitialize());
  void* frames[4];
  // frames[0] is read next, so at least one frame must have been captured.
  ASSERT_GE(captureHere(frames), 1);
  // A return address is looked up one byte back: the call itself.
  const std::uint64_t call = reinterpret_cast<std::uint64_t>(frames[0]) - 1;
  char name[128];
  ASSERT_TRUE(win::symbolFromAddress(call, name, sizeof(name)));
  EXPECT_NE(std::string(name).find("captureHere"), std::string::npos) << name << ": a function of this program, not exported";
  char file[512];
  std::uint32_t line = 0;
  ASSERT_TRUE(win::lineFromAddress(call, file, sizeof(file), &line));
  EXPECT_EQ(std::filesystem::path(file).filename(), "win_layer_test.cpp") << file;
  EXPECT_EQ(line, static_cast<std::uint32_t>(kCaptureLine));
  // Holds seven characters and the terminator.
  char tiny[8];
  ASSERT_TRUE(win::lineFromAddress(call, tiny, sizeof(tiny), &line));
  EXPECT_EQ(std::string(file).substr(0, 7), tiny) << "cut to the capacity";

  // The C library carries no debug information of its own: a symbol, but no line.
  const auto inLibc = reinterpret_cast<std::uint64_t>(dlsym(RTLD_DEFAULT, "getpid"));
  ASSERT_NE(inLibc, 0u);
  EXPECT_TRUE(win::symbolFromAddress(inLibc, name, sizeof(name)));
  line = 0;
  EXPECT_FALSE(win::lineFromAddress(inLibc, file, sizeof(file), &line));
  EXPECT_FALSE(win::lineFromAddress(0, file, sizeof(file), &line)) << "no module at all";
  EXPECT_FALSE(win::symbolFromAddress(0, name, sizeof(name)));
}

TEST(WinFaults, OverwriteReplacesFilesButNeverWritesThroughALinkOrAnotherName) {
  const auto file = scratch("report.txt");
  ASSERT_TRUE(win::overwriteFile(file.c_str(), "first version", 13));
  // The second text is shorter than the first, so reading back exactly "second" shows that nothing
  // of the 13 old bytes remains.
  ASSERT_TRUE(win::overwriteFile(file.c_str(), "second", 6));
  EXPECT_EQ(readFile(file), "second");

  // A symbolic link and a hard link planted under the name: each is replaced by a new file.
  const auto target = scratch("target.txt");
  std::ofstream(target) << "keep";
  for (bool hard : {false, true}) {
    const auto link = scratch(hard ? "hard.txt" : "link.txt");
    // A link left by an earlier run would make creating the new one fail.
    std::filesystem::remove(link);
    if (hard) std::filesystem::create_hard_link(target, link);
    else std::filesystem::create_symlink(target, link);
    EXPECT_TRUE(win::overwriteFile(link.c_str(), "x", 1));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readFile(link), "x");
    // For the hard link this is the telling check: both names shared one file, so a write in place
    // would have changed the target as well.
    EXPECT_EQ(readFile(target), "keep");
  }
  std::filesystem::remove_all(file.parent_path());
}

// A folder is reached part by part below its root: a link at any depth fails the walk (and
// nothing is made behind it), while missing parts are made on request.
TEST(WinFolderHandles, ALinkAnywhereBelowTheRootFailsTheWalk) {
  namespace fs = std::filesystem;
  const fs::path root = scratch("walk");
  // Leftovers of an earlier run would make creating the links fail and could make missing parts
  // exist.
  fs::remove_all(root);
  fs::create_directories(root / "a" / "b");
  fs::create_directories(root / "target");
  fs::create_directory_symlink(root / "target", root / "a" / "link");
  fs::create_directory_symlink(root / "a", root / "top-link");
  std::ofstream(root / "a" / "file") << "x";
  struct Case {
    const char* below;
    bool create;
    int error;               // 0: opens
    std::size_t failedPart;  // length of below up to the failing part
  };
  // The failing length runs to the end of the part that stops the walk: "a/link/made" stops at
  // "a/link", 6 characters, and "a/../a" at "a/..", 4 characters. A backslash separates parts like
  // a slash. Asking for creation does not help past a link or a plain file.
  const Case cases[] = {
      {"a/b", false, 0, 0},
      {"a\\b", false, 0, 0},
      {"a/new/deeper", true, 0, 0},
      {"a/link", false, ELOOP, 6},
      {"a/link/made", true, ELOOP, 6},
      {"top-link/b", false, ELOOP, 8},
      {"a/file/x", true, ENOTDIR, 6},
      {"a/../a", false, EINVAL, 4},
      {"a/missing", false, ENOENT, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.below);
    std::size_t failedAt = 0;
    // Cleared so that an error number from an earlier case cannot be taken for this one's.
    errno = 0;
    const int fd = win::openFolderBelow(root.c_str(), c.below, c.create, 0755, &failedAt);
    if (c.error == 0) {
      EXPECT_GE(fd, 0);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      // Where the folder opens, failedAt is not checked, so the zeros in those rows are just
      // placeholders.
      EXPECT_EQ(failedAt, c.failedPart);
    }
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(fs::is_directory(root / "a" / "new" / "deeper"));
  EXPECT_TRUE(fs::is_empty(root / "target")) << "nothing made behind a link";
  // Removal relative to a folder takes links away without entering them.
  std::ofstream(root / "target" / "keep.txt") << "keep";
  const win::Folder top(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(win::removeTreeAt(top.fd(), "a"));
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_EQ(readFile(root / "target" / "keep.txt"), "keep");
}

TEST(WinSafeFiles, TheEndOfALargeFileIsReadBySeeking) {
  const auto path = scratch("sparse.bin");
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // Seeking to 4 GiB before writing leaves a hole, so the file is large in length but takes
    // little space where the file system supports sparse files. Its end also lies beyond what 32
    // bits can address.
    file.seekp(std::streamoff{1} << 32);
    file << "the end";
  }
  bool cut = false;
  // The limit of 7 is the length of "the end"; cut reports that everything before it was left out.
  EXPECT_EQ(win::readRegularFile(path.string(), 7, &cut, win::KeepPart::End), "the end");
  EXPECT_TRUE(cut);
  std::filesystem::remove(path);
}

TEST(WinSafeFiles, OnlyRegularFilesAreReadAndOnlyAsFarAsAsked) {
  const auto folder = scratch("safe-files");
  std::filesystem::create_directories(folder);
  const auto plain = folder / "plain.txt";
  const auto secret = folder / "secret.txt";
  const auto link = folder / "link.txt";
  const auto fifo = folder / "fifo";
  std::ofstream(plain) << "0123456789";
  std::ofstream(secret) << "password=hunter2";
  std::filesystem::remove(link);
  std::filesystem::create_symlink(secret, link);
  ::mkfifo(fifo.c_str(), 0600);

  // Starts as the opposite of the first expected value, so a call that does not write it is
  // noticed.
  bool cut = true;
  EXPECT_EQ(win::readRegularFile(plain, 64, &cut), "0123456789");
  EXPECT_FALSE(cut);
  // With a limit of 4, the ten characters give "0123" from the start and "6789" from the end, and
  // cut is set.
  EXPECT_EQ(win::readRegularFile(plain, 4, &cut), "0123");
  EXPECT_TRUE(cut);
  EXPECT_EQ(win::readRegularFile(plain, 4, &cut, win::KeepPart::End), "6789");
  // A link, a pipe nobody writes to (would block a plain open) and a device are all refused.
  for (const std::filesystem::path& refused : {link, fifo, std::filesystem::path("/dev/zero"), folder / "missing"}) {
    EXPECT_FALSE(win::readRegularFile(refused, 64).has_value()) << refused;
  }
  std::filesystem::remove_all(folder);
}

// Child-side filter: writes the fault code and the first captured frame's position.
std::string g_faultOut;
// Runs in the dying child and leaves a line such as "C0000005 1 1" in a file, because the parent
// cannot see the child's memory. The first flag says that frame 0 lies within 4096 bytes after
// this function's start, the second that frame 1 is the faulting address itself.
win::FaultDisposition recordFault(const win::FaultRecord& fault) {
  void* frames[8];
  const int count = win::captureStackBackTrace(0, 8, frames);
  const auto own = win::moduleContaining(reinterpret_cast<const void*>(&recordFault));
  // With no frames captured the address is 0, which leaves the first flag at 0.
  const auto first = count > 0 ? reinterpret_cast<std::uint64_t>(frames[0]) : 0;
  const auto filterAt = reinterpret_cast<std::uint64_t>(&recordFault);
  char text[96];
  const int length = std::snprintf(text, sizeof(text), "%08X %d %d", fault.code,
                                   own && first > filterAt && first < filterAt + 4096 ? 1 : 0,
                                   count > 1 && reinterpret_cast<std::uint64_t>(frames[1]) == fault.address ? 1 : 0);
  win::overwriteFile(g_faultOut.c_str(), text, static_cast<std::size_t>(length));
  // Passes the fault on, so the process still ends by the signal the test expects.
  return win::FaultDisposition::ContinueSearch;
}

// Volatile, so the compiler cannot assume the value is zero and has to emit the faulting store.
// g_zero does the same for the division.
volatile std::uintptr_t g_nowhere = 0;
volatile int g_zero = 0;

// Real faults on purpose: the sanitizers must not turn them into reports of their own.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void storeThroughNull() { *reinterpret_cast<volatile int*>(g_nowhere) = 1; }
[[gnu::noinline, gnu::no_sanitize("undefined")]] void divideByZero() { g_zero = 7 / g_zero; }
[[gnu::noinline]] void trap() { __builtin_trap(); }

// One kind of fault: the function that raises it, the signal that ends the process and the code
// the filter must see. The name also serves as the test's name and as that of its result file, so
// it must be unique and fit both.
struct FaultCase {
  const char* name;
  void (*fault)();
  int signal;
  std::string code;
};

// Lets the test library print the case by name in its messages.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class WinFaultFilter : public testing::TestWithParam<FaultCase> {};

TEST_P(WinFaultFilter, FilterSeesTheCodeAndTheSystemEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FaultCase& c = GetParam();
  // The child starts the program anew and runs this test up to the death statement, so it sets the
  // same path for itself. The removal below therefore happens before the fault in both processes,
  // and cannot take away the result.
  g_faultOut = scratch(std::string(c.name) + ".txt").string();
  std::filesystem::remove(g_faultOut);
  // The filter is installed inside the child, so the parent's own fault handling stays as it was.
  EXPECT_EXIT({ win::setUnhandledFaultFilter(recordFault); c.fault(); }, testing::KilledBySignal(c.signal), "");
  // The code, the filter's own frame first, then straight on to the faulting instruction.
  EXPECT_EQ(readFile(g_faultOut), c.code + " 1 1");
  std::filesystem::remove_all(std::filesystem::path(g_faultOut).parent_path());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WinFaultFilter,
    testing::Values(FaultCase{"AccessViolation", storeThroughNull, SIGSEGV, "C0000005"},
                    FaultCase{"IntegerDivideByZero", divideByZero, SIGFPE, "C0000094"},
                    FaultCase{"IllegalInstruction", trap, SIGILL, "C000001D"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
