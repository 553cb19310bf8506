// The folder graph of a source tree: folder A depends on folder B when a C/C++ file directly in
// A includes a file directly in B. Quoted includes only; a path is tried beside the including
// file first, then from the tree's root (the project includes from its root). Includes that
// name no file of the tree (system and third-party headers) are not edges, except the headers the
// build generates, named as they are included ("solver/shaders/FlowShaders.h"). Circles are the
// strongly connected parts of the graph, found in one pass, so a circle of any length shows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <queue>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace folder_graph {

// One include that makes an edge: where it is written and what it names.
struct Example {
  std::string file;  // relative to the root
  int line = 0;
  std::string target;  // the included file, relative to the root
};

// from -> to -> the first include found (files in name order, lines in order).
using Graph = std::map<std::string, std::map<std::string, Example>>;

struct Circle {
  std::vector<std::string> folders;  // sorted
  std::vector<std::string> path;     // one closed walk through all the folders: path[0] again ends it
};

inline bool isSource(const std::filesystem::path& p) {
  static const std::set<std::string> kExtensions = {".h", ".hpp", ".hh", ".inl", ".c", ".cc", ".cpp", ".mm", ".in"};
  return kExtensions.count(p.extension().string()) != 0;
}

inline std::string folderOf(const std::filesystem::path& relativeFile) {
  const std::string folder = relativeFile.parent_path().generic_string();
  return folder.empty() ? "." : folder;
}

// The included file relative to the root, or empty when it is no file of the tree.
inline std::string resolve(const std::filesystem::path& root, const std::filesystem::path& includer,
                           const std::string& name, const std::set<std::string>& generated) {
  namespace fs = std::filesystem;
  if (generated.count(name) != 0) return name;
  std::error_code error;
  for (const fs::path& candidate : {includer.parent_path() / name, root / name}) {
    const fs::path normal = candidate.lexically_normal();
    const fs::path relative = normal.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;
    if (fs::is_regular_file(normal, error)) return relative.generic_string();
  }
  return {};
}

inline void scanFile(const std::filesystem::path& root, const std::filesystem::path& file,
                     const std::set<std::string>& generated, Graph& graph) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
  const std::string from = folderOf(file.lexically_relative(root));
  std::ifstream in(file);
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    std::smatch m;
    if (!std::regex_search(text, m, kInclude)) continue;
    const std::string target = resolve(root, file, m[1].str(), generated);
    if (target.empty()) continue;
    const std::string to = folderOf(target);
    if (to == from || graph[from].count(to) != 0) continue;
    graph[from][to] = {file.lexically_relative(root).generic_string(), line, target};
  }
}

// Every C/C++ file below root/top for each top folder, in name order so that examples are stable.
inline Graph scanTree(const std::filesystem::path& root, const std::vector<std::string>& tops,
                      const std::set<std::string>& generated = {}) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const std::string& top : tops) {
    if (!fs::is_directory(root / top)) continue;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / top))
      if (e.is_regular_file() && isSource(e.path())) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  Graph graph;
  for (const fs::path& f : files) scanFile(root, f, generated, graph);
  return graph;
}

// The shortest walk from `start` back to itself inside `members` (breadth first).
inline std::vector<std::string> shortestLoop(const Graph& graph, const std::set<std::string>& members,
                                             const std::string& start) {
  std::map<std::string, std::string> cameFrom;
  std::queue<std::string> open;
  open.push(start);
  while (!open.empty()) {
    const std::string at = open.front();
    open.pop();
    const auto out = graph.find(at);
    if (out == graph.end()) continue;
    for (const auto& [to, example] : out->second) {
      if (members.count(to) == 0 || cameFrom.count(to) != 0) continue;
      cameFrom[to] = at;
      if (to == start) {
        std::vector<std::string> path{start};
        for (std::string k = at; k != start; k = cameFrom[k]) path.push_back(k);
        path.push_back(start);
        std::reverse(path.begin() + 1, path.end() - 1);
        return path;
      }
      open.push(to);
    }
  }
  return {};
}

// Tarjan's strongly connected parts; each part of more than one folder is a circle.
inline std::vector<Circle> findCircles(const Graph& graph) {
  std::set<std::string> nodes;
  for (const auto& [from, edges] : graph) {
    nodes.insert(from);
    for (const auto& edge : edges) nodes.insert(edge.first);
  }
  std::map<std::string, int> index, low;
  std::vector<std::string> stack;
  std::set<std::string> onStack;
  std::vector<Circle> circles;
  int counter = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    onStack.insert(v);
    if (const auto out = graph.find(v); out != graph.end()) {
      for (const auto& edge : out->second) {
        const std::string& w = edge.first;
        if (index.count(w) == 0) {
          visit(w);
          low[v] = std::min(low[v], low[w]);
        } else if (onStack.count(w) != 0) {
          low[v] = std::min(low[v], index[w]);
        }
      }
    }
    if (low[v] != index[v]) return;
    std::set<std::string> part;
    std::string w;
    do {
      w = stack.back();
      stack.pop_back();
      onStack.erase(w);
      part.insert(w);
    } while (w != v);
    if (part.size() > 1) circles.push_back({{part.begin(), part.end()}, shortestLoop(graph, part, *part.begin())});
  };
  for (const std::string& v : nodes)
    if (index.count(v) == 0) visit(v);
  std::sort(circles.begin(), circles.end(), [](const Circle& a, const Circle& b) { return a.folders < b.folders; });
  return circles;
}

// Each circle: its folders, one loop through them, and every edge inside it with one include.
inline std::string describe(const Graph& graph, const std::vector<Circle>& circles) {
  std::ostringstream out;
  for (const Circle& c : circles) {
    out << "folders that include each other:";
    for (const std::string& f : c.folders) out << " " << f;
    out << "\n  one loop:";
    for (std::size_t k = 0; k < c.path.size(); ++k) out << (k ? " -> " : " ") << c.path[k];
    out << "\n";
    for (const std::string& from : c.folders)
      for (const auto& [to, e] : graph.at(from))
        if (std::binary_search(c.folders.begin(), c.folders.end(), to))
          out << "  " << from << " -> " << to << ": " << e.file << ":" << e.line << " includes " << e.target << "\n";
  }
  return out.str();
}

}  // namespace folder_graph
