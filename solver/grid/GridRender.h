// The grid's drawing slots: offscreen, render data, render, texture copy and the isosurface
// path. They run the drawing operators through the grid's operator slots.
#pragma once

#include "solver/grid/FlowGrid.h"

namespace FlowGridSimple
{
// Declares the calls that turn a simulated grid into images, as volume or as isosurface. The
// volume calls share state kept on the grid: offscreen stores the colour map and the shadowed
// density, and getRenderData and render read them afterwards. Call offscreen first when parameters
// or simulation state have changed.
void offscreen(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc);
void getRenderData(FlowContext* context, FlowGrid* grid, FlowGridRenderData* renderData);
// Takes the background in sceneColorIn and gives it back through pSceneColorOut when nothing could
// be drawn. pSceneColorOut may be null.
void render(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc, const FlowFloat4x4* view,
            const FlowFloat4x4* projection, const FlowFloat4x4* projectionJittered, FlowUint width, FlowUint height,
            FlowUint sceneDepthWidth, FlowUint sceneDepthHeight, float compositeColorScale,
            FlowTextureTransient* sceneDepthIn, FlowFormat sceneColorFormat, FlowTextureTransient* sceneColorIn,
            FlowTextureTransient** pSceneColorOut);
// pTextureOut may be null, in which case the result is dropped.
void copyTexture(FlowContext* context, FlowGrid* grid, FlowUint width, FlowUint height, FlowFormat format,
                 FlowTextureTransient* texture, FlowTextureTransient** pTextureOut);
void updateIsosurface(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc);
void getIsosurfaceData(FlowContext* context, FlowGrid* grid, FlowGridIsosurfaceData* isosurfaceData);
void renderIsosurface(FlowContext* context, FlowGrid* grid, const FlowGridParamsDesc* paramsDesc,
                      const FlowFloat4x4* view, const FlowFloat4x4* projection,
                      const FlowFloat4x4* projectionJittered, FlowUint width, FlowUint height,
                      FlowUint sceneDepthWidth, FlowUint sceneDepthHeight, float compositeColorScale,
                      FlowTextureTransient* sceneDepthIn, FlowFormat sceneColorFormat,
                      FlowTextureTransient* sceneColorIn, FlowTextureTransient** pSceneColorOut);
} // namespace FlowGridSimple
