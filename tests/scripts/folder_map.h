// The folder map of docs/architecture.md read as rules. A tree is introduced by a paragraph that
// opens with its folder in backticks ("`solver/` is the fluid solver; it includes
// `platform/webgpu`, never the plug-in:"): the folders named before "never" are what every folder
// of the tree may include outside it. The table after the paragraph lists the tree's folders,
// one row each (a row may name several); a folder may include the folders of the rows above its
// own, never its own row's other folders or those below. "`x/<folder>`" stands for x and every
// folder below it. Other prose, and a paragraph with no table after it, opens no tree.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace folder_map {

struct Tree {
  std::string prefix;                  // "solver/"
  std::vector<std::string> externals;  // folders (or trees, "solver/") outside it that it may include
};

struct Row {
  std::size_t tree = 0;  // index into Map::trees
  int row = 0;           // 0 at the top of the tree's table
};

struct Map {
  std::vector<Tree> trees;
  std::map<std::string, Row> folders;      // folder -> its row
  std::map<std::string, Row> folderTrees;  // "x" of "`x/<folder>`" -> its row, sub-folders included
};

inline std::vector<std::string> backticked(const std::string& text) {
  static const std::regex kTick("`([^`]+)`");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kTick); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

// True when `folder` is `name` or lies below it ("solver/" and "solver" both name the tree).
inline bool within(const std::string& folder, std::string name) {
  if (!name.empty() && name.back() == '/') name.pop_back();
  return folder == name || folder.rfind(name + "/", 0) == 0;
}

inline Map parse(const std::string& markdown) {
  Map map;
  std::istringstream in(markdown);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  int tree = -1;  // the tree whose table the lines are in, -1 for none
  int row = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("| `", 0) == 0 && tree >= 0) {
      const std::string cell = line.substr(1, line.find('|', 1) - 1);
      for (const std::string& folder : backticked(cell)) {
        const std::string tail = "/<folder>";
        if (folder.size() > tail.size() && folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0)
          map.folderTrees[folder.substr(0, folder.size() - tail.size())] = {std::size_t(tree), row};
        else
          map.folders[folder] = {std::size_t(tree), row};
      }
      ++row;
      continue;
    }
    if (line.rfind("|", 0) == 0) continue;  // a table's head or rule
    if (line.rfind("`", 0) != 0) {
      if (line.empty()) continue;
      tree = -1;  // prose that opens no tree ends the last one's table
      continue;
    }
    std::string paragraph = line;
    std::size_t next = i + 1;
    for (; next < lines.size() && !lines[next].empty() && lines[next][0] != '|'; ++next) paragraph += " " + lines[next];
    const std::vector<std::string> names = backticked(paragraph.substr(0, paragraph.find("never")));
    while (next < lines.size() && lines[next].empty()) ++next;
    const bool opensTable = next < lines.size() && lines[next].rfind("|", 0) == 0;
    i = next - 1;  // the paragraph's later lines are read
    if (names.empty() || names[0].back() != '/' || !opensTable) {
      tree = -1;
      continue;
    }
    map.trees.push_back({names[0], {names.begin() + 1, names.end()}});
    tree = int(map.trees.size()) - 1;
    row = 0;
  }
  return map;
}

inline std::optional<std::size_t> treeOf(const Map& map, const std::string& folder) {
  for (std::size_t t = 0; t < map.trees.size(); ++t)
    if (within(folder, map.trees[t].prefix)) return t;
  return std::nullopt;
}

inline std::optional<Row> rowOf(const Map& map, const std::string& folder) {
  if (const auto it = map.folders.find(folder); it != map.folders.end()) return it->second;
  for (const auto& [top, row] : map.folderTrees)
    if (within(folder, top)) return row;
  return std::nullopt;
}

// Empty when `from` may include `to`; otherwise why not. Folders of no tree (tools, benchmarks,
// tests) may include anything.
inline std::string refusal(const Map& map, const std::string& from, const std::string& to) {
  const std::optional<std::size_t> tree = treeOf(map, from);
  if (!tree) return {};
  const std::optional<Row> at = rowOf(map, from);
  if (!at) return from + " is in no row of the map";
  if (treeOf(map, to) == tree) {
    const std::optional<Row> target = rowOf(map, to);
    if (!target) return to + " is in no row of the map";
    if (target->row < at->row) return {};
    return to + (target->row == at->row ? " shares the row of " : " is below ") + from;
  }
  for (const std::string& external : map.trees[*tree].externals)
    if (within(to, external)) return {};
  return to + " is not among the folders " + map.trees[*tree].prefix + " may include";
}

}  // namespace folder_map
