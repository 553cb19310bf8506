// A small OpenVDB file written with Debian's OpenVDB Python module: a float grid named
// "density" with the given active voxels.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

namespace vdb_test {

inline bool makeVdb(const std::filesystem::path& path, const std::vector<std::tuple<int, int, int, float>>& voxels) {
  std::ostringstream py;
  py << "import pyopenvdb as vdb\ng = vdb.FloatGrid()\ng.name = 'density'\na = g.getAccessor()\n";
  for (const auto& [x, y, z, v] : voxels) py << "a.setValueOn((" << x << ", " << y << ", " << z << "), " << v << ")\n";
  py << "vdb.write('" << path.string() << "', grids=[g])\n";
  const std::filesystem::path script = path.parent_path() / "make_vdb.py";
  std::ofstream(script) << py.str();
  // The system's interpreter, which has the module, whatever python3 comes first on PATH.
  const std::string cmd = "/usr/bin/python3 '" + script.string() + "'";
  return std::system(cmd.c_str()) == 0 && std::filesystem::exists(path);
}

}  // namespace vdb_test
