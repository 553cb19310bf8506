// Writes the generated seed inputs of the fuzz targets: grids, meshes and scenes from the
// tests' own writers, and the regression inputs of mended faults. Run once into
// tests/fuzz/corpus (scripts/fuzz --seeds does); the files are kept in the tree.
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "src/ae/models/fbx_wire.h"
#include "tests/support/ae/fbx_fixtures.h"
#include "tests/support/ae/fbx_reply_fixture.h"
#include "tests/support/nvdb_writer.h"

namespace fs = std::filesystem;

namespace {

// Each target has a function here that builds its inputs in memory as byte strings and passes them
// to seed(), which files them in a folder named after the target. main sets gRoot before the first
// of these calls, because seed() resolves its paths against it. Where one input stands for several
// files, the parts are joined by a line "@@", the mark the targets cut at. Names start with seed_
// for ordinary inputs and regress_ for those tied to one past failure.
fs::path gRoot;

// The stream is a temporary, so the file is closed when the statement ends. An existing file of
// that name is truncated, so a second run replaces the inputs instead of adding to them.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(gRoot / target);
  std::ofstream(gRoot / target / name, std::ios::binary) << bytes;
}

// Built from the iterator range, so zero bytes inside a grid survive.
std::string str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

void nanovdb() {
  using namespace nvdbw;
  // Full node trees are a few hundred kilobytes of mostly zeros; one stays, the other seeds are
  // grids of root tiles, which the mutations reach far faster.
  seed("nanovdb", "seed_one_grid.nvdb", str(segment({simpleGrid("density", 3)})));
  // A root tile spans 4096 positions per axis, so x from -8 to 4103 takes the last 8 positions of
  // tile -1, all of tile 0 and the first 8 of tile 1. With two positions each in y and z the walk
  // visits 4112 * 2 * 2 = 16448.
  const int32_t blo[3] = {-8, 0, 0}, bhi[3] = {4103, 1, 1};  // a small box keeps the walk cheap
  const std::vector<ValueTile> few = {{-1, 0, 0, 0.25f}, {0, 0, 0, 0.75f, false}, {1, 0, 0, 0.5f}};
  seed("nanovdb", "seed_tiles_raw.nvdb", str(tileGrid(few, blo, bhi)));
  // One file holding all three grid names gives the load something to pick for density,
  // temperature and flames alike.
  seed("nanovdb", "seed_tiles_three_grids.nvdb",
       str(segmentPerGrid({FileGrid{"density", tileGrid(few, blo, bhi), 3, 0},
                           FileGrid{"temperature", tileGrid({{0, 0, 0, 300.0f}}, blo, bhi), 1, 0},
                           FileGrid{"flames", tileGrid({{1, 0, 0, 1.0f}}, blo, bhi), 1, 0}})));
  // The walk once stepped through 2^64 positions for a box empty along one axis.
  const int32_t lo[3] = {INT32_MIN, INT32_MIN, 5}, hi[3] = {INT32_MAX, INT32_MAX, 4};
  // x and y each run over the whole int32 range, 2^32 positions, which gives the 2^64. z runs from
  // 5 to 4 and so holds none.
  seed("nanovdb", "regress_empty_axis_box.nvdb",
       str(segment({FileGrid{"density", tileGrid({{0, 0, 0, 0.5f}}, lo, hi), 1, 0}})));
  // Each new root key searched the tile table from its start.
  std::vector<ValueTile> tiles;
  // x differs in every tile, so all 2000 root keys are distinct. The box below ends on the last
  // position of the last tile: 2000 * 4096 - 1 = 8191999 in x and 12287 in z.
  for (int i = 0; i < 2000; ++i) tiles.push_back({i, 0, i % 3, 0.1f * float(1 + i % 7)});
  const int32_t tlo[3] = {0, 0, 0}, thi[3] = {2000 * 4096 - 1, 0, 3 * 4096 - 1};
  seed("nanovdb", "regress_many_root_tiles.nvdb", str(tileGrid(tiles, tlo, thi)));
}

// Four positions but only three texture coordinates and one normal, so a face may give all three
// references for corners 1 to 3 only.
constexpr const char* kQuads = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n";

void obj() {
  const std::string mtl = "newmtl red\nKd 1 0 0\nd 0.5\nNs 98\nmap_Kd red.png\nnewmtl blue\nKe 0 0 1\nPr 0.3\n";
  // The first face mixes full corners with a bare "4"; the second counts back from the last
  // vertex, so -3 -2 -1 mean vertices 2, 3 and 4. The text before "@@" names lib.mtl because the
  // target stores the second piece under that name.
  seed("obj", "seed_materials.obj",
       "mtllib lib.mtl\n" + std::string(kQuads) +
           "o a\nusemtl red\nf 1/1/1 2/2/1 3/3/1 4\ng b\nusemtl blue\nf -3 -2 -1\n\n@@\n" + mtl);
  // Six numbers on a "v" line add a colour to the position. The first face uses normal 1 before
  // the "vn" line that defines it, and the second names vertex 7 where only three exist.
  seed("obj", "seed_colours.obj",
       "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1//1 2//1 3//1\nvn 0 0 1\nf 3 2 1 7\n");
  // A library reference naming a folder threw out of the loader.
  seed("obj", "regress_mtllib_dot.obj", "mtllib .\n" + std::string(kQuads) + "usemtl red\nf 1 2 3\n");
  // "textures" is the sub-folder the target creates, so the reference finds a directory and not a
  // missing file.
  seed("obj", "regress_mtllib_folder.obj", "mtllib textures\n" + std::string(kQuads) + "f 1 2 3 4\n");
}

// Copies each float's four bytes as they lie in memory; glTF buffers are little-endian, so this
// relies on a little-endian host.
std::string floats(std::initializer_list<float> v) {
  std::string out;
  for (const float f : v) out.append(reinterpret_cast<const char*>(&f), 4);
  return out;
}

// A small scene in which two nodes share one triangle, the second a translated child of the first.
// The views match the buffer gltf() builds: 3 vertices * 3 floats * 4 bytes = 36, then 3 indices *
// 2 bytes = 6, together the 42 passed as `bytes`. An empty uri leaves the key out, which in a GLB
// points the buffer at the binary chunk.
std::string gltfText(const std::string& uri, std::size_t bytes) {
  return R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"children":[1]},{"mesh":0,"translation":[1,2,3]}],)"
         R"("meshes":[{"name":"Tri","primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
         R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}}],)"
         R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
         R"({"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],)"
         R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)"
         R"("buffers":[{"byteLength":)" +
         std::to_string(bytes) + (uri.empty() ? "" : R"(,"uri":")" + uri + "\"") + "}]}";
}

// Little-endian, as the GLB header wants it, under the same host assumption as floats().
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

void gltf() {
  std::string bin = floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const uint16_t idx[3] = {0, 1, 2};
  bin.append(reinterpret_cast<const char*>(idx), 6);
  // GLB chunks must be a multiple of four bytes long: 42 bytes of data plus 2 zeros make 44. The
  // JSON still declares 42, as the padding is not part of the buffer.
  bin.append(2, '\0');
  seed("gltf", "seed_external.gltf", gltfText("b.bin", 42) + "\n@@\n" + bin);
  std::string json = gltfText("", 42);
  while (json.size() % 4) json += ' ';
  // The total counts the 12-byte file header and an 8-byte header before each of the two chunks.
  // The JSON has to be padded before this line, since its size goes into two fields. "BIN\0" needs
  // the explicit length, or the string would end before its zero byte.
  const std::string glb = "glTF" + u32(2) + u32(uint32_t(12 + 8 + json.size() + 8 + bin.size())) +
                          u32(uint32_t(json.size())) + "JSON" + json + u32(uint32_t(bin.size())) +
                          std::string("BIN\0", 4) + bin;
  seed("gltf", "seed_binary.glb", glb);
  // Buffer references naming the model's folder or a sub-folder threw out of the loader.
  seed("gltf", "regress_buffer_uri_dot.gltf", gltfText(".", 42));
  seed("gltf", "regress_buffer_uri_folder.gltf", gltfText("sub", 42));
}

// One digit precedes the payload of every input: "0" and "2" for the two scene files, "1" for both
// encoded replies. The payload itself therefore starts at the second byte.
void fbx() {
  model_tests::FbxWriter w;
  seed("fbx", "seed_moving_cube.fbx", "0" + model_tests::movingCube(w));
  model_tests::FbxWriter s;
  seed("fbx", "seed_skinned_strip.fbx", "2" + model_tests::bendingStrip(s));

  // A reply of the isolated importer, as the host decodes it.
  const smoke::fbx::ImportedModel m = model_tests::smallImportedModel();
  seed("fbx", "seed_reply_model.bin", "1" + smoke::fbx::encodeModel(m));
  seed("fbx", "seed_reply_failure.bin", "1" + smoke::fbx::encodeFailure("no scene"));
}

struct Entry {
  // The defaults describe an empty regular file, so a list of {path, data} is enough for most
  // entries; a link target is given only together with AE_IFLNK.
  Entry(std::string p, std::string d = "", mode_t t = AE_IFREG, std::string l = "")
      : path(std::move(p)), data(std::move(d)), type(t), link(std::move(l)) {}
  std::string path, data;
  mode_t type;
  std::string link;
};

// Format 0 gives a zip, any other value a tar compressed with xz.
std::string archiveOf(int format, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  if (format == 0) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_xz(a);
  }
  // libarchive writes into this fixed block and does not grow it, so a whole archive has to fit in
  // 1 MiB.
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, 0644);
    // Set before the header is written, because a tar header records the size ahead of the data.
    archive_entry_set_size(entry, la_int64_t(e.data.size()));
    if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    archive_write_header(a, entry);
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes what is still pending, such as the zip directory or the end of the xz stream,
  // so `used` is final only after it.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

void archives() {
  const std::vector<Entry> plain = {{"bin/", "", AE_IFDIR}, {"bin/tool", "#!/bin/sh\n"}, {"readme.txt", "hello"}};
  seed("archive", "seed_plain.zip", archiveOf(0, plain));
  seed("archive", "seed_plain.tar.xz", archiveOf(1, plain));
  // Entries that point outside the target folder in different ways: a leading "..", an absolute
  // path, and "a/../../y", which goes down one level and up two. "link" has to come before
  // "link/z", which passes through it. "ok" is an ordinary file among them.
  seed("archive", "seed_escapes.zip",
       archiveOf(0, {{"../beside/x", "out"},
                     {"/tmp/abs", "abs"},
                     {"a/../../y", "up"},
                     {"link", "", AE_IFLNK, "../beside"},
                     {"link/z", "through"},
                     {"ok", "fine"}}));
}

void composition() {
  std::ifstream sample(fs::path(VELMORAN_SOURCE_DIR) / "platform/ae/samples/emitter_move.json");
  seed("composition", "seed_emitter_move.json", std::string(std::istreambuf_iterator<char>(sample), {}));
  // Holds the different shapes of a parameter value: plain text, hex bytes, i32 and f32 lists, and
  // keyframes, one placed by frame and one by time.
  seed(
      "composition", "seed_arbitrary_values.json",
      R"({"composition":{"name":"A","width":64,"height":32,"frame_rate":[30000,1001],"duration":1},)"
      R"("effects":[{"effect":"Velmoran","old_project":true,"params":{"Emitter 1 > VDB File":"/x.nvdb",)"
      R"("Emitter 2 > VDB File":{"hex":"00ff10"},"#7":{"i32":[1,-2],"f32":[0.5]},)"
      R"("Emitter 3 > VDB File":{"keyframes":[{"frame":0,"value":{"hex":"ab"}},{"time":1,"value":"t","interpolation":"hold"}]}}}]})");
  // Deep nesting: the reader's cost grows with depth and position (kept small here).
  seed("composition", "regress_deep_nesting.json",
       R"({"composition":{"width":4,"height":4},"effects":[{"effect":"V","params":{"a":)" + std::string(600, '[') +
           std::string(600, ']') + "}}]}");
}

void text() {
  // Uses every function name and both constants the text target registers, so each kind of item
  // can match; the quotes, the escaped quote and the comments exercise the tokenizer.
  seed("text", "seed_shader.wgsl",
       "// kernel\n#line 10 x\n[attr(1)] fn call(a, (b)) { body { inner } }\nSTMT x = idx[3] = N;\n"
       "let t = tmpl<a<b>>(SC x y, z); drop(1, 2); /* M */ \"s\\\"q\" 'c'\n");
  // A NUL in the first chunk of a file over one chunk long spliced the text around it.
  std::string big(20000, 'a');
  // Line ends fall on multiples of 61, so the zero byte at 100 replaces an 'a' inside a line.
  // 19899 bytes still follow it.
  for (std::size_t i = 0; i < big.size(); i += 61) big[i] = '\n';
  big[100] = '\0';
  seed("text", "regress_nul_in_first_chunk.wgsl", big);
}

void crashReport() {
  // Four parts cut by "@@": the report, settings, user notes and a log. The log has four lines
  // against maxLines=3, so the limit takes effect.
  seed("crash_report", "seed_segv.txt",
       "SIGNAL: SIGSEGV\nCODE: 1\nFAULT_ADDR: 0x10\nTIME: 1700000000\nLOAD_ADDR: 0x400000\nMODULE_SIZE: 0x100000\n"
       "EXEC_PATH: /opt/app\nSTACKTRACE:\n0x400010 main\n0x400020 start\n\n@@\npath=app.log\nmaxLines=3\n\n@@\n"
       "user=me\nnote=a\\nb\n\n@@\nline 1\nline 2\nline 3\nline 4\n");
  // Bytes that are not valid UTF-8, a very large time and a huge line limit. The space after \xfe
  // also ends the escape; without it the hex digits of "bad" would be read into it.
  seed("crash_report", "seed_terminate.txt",
       "SIGNAL: 0xC0000094\nMESSAGE: terminate called \xff\xfe bad utf-8\nTIME: 99999999999\n\n@@\nmaxLines=99999\n");
}

void bridgeArgs() {
  seed("bridge_args", "seed_url.json", R"(["https://example.com/a?b#c"])");
  seed("bridge_args", "seed_bool.json", "[true]");
  // Not JSON, unlike the other two: it carries quotes, a backslash and both line-end characters.
  seed("bridge_args", "seed_quote.txt", "it's \\ a\nline\r'");
}

}  // namespace

int main(int argc, char** argv) {
  // Anything but exactly one argument ends the run before a file is written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  gRoot = fs::absolute(argv[1]);
  nanovdb();
  obj();
  gltf();
  fbx();
  composition();
  text();
  crashReport();
  bridgeArgs();
  archives();
  return 0;
}
