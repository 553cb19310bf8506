/*
 * Checks what vox::gltf::load makes of glTF files: world placement, triangle lists, vertex
 * attributes, materials, and the error text when a file is rejected. Most documents are built here
 * as JSON plus a string of binary data, altered in one respect, written to a scratch folder and
 * loaded from there; packaged models with known counts come last. Offsets and lengths in the JSON
 * must match the order and size of the data appended to the binary string, so the two have to be
 * changed together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "src/ae/models/mesh_document.h"
#include "tests/support/ae/model_fixtures.h"

namespace {

using model_tests::ScratchDir;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;
using ::testing::StartsWith;

// A mesh's vertices carried by its column-major matrix.
std::vector<float> worldPositions(const vox::gltf::Mesh& m) {
  std::vector<float> out;
  const auto& a = m.matrix;
  // The bound i + 2 keeps the reads inside the array even if its length were not a multiple of
  // three. Elements 12 to 14 of the matrix hold the translation.
  for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3) {
    const float x = m.positions[i], y = m.positions[i + 1], z = m.positions[i + 2];
    out.push_back(a[0] * x + a[4] * y + a[8] * z + a[12]);
    out.push_back(a[1] * x + a[5] * y + a[9] * z + a[13]);
    out.push_back(a[2] * x + a[6] * y + a[10] * z + a[14]);
  }
  return out;
}

// One triangle mesh placed by a parent node (translated, scaled 2), its child (moved up 5,
// turned 90° about z) and a node that no scene references.
struct Hierarchy {
  json doc;
  std::string bin;
  // Lays out 36 bytes of positions and then four 16-bit values: three indices and a zero that pads
  // the buffer to 44 bytes. The index view covers 6 bytes, so the padding is never part of it. The
  // buffer has no uri here; each caller decides how the data reaches the loader.
  Hierarchy() {
    model_tests::appendFloats(bin, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    model_tests::appendInts<std::uint16_t>(bin, {0, 1, 2, 0});
    doc = json::parse(R"({
      "asset": {"version": "2.0"},
      "scene": 0, "scenes": [{"nodes": [0]}],
      "nodes": [
        {"name": "Parent", "translation": [10, 0, 0], "scale": [2, 2, 2], "children": [1], "mesh": 0},
        {"name": "Child", "translation": [0, 5, 0], "rotation": [0, 0, 0.70710678, 0.70710678], "mesh": 0},
        {"name": "Loose", "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,-7,1], "mesh": 0}],
      "meshes": [{"name": "Tri", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
      "accessors": [
        {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
        {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}],
      "bufferViews": [
        {"buffer": 0, "byteOffset": 0, "byteLength": 36},
        {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
      "buffers": [{"byteLength": 44}]
    })");
  }
};

// Takes the document by value, so adding the uri leaves the caller's copy unchanged.
std::string embedded(json doc, const std::string& bin) {
  doc["buffers"][0]["uri"] = "data:application/octet-stream;base64," + model_tests::base64(bin);
  return doc.dump();
}

// Packs the document as binary glTF: a 12-byte header, then the JSON chunk and the binary chunk,
// each after an 8-byte chunk header. Chunks must end on 4-byte boundaries, so the JSON is filled
// up with blanks, which a parser skips, and the data with zeros.
std::string glb(const json& doc, const std::string& bin) {
  std::string text = doc.dump();
  while (text.size() % 4) text.push_back(' ');
  std::string padded = bin;
  while (padded.size() % 4) padded.push_back('\0');
  std::string out = "glTF";
  // The stated total counts the padded sizes, so it has to be computed after both chunks are
  // padded.
  const std::uint32_t total = static_cast<std::uint32_t>(12 + 8 + text.size() + 8 + padded.size());
  model_tests::appendInts<std::uint32_t>(out, {2, total, static_cast<std::uint32_t>(text.size()), 0x4E4F534A});
  out += text;
  model_tests::appendInts<std::uint32_t>(out, {static_cast<std::uint32_t>(padded.size()), 0x004E4942});
  return out + padded;
}

bool loadGltf(const std::string& path, vox::gltf::Document& doc) { return vox::gltf::load(path, doc); }

TEST(GltfLoader, TextGlbAndExternalBufferGiveTheSameHierarchy) {
  ScratchDir dir;
  const Hierarchy h;
  json external = h.doc;
  // The folder on disk has a real blank in its name, so the loader finds the file only if it
  // decodes the uri first.
  external["buffers"][0]["uri"] = "data%20files/tri.bin";  // percent-encoded blank
  dir.write("data files/tri.bin", h.bin);
  // The binary form carries no uri: in a GLB, a first buffer without one means the binary chunk.
  const std::vector<std::string> files = {dir.write("embedded.gltf", embedded(h.doc, h.bin)),
                                          dir.write("binary.glb", glb(h.doc, h.bin)),
                                          dir.write("external.gltf", external.dump())};
  for (const std::string& file : files) {
    vox::gltf::Document doc;
    ASSERT_TRUE(loadGltf(file, doc)) << doc.error;
    ASSERT_EQ(doc.meshes.size(), 3u) << file;  // the loose node counts too
    for (const auto& m : doc.meshes) {
      EXPECT_EQ(m.name, "Tri");
      EXPECT_THAT(m.indices, ElementsAre(0, 1, 2));
      // The primitive names no material, so it gets index 0, the default entry checked below.
      EXPECT_EQ(m.material, 0);
    }
    // The parent scales by 2 and then moves by 10 along x, so corner (1, 0, 0) lands at 2 + 10 =
    // 12.
    EXPECT_THAT(worldPositions(doc.meshes[0]), Pointwise(FloatNear(1e-5f), {10, 0, 0, 12, 0, 0, 10, 2, 0}));
    // The child's transform applies first, then the parent's. Corner (1, 0, 0) turns to (0, 1, 0),
    // moves up to (0, 6, 0), and is scaled and shifted to (10, 12, 0).
    EXPECT_THAT(worldPositions(doc.meshes[1]), Pointwise(FloatNear(1e-5f), {10, 10, 0, 10, 12, 0, 8, 10, 0}));
    EXPECT_THAT(worldPositions(doc.meshes[2]), Pointwise(FloatNear(1e-5f), {0, 0, -7, 1, 0, -7, 0, 1, -7}));
    ASSERT_EQ(doc.materials.size(), 1u);
    EXPECT_EQ(doc.materials[0].name, "vox_default");
  }
}

// Seven vertices on a line of x; the corner lists below pick them.
json modeDoc(int mode, const std::vector<std::uint16_t>& corners) {
  // Builds a one-node, one-primitive document with the given primitive mode. With no corners the
  // primitive has no index accessor, and the vertices are then used in their stored order.
  std::string bin;
  // Seven vertices of 12 bytes take 84 bytes, which fixes the view length and the index offset
  // used below. y alternates between 0 and 1, so three consecutive vertices span an area.
  for (int i = 0; i < 7; ++i) model_tests::appendFloats(bin, {float(i), float(i % 2), 0});
  for (const std::uint16_t c : corners) model_tests::appendInts<std::uint16_t>(bin, {c});
  while (bin.size() % 4) bin.push_back('\0');
  // In these initializer lists, nlohmann::json makes an object of a list whose elements are all
  // pairs starting with a string, and an array of any other list. The additional brace pair around
  // nodes, meshes and the like is what makes them arrays.
  json doc = {{"asset", {{"version", "2.0"}}},
              {"nodes", {{{"mesh", 0}}}},
              {"meshes", {{{"primitives", {{{"mode", mode}, {"attributes", {{"POSITION", 0}}}}}}}}},
              {"accessors", {{{"bufferView", 0}, {"componentType", 5126}, {"count", 7}, {"type", "VEC3"}}}},
              {"bufferViews", {{{"buffer", 0}, {"byteLength", 84}}}},
              {"buffers", {{{"byteLength", bin.size()},
                            {"uri", "data:application/gltf-buffer;base64," + model_tests::base64(bin)}}}}};
  if (!corners.empty()) {
    // The view has the unpadded length: five corners take 10 bytes at offset 84, while the buffer
    // itself is filled up to 96.
    doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", 84}, {"byteLength", corners.size() * 2}});
    doc["accessors"].push_back({{"bufferView", 1}, {"componentType", 5123}, {"count", corners.size()}, {"type", "SCALAR"}});
    doc["meshes"][0]["primitives"][0]["indices"] = 1;
  }
  return doc;
}

// One primitive mode as numbered by glTF, the corners fed in, and the plain triangle list the
// loader must turn them into.
struct ModeCase {
  const char* name;
  int mode;
  std::vector<std::uint16_t> corners;
  std::vector<std::uint32_t> triangles;  // empty: the primitive gives no mesh
};

class GltfModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(GltfModes, GiveTheListedTriangles) {
  ScratchDir dir;
  const ModeCase& c = GetParam();
  vox::gltf::Document doc;
  ASSERT_TRUE(loadGltf(dir.write("m.gltf", modeDoc(c.mode, c.corners).dump()), doc)) << doc.error;
  // A primitive that gives no triangles is not an error: the load has already succeeded, and just
  // the mesh is absent.
  if (c.triangles.empty()) {
    EXPECT_TRUE(doc.meshes.empty());
    return;
  }
  ASSERT_EQ(doc.meshes.size(), 1u);
  EXPECT_EQ(doc.meshes[0].indices, c.triangles);
  // 21 is 7 vertices of 3 components. Vertices that no triangle uses are kept, so indices need no
  // renumbering, and normals are made for each of them because the document has none.
  EXPECT_EQ(doc.meshes[0].positions.size(), 21u);
  EXPECT_EQ(doc.meshes[0].normals.size(), 21u);
}

// Without indices, seven vertices make two triangles and the seventh is left over. In the strip,
// the second triangle (1, 2, 3) becomes 1, 3, 2, because odd triangles swap two corners to keep
// the same facing. In the fan, each triangle starts at corner 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GltfModes,
    ::testing::Values(ModeCase{"TrianglesWithoutIndices", 4, {}, {0, 1, 2, 3, 4, 5}},
                      ModeCase{"Strip", 5, {0, 1, 2, 3, 4}, {0, 1, 2, 1, 3, 2, 2, 3, 4}},
                      ModeCase{"Fan", 6, {0, 1, 2, 3, 4}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
                      ModeCase{"Points", 0, {}, {}},
                      ModeCase{"Lines", 1, {0, 1, 2, 3}, {}},
                      // A triangle naming vertex 9 of 7 is dropped, the rest kept.
                      ModeCase{"OutOfRangeTriangleDropped", 4, {0, 1, 9, 4, 5, 6, 65535, 0, 1}, {4, 5, 6}},
                      ModeCase{"AllOutOfRangeGivesNoMesh", 4, {7, 8, 9}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GltfLoader, NamesFollowMeshNodeAndPrimitive) {
  ScratchDir dir;
  // Taken for its buffer and position accessor; the meshes and nodes are replaced below.
  json doc = modeDoc(4, {});
  doc["meshes"] = {{{"name", "Body"},
                    {"primitives", {{{"attributes", {{"POSITION", 0}}}}, {{"attributes", {{"POSITION", 0}}}}}}},
                   {{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}}};
  // Meshes come out in node order, then primitive order, so the first node gives two and the
  // others one each. A mesh's own name comes first, with a primitive number when it has several;
  // the node's name stands in for a nameless mesh.
  doc["nodes"] = {{{"mesh", 0}}, {{"name", "Named"}, {"mesh", 1}}, {{"mesh", 1}}};
  vox::gltf::Document out;
  ASSERT_TRUE(loadGltf(dir.write("n.gltf", doc.dump()), out)) << out.error;
  ASSERT_EQ(out.meshes.size(), 4u);
  EXPECT_EQ(out.meshes[0].name, "Body#0");
  EXPECT_EQ(out.meshes[1].name, "Body#1");
  EXPECT_EQ(out.meshes[2].name, "Named");
  EXPECT_EQ(out.meshes[3].name, "");
}

TEST(GltfLoader, MaterialsTakeTheirPartsAndExtensions) {
  ScratchDir dir;
  json doc = modeDoc(4, {});
  // The file's index 2 comes out as 3 below, because the default material takes slot 0 and moves
  // the file's materials up by one. That also makes four materials out of three.
  doc["meshes"][0]["primitives"][0]["material"] = 2;
  doc["images"] = {{{"uri", "textures/base.png"}},  // never written: a missing texture
                   {{"uri", "data:image/png;base64,AAAA"}},
                   {{"uri", "mr.png"}}};
  // One texture per image in the same order, so a texture index in the materials below is also the
  // image index.
  doc["textures"] = {{{"source", 0}}, {{"source", 1}}, {{"source", 2}}};
  doc["materials"] = json::parse(R"([
    {"name": "plain"},
    {"pbrMetallicRoughness": {}},
    {"name": "rich", "emissiveFactor": [1, 2, 3],
     "pbrMetallicRoughness": {"baseColorFactor": [0.1, 0.2, 0.3, 0.4], "metallicFactor": 0.25,
       "roughnessFactor": 0.75, "baseColorTexture": {"index": 0}, "metallicRoughnessTexture": {"index": 2}},
     "normalTexture": {"index": 1},
     "extensions": {
       "KHR_materials_ior": {"ior": 1.33}, "KHR_materials_transmission": {"transmissionFactor": 0.5},
       "KHR_materials_clearcoat": {"clearcoatFactor": 0.6, "clearcoatRoughnessFactor": 0.7},
       "KHR_materials_sheen": {"sheenColorFactor": [0.1, 0.2, 0.3], "sheenRoughnessFactor": 0.8},
       "KHR_materials_volume": {"thicknessFactor": 2, "attenuationColor": [0.5, 0.6, 0.7], "attenuationDistance": 9}}}
  ])");
  vox::gltf::Document out;
  ASSERT_TRUE(loadGltf(dir.write("mat.gltf", doc.dump()), out)) << out.error;
  ASSERT_EQ(out.materials.size(), 4u);
  ASSERT_EQ(out.meshes.size(), 1u);
  EXPECT_EQ(out.meshes[0].material, 3);
  const auto& plain = out.materials[1];
  EXPECT_EQ(plain.name, "plain");
  // A material with no metallic-roughness block gets the loader's own values, 0 and 0.5. An empty
  // block, checked next, gets glTF's defaults of 1 and 1. The two cases must stay distinct.
  EXPECT_FLOAT_EQ(plain.metallic, 0.0f);
  EXPECT_FLOAT_EQ(plain.roughness, 0.5f);
  const auto& emptyPbr = out.materials[2];
  EXPECT_FLOAT_EQ(emptyPbr.metallic, 1.0f);
  EXPECT_FLOAT_EQ(emptyPbr.roughness, 1.0f);
  const auto& rich = out.materials[3];
  EXPECT_THAT(rich.baseColor, Pointwise(FloatNear(1e-6f), {0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_FLOAT_EQ(rich.metallic, 0.25f);
  EXPECT_FLOAT_EQ(rich.roughness, 0.75f);
  EXPECT_THAT(rich.emissive, ElementsAre(1, 2, 3));
  EXPECT_FLOAT_EQ(rich.ior, 1.33f);
  EXPECT_FLOAT_EQ(rich.transmission, 0.5f);
  EXPECT_FLOAT_EQ(rich.clearcoat, 0.6f);
  EXPECT_FLOAT_EQ(rich.clearcoatRoughness, 0.7f);
  EXPECT_THAT(rich.sheenColor, Pointwise(FloatNear(1e-6f), {0.1f, 0.2f, 0.3f}));
  EXPECT_FLOAT_EQ(rich.sheenRoughness, 0.8f);
  EXPECT_FLOAT_EQ(rich.thickness, 2.0f);
  EXPECT_THAT(rich.attenuationColor, Pointwise(FloatNear(1e-6f), {0.5f, 0.6f, 0.7f}));
  EXPECT_FLOAT_EQ(rich.attenuationDistance, 9.0f);
  // The path is returned as written in the file, relative and not looked up: the image does not
  // exist, yet the load succeeds.
  EXPECT_EQ(rich.baseColorTexture, "textures/base.png");
  EXPECT_EQ(rich.metallicRoughnessTexture, "mr.png");
  EXPECT_EQ(rich.normalTexture, "");  // embedded
}

TEST(GltfLoader, AttributesUnpackWithTheirTypes) {
  ScratchDir dir;
  // Three vertices; normals as floats, texture coordinates as normalised bytes, colours as
  // three floats, a second texture set of the wrong count, and a sparse position override.
  std::string bin;
  model_tests::appendFloats(bin, {0, 0, 0, 1, 0, 0, 0, 1, 0});                 // 0: positions
  model_tests::appendFloats(bin, {0, 0, 2, 0, 0, 2, 0, 0, 2});                 // 36: normals
  // Six bytes are used and two pad the colours to offset 80. Normalised bytes are divided by 255,
  // so 51 and 102 become 0.2 and 0.4.
  model_tests::appendInts<std::uint8_t>(bin, {0, 255, 51, 102, 255, 0, 0, 0}); // 72: uv bytes
  model_tests::appendFloats(bin, {1, 0, 0, 0, 1, 0, 0, 0, 1});                 // 80: colours
  // The index needs two bytes; the zero after it aligns the floats that follow. Both parts share
  // one 16-byte view starting at 116, so the values sit at offset 4 within it.
  model_tests::appendInts<std::uint16_t>(bin, {2, 0});                         // 116: sparse index
  model_tests::appendFloats(bin, {5, 6, 7});                                   // 120: sparse value
  json doc = {{"asset", {{"version", "2.0"}}},
              {"nodes", {{{"mesh", 0}}}},
              {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}, {"NORMAL", 1}, {"TEXCOORD_0", 2}, {"COLOR_0", 3}}}}}}}}},
              {"bufferViews", {{{"buffer", 0}, {"byteLength", 36}},
                               {{"buffer", 0}, {"byteOffset", 36}, {"byteLength", 36}},
                               {{"buffer", 0}, {"byteOffset", 72}, {"byteLength", 6}},
                               {{"buffer", 0}, {"byteOffset", 80}, {"byteLength", 36}},
                               {{"buffer", 0}, {"byteOffset", 116}, {"byteLength", 16}}}},
              {"accessors", json::parse(R"([
                 {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                  "sparse": {"count": 1, "indices": {"bufferView": 4, "componentType": 5123},
                             "values": {"bufferView": 4, "byteOffset": 4}}},
                 {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC3"},
                 {"bufferView": 2, "componentType": 5121, "normalized": true, "count": 3, "type": "VEC2"},
                 {"bufferView": 3, "componentType": 5126, "count": 3, "type": "VEC3"}])")},
              {"buffers", {{{"byteLength", bin.size()},
                            {"uri", "data:application/octet-stream;base64," + model_tests::base64(bin)}}}}};
  vox::gltf::Document out;
  ASSERT_TRUE(loadGltf(dir.write("attr.gltf", doc.dump()), out)) << out.error;
  ASSERT_EQ(out.meshes.size(), 1u);
  const auto& m = out.meshes[0];
  // The sparse entry replaces vertex 2, stored as (0, 1, 0), with (5, 6, 7) and leaves the other
  // two alone.
  EXPECT_THAT(m.positions, ElementsAre(0, 0, 0, 1, 0, 0, 5, 6, 7));
  EXPECT_THAT(m.normals, ElementsAre(0, 0, 2, 0, 0, 2, 0, 0, 2));  // as stored, not generated
  EXPECT_THAT(m.uvs, Pointwise(FloatNear(1e-6f), {0.0f, 1.0f, 0.2f, 0.4f, 1.0f, 0.0f}));
  // Three-component colours are widened to four, with alpha 1.
  EXPECT_THAT(m.colors, ElementsAre(1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1));
  EXPECT_TRUE(m.tangents.empty());

  // Texture coordinates of another count are replaced by zeros; missing normals are made.
  doc["accessors"][2]["count"] = 2;
  doc["meshes"][0]["primitives"][0]["attributes"].erase("NORMAL");
  // Loads into the same Document again. The checks on meshes[0] hold only if the first load's
  // meshes are gone.
  ASSERT_TRUE(loadGltf(dir.write("attr2.gltf", doc.dump()), out)) << out.error;
  EXPECT_THAT(out.meshes[0].uvs, ElementsAre(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(out.meshes[0].normals.size(), 9u);
  // Made normals must have length 1, unlike the stored ones above, whose length of 2 was left
  // alone.
  for (std::size_t i = 0; i < 9; i += 3) {
    const float* n = &out.meshes[0].normals[i];
    EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f);
  }
}

// Each case breaks the two-node fixture one way; the answer is the matching error text.
struct FailureCase {
  // breakIt damages the document or its data, writes the result and sets file to the path to load.
  // The lambdas below capture nothing, which lets them convert to a plain function pointer.
  const char* name;
  const char* prefix;  // error text before the path
  void (*breakIt)(const ScratchDir& dir, json& doc, std::string& bin, std::string& file);
};

constexpr const char* kParse = "cgltf_parse_file failed for: ";
constexpr const char* kBuffers = "cgltf_load_buffers failed (missing .bin or external buffer?): ";
constexpr const char* kValidate = "cgltf_validate rejected the document: ";
// Left open after the bracket because more text follows before the path; the test compares just
// the start and the end of the message.
constexpr const char* kRefused = "glTF buffer reference refused (";

// For cases that change the JSON alone: the data stays intact and embedded, so no buffer file can
// be the cause of the failure.
void asText(const ScratchDir& dir, const json& doc, const std::string& bin, std::string& file) {
  file = dir.write("model/m.gltf", embedded(doc, bin));
}

class GltfFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(GltfFailures, AnswerTheMatchingError) {
  ScratchDir dir;
  Hierarchy h;
  std::string file;
  // A sound buffer placed one level above the model's folder. The refused references point at this
  // existing file, so they cannot fail merely because nothing is there.
  dir.write("outside.bin", h.bin);
  GetParam().breakIt(dir, h.doc, h.bin, file);
  vox::gltf::Document doc;
  EXPECT_FALSE(loadGltf(file, doc));
  EXPECT_THAT(doc.error, StartsWith(GetParam().prefix));
  EXPECT_THAT(doc.error, ::testing::EndsWith(file));
  // A failed load must leave nothing half-built, even when the failure comes after parsing.
  EXPECT_TRUE(doc.meshes.empty());
  EXPECT_TRUE(doc.materials.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GltfFailures,
    ::testing::Values(
        FailureCase{"MissingBin", kBuffers, [](const ScratchDir& d, json& doc, std::string&, std::string& f) {
                      doc["buffers"][0]["uri"] = "nowhere.bin";
                      f = d.write("model/m.gltf", doc.dump());
                    }},
        FailureCase{"ShortBin", kBuffers, [](const ScratchDir& d, json& doc, std::string& bin, std::string& f) {
                      // 20 of the 44 bytes that the document declares.
                      d.write("model/short.bin", bin.substr(0, 20));
                      doc["buffers"][0]["uri"] = "short.bin";
                      f = d.write("model/m.gltf", doc.dump());
                    }},
        FailureCase{"BufferUriIsTheModelFolder", kBuffers, [](const ScratchDir& d, json& doc, std::string&, std::string& f) {
                      // The reference stays inside the model's folder, so it is not refused; it
                      // fails later, when a folder is read as a file.
                      doc["buffers"][0]["uri"] = ".";
                      f = d.write("model/m.gltf", doc.dump());
                    }},
        FailureCase{"BufferUriIsASubFolder", kBuffers, [](const ScratchDir& d, json& doc, std::string&, std::string& f) {
                      std::filesystem::create_directories(d.path() / "model" / "buffers");
                      doc["buffers"][0]["uri"] = "buffers";
                      f = d.write("model/m.gltf", doc.dump());
                    }},
        FailureCase{"ModelPathIsAFolder", kParse, [](const ScratchDir& d, json&, std::string&, std::string& f) {
                      // The path exists and has the right extension, so the failure has to come
                      // from reading it.
                      f = d.file("model/folder.gltf");
                      std::filesystem::create_directories(f);
                    }},
        FailureCase{"BadBase64", kBuffers, [](const ScratchDir& d, json& doc, std::string&, std::string& f) {
                      // '@' is not in the base64 alphabet.
                      doc["buffers"][0]["uri"] = "data:application/octet-stream;base64,@@@@";
                      f = d.write("model/m.gltf", doc.dump());
                    }},
        FailureCase{"ParentFolderUri", kRefused, [](const ScratchDir& d, json& doc, std::string&, std::string& f) {
                      doc["buffers"][0]["uri"] = "../outside.bin";
                      f = d.write("model/m.gltf", doc.dump());
                    }},
        FailureCase{"EncodedParentFolderUri", kRefused, [](const ScratchDir& d, json& doc, std::string&, std::string& f) {
                      // Decodes to sub/../../outside.bin, which leaves the model's folder. The
                      // check therefore has to work on the decoded path and not on the text in the
                      // file.
                      doc["buffers"][0]["uri"] = "sub/%2e%2e/%2E%2E/outside.bin";
                      f = d.write("model/m.gltf", doc.dump());
                    }},
        FailureCase{"AbsoluteUri", kRefused, [](const ScratchDir& d, json& doc, std::string&, std::string& f) {
                      // The file exists and could be read; it is refused for being named by an
                      // absolute path.
                      doc["buffers"][0]["uri"] = d.file("outside.bin");
                      f = d.write("model/m.gltf", doc.dump());
                    }},
        FailureCase{"TruncatedGlb", kParse, [](const ScratchDir& d, json& doc, std::string& bin, std::string& f) {
                      // The header still states the full length, which is now 10 bytes more than
                      // the file holds.
                      const std::string whole = glb(doc, bin);
                      f = d.write("model/m.glb", whole.substr(0, whole.size() - 10));
                    }},
        FailureCase{"GlbChunkPastItsEnd", kParse, [](const ScratchDir& d, json& doc, std::string& bin, std::string& f) {
                      std::string whole = glb(doc, bin);
                      // The JSON chunk's length is stored at byte 12, after the file header, and
                      // its text starts at byte 20. The binary chunk's header follows the text and
                      // begins with its own length, which is the value overwritten here: 52
                      // instead of 44.
                      const std::uint32_t jsonLength = *reinterpret_cast<const std::uint32_t*>(&whole[12]);
                      const std::uint32_t tooLong = static_cast<std::uint32_t>(bin.size() + 8);
                      std::memcpy(&whole[20 + jsonLength], &tooLong, 4);  // claims 8 bytes it lacks
                      f = d.write("model/m.glb", whole);
                    }},
        FailureCase{"NotJson", kParse, [](const ScratchDir& d, json&, std::string&, std::string& f) {
                      f = d.write("model/m.gltf", "{\"asset\": ");
                    }},
        FailureCase{"DeepNesting", kParse, [](const ScratchDir& d, json&, std::string&, std::string& f) {
                      // A parser that calls itself for each level could run out of stack on 100000
                      // nested arrays; the load must return an error instead.
                      f = d.write("model/m.gltf", "{\"asset\":{\"version\":\"2.0\"},\"extras\":" +
                                                      std::string(100000, '[') + std::string(100000, ']') + "}");
                    }},
        FailureCase{"DanglingMesh", kParse, [](const ScratchDir& d, json& doc, std::string& bin, std::string& f) {
                      // The document has one mesh, so index 4 refers to nothing. This is a parse
                      // error and not a validation error because cgltf resolves indices to
                      // pointers while parsing.
                      doc["nodes"][2]["mesh"] = 4;
                      asText(d, doc, bin, f);
                    }},
        FailureCase{"AccessorPastItsView", kValidate, [](const ScratchDir& d, json& doc, std::string& bin, std::string& f) {
                      // Four positions need 48 bytes, and the view has 36.
                      doc["accessors"][0]["count"] = 4;
                      asText(d, doc, bin, f);
                    }},
        FailureCase{"HugeAccessorCount", kValidate, [](const ScratchDir& d, json& doc, std::string& bin, std::string& f) {
                      // 12 × 2^62 is a multiple of 2^64, so a size computed in 64 bits wraps round
                      // to 0 and would seem to fit the view.
                      doc["accessors"][0]["count"] = 1ull << 62;
                      asText(d, doc, bin, f);
                    }},
        FailureCase{"ViewPastItsBuffer", kValidate, [](const ScratchDir& d, json& doc, std::string& bin, std::string& f) {
                      // 40 + 6 is 46, past the 44 bytes of the buffer.
                      doc["bufferViews"][1]["byteOffset"] = 40;
                      asText(d, doc, bin, f);
                    }},
        FailureCase{"FloatIndices", kValidate, [](const ScratchDir& d, json& doc, std::string& bin, std::string& f) {
                      doc["accessors"][1]["componentType"] = 5126;
                      // One float takes 4 bytes and fits the 6-byte view, so the component type is
                      // what is left to reject.
                      doc["accessors"][1]["count"] = 1;
                      asText(d, doc, bin, f);
                    }},
        FailureCase{"NodeLoop", kValidate, [](const ScratchDir& d, json& doc, std::string& bin, std::string& f) {
                      // The child now lists its own parent as a child; following parents upwards
                      // to build a world matrix would never end.
                      doc["nodes"][1]["children"] = {0};
                      asText(d, doc, bin, f);
                    }},
        FailureCase{"TwoParents", kValidate, [](const ScratchDir& d, json& doc, std::string& bin, std::string& f) {
                      // Node 1 is already a child of node 0, and glTF allows a node one parent at
                      // most.
                      doc["nodes"][2]["children"] = {1};
                      asText(d, doc, bin, f);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GltfLoader, UnreadableFileIsAParseFailure) {
  ScratchDir dir;
  vox::gltf::Document doc;
  const std::string missing = dir.file("missing.glb");
  EXPECT_FALSE(loadGltf(missing, doc));
  // Compared whole: the message is the prefix followed directly by the path.
  EXPECT_EQ(doc.error, kParse + missing);
}

// Counts and world bounds below were worked out from the files' own accessors, indices and
// node transforms, independently of this loader.
TEST(GltfLoader, ReadsPackagedSampleModels) {
  const std::string root = model_tests::sampleModels();
  ASSERT_FALSE(root.empty()) << "sample models missing: scripts/setup installs assimp-testmodels";
  // Counts are totals over the meshes the loader returns, where a mesh used by several nodes
  // counts once for each. The bounds are in world space.
  struct Case {
    const char* file;
    std::size_t meshes, vertices, triangles;
    std::array<float, 3> min, max;
  };
  const std::string modes = "glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_";
  // The box has 24 vertices, four for each of six faces, because corners are not shared between
  // faces. In IndexOutOfRange one of the 12 triangles is dropped, which leaves 11 while the 24
  // vertices stay. Files expected to give no mesh must still load without an error.
  const std::vector<Case> cases = {
      {"BoxTextured-glTF/BoxTextured.gltf", 1, 24, 12, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
      {"BoxTextured-glTF-Binary/BoxTextured.glb", 1, 24, 12, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
      {"2CylinderEngine-glTF-Binary/2CylinderEngine.glb", 115, 84657, 121496,
       {-371.69226f, -180.97156f, -139.99999f}, {371.69217f, 92.04156f, 128.0f}},
      {"glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_04.gltf", 1, 4, 2, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}},
      {"glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_05.gltf", 1, 4, 2, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}},
      {"glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_12.gltf", 1, 4, 2, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}},
      {"glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_07.gltf", 0, 0, 0, {}, {}},
      {"IndexOutOfRange/IndexOutOfRange.gltf", 1, 24, 11, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
      {"IndexOutOfRange/AllIndicesOutOfRange.gltf", 0, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    vox::gltf::Document doc;
    ASSERT_TRUE(loadGltf(root + "/glTF2/" + c.file, doc)) << doc.error;
    std::size_t vertices = 0, triangles = 0;
    model_tests::Bounds bounds;
    for (const auto& m : doc.meshes) {
      vertices += m.positions.size() / 3;
      triangles += m.indices.size() / 3;
      // Checked for each mesh against its own vertices, since indices start again at 0 in every
      // mesh.
      for (const std::uint32_t i : m.indices) ASSERT_LT(i, m.positions.size() / 3) << c.file;
      const std::vector<float> world = worldPositions(m);
      for (std::size_t i = 0; i < world.size(); i += 3) bounds.add(&world[i]);
    }
    EXPECT_EQ(doc.meshes.size(), c.meshes) << c.file;
    EXPECT_EQ(vertices, c.vertices) << c.file;
    EXPECT_EQ(triangles, c.triangles) << c.file;
    // With no meshes, no point was added to the bounds, so there is nothing to compare.
    if (c.meshes == 0) continue;
    EXPECT_THAT(bounds.min, Pointwise(FloatNear(1e-3f), c.min)) << c.file;
    EXPECT_THAT(bounds.max, Pointwise(FloatNear(1e-3f), c.max)) << c.file;
  }
  // One Document serves both failing files, so the second error must replace the first.
  vox::gltf::Document doc;
  EXPECT_FALSE(loadGltf(root + "/glTF2/MissingBin/BoxTextured.gltf", doc));
  EXPECT_THAT(doc.error, StartsWith(kBuffers));
  EXPECT_FALSE(loadGltf(root + "/glTF2/RecursiveNodes/RecursiveNodes.gltf", doc));
  EXPECT_THAT(doc.error, StartsWith(kValidate));
}

}  // namespace
