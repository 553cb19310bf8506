// glTF materials, read from the file's JSON so that the presence of each material part
// (metallic-roughness, index of refraction, transmission, clearcoat, sheen, volume) is known.
#include <limits>

#include "src/ae/models/gltf_internal.h"

namespace vox::gltf::detail {
namespace {

using nlohmann::json;

// Reads the materials straight from the glTF JSON, following texture references down to their
// image URIs. Lookups go through a helper that answers null for a missing key and also for a value
// that is not an object, so malformed parts can be passed along without a type test at each step.
// Fields are read in place: a missing or mistyped value leaves whatever default the caller set
// beforehand, so defaults must be assigned before the reads.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void readFloat(const json& object, const char* key, float& out) {
  if (const json* v = member(object, key); v && v->is_number()) out = v->get<float>();
}

// All or nothing: the length and every element are checked before the first write, so a bad entry
// cannot leave a mixture of file values and defaults.
template <std::size_t N>
void readFloats(const json& object, const char* key, std::array<float, N>& out) {
  const json* v = member(object, key);
  if (!v || !v->is_array() || v->size() != N) return;
  for (std::size_t i = 0; i < N; ++i) {
    if (!(*v)[i].is_number()) return;
  }
  for (std::size_t i = 0; i < N; ++i) out[i] = (*v)[i].get<float>();
}

// texture info → texture → image → URI; empty unless all exist and the URI is not embedded.
std::string textureUri(const json& doc, const json& object, const char* key) {
  const json* info = member(object, key);
  const json* index = info ? member(*info, "index") : nullptr;
  const json* textures = member(doc, "textures");
  // The unsigned test rejects negative and fractional numbers, and must come before the conversion
  // used in the bounds comparison.
  if (!index || !index->is_number_unsigned() || !textures || !textures->is_array() ||
      index->get<std::size_t>() >= textures->size()) {
    return {};
  }
  const json* source = member((*textures)[index->get<std::size_t>()], "source");
  const json* images = member(doc, "images");
  if (!source || !source->is_number_unsigned() || !images || !images->is_array() ||
      source->get<std::size_t>() >= images->size()) {
    return {};
  }
  // An image stored in a buffer view has no URI and so ends up empty here.
  const json* uri = member((*images)[source->get<std::size_t>()], "uri");
  if (!uri || !uri->is_string()) return {};
  const std::string& text = uri->get_ref<const std::string&>();
  // A URI is returned as written, with its percent escapes intact.
  return text.rfind("data:", 0) == 0 ? std::string() : text;
}

Material readMaterial(const json& doc, const json& m) {
  Material out;
  if (const json* name = member(m, "name"); name && name->is_string()) out.name = name->get<std::string>();
  // Without this part the colour, metallic and roughness keep the defaults of Material itself,
  // which is why the format's values are assigned only inside this branch.
  if (const json* pbr = member(m, "pbrMetallicRoughness"); pbr && pbr->is_object()) {
    // A present part starts from the format's own defaults.
    out.baseColor = {1.0f, 1.0f, 1.0f, 1.0f};
    out.metallic = 1.0f;
    out.roughness = 1.0f;
    readFloats(*pbr, "baseColorFactor", out.baseColor);
    readFloat(*pbr, "metallicFactor", out.metallic);
    readFloat(*pbr, "roughnessFactor", out.roughness);
    out.baseColorTexture = textureUri(doc, *pbr, "baseColorTexture");
    out.metallicRoughnessTexture = textureUri(doc, *pbr, "metallicRoughnessTexture");
  }
  readFloats(m, "emissiveFactor", out.emissive);
  const json* ext = member(m, "extensions");
  if (ext && ext->is_object()) {
    // An extension that is present but not an object is harmless, because the read then finds no
    // member and changes nothing.
    if (const json* e = member(*ext, "KHR_materials_ior")) readFloat(*e, "ior", out.ior);
    if (const json* e = member(*ext, "KHR_materials_transmission")) {
      readFloat(*e, "transmissionFactor", out.transmission);
    }
    if (const json* e = member(*ext, "KHR_materials_clearcoat")) {
      readFloat(*e, "clearcoatFactor", out.clearcoat);
      readFloat(*e, "clearcoatRoughnessFactor", out.clearcoatRoughness);
    }
    if (const json* e = member(*ext, "KHR_materials_sheen")) {
      readFloats(*e, "sheenColorFactor", out.sheenColor);
      readFloat(*e, "sheenRoughnessFactor", out.sheenRoughness);
    }
    if (const json* e = member(*ext, "KHR_materials_volume")) {
      // Set before the read so that a volume without its own distance keeps this value, while a
      // material without a volume keeps Material's default.
      out.attenuationDistance = std::numeric_limits<float>::max();  // "infinitely far"
      readFloat(*e, "thicknessFactor", out.thickness);
      readFloats(*e, "attenuationColor", out.attenuationColor);
      readFloat(*e, "attenuationDistance", out.attenuationDistance);
    }
  }
  out.normalTexture = textureUri(doc, m, "normalTexture");
  return out;
}

}  // namespace

std::vector<Material> readMaterials(const json& doc) {
  // The default occupies slot 0, so file material i lands at i + 1, the same shift the loader
  // applies to primitives.
  std::vector<Material> out(1);
  out[0].name = "vox_default";
  if (const json* materials = member(doc, "materials"); materials && materials->is_array()) {
    // An entry that is not an object still adds a material with default values; skipping it would
    // shift the numbering of those after it.
    for (const json& m : *materials) out.push_back(readMaterial(doc, m));
  }
  return out;
}

}  // namespace vox::gltf::detail
