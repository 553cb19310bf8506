// MTL material libraries: colour, opacity, shininess and texture names per material.
#include <algorithm>
#include <cmath>

#include "src/ae/models/obj_loader.h"

namespace vox::obj {
namespace {

// Names after a key run to the end of the line; trailing blanks are never part of them.
std::string restOfLine(const text::Words& words) {
  return std::string(text::trimTrailing(words.rest()));
}

// Most keys write straight into the material, so numbers missing from a line keep the value
// already there, while a word that is not a number becomes 0.
void applyKey(std::string_view key, text::Words& words, gltf::Material& m) {
  if (key == "Kd") {
    text::readNumbers(words, m.baseColor.data(), 3);
  } else if (key == "d") {
    float a = 1.0f;
    text::readNumbers(words, &a, 1);
    m.baseColor[3] = a;
  } else if (key == "Tr") {
    float t = 0.0f;
    text::readNumbers(words, &t, 1);
    // Tr is the opposite of d, so "Tr 0.25" gives an alpha of 0.75. Both write the same alpha, and
    // the later line wins.
    m.baseColor[3] = 1.0f - t;
  } else if (key == "Ke") {
    text::readNumbers(words, m.emissive.data(), 3);
  } else if (key == "Ns") {
    float s = 0.0f;
    text::readNumbers(words, &s, 1);
    // A higher shininess gives a lower roughness: Ns 6 gives sqrt(2 / 8) = 0.5 and Ns 98 about
    // 0.14. Zero and below go straight to 1, which also keeps -2 from dividing by zero.
    m.roughness = s <= 0.0f ? 1.0f : std::min(1.0f, std::sqrt(2.0f / (s + 2.0f)));
  } else if (key == "Pr") {
    text::readNumbers(words, &m.roughness, 1);
  } else if (key == "Pm") {
    text::readNumbers(words, &m.metallic, 1);
  } else if (key == "Ni") {
    text::readNumbers(words, &m.ior, 1);
  } else if (key == "map_Kd") {
    m.baseColorTexture = restOfLine(words);
  } else if (key == "map_Bump" || key == "bump" || key == "norm") {
    m.normalTexture = restOfLine(words);
  }
}

}  // namespace

bool readMaterialLibrary(const std::string& file, MaterialLibrary& library) {
  // Starts null for each file, so keys ahead of the first newmtl are ignored and cannot alter a
  // material from an earlier library.
  gltf::Material* current = nullptr;
  return text::forEachLine(file, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    text::Words words(line);
    std::string_view key;
    if (!words.next(key)) return;
    if (key == "newmtl") {
      std::string_view name;
      if (!words.next(name)) name = {};
      gltf::Material& entry = library[std::string(name)];
      // A name defined again starts over from the defaults instead of mixing with its earlier
      // definition. Keeping the entry's address is sound because adding to a std::map does not
      // move its elements.
      entry = gltf::Material{};
      entry.name = std::string(name);
      current = &entry;
      return;
    }
    if (current) applyKey(key, words, *current);
  });
}

}  // namespace vox::obj
