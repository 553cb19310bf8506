// USER_CHANGED_PARAM: the effect's reactions when the user changes a supervised parameter. Values
// it changes are written into the command's parameter array and flagged changed, so that the
// host stores them. The help page, purge, real-time editor and volume-file buttons join with the
// viewer bridge and cache work.
#pragma once

#include "platform/ae/api/pf_effect.h"

namespace velmoran {

// Stamps the time of a change: the previews keep asking for window refreshes for a while after
// it. Every change is followed by a controls update, also where no reaction is supervised.
void noteParamChange();

void userChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                      const PF_UserChangedParamExtra* extra);

// The motion cell size snapped to 1, 2, 4 or 8 times the smoke cell size; `motion` unchanged
// when the smoke cell size is 0.05 or below.
double snappedMotionCellSize(double smoke, double motion);

}  // namespace velmoran
