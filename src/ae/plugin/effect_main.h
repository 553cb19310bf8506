// The effect's two entry points: registration and the command entry. The shared library
// exports them under the host's names (Velmoran.cpp); code linked into a process calls these.
#pragma once

#include "platform/ae/api/pf_effect.h"

namespace velmoran {

// Calls the host's registration callback once with the effect's values; returns its result.
PF_Err pluginDataEntry(void* plugin_ref, PF_RegisterCallback register_cb, const SPBasicSuite* basic,
                       const char* host_name, const char* host_version);

// One host command; any exception that escapes a handler becomes PF_Err_INTERNAL_STRUCT_DAMAGED.
PF_Err effectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_LayerDef* output, void* extra);

}  // namespace velmoran
