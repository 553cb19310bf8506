// glTF and GLB files with external buffers. The input is the model file (GLB when it starts
// with the binary magic), then after a line "@@" the buffer "b.bin" beside it; a sub-folder
// "sub" exists, so a buffer reference may name a folder.
#include "src/ae/models/mesh_document.h"
#include "tests/fuzz/fuzz_mesh_checks.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all = fuzz::asText(data, size);
  const auto& dir = fuzz::scratch();
  std::filesystem::create_directories(dir / "sub");
  const std::string_view model = fuzz::piece(all, "\n@@\n", 0);
  const bool glb = model.substr(0, 4) == "glTF";
  const std::string path = fuzz::writeFile(dir / (glb ? "model.glb" : "model.gltf"), model);
  fuzz::writeFile(dir / "b.bin", fuzz::piece(all, "\n@@\n", 1));
  vox::gltf::Document doc;
  fuzz::checkDocument(vox::gltf::load(path, doc), doc);
  return 0;
}
