// A small imported model as the isolated importer would send it: two nodes, a skinned and two
// rigid vertices, one triangle, and one channel moving the child node along x.
#pragma once

#include "src/ae/models/fbx_import.h"

namespace model_tests {

inline smoke::fbx::ImportedModel smallImportedModel() {
  using namespace smoke::fbx;
  ImportedModel m;
  Rig& rig = m.rig;
  rig.axes = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  rig.nodes = {{-1, rig.axes}, {0, rig.axes}};
  rig.names = {"root", "child"};
  rig.bones = {{1, rig.axes}};
  rig.influences = {{0, 1.0f}};
  RigVertex skinned;
  skinned.node = 1;
  skinned.influenceCount = 1;
  RigVertex rigid;
  rigid.position[0] = 1;
  rig.vertices = {skinned, rigid, rigid};
  rig.triangles = {0, 1, 2};
  m.animated = true;
  m.animation.channelOfNode = {-1, 0};
  RigChannel ch;
  ch.positions = {VectorKey{0.0, {0, 0, 0}}, VectorKey{25.0, {10, 0, 0}}};
  ch.rotations = {RotationKey{0.0, {1, 0, 0, 0}}, RotationKey{10.0, {0, 0, 1, 0}}};
  m.animation.channels = {ch};
  m.animation.durationTicks = 25.0;
  return m;
}

}  // namespace model_tests
