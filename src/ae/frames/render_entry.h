// The host's two render calls: pre-render (which input is needed) and render (the pixels).
#pragma once

#include "platform/ae/api/pf_effect.h"
#include "platform/ae/api/pf_smart.h"

PF_Err PreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra);
