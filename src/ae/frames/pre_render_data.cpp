// The disposal callback the host calls for pre-render's data.
#include "src/ae/frames/pre_render_data.h"

void DisposePreRenderData(void* data) { delete static_cast<PreRenderData*>(data); }
