// The Velmoran shared library: every object of the plug-in's libraries with every symbol hidden, and the
// host entry points exported here: registration, the effect's command entry and the
// companion general plug-in's entry.
#include "src/ae/plugin/effect_main.h"
#include "src/ae/plugin/host_hooks.h"

#define VELMORAN_EXPORT extern "C" __attribute__((visibility("default")))

VELMORAN_EXPORT PF_Err PluginDataEntryFunction2(void* plugin_ref, PF_RegisterCallback register_cb,
                                                const SPBasicSuite* basic, const char* host_name,
                                                const char* host_version) {
  return velmoran::pluginDataEntry(plugin_ref, register_cb, basic, host_name, host_version);
}

VELMORAN_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                  PF_LayerDef* output, void* extra) {
  return velmoran::effectMain(cmd, in_data, out_data, params, output, extra);
}

VELMORAN_EXPORT A_Err VelmoranAEGPMain(const SPBasicSuite* basic, A_long major_version, A_long minor_version,
                                       AEGP_PluginID plugin_id, AEGP_GlobalRefcon* global_refcon) {
  return velmoran::companionMain(basic, major_version, minor_version, plugin_id, global_refcon);
}
