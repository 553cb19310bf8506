// Registration of the effect's 823 parameters (after the host's input layer) and the choice
// tables of its popups.
#pragma once

#include <string>

#include "platform/ae/api/pf_effect.h"

namespace smoke {

extern const char* const kSolverVersionNames[6];
extern const char* const kEmitterTypeNames[6];
extern const char* const kFireModeNames[3];
extern const char* const kEmissionNames[2];
extern const char* const kForceGateNames[7];
extern const char* const kColliderShapeNames[4];
extern const char* const kForceTypeNames[8];

// names[0] | names[1] | ... without a trailing separator; empty for count <= 0.
std::string joinChoices(const char* const* names, int count);

// Appends the parameters through in_data->inter.add_param; the first error ends registration
// and is returned unchanged.
PF_Err AddParams(PF_InData* in_data);

// A registered parameter's kind and the range its value may take: float sliders and sliders
// their valid range, popups 1 to the number of choices, checkboxes 0 to 1; min = max = 0 for
// kinds without a range. Kind PF_Param_RESERVED for an index outside the list.
struct ParamRange {
  PF_ParamType type = PF_Param_RESERVED;
  double min = 0;
  double max = 0;
};
const ParamRange& registeredRange(int index);
// A registered parameter's name with its groups', outermost first and " > " between them
// ("Emitter 1 > Smoke"); empty for an index outside the list or a group's end.
const std::string& registeredName(int index);

}  // namespace smoke
