// No two source folders include each other, directly or around a longer circle, each folder
// of the product includes only what the map of docs/architecture.md lets its row include, and
// test folders share code only through tests/support. The scan and the reading of the map are
// checked first on small made-up trees and maps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/scripts/folder_graph.h"
#include "tests/scripts/folder_map.h"
#include "tests/scripts/script_files.h"
#include "tests/support/scratch_folder.h"

namespace folder_includes_test {

namespace fs = std::filesystem;

// The product's folders, its build tools, benchmarks and tests.
const std::vector<std::string> kSourceTops = {"src", "solver", "platform", "installer", "tools", "bench", "tests"};

struct TreeCase {
  const char* name;
  std::map<std::string, std::string> files;  // path below the root -> text
  std::vector<std::vector<std::string>> circles;
};

void writeTree(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, text] : files) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
}

std::vector<std::vector<std::string>> circleFolders(const std::vector<folder_graph::Circle>& circles) {
  std::vector<std::vector<std::string>> out;
  for (const folder_graph::Circle& c : circles) out.push_back(c.folders);
  return out;
}

const std::vector<TreeCase> kTrees = {
    // A chain one way is no circle.
    {"chain",
     {{"top/a/x.h", "#include \"top/b/y.h\"\n"}, {"top/b/y.h", "#include \"top/c/z.h\"\n"}, {"top/c/z.h", ""}},
     {}},
    // Two folders, each including the other (through different files).
    {"pair",
     {{"top/a/x.h", ""},
      {"top/a/x.cpp", "#include \"top/b/y.h\"\n"},
      {"top/b/y.h", ""},
      {"top/b/y.cpp", "#include \"top/a/x.h\"\n"}},
     {{"top/a", "top/b"}}},
    // A circle of three, which no pairwise check sees.
    {"three",
     {{"top/a/x.h", "#include \"top/b/y.h\"\n"},
      {"top/b/y.h", "#include \"top/c/z.h\"\n"},
      {"top/c/z.h", "#include \"top/a/x.h\"\n"}},
     {{"top/a", "top/b", "top/c"}}},
    // Two circles apart, each told on its own; the folder between them is in neither.
    {"two circles",
     {{"top/a/x.h", "#include \"top/b/y.h\"\n#include \"top/m/n.h\"\n"},
      {"top/b/y.h", "#include \"top/a/x.h\"\n"},
      {"top/m/n.h", "#include \"top/c/z.h\"\n"},
      {"top/c/z.h", "#include \"top/d/w.h\"\n"},
      {"top/d/w.h", "#include \"top/c/z.h\"\n"}},
     {{"top/a", "top/b"}, {"top/c", "top/d"}}},
    // Files of one folder include each other freely.
    {"one folder", {{"top/a/x.h", "#include \"top/a/y.h\"\n"}, {"top/a/y.h", "#include \"top/a/x.h\"\n"}}, {}},
    // A sub-folder is a folder of its own.
    {"sub-folder",
     {{"top/a/x.h", "#include \"top/a/sub/y.h\"\n"}, {"top/a/sub/y.h", "#include \"top/a/x.h\"\n"}},
     {{"top/a", "top/a/sub"}}},
    // Written beside the includer or from the root, the same file is the same edge.
    {"relative path",
     {{"top/a/x.h", "#include \"../b/y.h\"\n"}, {"top/b/y.h", "#include \"top/a/x.h\"\n"}},
     {{"top/a", "top/b"}}},
    // Angle brackets, missing files, comments and other text make no edge; spaced directives do.
    {"not includes",
     {{"top/a/x.h",
       "#include <top/b/y.h>\n#include \"top/b/gone.h\"\n// #include \"top/b/y.h\"\nconst char* s = \"#include "
       "\\\"top/b/y.h\\\"\";\n"},
      {"top/b/y.h", "#include \"top/a/x.h\"\n"},
      {"top/c/z.h", "  #  include \"top/d/w.h\"\n"},
      {"top/d/w.h", "#include \"top/c/z.h\"\n"}},
     {{"top/c", "top/d"}}},
    // Only the folders asked for are scanned: what lies outside adds no edge of its own.
    {"outside", {{"top/a/x.h", "#include \"other/q.h\"\n"}, {"other/q.h", "#include \"top/a/x.h\"\n"}}, {}},
};

TEST(FolderGraph, FindsTheCirclesOfSmallTrees) {
  for (const TreeCase& c : kTrees) {
    testsupport::ScratchFolder root("velmoran_folder_graph");
    writeTree(root, c.files);
    const folder_graph::Graph graph = folder_graph::scanTree(root, {"top"});
    EXPECT_EQ(circleFolders(folder_graph::findCircles(graph)), c.circles) << c.name;
  }
}

// The report names each edge of a circle with its first include and walks the circle once.
TEST(FolderGraph, ReportsOneIncludePerEdgeAndALoop) {
  testsupport::ScratchFolder root("velmoran_folder_graph");
  writeTree(root, {{"top/a/x.h", "#pragma once\n#include \"top/b/y.h\"\n"},
                   {"top/a/z.h", "#include \"top/b/y.h\"\n"},
                   {"top/b/y.h", "#include \"top/c/w.h\"\n"},
                   {"top/c/w.h", "\n\n#include \"top/a/z.h\"\n"}});
  const folder_graph::Graph graph = folder_graph::scanTree(root, {"top"});
  const std::vector<folder_graph::Circle> circles = folder_graph::findCircles(graph);
  ASSERT_EQ(circles.size(), 1u);
  EXPECT_EQ(circles[0].path, (std::vector<std::string>{"top/a", "top/b", "top/c", "top/a"}));
  EXPECT_EQ(folder_graph::describe(graph, circles),
            "folders that include each other: top/a top/b top/c\n"
            "  one loop: top/a -> top/b -> top/c -> top/a\n"
            "  top/a -> top/b: top/a/x.h:2 includes top/b/y.h\n"
            "  top/b -> top/c: top/b/y.h:1 includes top/c/w.h\n"
            "  top/c -> top/a: top/c/w.h:3 includes top/a/z.h\n");
}

// A map of two trees in the form of docs/architecture.md.
const char* const kSmallMap = R"(# Map

`low/` is the base and includes nothing else:

| Folder | Holds |
|---|---|
| `low/a` | the first |
| `low/b`, `low/c` | two side by side |
| `low/gen/<folder>` | generated files, sub-folders included |
| `low/d` | the last |

`high/` is above it. It includes `low/` and
`ext/x`, never `ext/y`:

| Folder | Holds |
|---|---|
| `high/a` | one |

`tools/` include whatever they measure; this paragraph opens no tree.
)";

TEST(FolderMap, AllowsTheRowsAboveAndTheFoldersItsTreeNames) {
  const folder_map::Map map = folder_map::parse(kSmallMap);
  ASSERT_EQ(map.trees.size(), 2u);
  const struct {
    const char* from;
    const char* to;
    bool allowed;
  } cases[] = {
      {"low/b", "low/a", true},        // a row above
      {"low/a", "low/b", false},       // a row below
      {"low/b", "low/c", false},       // the same row
      {"low/d", "low/gen", true},      // a folder tree's top ...
      {"low/d", "low/gen/ops", true},  // ... and its sub-folders
      {"low/gen/ops", "low/a", true},
      {"low/a", "low/e", false},  // in the tree but in no row
      {"low/e", "low/a", false},
      {"low/a", "high/a", false},  // a tree that names no other includes nothing outside
      {"high/a", "low/d", true},   // a tree named whole
      {"high/a", "ext/x", true},   // a folder named
      {"high/a", "ext/y", false},  // named after "never"
      {"high/a", "ext/x/sub", true},
      {"tools/t", "high/a", true},  // outside every tree
  };
  for (const auto& c : cases)
    EXPECT_EQ(folder_map::refusal(map, c.from, c.to).empty(), c.allowed)
        << c.from << " -> " << c.to << ": " << folder_map::refusal(map, c.from, c.to);
}

std::set<std::string> generatedHeaders() {
  std::set<std::string> out;
  std::istringstream list(VELMORAN_GENERATED_HEADERS);
  for (std::string name; std::getline(list, name, ',');)
    if (!name.empty()) out.insert(name);
  return out;
}

// Every include of the product keeps to its row: of the rows above in its own tree, or of what
// the tree's paragraph names; every folder that includes anything has a row.
TEST(SourceFolders, IncludeOnlyWhatTheirRowsMayUse) {
  const fs::path root = VELMORAN_SOURCE_ROOT;
  const folder_map::Map map = folder_map::parse(scripttest::readFile(root / "docs" / "architecture.md"));
  ASSERT_EQ(map.trees.size(), 4u) << "platform, solver, plug-in and installer";
  const std::set<std::string> generated = generatedHeaders();
  ASSERT_EQ(generated.size(), 2u) << VELMORAN_GENERATED_HEADERS;
  const folder_graph::Graph graph = folder_graph::scanTree(root, kSourceTops, generated);
  std::ostringstream refused;
  for (const auto& [from, edges] : graph)
    for (const auto& [to, e] : edges)
      if (const std::string why = folder_map::refusal(map, from, to); !why.empty())
        refused << "  " << e.file << ":" << e.line << " includes " << e.target << ": " << why << "\n";
  EXPECT_EQ(refused.str(), "");
  // The generated headers make edges like any other: the solver's folders reach their kernels.
  EXPECT_EQ(graph.at("solver/ops").count("solver/shaders"), 1u);
}

bool isTestSupport(const std::string& folder) {
  return folder == "tests/support" || folder.rfind("tests/support/", 0) == 0;
}

// Why an include of a test or benchmark folder reaches into another test folder ("" when it
// does not): what two folders share lives in tests/support, which includes no test folder.
std::string sidewaysShare(const std::string& from, const std::string& to) {
  if (to.rfind("tests/", 0) != 0 || isTestSupport(to) || to == from || to.rfind(from + "/", 0) == 0) return "";
  if (isTestSupport(from)) return "test support includes a test folder";
  return "a header of another test folder: what two folders share goes to tests/support";
}

TEST(TestFolders, TellASidewaysShareFromTheSupport) {
  const struct {
    const char* from;
    const char* to;
    bool sideways;
  } cases[] = {
      {"tests/ae/frames", "tests/ae/bridge", true},
      {"tests/solver/ops", "tests/solver/sparse", true},
      {"tests/ae/frames", "tests/platform/ae", true},
      {"bench/frames", "tests/ae/frames", true},  // a benchmark shares like a test
      {"tests/support", "tests/ae/frames", true},
      {"tests/support/ae", "tests/solver/emitters", true},
      {"tests/ae/frames", "tests/support", false},
      {"tests/ae/frames", "tests/support/ae", false},
      {"bench/render", "tests/support/ae", false},
      {"tests/support/ae", "tests/support", false},
      {"tests/ae/plugin", "tests/ae/plugin/fixtures", false},  // its own sub-folder
      {"tests/ae/frames", "src/ae/frames", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!sidewaysShare(c.from, c.to).empty(), c.sideways) << c.from << " -> " << c.to;
}

TEST(TestFolders, ShareOnlyThroughTheSupport) {
  const fs::path root = VELMORAN_SOURCE_ROOT;
  const folder_graph::Graph graph = folder_graph::scanTree(root, {"tests", "bench"});
  std::ostringstream sideways;
  for (const auto& [from, edges] : graph)
    for (const auto& [to, e] : edges)
      if (const std::string why = sidewaysShare(from, to); !why.empty())
        sideways << "  " << e.file << ":" << e.line << " includes " << e.target << ": " << why << "\n";
  EXPECT_EQ(sideways.str(), "");
  // The scan sees the tests' includes of their support.
  ASSERT_TRUE(graph.count("tests/ae/ui"));
  EXPECT_EQ(graph.at("tests/ae/ui").count("tests/support/ae"), 1u);
}

TEST(SourceFolders, NoTwoIncludeEachOther) {
  const fs::path root = VELMORAN_SOURCE_ROOT;
  const folder_graph::Graph graph = folder_graph::scanTree(root, kSourceTops);
  // The scan reads the real tree: every top folder has includes of its own, and the plug-in
  // reaches the solver.
  for (const std::string& top : kSourceTops) {
    bool seen = false;
    for (const auto& [from, edges] : graph) seen = seen || from == top || from.rfind(top + "/", 0) == 0;
    EXPECT_TRUE(seen) << "no include found below " << top;
  }
  bool pluginToSolver = false;
  for (const auto& [from, edges] : graph)
    for (const auto& edge : edges)
      pluginToSolver = pluginToSolver || (from.rfind("src/", 0) == 0 && edge.first.rfind("solver/", 0) == 0);
  EXPECT_TRUE(pluginToSolver);

  const std::vector<folder_graph::Circle> circles = folder_graph::findCircles(graph);
  EXPECT_TRUE(circles.empty()) << folder_graph::describe(graph, circles);
}

}  // namespace folder_includes_test
