// OBJ files with their MTL libraries. The input is the OBJ text, then after a line "@@" the
// library "lib.mtl" beside it; a sub-folder "textures" exists, so references may name folders.
#include "src/ae/models/obj_loader.h"
#include "tests/fuzz/fuzz_mesh_checks.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all = fuzz::asText(data, size);
  const auto& dir = fuzz::scratch();
  std::filesystem::create_directories(dir / "textures");
  const std::string obj = fuzz::writeFile(dir / "model.obj", fuzz::piece(all, "\n@@\n", 0));
  fuzz::writeFile(dir / "lib.mtl", fuzz::piece(all, "\n@@\n", 1));
  vox::gltf::Document doc;
  const bool ok = vox::obj::load(obj, doc);
  fuzz::checkDocument(ok, doc);
  FUZZ_CHECK(!ok || !doc.meshes.empty());
  for (const auto& m : doc.meshes) FUZZ_CHECK(!m.indices.empty());
  return 0;
}
