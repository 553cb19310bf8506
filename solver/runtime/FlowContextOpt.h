// The recording context: an implementation of FlowContextInterface that records almost every
// call and replays the frame on a backend at flush. While replaying, each transient is bound to
// backend memory only from its first to its last use, and memory released by one transient is
// handed to a later transient of the same description in the same flush. Backend resources
// unused for minLifetime frames are destroyed.
#pragma once

#include "solver/runtime/FlowContext.h"

struct FlowContextOpt;

struct FlowContextOptInterface
{
    const FlowReflectDataType* interfaceReflectDataType;

    FlowContextOpt* (*create)(const FlowContextInterface* backendContextInterface, FlowContext* backendContext);
    void (*destroy)(FlowContextOpt* contextOpt);
    // The recording context's own table and the opt itself as its context; either out may be null.
    void (*getContext)(FlowContextOpt* contextOpt, FlowContextInterface** pContextInterface, FlowContext** pContext);
    void (*flush)(FlowContextOpt* contextOpt);
    FlowBufferTransient* (*importBackendBufferTransient)(FlowContextOpt* contextOpt,
                                                         FlowBufferTransient* backendTransient);
    FlowTextureTransient* (*importBackendTextureTransient)(FlowContextOpt* contextOpt,
                                                           FlowTextureTransient* backendTransient);
    // The backend transient is written to *pBackendTransient during the next flush and keeps
    // its memory until the start of the flush after that.
    void (*exportBufferTransient)(FlowContextOpt* contextOpt, FlowBufferTransient* transient,
                                  FlowBufferTransient** pBackendTransient);
    void (*exportTextureTransient)(FlowContextOpt* contextOpt, FlowTextureTransient* transient,
                                   FlowTextureTransient** pBackendTransient);
    void (*setResourceMinLifetime)(FlowContextOpt* contextOpt, FlowUint64 minLifetime);
};

FLOW_REFLECT_DECLARE(FlowContextOptInterface);

FlowContextOptInterface* FlowGetContextOptInterface();

// The opt's copy of the backend table and the backend context (nulls for a null opt).
void FlowContextOpt_getRawBackend(FlowContextOpt* contextOpt, FlowContextInterface** outInterface,
                                  FlowContext** outContext);

// The backend texture currently bound behind a texture handle of a recording context, either a
// FlowTexture* or a FlowTextureTransient*; null when nothing is bound.
FlowTexture* FlowContextOpt_accessBackendTexture(const void* textureHandle);
