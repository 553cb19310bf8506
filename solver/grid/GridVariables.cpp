// Texture and buffer variables: a GPU value kept from frame to frame. Within the frame it was
// set in, the value is the transient itself; later it is the persistent resource the transient
// was acquired into.
#include "solver/grid/GridInternal.h"

namespace
{
// Carries a GPU texture or buffer across frames, although a transient is valid only in its own
// frame. Setting a variable remembers the transient and enqueues its acquisition; a get in the
// same frame returns that transient, and a get in a later frame collects finished acquisitions and
// registers the kept resource as a new transient. The variable owns the kept resource and destroys
// it when it is replaced. The all-ones frame number marks that no transient is held, as a counter
// rising from zero will not reach it.
constexpr FlowUint64 kNoFrame = ~FlowUint64(0u);

// Completed acquisitions replace the kept resource (destroying the one before) and leave the
// list; pending ones stay in order.
template <class Variable, class Resource, class Acquire, class GetAcquired, class Destroy>
void collectAcquires(FlowContext* context, Variable* variable, Resource*& held, GetAcquired getAcquired,
                     Destroy destroy)
{
    // Compacts the list in place; kept never passes i, so no unread entry is overwritten. With A
    // done, B pending and C done, A is held first, then destroyed in favour of C, and the list
    // ends as B alone.
    FlowUint64 kept = 0u;
    for (FlowUint64 i = 0u; i < variable->acquires.size; i++)
    {
        Acquire* acquire = variable->acquires[i];
        Resource* resource = nullptr;
        if (getAcquired(context, acquire, &resource))
        {
            if (held != nullptr)
            {
                destroy(context, held);
            }
            held = resource;
        }
        else
        {
            variable->acquires[kept++] = acquire;
        }
    }
    variable->acquires.size = kept;
}

// The acquire type appears in no parameter of the template and cannot be deduced, so the types are
// spelled out. The texture member is passed by reference and is updated in place.
void collectTextureAcquires(FlowContext* context, FlowTextureVariable* variable)
{
    FlowContextInterface* ci = variable->contextInterface;
    collectAcquires<FlowTextureVariable, FlowTexture, FlowTextureAcquire>(
        context, variable, variable->texture, ci->getAcquiredTexture, ci->destroyTexture);
}

void collectBufferAcquires(FlowContext* context, FlowBufferVariable* variable)
{
    FlowContextInterface* ci = variable->contextInterface;
    collectAcquires<FlowBufferVariable, FlowBuffer, FlowBufferAcquire>(
        context, variable, variable->buffer, ci->getAcquiredBuffer, ci->destroyBuffer);
}
} // namespace

// A null transient clears the variable.
void FlowTextureVariable_set(FlowContext* context, FlowTextureVariable* variable, FlowTextureTransient* transient,
                             FlowFormat format)
{
    FlowContextInterface* ci = variable->contextInterface;
    // Collected first, so that an earlier value whose acquisition has finished lands in the
    // texture member and is destroyed just below.
    collectTextureAcquires(context, variable);
    if (variable->texture != nullptr)
    {
        ci->destroyTexture(context, variable->texture);
        variable->texture = nullptr;
    }
    variable->transientTexture = nullptr;
    variable->transientFrame = kNoFrame;
    variable->transientFormat = eFlowFormat_unknown;
    if (transient != nullptr)
    {
        variable->transientTexture = transient;
        variable->transientFrame = ci->getCurrentFrame(context);
        variable->transientFormat = format;
        // Asks for the transient to be turned into a persistent texture, without which the value
        // would be gone after this frame.
        variable->acquires.pushBack(ci->enqueueAcquireTexture(context, transient));
    }
}

// Works as the texture version does, without a format.
void FlowBufferVariable_set(FlowContext* context, FlowBufferVariable* variable, FlowBufferTransient* transient)
{
    FlowContextInterface* ci = variable->contextInterface;
    collectBufferAcquires(context, variable);
    if (variable->buffer != nullptr)
    {
        ci->destroyBuffer(context, variable->buffer);
        variable->buffer = nullptr;
    }
    variable->transientBuffer = nullptr;
    variable->transientFrame = kNoFrame;
    if (transient != nullptr)
    {
        variable->transientBuffer = transient;
        variable->transientFrame = ci->getCurrentFrame(context);
        variable->acquires.pushBack(ci->enqueueAcquireBuffer(context, transient));
    }
}

FlowTextureTransient* FlowTextureVariable_get(FlowContext* context, FlowTextureVariable* variable,
                                              FlowFormat* pFormat)
{
    FlowContextInterface* ci = variable->contextInterface;
    FlowUint64 frame = ci->getCurrentFrame(context);
    // Within one frame the stored transient is returned again, so the texture is registered at
    // most once per frame.
    if (variable->transientFrame != frame)
    {
        collectTextureAcquires(context, variable);
        if (variable->texture != nullptr)
        {
            variable->transientTexture = ci->registerTextureAsTransient(context, variable->texture);
            variable->transientFrame = frame;
        }
        else
        {
            // Nothing has been acquired, so the caller gets null and has to cope with it. With
            // kNoFrame stored, the next call checks the acquisitions again, even in the same
            // frame.
            variable->transientTexture = nullptr;
            variable->transientFormat = eFlowFormat_unknown;
            variable->transientFrame = kNoFrame;
        }
    }
    if (pFormat != nullptr)
    {
        *pFormat = variable->transientFormat;
    }
    return variable->transientTexture;
}

// Returns null when no buffer has been set or its acquisition has not finished by a later frame.
FlowBufferTransient* FlowBufferVariable_get(FlowContext* context, FlowBufferVariable* variable)
{
    FlowContextInterface* ci = variable->contextInterface;
    FlowUint64 frame = ci->getCurrentFrame(context);
    if (variable->transientFrame != frame)
    {
        collectBufferAcquires(context, variable);
        if (variable->buffer != nullptr)
        {
            // The transient of an earlier frame must not be used again, so the kept buffer gets a
            // new one for this frame.
            variable->transientBuffer = ci->registerBufferAsTransient(context, variable->buffer);
            variable->transientFrame = frame;
        }
        else
        {
            variable->transientBuffer = nullptr;
            variable->transientFrame = kNoFrame;
        }
    }
    return variable->transientBuffer;
}
