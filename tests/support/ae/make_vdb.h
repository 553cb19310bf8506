// Small OpenVDB files written with Debian's OpenVDB Python module, and their conversion to
// NanoVDB by Debian's command-line converter: the files as the standard tools write them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace vdb_test {

// Runs a Python script with the system's interpreter, which has the module, whatever python3
// comes first on PATH.
inline bool runPython(const std::filesystem::path& script, const std::string& text) {
  std::ofstream(script) << text;
  const std::string cmd = "/usr/bin/python3 '" + script.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

// A float grid named "density" with the given active voxels.
inline bool makeVdb(const std::filesystem::path& path, const std::vector<std::tuple<int, int, int, float>>& voxels) {
  std::ostringstream py;
  py << "import pyopenvdb as vdb\ng = vdb.FloatGrid()\ng.name = 'density'\na = g.getAccessor()\n";
  for (const auto& [x, y, z, v] : voxels) py << "a.setValueOn((" << x << ", " << y << ", " << z << "), " << v << ")\n";
  py << "vdb.write('" << path.string() << "', grids=[g])\n";
  return runPython(path.parent_path() / "make_vdb.py", py.str()) && std::filesystem::exists(path);
}

// A fog sphere: voxels (index space) closer than `radius` voxels to `centre` are active with
// `peak` x (1 - distance / radius).
struct FogSphere {
  std::string name = "density";
  float centre[3] = {0.0f, 0.0f, 0.0f};
  float radius = 6.0f;
  float peak = 1.0f;
};

// One file of fog-sphere grids (fog-volume class) with voxels `voxelSize` world units wide.
inline bool makeFogSphereVdb(const std::filesystem::path& path, const std::vector<FogSphere>& spheres,
                             double voxelSize = 1.0) {
  std::ostringstream py;
  py << "import math\nimport pyopenvdb as vdb\ngrids = []\n"
     << "def sphere(name, c, r, peak):\n"
     << "    g = vdb.FloatGrid()\n    g.name = name\n    g.gridClass = vdb.GridClass.FOG_VOLUME\n"
     << "    g.transform = vdb.createLinearTransform(voxelSize=" << voxelSize << ")\n"
     << "    a = g.getAccessor()\n    n = int(math.ceil(r)) + 1\n"
     << "    for z in range(int(math.floor(c[2])) - n, int(math.ceil(c[2])) + n + 1):\n"
     << "        for y in range(int(math.floor(c[1])) - n, int(math.ceil(c[1])) + n + 1):\n"
     << "            for x in range(int(math.floor(c[0])) - n, int(math.ceil(c[0])) + n + 1):\n"
     << "                d = math.sqrt((x - c[0]) ** 2 + (y - c[1]) ** 2 + (z - c[2]) ** 2)\n"
     << "                if d < r:\n                    a.setValueOn((x, y, z), peak * (1.0 - d / r))\n"
     << "    grids.append(g)\n";
  for (const FogSphere& s : spheres)
    py << "sphere('" << s.name << "', (" << s.centre[0] << ", " << s.centre[1] << ", " << s.centre[2] << "), "
       << s.radius << ", " << s.peak << ")\n";
  py << "vdb.write('" << path.string() << "', grids=grids)\n";
  return runPython(path.parent_path() / (path.stem().string() + "_make.py"), py.str()) &&
         std::filesystem::exists(path);
}

// The NanoVDB file of an OpenVDB one, by Debian's converter (its -f IN OUT form).
inline bool convertToNvdb(const std::filesystem::path& vdb, const std::filesystem::path& nvdb) {
  const std::string cmd = "/usr/bin/nanovdb_convert -f '" + vdb.string() + "' '" + nvdb.string() + "' > /dev/null";
  return std::system(cmd.c_str()) == 0 && std::filesystem::exists(nvdb);
}

// A volume series: five files of a fog sphere 4 voxels in radius that moves two voxels along x
// from file to file, ball_0000 to ball_0004 (.vdb and .nvdb) in `dir`. False when a tool failed.
inline bool makeMovingSphereSeries(const std::filesystem::path& dir) {
  for (int i = 0; i < 5; ++i) {
    const std::string name = "ball_000" + std::to_string(i);
    FogSphere sphere;
    sphere.centre[0] = 2.0f * float(i);
    sphere.radius = 4.0f;
    const std::filesystem::path vdb = dir / (name + ".vdb");
    if (!makeFogSphereVdb(vdb, {sphere}) || !convertToNvdb(vdb, dir / (name + ".nvdb"))) return false;
  }
  return true;
}

}  // namespace vdb_test
