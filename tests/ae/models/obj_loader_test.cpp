/*
 * Tests the OBJ and MTL readers by writing small text files to a scratch folder, loading them and
 * comparing the resulting document. Tables of cases cover face corners and material keys, while
 * single tests cover normals, mesh splitting, vertex colours, errors, library paths and the
 * locale. The last tests load packaged sample models and need them to be installed. Vertex data is
 * held as flat float arrays, and each mesh has its own vertices and indices, so expected values
 * depend on the order in which corners first appear.
 */
#include "src/ae/models/obj_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <locale>

#include "tests/support/ae/model_fixtures.h"

namespace {

using model_tests::ScratchDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::Pointwise;

// Corners of a unit square in the z = 0 plane, in counter-clockwise order. The line break at the
// end lets callers append further lines directly.
constexpr const char* kFourVertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

vox::gltf::Document loadText(const ScratchDir& dir, const std::string& text) {
  vox::gltf::Document doc;
  const std::string path = dir.write("model.obj", text);
  // A failed load is reported but does not stop the test, because gtest's ASSERT macros cannot be
  // used in a function that returns a value. Callers that need a mesh to exist must assert it
  // themselves.
  EXPECT_TRUE(vox::obj::load(path, doc)) << doc.error;
  return doc;
}

struct CornerCase {
  const char* name;
  std::string text;
  // Three floats per vertex, in the order in which the faces first use them, not the order of the
  // "v" lines.
  std::vector<float> positions;
  std::vector<std::uint32_t> indices;
  std::vector<float> uvs;  // empty: not checked
};

class ObjCorners : public ::testing::TestWithParam<CornerCase> {};

TEST_P(ObjCorners, GiveTheListedVerticesAndTriangles) {
  ScratchDir dir;
  const CornerCase& c = GetParam();
  const vox::gltf::Document doc = loadText(dir, c.text);
  ASSERT_EQ(doc.meshes.size(), 1u);
  const vox::gltf::Mesh& m = doc.meshes[0];
  EXPECT_THAT(m.positions, Pointwise(FloatNear(1e-6f), c.positions));
  EXPECT_THAT(m.indices, ElementsAreArray(c.indices));
  if (!c.uvs.empty()) {
    EXPECT_THAT(m.uvs, Pointwise(FloatNear(1e-6f), c.uvs));
  }
  // Holds for files without "vn" lines too: every vertex has a normal, read or generated.
  EXPECT_EQ(m.normals.size(), m.positions.size());
}

// Corners are shared by their index triple, not by value: 1/1/2 gets a new vertex 4 although
// normals 1 and 2 are equal. With four vertices, -3 means the second. V is stored as 1 - v, so
// 0.75 becomes 0.25. 4294967299 is 2^32 + 3 and would wrap to vertex 3; instead it shares the
// origin vertex of the other huge positive reference, while the negative one gets its own. After a
// bad number the remaining coordinates are 0, so "1 x 7" reads as (1, 0, 0).
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjCorners,
    ::testing::Values(
        CornerCase{"QuadIsAFan", std::string(kFourVertices) + "f 1 2 3 4\n",
                   {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}, {}},
        CornerCase{"NegativeReferencesCountFromTheEnd", std::string(kFourVertices) + "f -3 -2 -1\n",
                   {1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2}, {}},
        CornerCase{"SharedCornersAreOneVertex",
                   std::string(kFourVertices) + "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
                                                "f 1/1/1 2/2/2 3/3/3\nf 1/1/1 3/3/3 4/4/4\nf 1/1/2 2/2/2 3/3/3\n",
                   {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0}, {0, 1, 2, 0, 2, 3, 4, 1, 2}, {}},
        CornerCase{"MissingTextureReferenceGivesZeroUv", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n",
                   {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {0, 0, 0, 0, 0, 0}},
        CornerCase{"TextureVIsFlipped", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25 0.75\nf 1/1 2/1 3/1\n",
                   {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}},
        CornerCase{"ReferenceBeyondTheListIsTheOrigin",
                   "v 1 1 1\nv 2 2 2\nv 3 3 3\nv 4 4 4\nv 5 5 5\nf 1 2 7\n",
                   {1, 1, 1, 2, 2, 2, 0, 0, 0}, {0, 1, 2}, {}},
        // Index text far past 32 bits must neither overflow nor wrap onto a real vertex.
        CornerCase{"HugeReferencesAreInvalidNotWrapped",
                   "v 1 1 1\nv 2 2 2\nv 3 3 3\nf 1 2 99999999999999999999\nf 1 2 -99999999999999999999\nf 1 2 4294967299\n",
                   {1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 0, 1, 3, 0, 1, 2}, {}},
        CornerCase{"CrLfLinesReadLikeLf", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n",
                   {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {}},
        CornerCase{"BadNumberStopsTheLine", "v 1 x 7\nv 1 0 0\nv +2 -0 1e1\nf 1 2 3\n",
                   {1, 0, 0, 1, 0, 0, 2, 0, 10}, {0, 1, 2}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjLoader, FileNormalsAreKeptAndMissingOnesGenerated) {
  ScratchDir dir;
  const vox::gltf::Document withFile = loadText(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 3\nf 1//1 2//1 3//1\n");
  EXPECT_THAT(withFile.meshes[0].normals, ElementsAre(0, 0, 3, 0, 0, 3, 0, 0, 3));  // as written
  // The edges (2, 0, 0) and (0, 2, 0) have the cross product (0, 0, 4), so the expected (0, 0, 1)
  // shows that generated normals are scaled to unit length, unlike those from the file.
  const vox::gltf::Document generated = loadText(dir, "v 0 0 0\nv 2 0 0\nv 0 2 0\nf 1 2 3\n");
  EXPECT_THAT(generated.meshes[0].normals, Pointwise(FloatNear(1e-6f), {0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

TEST(ObjLoader, MeshesSplitAtMaterialsAndReuseMaterialIndices) {
  ScratchDir dir;
  dir.write("lib.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
  const vox::gltf::Document doc = loadText(
      dir, std::string("mtllib lib.mtl\n") + kFourVertices +
               "o first\no second\nusemtl red\nf 1 2 3\nusemtl blue\nf 1 3 4\nusemtl red\nf 2 3 4\n");
  // Going back to red starts a third mesh instead of adding to the first one.
  ASSERT_EQ(doc.meshes.size(), 3u);  // the two bare "o" lines made no empty mesh
  EXPECT_EQ(doc.meshes[0].material, 1);
  EXPECT_EQ(doc.meshes[1].material, 2);
  EXPECT_EQ(doc.meshes[2].material, 1);
  // The default material takes index 0, so named ones start at 1, and the second "usemtl red"
  // finds index 1 again instead of adding an entry.
  ASSERT_EQ(doc.materials.size(), 3u);
  EXPECT_EQ(doc.materials[0].name, "obj_default");
  EXPECT_EQ(doc.materials[1].name, "red");
  EXPECT_THAT(doc.materials[1].baseColor, ElementsAre(1, 0, 0, 1));
  EXPECT_THAT(doc.materials[2].baseColor, ElementsAre(0, 0, 1, 1));
  // Each mesh numbers its own vertices from 0.
  EXPECT_THAT(doc.meshes[1].indices, ElementsAre(0, 1, 2));
}

// The first "usemtl red" creates the material before any library is known, so it stays white. The
// later "usemtl red" finds that entry by name and does not look in the library, which is why there
// are two materials and not three.
TEST(ObjLoader, MaterialUsedBeforeItsLibraryStaysDefault) {
  ScratchDir dir;
  dir.write("lib.mtl", "newmtl red\nKd 1 0 0\n");
  const vox::gltf::Document doc =
      loadText(dir, std::string(kFourVertices) + "usemtl red\nmtllib lib.mtl\nf 1 2 3\nusemtl red\nf 1 3 4\n");
  ASSERT_EQ(doc.materials.size(), 2u);
  EXPECT_EQ(doc.materials[1].name, "red");
  EXPECT_THAT(doc.materials[1].baseColor, ElementsAre(1, 1, 1, 1));
}

struct MtlCase {
  const char* name;
  std::string lines;
  vox::gltf::Material expected;
};

// Starts from a default material and applies one edit, so a case also checks that the compared
// fields it does not mention keep their defaults. The parameter is a plain function pointer, so
// the lambdas passed in must not capture anything.
vox::gltf::Material material(void (*edit)(vox::gltf::Material&)) {
  vox::gltf::Material m;
  m.name = "m";
  edit(m);
  return m;
}

class MtlKeys : public ::testing::TestWithParam<MtlCase> {};

TEST_P(MtlKeys, SetTheMaterialFields) {
  ScratchDir dir;
  // Every case begins inside a material named m, so its lines need no "newmtl" of their own.
  const std::string file = dir.write("lib.mtl", "newmtl m\n" + GetParam().lines);
  vox::obj::MaterialLibrary lib;
  ASSERT_TRUE(vox::obj::readMaterialLibrary(file, lib));
  // Must come before lib["m"], which would insert a default entry if the name were missing.
  ASSERT_EQ(lib.count("m"), 1u);
  const vox::gltf::Material& got = lib["m"];
  const vox::gltf::Material& want = GetParam().expected;
  EXPECT_THAT(got.baseColor, Pointwise(FloatNear(1e-5f), want.baseColor));
  EXPECT_THAT(got.emissive, Pointwise(FloatNear(1e-5f), want.emissive));
  EXPECT_NEAR(got.roughness, want.roughness, 1e-4f);
  EXPECT_NEAR(got.metallic, want.metallic, 1e-6f);
  EXPECT_NEAR(got.ior, want.ior, 1e-6f);
  EXPECT_EQ(got.baseColorTexture, want.baseColorTexture);
  EXPECT_EQ(got.normalTexture, want.normalTexture);
}

// Shininess becomes roughness as sqrt(2 / (Ns + 2)): 0 gives 1, and 98 gives sqrt(2 / 100), about
// 0.141. Keys apply in file order, so a "Pr" after "Ns" replaces the derived value. "Kd 0.5" sets
// only the first channel and leaves the others at 1. "d" is the alpha itself, while "Tr 0.25"
// gives 1 - 0.25 = 0.75. A texture name is the rest of the line without the blanks and carriage
// return around it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MtlKeys,
    ::testing::Values(
        MtlCase{"ShininessZeroIsRough", "Ns 0\n", material([](auto& m) { m.roughness = 1.0f; })},
        MtlCase{"Shininess98", "Ns 98\n", material([](auto& m) { m.roughness = std::sqrt(2.0f / 100.0f); })},
        MtlCase{"LaterRoughnessWins", "Ns 98\nPr 0.7\nPm 0.3\nNi 1.33\n",
                material([](auto& m) { m.roughness = 0.7f; m.metallic = 0.3f; m.ior = 1.33f; })},
        MtlCase{"OpacityAndTransparency", "Kd 0.5\nd 0.25\n",
                material([](auto& m) { m.baseColor = {0.5f, 1, 1, 0.25f}; })},
        MtlCase{"TransparencyIsOneMinusOpacity", "Tr 0.25\nKe 1 2 3\n",
                material([](auto& m) { m.baseColor[3] = 0.75f; m.emissive = {1, 2, 3}; })},
        MtlCase{"TextureNamesKeepInnerBlanksOnly", "map_Kd   my tex.png  \r\nbump -bm 2 n.png\n",
                material([](auto& m) { m.baseColorTexture = "my tex.png"; m.normalTexture = "-bm 2 n.png"; })},
        MtlCase{"NewmtlAgainResets", "Kd 0 0 0\nnewmtl m\n", material([](auto&) {})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjLoader, VertexColoursAddAlphaAndStayAlignedWithVertices) {
  ScratchDir dir;
  const vox::gltf::Document doc =
      loadText(dir, "v 0 0 0\nv 1 0 0\nf 1 2 2\nv 0 1 0 0.5 0.25 0\nf 1 2 3\n");
  const vox::gltf::Mesh& m = doc.meshes[0];
  // The first two vertices came before the file had colours; they get white.
  EXPECT_THAT(m.colors, ElementsAre(1, 1, 1, 1, 1, 1, 1, 1, 0.5f, 0.25f, 0, 1));
}

TEST(ObjLoader, ReportsOpenFailureAndFilesWithoutFaces) {
  ScratchDir dir;
  vox::gltf::Document doc;
  const std::string missing = dir.file("missing.obj");
  EXPECT_FALSE(vox::obj::load(missing, doc));
  EXPECT_EQ(doc.error, "OBJ open failed: " + missing);
  // A face with two corners forms no triangle, so the file counts as having no faces although it
  // has vertices. The document is reused from the failed open, so its error text must be replaced.
  const std::string noFaces = dir.write("points.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n");
  EXPECT_FALSE(vox::obj::load(noFaces, doc));
  EXPECT_EQ(doc.error, "OBJ contained no triangulated faces: " + noFaces);
  EXPECT_TRUE(doc.meshes.empty());
}

// A folder where a file is expected used to throw out of the loader and end the process.
TEST(ObjLoader, FoldersInPlaceOfFilesAreErrorsNotExceptions) {
  ScratchDir dir;
  const std::string body = std::string(kFourVertices) + "usemtl red\nf 1 2 3\n";
  std::filesystem::create_directories(dir.path() / "model" / "textures");
  // The model's own folder, a folder inside it and the same with a trailing slash. None can be
  // read as a library, yet the model itself must still load.
  for (const char* mtllib : {"mtllib .\n", "mtllib textures\n", "mtllib textures/\n"}) {
    SCOPED_TRACE(mtllib);
    vox::gltf::Document doc;
    const std::string path = dir.write("model/m.obj", mtllib + body);
    ASSERT_TRUE(vox::obj::load(path, doc)) << doc.error;
    ASSERT_EQ(doc.materials.size(), 2u);  // red stays a default material
    EXPECT_EQ(doc.materials[1].name, "red");
  }
  const std::string folder = dir.file("model/textures");
  vox::gltf::Document doc;
  EXPECT_FALSE(vox::obj::load(folder, doc));
  EXPECT_EQ(doc.error, "OBJ open failed: " + folder);
}

// Libraries named outside the model's folder are never read; one beside it is.
TEST(ObjLoader, MaterialLibrariesAreConfinedToTheModelFolder) {
  ScratchDir dir;
  // The colour tells which library was read: red for the one outside, green for the one inside,
  // and white for none.
  const std::string outside = dir.write("outside.mtl", "newmtl red\nKd 1 0 0\n");
  dir.write("model/sub/inside.mtl", "newmtl red\nKd 0 1 0\n");
  const std::string body = std::string(kFourVertices) + "usemtl red\nf 1 2 3\n";
  struct Case {
    std::string mtllib;
    std::array<float, 4> color;
  };
  // The first three name the outer file by the path that write returned, by a direct step up, and
  // by a path that enters sub before climbing out of model. The last two reach the inner file
  // despite a carriage return at the line end or a backslash as separator. A refused library does
  // not fail the load; red just stays white.
  for (const Case& c : {Case{"mtllib " + outside + "\n", {1, 1, 1, 1}},
                        Case{"mtllib ../outside.mtl\n", {1, 1, 1, 1}},
                        Case{"mtllib sub/../../outside.mtl\n", {1, 1, 1, 1}},
                        Case{"mtllib sub/inside.mtl\r\n", {0, 1, 0, 1}},
                        Case{"mtllib sub\\inside.mtl\n", {0, 1, 0, 1}}}) {
    vox::gltf::Document doc;
    const std::string path = dir.write("model/m.obj", c.mtllib + body);
    ASSERT_TRUE(vox::obj::load(path, doc)) << doc.error;
    ASSERT_EQ(doc.materials.size(), 2u);
    EXPECT_THAT(doc.materials[1].baseColor, ElementsAreArray(c.color)) << c.mtllib;
  }
}

// Number formatting with a comma as decimal point, made here so that the test needs no such locale
// installed on the system.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(ObjLoader, NumbersDoNotDependOnTheLocale) {
  ScratchDir dir;
  // The locale takes ownership of the facet and deletes it, so the bare new needs no matching
  // delete. Under this global locale a default stream would stop reading "1.5" at the dot and give
  // 1.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const vox::gltf::Document doc = loadText(dir, "v 1.5 2.25 -3.125\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // Restored before the check so that the comma does not leak into later tests in the same
  // process.
  std::locale::global(previous);
  EXPECT_THAT(doc.meshes[0].positions, ElementsAre(1.5f, 2.25f, -3.125f, 1, 0, 0, 0, 1, 0));
}

// Counts and bounds below come from the files themselves (vertex, face, group and material
// lines), worked out independently of this reader.
TEST(ObjLoader, ReadsPackagedSampleModels) {
  const std::string root = model_tests::sampleModels();
  ASSERT_FALSE(root.empty()) << "sample models missing: scripts/setup installs assimp-testmodels";
  struct Case {
    const char* file;
    // Totals over all meshes. A position used by two meshes counts in both, since each mesh keeps
    // its own vertices.
    std::size_t meshes, vertices, triangles;
    std::array<float, 3> min, max;
  };
  for (const Case& c : {Case{"box.obj", 1, 8, 12, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
                        Case{"spider.obj", 19, 974, 1368, {-92.655235f, -42.233826f, -106.6912f},
                             {57.936218f, 37.503952f, 86.6912f}},
                        Case{"WusonOBJ.obj", 1, 2117, 3732, {-0.459976f, -0.000566f, -1.622242f},
                             {0.459976f, 1.515251f, 1.622242f}}}) {
    vox::gltf::Document doc;
    ASSERT_TRUE(vox::obj::load(root + "/OBJ/" + c.file, doc)) << doc.error;
    std::size_t vertices = 0, triangles = 0;
    model_tests::Bounds bounds;
    for (const auto& m : doc.meshes) {
      vertices += m.positions.size() / 3;
      triangles += m.indices.size() / 3;
      // Indices are relative to their own mesh, so the limit is that mesh's vertex count and not
      // the running total.
      for (const std::uint32_t i : m.indices) ASSERT_LT(i, m.positions.size() / 3);
      for (std::size_t i = 0; i < m.positions.size(); i += 3) bounds.add(&m.positions[i]);
    }
    EXPECT_EQ(doc.meshes.size(), c.meshes) << c.file;
    EXPECT_EQ(vertices, c.vertices) << c.file;
    EXPECT_EQ(triangles, c.triangles) << c.file;
    EXPECT_THAT(bounds.min, Pointwise(FloatNear(1e-4f), c.min)) << c.file;
    EXPECT_THAT(bounds.max, Pointwise(FloatNear(1e-4f), c.max)) << c.file;
  }
}

TEST(ObjLoader, SampleLibraryMaterialsAndUnknownNames) {
  const std::string root = model_tests::sampleModels();
  ASSERT_FALSE(root.empty()) << "sample models missing: scripts/setup installs assimp-testmodels";
  vox::gltf::Document doc;
  ASSERT_TRUE(vox::obj::load(root + "/OBJ/cube_usemtl.obj", doc)) << doc.error;
  EXPECT_EQ(doc.meshes.size(), 12u);  // every "usemtl" line closes the mesh before it
  ASSERT_EQ(doc.materials.size(), 4u);
  EXPECT_EQ(doc.materials[1].name, "mtl3");  // named by the file, defined by no library
  // A name that no library defines keeps the default roughness of 0.5.
  EXPECT_FLOAT_EQ(doc.materials[1].roughness, 0.5f);
  EXPECT_NEAR(doc.materials[2].roughness, std::sqrt(2.0f / 202.0f), 1e-6f);  // Ns 200
  // The same formula as in the MtlKeys cases: sqrt(2 / (16 + 2)) = sqrt(1 / 9) = 1 / 3.
  EXPECT_NEAR(doc.materials[3].roughness, 1.0f / 3.0f, 1e-6f);              // Ns 16
  EXPECT_EQ(doc.meshes[0].material, 1);
  EXPECT_EQ(doc.meshes[2].material, 2);
}

}  // namespace
