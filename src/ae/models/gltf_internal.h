// Steps of the glTF loader shared by its source files: reading the file and its buffers,
// the typed parse, structural checks, accessor unpacking and node placement.
#pragma once

#include <tiny_gltf.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/ae/models/mesh_document.h"

namespace vox::gltf::detail {

enum class Failure { None, Parse, Buffers, Refused, Validate };

// The file's JSON and the bytes of every buffer (each exactly its byteLength long).
struct Source {
  nlohmann::json json;
  std::vector<std::vector<unsigned char>> buffers;
  std::string refusal;  // why a buffer reference was refused (Failure::Refused)
};

// Reads a glTF text or GLB file and loads its buffers: data URIs, files beside the model
// (confined to its folder) and the GLB binary chunk.
Failure readSource(const std::string& path, Source& out);

// Typed parse of the JSON; the buffers of `source` are moved into the model.
Failure parseModel(Source& source, tinygltf::Model& model);

// Dangling references answer Parse; data outside its view or buffer, bad strides, bad index
// types and node loops answer Validate.
Failure checkModel(const tinygltf::Model& model);

int componentCount(int type);
// Every component of every element as float (normalised integers mapped to 0..1 or -1..1);
// sparse substitutions applied. Only for accessors that passed checkModel.
std::vector<float> unpackFloats(const tinygltf::Model& model, int accessor);
std::vector<std::uint32_t> unpackIndices(const tinygltf::Model& model, int accessor);

// World matrix (column-major) of every node, from each node's matrix or TRS along its parents.
std::vector<std::array<float, 16>> worldMatrices(const tinygltf::Model& model);

std::vector<Material> readMaterials(const nlohmann::json& json);

}  // namespace vox::gltf::detail
