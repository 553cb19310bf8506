// The plain buttons through the host: the parameter guide's two places, the purge with the
// engine disabled, and the volume-file buttons with a scripted answer of the open-file panel.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/mac/file_picker.h"
#include "platform/mac/opener.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/params/params_indices.h"
#include "src/ae/ui/button_reactions.h"
#include "src/backend/cache/sim_state_cache.h"
#include "tests/support/ae/velmoran_host.h"
#include "tests/support/scoped_environment.h"

namespace {

namespace fs = std::filesystem;

class ButtonReactions : public VelmoranHost {
 protected:
  void SetUp() override {
    VelmoranHost::SetUp();
    macsvc::setOpenerForTest([this](const std::string& a) {
      opened.push_back(a);
      return true;
    });
  }
  void TearDown() override {
    macsvc::setOpenerForTest({});
    macsvc::setFilePickerForTest({});
  }
  std::vector<int> press(int index) {
    std::vector<int> written;
    EXPECT_EQ(fx->userChangedParam(index, 0, &written), PF_Err_NONE) << fx->lastError();
    return written;
  }
  std::string vdbPath(int slot) {
    const auto bytes = host.handles().bytes(fx->stream(smoke::emitterParam(slot, smoke::EmitterField::VdbFile)).constant().arb);
    return std::string(reinterpret_cast<const char*>(bytes.data()), strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  WithoutGpu noGpu;  // the engine is disabled
  std::vector<std::string> opened;
};

TEST(HelpPage, IsLookedForBesideTheBinaryThenBesideTheBundle) {
  EXPECT_EQ(velmoran::helpPageCandidates("/Apps/Velmoran.plugin/Contents/MacOS/Velmoran"),
            (std::vector<std::string>{"/Apps/Velmoran.plugin/Contents/MacOS/help.html", "/Apps/help.html"}));
  EXPECT_EQ(velmoran::helpPageCandidates("/Velmoran"), std::vector<std::string>{"/help.html"});
  EXPECT_TRUE(velmoran::helpPageCandidates("").empty());
}

TEST_F(ButtonReactions, HelpWithNoPageOpensNothing) {
  // The test program is the binary here; nothing named help.html lies beside it.
  ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "help.html"));
  EXPECT_TRUE(press(smoke::kParamHelp).empty());
  EXPECT_TRUE(opened.empty());
}

TEST_F(ButtonReactions, PurgeWithTheEngineDisabledStillDropsSnapshotsAndPurgesTheHost) {
  host.services.scriptResult = "ok path=";
  const std::size_t before = host.services.scripts.size();
  EXPECT_TRUE(press(smoke::kParamPurge).empty());
  EXPECT_EQ(host.services.scripts.size(), before + 1) << "the host's caches were purged";
  EXPECT_TRUE(kq::SimStateCache::GetInstance().frames().empty());
}

// The line a failed host purge leaves in the log says why: an empty reply, a reply without the
// memory caches purged, or a script the host refused.
TEST_F(ButtonReactions, AFailedHostPurgeSaysWhy) {
  const struct {
    const char* reply;
    const char* error;
    std::string why;
  } cases[] = {
      {"", "", "the host's script gave no reply"},
      {"path=/nowhere", "", "the host's script did not report its memory caches purged (reply: \"path=/nowhere\")"},
      {"ram_err=Error: no|path_err=none", "",
       "the host's script did not report its memory caches purged (reply: \"ram_err=Error: no|path_err=none\")"},
      {"", "refused", "ExtendScript execution failed, err=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    host.services.scriptResult = c.reply;
    host.services.scriptError = c.error;
    std::ifstream before(logger::detail::log_path());
    const std::string old((std::istreambuf_iterator<char>(before)), {});
    press(smoke::kParamPurge);
    std::ifstream after(logger::detail::log_path());
    const std::string log((std::istreambuf_iterator<char>(after)), {});
    const std::string line = "[CACHE] AE purge failed: " + c.why + "\n";
    EXPECT_NE(log.find(line, old.size()), std::string::npos) << log.substr(old.size());
  }
}

TEST_F(ButtonReactions, VolumeButtonsWriteThePickedPathAndNothingWithoutASelection) {
  EXPECT_TRUE(press(smoke::emitterParam(0, smoke::EmitterField::VdbBrowse)).empty()) << "the panel chose nothing";
  macsvc::setFilePickerForTest([](const std::string&) { return std::string("/data/plume.nvdb"); });
  EXPECT_EQ(press(smoke::emitterParam(1, smoke::EmitterField::VdbBrowse)),
            std::vector<int>{smoke::emitterParam(1, smoke::EmitterField::VdbFile)});
  EXPECT_EQ(vdbPath(1), "/data/plume.nvdb");
  // Convert of a file that is not ".vdb" takes the path as it is.
  EXPECT_EQ(press(smoke::emitterParam(2, smoke::EmitterField::VdbConvert)),
            std::vector<int>{smoke::emitterParam(2, smoke::EmitterField::VdbFile)});
  EXPECT_EQ(vdbPath(2), "/data/plume.nvdb");
  macsvc::setFilePickerForTest([](const std::string&) { return std::string(1100, 'a'); });
  EXPECT_TRUE(press(smoke::emitterParam(3, smoke::EmitterField::VdbBrowse)).empty()) << "longer than the panel holds";
}

}  // namespace
