// The solid layer that tests needing a layer and composition identity put the effect on.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ae/host/host.h"
#include "platform/ae/host/scene.h"

// Adds a solid layer ten seconds long below the host's layers.
inline aehost::SceneLayer* addSolidLayer(aehost::Host& host, int32_t id, const char* name) {
  auto layer = std::make_unique<aehost::SceneLayer>();
  layer->id = id;
  layer->name = name;
  layer->kind = aehost::LayerKind::Solid;
  layer->outPoint = 10;
  host.scene.layers.push_back(std::move(layer));
  return host.scene.layers.back().get();
}

// Makes the host's composition item 7 and gives it one solid layer "Plate" (id 3, ten seconds
// long): the layer and composition identity the tests that own a viewer session or a hook expect.
inline aehost::SceneLayer* addPlateLayer(aehost::Host& host) {
  host.scene.compItem.id = 7;
  host.scene.compItem.type = AEGP_ItemType_COMP;
  return addSolidLayer(host, 3, "Plate");
}
