// Which parameters the effect controls show: each emitter slot the controls of its shape and
// emission, each collider and force slot those of its shape or type, the global groups those of
// the chosen solver version; the fire-only emitter control is greyed out in smoke mode.
#pragma once

#include "platform/ae/api/pf_effect.h"

namespace smoke {

// Whether emitter field `field` (1..98) shows for shape index `shape` (0 Sphere .. 5 VDB), with
// the picked layer's facts and the emission mode.
bool emitterFieldVisible(int field, int shape, bool renderableModel, bool geometryLayer, bool particles);

// Force slot field `field` (1..20) for force type `type` (1 None .. 8 Shred) and the slot's
// region switch; false also for fields the force rules leave alone (see forceFieldRuled).
bool forceFieldVisible(int field, int type, bool regionOn);
bool forceFieldRuled(int field);

// Whether a global parameter is hidden at solver version value `version` (0 when unknown) and
// fire compositing value `compositing`; `ruled` is false for parameters these rules leave alone.
bool globalParamHidden(int index, int version, int compositing, bool* ruled);

}  // namespace smoke

namespace velmoran {

// UPDATE_PARAMS_UI: sets the hidden flag of every ruled parameter through the host's streams
// (only where it changes) and the disabled UI flag of the emitters' fire-only control. Does
// nothing off the host's main thread, and nothing when the instance's shapes, types, modes,
// version and picked layers' kinds (a model the host renders or not) are those of its last
// update.
void emitterShowHide(PF_InData* in_data, PF_ParamDef* params[]);

}  // namespace velmoran
