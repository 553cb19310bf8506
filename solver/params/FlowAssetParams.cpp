// The reflection tables of the point-set, volume and NanoVDB asset records.
#include "solver/params/FlowAssetParams.h"

// Builds the run-time descriptions of three asset records, so that their fields can be found by
// name. Each block sets FLOW_REFLECT_TYPE for the field macros, which are not passed the struct
// themselves, lists the fields in struct order, closes with the record's default instance and
// undefines the macro so that the next block can set it again. A versioned array entry names a
// pointer together with its count and version members. The tables are written by hand, so a member
// added to a struct needs an entry here too.
#define FLOW_REFLECT_TYPE FlowPointsParams
// The 18 struct members give ten entries: six single values, then four arrays that take three
// members each. Of the arrays, extent alone has neither the asset hint nor an annotation.
FLOW_REFLECT_BEGIN(FlowPointsParams)
FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isVisible, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(int, layerOffset, 0u, nullptr)
FLOW_REFLECT_VALUE(int, levelOffset, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat4x4, localToWorld, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(FlowFloat4x4, localToWorldVelocity, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_ARRAY_VERSIONED(FlowFloat3, points, pointsCount, pointsVersion, eFlowReflectHint_asset, "asset(array)")
FLOW_REFLECT_ARRAY_VERSIONED(FlowFloat3, colors, colorsCount, colorsVersion, eFlowReflectHint_asset, "asset(array)")
FLOW_REFLECT_ARRAY_VERSIONED(float, widths, widthsCount, widthsVersion, eFlowReflectHint_asset, "asset(array)")
FLOW_REFLECT_ARRAY_VERSIONED(FlowFloat3, extent, extentCount, extentVersion, 0u, nullptr)
FLOW_REFLECT_END(FlowPointsParams, &FlowPointsParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowVolumeParams
FLOW_REFLECT_BEGIN(FlowVolumeParams)
FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(FlowBool32, isVisible, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(int, layerOffset, 0u, nullptr)
FLOW_REFLECT_VALUE(int, levelOffset, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowFloat4x4, localToWorld, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(FlowFloat4x4, localToWorldVelocity, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbRedLuid, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbGreenLuid, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbBlueLuid, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbAlphaLuid, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbRgbaLuid, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbRgba8Luid, 0u, nullptr)
FLOW_REFLECT_END(FlowVolumeParams, &FlowVolumeParams_default)
#undef FLOW_REFLECT_TYPE

#define FLOW_REFLECT_TYPE FlowNanoVdbAssetParams
FLOW_REFLECT_BEGIN(FlowNanoVdbAssetParams)
FLOW_REFLECT_VALUE(FlowUint64, luid, eFlowReflectHint_identity, nullptr)
FLOW_REFLECT_ARRAY_VERSIONED(FlowUint, nanoVdbs, nanoVdbsCount, nanoVdbsVersion, eFlowReflectHint_asset, "asset(nanovdb)")
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbFirstElement, 0u, nullptr)
FLOW_REFLECT_VALUE(FlowUint64, nanoVdbPendingVersion, 0u, nullptr)
FLOW_REFLECT_END(FlowNanoVdbAssetParams, &FlowNanoVdbAssetParams_default)
#undef FLOW_REFLECT_TYPE
