// The coordinate services of the composition window in 16.16 fixed point: the effect's layer
// to the composition through the layer's 2D transform, and the layer (source) to the viewer
// (frame) through that and the viewer's zoom; each call is recorded in the journal.
#pragma once

#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/host/effect_instance.h"

namespace aehost {

// The callbacks of an event of the composition window at `seconds`; the refcon stays valid for
// the instance's life.
PF_EventCallbacks compViewerCallbacks(EffectInstance& fx, double seconds);

// The viewer's size for the composition: the composition's size times the zoom, at least 1.
PF_Rect compViewerFrame(const Host& host);

}  // namespace aehost
