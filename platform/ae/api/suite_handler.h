// AEGP_SuiteHandler: acquires host suites through the basic suite on first use, caches them and
// releases them when it goes out of scope. A suite the host cannot supply raises
// AEGP_MissingSuiteError, which carries the host error PF_Err_BAD_CALLBACK_PARAM (516).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ae/api/aegp_suites.h"
#include "platform/ae/api/pf_custom_ui.h"
#include "platform/ae/api/pf_suites.h"
#include "platform/ae/api/sp_basic.h"

// Gives typed access to host function tables. An accessor calls get, which takes name and version
// from the table type and passes them to acquire; that searches held_ before it asks the host.
// However often a suite is requested, one handler acquires and releases it once. Table pointers
// should not be used after the handler is destroyed, since its destructor releases them. held_
// changes without a lock, so threads must not share a handler unguarded.
class AEGP_MissingSuiteError : public std::runtime_error {
 public:
  AEGP_MissingSuiteError(const char* name, int32_t version);
  // The same code whichever suite was missing; the name and version are only in what().
  PF_Err err() const { return PF_Err_BAD_CALLBACK_PARAM; }
};

class AEGP_SuiteHandler {
 public:
  // Acquires nothing yet. A null basic is accepted here, but the first accessor call then throws.
  // The record must outlive the handler, because the destructor calls through it.
  explicit AEGP_SuiteHandler(const SPBasicSuite* basic) : basic_(basic) {}
  ~AEGP_SuiteHandler();
  // A copy would hold the same entries and release each suite a second time.
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  // One accessor per suite; a new suite needs only its table type and a line here.
  const PF_HandleSuite2* HandleSuite2() { return get<PF_HandleSuite2>(); }
  const PF_ColorParamSuite1* ColorParamSuite1() { return get<PF_ColorParamSuite1>(); }
  const AEGP_UtilitySuite13* UtilitySuite13() { return get<AEGP_UtilitySuite13>(); }
  const AEGP_RegisterSuite5* RegisterSuite5() { return get<AEGP_RegisterSuite5>(); }
  const AEGP_MemorySuite1* MemorySuite1() { return get<AEGP_MemorySuite1>(); }
  const AEGP_PFInterfaceSuite1* PFInterfaceSuite1() { return get<AEGP_PFInterfaceSuite1>(); }
  const AEGP_LayerSuite9* LayerSuite9() { return get<AEGP_LayerSuite9>(); }
  const AEGP_CompSuite11* CompSuite11() { return get<AEGP_CompSuite11>(); }
  const AEGP_ItemSuite9* ItemSuite9() { return get<AEGP_ItemSuite9>(); }
  const AEGP_FootageSuite5* FootageSuite5() { return get<AEGP_FootageSuite5>(); }
  const AEGP_ProjSuite6* ProjSuite6() { return get<AEGP_ProjSuite6>(); }
  const AEGP_CameraSuite2* CameraSuite2() { return get<AEGP_CameraSuite2>(); }
  const AEGP_LightSuite3* LightSuite3() { return get<AEGP_LightSuite3>(); }
  const AEGP_StreamSuite6* StreamSuite6() { return get<AEGP_StreamSuite6>(); }
  const AEGP_DynamicStreamSuite4* DynamicStreamSuite4() { return get<AEGP_DynamicStreamSuite4>(); }
  const AEGP_EffectSuite4* EffectSuite4() { return get<AEGP_EffectSuite4>(); }
  const AEGP_KeyframeSuite4* KeyframeSuite4() { return get<AEGP_KeyframeSuite4>(); }
  const AEGP_MaskSuite6* MaskSuite6() { return get<AEGP_MaskSuite6>(); }
  const AEGP_MaskOutlineSuite3* MaskOutlineSuite3() { return get<AEGP_MaskOutlineSuite3>(); }
  const AEGP_TextLayerSuite1* TextLayerSuite1() { return get<AEGP_TextLayerSuite1>(); }
  const PF_PathDataSuite1* PathDataSuite1() { return get<PF_PathDataSuite1>(); }
  const AEGP_RenderQueueSuite1* RenderQueueSuite1() { return get<AEGP_RenderQueueSuite1>(); }
  const AEGP_RQItemSuite3* RQItemSuite3() { return get<AEGP_RQItemSuite3>(); }
  const AEGP_RenderQueueMonitorSuite1* RenderQueueMonitorSuite1() { return get<AEGP_RenderQueueMonitorSuite1>(); }
  const PF_WorldSuite2* WorldSuite2() { return get<PF_WorldSuite2>(); }
  const PF_ParamUtilsSuite3* ParamUtilsSuite3() { return get<PF_ParamUtilsSuite3>(); }
  const PF_AdvAppSuite2* AdvAppSuite2() { return get<PF_AdvAppSuite2>(); }
  const PF_AppSuite6* AppSuite6() { return get<PF_AppSuite6>(); }
  const PF_AppSuite1* AppSuite1() { return get<PF_AppSuite1>(); }
  const PF_EffectCustomUISuite1* EffectCustomUISuite1() { return get<PF_EffectCustomUISuite1>(); }
  const DRAWBOT_DrawbotSuite1* DrawbotSuite1() { return get<DRAWBOT_DrawbotSuite1>(); }
  const DRAWBOT_SupplierSuite1* SupplierSuite1() { return get<DRAWBOT_SupplierSuite1>(); }
  const DRAWBOT_SurfaceSuite1* SurfaceSuite1() { return get<DRAWBOT_SurfaceSuite1>(); }
  const DRAWBOT_PathSuite1* PathSuite1() { return get<DRAWBOT_PathSuite1>(); }

  const SPBasicSuite* basic() const { return basic_; }

  // Suite must declare kName and kVersion. PF_HandleSuite2, for example, asks for "PF Handle
  // Suite" version 2.
  template <class Suite>
  const Suite* get() {
    // The cast is unchecked: name and version alone tie the host's table to this layout, so a
    // changed table needs a new version.
    return static_cast<const Suite*>(acquire(Suite::kName, Suite::kVersion));
  }

 private:
  struct Held {
    // Only the pointer is kept, and it is read again at release, so the text must live as long as
    // the handler; the kName literals do.
    const char* name;
    int32_t version;
    const void* suite;
  };
  // Throws AEGP_MissingSuiteError instead of returning null, so accessor results need no null
  // check.
  const void* acquire(const char* name, int32_t version);

  const SPBasicSuite* basic_;
  // Kept in order of acquisition, which the destructor walks backwards.
  std::vector<Held> held_;
};
