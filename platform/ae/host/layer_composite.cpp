// Compositing a frame: each layer drawn in premultiplied colour through its 2D transform with
// bilinear reads, at its opacity, over the layers below and the background.
#include "platform/ae/host/layer_composite.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace aehost {

namespace {

// Premultiplied colour: the composite adds layers in this form and divides once at the end.
struct Premul {
  float r = 0, g = 0, b = 0, a = 0;
};

Premul premul(const PF_PixelFloat& p) { return {p.red * p.alpha, p.green * p.alpha, p.blue * p.alpha, p.alpha}; }

// Comp pixel to layer pixel for the 2D part of a layer-to-world matrix (row vectors). False
// when the layer is squashed to a line.
struct Inverse2D {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;  // layer = (x - t) * inverse of [a b; c d]
  bool valid = true;
};

Inverse2D inverse2D(const A_Matrix4& m) {
  Inverse2D inv;
  const double m00 = m.mat[0][0], m01 = m.mat[0][1], m10 = m.mat[1][0], m11 = m.mat[1][1];
  const double det = m00 * m11 - m01 * m10;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) {
    inv.valid = false;
    return inv;
  }
  inv.a = m11 / det, inv.b = -m01 / det, inv.c = -m10 / det, inv.d = m00 / det;
  inv.tx = m.mat[3][0], inv.ty = m.mat[3][1];
  return inv;
}

// Bilinear read between pixel centres; outside the layer counts as transparent.
Premul sample(const World& w, double x, double y) {
  const double fx = x - 0.5, fy = y - 0.5;
  const double x0 = std::floor(fx), y0 = std::floor(fy);
  const float tx = static_cast<float>(fx - x0), ty = static_cast<float>(fy - y0);
  Premul out;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const double px = x0 + i, py = y0 + j;
      if (px < 0 || py < 0 || px >= w.width() || py >= w.height()) continue;
      const float weight = (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
      if (weight == 0) continue;
      const Premul p = premul(w.get(static_cast<int32_t>(px), static_cast<int32_t>(py)));
      out.r += weight * p.r, out.g += weight * p.g, out.b += weight * p.b, out.a += weight * p.a;
    }
  return out;
}

// Draws `pixels` over `acc` (premultiplied, comp-sized) through the layer's 2D transform.
void drawOver(std::vector<Premul>& acc, int32_t width, int32_t height, const World& pixels, const A_Matrix4& toComp,
              double opacity) {
  const Inverse2D inv = inverse2D(toComp);
  if (!inv.valid || !(opacity > 0)) return;
  const auto k = static_cast<float>(std::min(opacity, 1.0));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const double cx = x + 0.5 - inv.tx, cy = y + 0.5 - inv.ty;
      const Premul s = sample(pixels, cx * inv.a + cy * inv.c, cx * inv.b + cy * inv.d);
      Premul& d = acc[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      const float sa = s.a * k, keep = 1 - sa;
      d = {s.r * k + d.r * keep, s.g * k + d.g * keep, s.b * k + d.b * keep, sa + d.a * keep};
    }
}

A_Matrix4 identity() {
  A_Matrix4 m{};
  for (int i = 0; i < 4; ++i) m.mat[i][i] = 1;
  return m;
}

bool drawsNothing(LayerKind kind) {
  return kind == LayerKind::Camera || kind == LayerKind::Light || kind == LayerKind::Null;
}

double opacityAt(const SceneLayer& layer, double seconds) {
  return streamValue(layer, AEGP_LayerStream_OPACITY, seconds).num[0] / 100.0;
}

}  // namespace

std::unique_ptr<World> compositeFrame(const Scene& scene, const std::vector<EffectLayerOutput>& effects, double seconds,
                                      std::set<std::string>* notComposited) {
  if (effects.empty() || !effects.front().output) throw std::invalid_argument("a composite needs an effect's output");
  const World& first = *effects.front().output;
  const int32_t width = scene.compItem.width > 0 ? scene.compItem.width : first.width();
  const int32_t height = scene.compItem.height > 0 ? scene.compItem.height : first.height();
  const auto& bg = scene.background;
  const Premul background{static_cast<float>(bg[0] * bg[3]), static_cast<float>(bg[1] * bg[3]),
                          static_cast<float>(bg[2] * bg[3]), static_cast<float>(bg[3])};
  std::vector<Premul> acc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), background);

  // Bottom first (the list is top first), up to the topmost effect layer; layers above it are
  // not drawn.
  auto outputOf = [&effects](const SceneLayer* l) -> const World* {
    for (const EffectLayerOutput& e : effects)
      if (e.layer == l) return e.output;
    return nullptr;
  };
  int top = static_cast<int>(scene.layers.size());
  for (const EffectLayerOutput& e : effects) top = std::min(top, e.layer ? scene.indexOf(e.layer) : -1);
  for (int i = static_cast<int>(scene.layers.size()) - 1; i > top; --i) {
    const SceneLayer& l = *scene.layers[static_cast<std::size_t>(i)];
    if (const World* output = outputOf(&l)) {
      drawOver(acc, width, height, *output, layerToWorld(scene, l, seconds), opacityAt(l, seconds));
      continue;
    }
    if (!l.activeAt(seconds) || drawsNothing(l.kind)) continue;
    const bool flat = (l.kind == LayerKind::Solid || l.kind == LayerKind::Image) && !l.threeD && l.pixels;
    if (!flat) {
      if (notComposited) notComposited->insert(l.name);
      continue;
    }
    drawOver(acc, width, height, *l.pixels, layerToWorld(scene, l, seconds), opacityAt(l, seconds));
  }
  if (top >= 0) {
    const SceneLayer& l = *scene.layers[static_cast<std::size_t>(top)];
    drawOver(acc, width, height, *outputOf(&l), layerToWorld(scene, l, seconds), opacityAt(l, seconds));
  } else {
    drawOver(acc, width, height, *outputOf(nullptr), identity(), 1.0);
  }

  auto out = std::make_unique<World>(width, height, first.format());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const Premul& p = acc[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      const float inv = p.a > 0 ? 1 / p.a : 0;
      out->set(x, y, {p.a, p.r * inv, p.g * inv, p.b * inv});
    }
  return out;
}

std::unique_ptr<World> compositeFrame(const Scene& scene, const SceneLayer* effectLayer, const World& effectOutput,
                                      double seconds, std::set<std::string>* notComposited) {
  return compositeFrame(scene, {{effectLayer, &effectOutput}}, seconds, notComposited);
}

}  // namespace aehost
