// velmoran-host params --list with the plug-in says which controls size a model and a volume:
// beside those controls and in a closing section with a worked example. The GPU is left out.
#include <sstream>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "tests/support/host_program.h"
#include "tests/support/scratch_folder.h"

namespace {

// The line after the first line that names `path` as a parameter, or "".
std::string lineAfter(const std::string& listing, const std::string& path) {
  std::istringstream in(listing);
  for (std::string l; std::getline(in, l);)
    if (l.find("  " + path + "  [") != std::string::npos) return std::getline(in, l) ? l : "";
  return "";
}

// The listing of the plug-in's parameters, made without the GPU.
std::string listing(int* status) {
  const testsupport::ScratchFolder scratch("velmoran_params_list");
  return runProgram("XDG_DATA_HOME='" + scratch.string() + "/logs' VK_ICD_FILENAMES=/nonexistent/icd.json '" +
                        std::string(VELMORAN_HOST_PROGRAM) + "' params --list --plugin '" + VELMORAN_PLUGIN_LIBRARY +
                        "' 2>/dev/null",
                    status);
}

// The line that names `path` as a parameter, or "".
std::string lineOf(const std::string& listing, const std::string& path) {
  std::istringstream in(listing);
  for (std::string l; std::getline(in, l);)
    if (l.find("  " + path + "  [") != std::string::npos) return l;
  return "";
}

TEST(ParamsListOnThePlugin, SaysWhatSizesAModelAndAVolume) {
  int status = 0;
  const std::string out = listing(&status);
  ASSERT_EQ(status, 0) << out;
  struct Case {
    const char* path;
    const char* says;
  };
  const Case cases[] = {
      {"Emitters > Emitter 1 > Mesh Alignment > Scale (px/unit)", "a .glb, .gltf, .obj or .fbx model ignores it"},
      {"Emitters > Emitter 4 > Mesh Alignment > Scale", "with \"Source Units\", sizes a .glb"},
      {"Emitters > Emitter 2 > Mesh Alignment > Source Units", "Meters 2000 px"},
      {"Emitters > Emitter 3 > VDB (beta) > VDB File", "500 px along its longest side"},
      {"Sim > World Scale", "models and volumes keep theirs"},
  };
  for (const Case& c : cases) {
    const std::string note = lineAfter(out, c.path);
    EXPECT_EQ(note.rfind("#      ", 0), 0u) << c.path << ": " << note;
    EXPECT_NE(note.find(c.says), std::string::npos) << c.path << ": " << note;
  }
  EXPECT_EQ(lineAfter(out, "Emitters > Emitter 1 > Position").rfind("#      ", 0), std::string::npos)
      << "other parameters have no note";
  const std::size_t section = out.find("# Sizes, in composition pixels");
  ASSERT_NE(section, std::string::npos) << out;
  EXPECT_NE(out.find("\"Scale\" 0.27 (or the layer's scale at 27%)", section), std::string::npos);
  EXPECT_NE(out.find("\"Scale (px/unit)\" 540", section), std::string::npos);
}

// "Denoise (32-bit only)" shows in the effect controls but no denoiser exists: the listing says so.
TEST(ParamsListOnThePlugin, SaysTheDenoiseSwitchHasNoEffect) {
  int status = 0;
  const std::string out = listing(&status);
  ASSERT_EQ(status, 0) << out;
  const std::string path = "Rendering / Look > Path Tracer > Denoise (32-bit only)";
  EXPECT_EQ(lineOf(out, path).find("(invisible)"), std::string::npos) << "it stays visible, as registered";
  const std::string note = lineAfter(out, path);
  EXPECT_EQ(note.rfind("#      has no effect: no denoiser runs", 0), 0u) << note;
}

// Parameters the effect registers invisible (the fire colours a gradient replaces, retired and
// debug switches) are marked so: a composition that sets them sees that the controls hide them.
TEST(ParamsListOnThePlugin, MarksTheParametersItRegistersInvisible) {
  int status = 0;
  const std::string out = listing(&status);
  ASSERT_EQ(status, 0) << out;
  struct Case {
    const char* path;
    bool invisible;
  };
  const Case cases[] = {
      {"Rendering / Look > Fire > Fire Color: Cool", true},
      {"Rendering / Look > Fire > Fire Color: Hot", true},
      {"Rendering / Look > Fire > Fire Independent of Smoke", true},
      {"Disable Cache (debug)", true},
      {"Emitters > Emitter 2 > Mesh Controls > Collide / Push (retired)", true},
      {"Rendering / Look > Fire > Fire Intensity", false},
      {"Rendering / Look > Fire > Gradient", false},
      {"Emitters > Emitter 2 > Type", false},
  };
  for (const Case& c : cases) {
    const std::string line = lineOf(out, c.path);
    ASSERT_FALSE(line.empty()) << c.path << "\n" << out;
    EXPECT_EQ(line.size() >= 13 && line.compare(line.size() - 13, 13, "  (invisible)") == 0, c.invisible) << line;
  }
}

}  // namespace
