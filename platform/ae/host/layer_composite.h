// What a host's render queue writes for a composition: the effect's output on its layer,
// composited over the layers beneath that layer and over the composition's background.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ae/host/scene.h"
#include "platform/ae/host/world.h"

namespace aehost {

// Straight-alpha composite of one frame, in the format of `effectOutput`. Layers beneath
// `effectLayer` that are 2D solids or images are drawn with their 2D transform (anchor, scale,
// z rotation, position, parents) and opacity; the effect's output is drawn last with its own
// layer's transform and opacity (untransformed when `effectLayer` is null). Cameras, lights and
// nulls draw nothing; any other layer that would show (text, shapes, footage, 3D layers) is not
// drawn and its name is added to `notComposited`.
std::unique_ptr<World> compositeFrame(const Scene& scene, const SceneLayer* effectLayer, const World& effectOutput,
                                      double seconds, std::set<std::string>* notComposited);

// One effect layer's rendered output.
struct EffectLayerOutput {
  const SceneLayer* layer = nullptr;
  const World* output = nullptr;
};

// The same with several effect layers: every layer from the bottom up to the topmost effect
// layer is drawn, each effect layer as its effect's output (in the format of the first output)
// and every other one as above.
std::unique_ptr<World> compositeFrame(const Scene& scene, const std::vector<EffectLayerOutput>& effects, double seconds,
                                      std::set<std::string>* notComposited);

}  // namespace aehost
