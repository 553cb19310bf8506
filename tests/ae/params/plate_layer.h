// The solid layer that tests needing a layer and composition identity put the effect on.
#pragma once

#include <memory>

#include "platform/ae/host/host.h"
#include "platform/ae/host/scene.h"

// Makes the host's composition item 7 and gives it one solid layer "Plate" (id 3, ten seconds
// long): the layer and composition identity the tests that own a viewer session or a hook expect.
inline aehost::SceneLayer* addPlateLayer(aehost::Host& host) {
  host.scene.compItem.id = 7;
  host.scene.compItem.type = AEGP_ItemType_COMP;
  auto layer = std::make_unique<aehost::SceneLayer>();
  layer->id = 3;
  layer->name = "Plate";
  layer->kind = aehost::LayerKind::Solid;
  layer->outPoint = 10;
  host.scene.layers.push_back(std::move(layer));
  return host.scene.layers.back().get();
}
