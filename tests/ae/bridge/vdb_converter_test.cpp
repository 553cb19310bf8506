// The converter's search, its outcomes against small stand-in converters, and the real
// command-line converter end to end: a .vdb made here becomes a .nvdb that the reader loads and
// the volume emitter writes as smoke.
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <tuple>

#include "bridge_fixture.h"
#include "src/ae/bridge/vdb_converter.h"
#include "src/ae/vdb/nanovdb_reader.h"
#include "tests/support/solver/EmitterNanoVdbGpuFixture.h"
#include "tests/support/ae/make_vdb.h"
#include "tests/support/output_capture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scratch_folder.h"

using namespace bridge_test;

namespace {

class ConverterTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    input = root / "shots" / "smoke plume's \"take\" $1.vdb";
    writeText(input, "not really a vdb");
  }
  fs::path converter(const std::string& body) {
    const fs::path exe = root / "bin" / "conv.sh";
    writeScript(exe, body);
    env.set("VELMORAN_VDB_CONVERTER_EXE", exe.c_str());
    return exe;
  }
  // A guard, not a measure: a converter that ends must never meet it, however loaded the machine.
  static constexpr int kGuardMs = 600'000;
  bool run(int timeoutMs = kGuardMs) { return smoke::runVdbConverter(input.string(), out, message, timeoutMs); }
  fs::path output() const { return fs::path(input).replace_extension(".nvdb"); }
  // Only the input and, when kept, an output: no temporary leftovers beside them.
  size_t filesBesideInput() const {
    return size_t(std::distance(fs::directory_iterator(input.parent_path()), fs::directory_iterator()));
  }

  ScopedEnvironment env;
  fs::path input;
  std::string out, message;
};

}  // namespace

TEST_F(ConverterTest, OutcomesOfConvertersThatFail) {
  struct Case {
    const char* what;
    std::string body;
    int timeoutMs;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"exit 0 without output", "exit 0", kGuardMs, "converter ran but produced no .nvdb"},
      {"non-zero exit", "printf partial > \"$3\"; exit 3", kGuardMs, "converter exited abnormally"},
      {"killed after writing", "printf x > \"$3\"; kill -9 $$", kGuardMs, "converter exited abnormally"},
      {"hanging", "exec sleep 30", 300, "converter timed out after 0.3 s and was stopped"},
  };
  for (const Case& c : cases) {
    writeText(output(), "older output");
    converter(c.body);
    EXPECT_FALSE(run(c.timeoutMs)) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
    EXPECT_EQ(out, "") << c.what;
    EXPECT_EQ(readText(output()), "older output") << c.what << ": the earlier output is left as it was";
    EXPECT_EQ(filesBesideInput(), 2u) << c.what;
  }
}

TEST_F(ConverterTest, ArgumentsArriveUnchangedAndTheOutputReplacesAnOlderOne) {
  const fs::path rec = root / "argv.txt";
  converter("printf '%s\\n' \"$@\" > '" + rec.string() + "'; cp \"$2\" \"$3\"");
  writeText(output(), "older output");
  ASSERT_TRUE(run()) << message;
  EXPECT_EQ(out, output().string());
  EXPECT_EQ(message, "ok -> " + output().filename().string());
  EXPECT_EQ(readText(output()), "not really a vdb");
  std::istringstream lines(readText(rec));
  std::string flag, in, tmp;
  std::getline(lines, flag);
  std::getline(lines, in);
  std::getline(lines, tmp);
  EXPECT_EQ(flag, "-f");
  EXPECT_EQ(in, input.string());
  EXPECT_EQ(fs::path(tmp).extension(), ".nvdb") << "the converter picks its direction by the extension";
  EXPECT_EQ(fs::path(tmp).parent_path(), input.parent_path());
  EXPECT_EQ(filesBesideInput(), 2u);
}

// A hung converter holds the host's main thread for as long as the wait lasts: the bound follows
// the input's size, and a line says it before the converter starts.
TEST_F(ConverterTest, TheWaitFollowsTheInputsSizeAndIsAnnouncedFirst) {
  EXPECT_EQ(smoke::vdbConverterTimeoutMs(16), 30'000);
  EXPECT_EQ(smoke::vdbConverterTimeoutMs(1ull << 30), 30'000 + 1024 * 100);
  EXPECT_EQ(smoke::vdbConverterTimeoutMs(1ull << 40), 30 * 60 * 1000);
  converter("cp \"$2\" \"$3\"");
  std::string nv, msg;
  const std::size_t before = logLinesWith("(0 MiB); the host waits for it, at most 30 s.");
  ASSERT_TRUE(smoke::runVdbConverter(input.string(), nv, msg)) << msg;
  EXPECT_EQ(logLinesWith("(0 MiB); the host waits for it, at most 30 s."), before + 1);
}

// A large file on a slow disk can be given longer: the variable raises the bound (never lowers
// it; a value that is not a whole number of seconds is ignored), and the announcement names it.
TEST_F(ConverterTest, AVariableRaisesTheWaitAndTheAnnouncementNamesIt) {
  struct Case {
    const char* value;
    uint64_t bytes;
    int expectedMs;
  };
  for (const Case& c : {Case{"3600", 16, 3'600'000}, Case{"7200", 1ull << 40, 7'200'000}, Case{"10", 16, 30'000},
                        Case{"abc", 16, 30'000}, Case{"0", 16, 30'000}, Case{"90s", 16, 30'000}}) {
    env.set(smoke::kVdbConvertLimitVariable, c.value);
    EXPECT_EQ(smoke::vdbConverterTimeoutMs(c.bytes), c.expectedMs) << c.value;
  }
  env.set(smoke::kVdbConvertLimitVariable, "3600");
  converter("cp \"$2\" \"$3\"");
  std::string nv, msg;
  // Read from standard error, where the log lines go too, whichever log file the process opened.
  testsupport::OutputCapture stderrCapture;
  const bool ok = smoke::runVdbConverter(input.string(), nv, msg);
  const std::string err = stderrCapture.take();
  ASSERT_TRUE(ok) << msg;
  EXPECT_NE(err.find("at most 3600 s. VELMORAN_VDB_CONVERT_LIMIT_S (seconds) allows longer."), std::string::npos)
      << err;
}

TEST_F(ConverterTest, MissingInputAndMissingConverter) {
  std::string nv, msg;
  EXPECT_FALSE(smoke::runVdbConverter("", nv, msg));
  EXPECT_EQ(msg, "input .vdb not found");
  EXPECT_FALSE(smoke::runVdbConverter((root / "none.vdb").string(), nv, msg));
  EXPECT_EQ(msg, "input .vdb not found");
  smoke::setPluginModuleDirForTest((root / "plugin").string());
  env.set("VELMORAN_VDB_CONVERTER_EXE", (root / "missing").c_str());
  fs::create_directories(root / "plugin" / "Converter" / "nanovdb_convert");  // a folder is no converter
  EXPECT_FALSE(run());
  EXPECT_EQ(message,
            "converter not bundled (drop nanovdb_convert next to the plugin or set VELMORAN_VDB_CONVERTER_EXE)");
}

TEST_F(ConverterTest, SearchBesideThePluginInItsOrder) {
  const fs::path plugin = root / "plugin";
  smoke::setPluginModuleDirForTest(plugin.string());
  writeScript(root / "Helpers" / "vdb_convert", "exit 0");
  EXPECT_EQ(smoke::findVdbConverter(), (root / "Helpers" / "vdb_convert").string());
  writeScript(plugin / "Velmoran VDB Converter", "exit 0");
  EXPECT_EQ(smoke::findVdbConverter(), (plugin / "Velmoran VDB Converter").string());
  writeScript(plugin / "Realtime" / "vdb_convert", "exit 0");
  EXPECT_EQ(smoke::findVdbConverter(), (plugin / "Realtime" / "vdb_convert").string());
  writeScript(plugin / "Velmoran Converter" / "Velmoran VDB Converter", "exit 0");
  writeScript(plugin / "Converter" / "nanovdb_convert", "exit 0");
  EXPECT_EQ(smoke::findVdbConverter(), (plugin / "Velmoran Converter" / "Velmoran VDB Converter").string());
}

TEST_F(EmitterNanoVdbGpuTest, RealConverterTurnsAVdbIntoANvdbThatEmitsSmoke) {
  const testsupport::ScratchFolder scratch("velmoran_real_converter");
  const fs::path dir = scratch.path();
  fs::create_directories(dir / "plugin" / "Converter");
  const std::vector<std::tuple<int, int, int, float>> voxels = {{1, 2, 3, 2.f}, {-4, -3, 2, 1.f}, {6, -6, -5, 0.5f}};
  ASSERT_TRUE(vdb_test::makeVdb(dir / "plume.vdb", voxels)) << "Debian's OpenVDB Python module (scripts/setup installs it)";
  // Found beside the plug-in, through a link in one of the searched folders.
  fs::create_symlink("/usr/bin/nanovdb_convert", dir / "plugin" / "Converter" / "nanovdb_convert");
  smoke::setPluginModuleDirForTest((dir / "plugin").string());
  ScopedEnvironment env;
  env.set("VELMORAN_VDB_CONVERTER_EXE", nullptr);
  std::string nvdb, message;
  const bool ok = smoke::runVdbConverter((dir / "plume.vdb").string(), nvdb, message);
  smoke::setPluginModuleDirForTest("");
  ASSERT_TRUE(ok) << message;
  EXPECT_EQ(message, "ok -> plume.nvdb");

  NanoVdbGrid grid;
  char msg[256] = {};
  ASSERT_TRUE(nanovdb_load(nvdb.c_str(), grid, msg, sizeof msg)) << msg;
  fs::remove_all(dir);
  emit({nanoVdbSmokeRecord(grid.densityWords, 3u, 10.f)});
  Cells cells = readCells();
  std::map<std::tuple<int, int, int>, float> want;
  for (const auto& [x, y, z, v] : voxels) want[{x, y, z}] = 10.f * v;
  EXPECT_EQ(mismatches(cells, 3, [&](int x, int y, int z, FlowFloat3) {
              const auto it = want.find({x, y, z});
              return it != want.end() ? it->second : 0.f;
            }, 0.f), 0);
}
