// One fixed step of the simulation: the density phase (advection, emission) and the velocity
// phase, repeated per velocity sub-step (advection, emission, vorticity with the added forces,
// pressure projection, emission after the projection).
#include "solver/grid/GridFrame.h"

namespace FlowGridSimple
{
namespace
{
// Advances the grid's velocity and density textures by one time step. simulateStep looks up the
// parameters, runs the density phase once over the whole step, then splits the step into equal
// velocity sub-steps that each work on the velocity the one before left. Each helper fills the
// input pins of an operator, runs it through executeOp and hands its output to the next;
// advection, vorticity and pressure fall back to their input when the operator does not run.
// SimulateStepResources carries the textures in and out, and the streaming versions live in the
// grid, so the order of the emission passes matters.
struct EmitterArrays
{
    ParamArray sphere, box, point, mesh, texture, nanoVdb, points;
};

// One emission pass over the six emitters into one channel.
struct EmissionPass
{
    // Chooses whether the emitters' parameters go to the density pins or to the velocity pins.
    bool densityPhase;
    float deltaTime;
    FlowSparseTexture value;
    // Scratch texture of the same phase as value, shared with the advection before it.
    FlowSparseTexture valueTemp;
    FlowSparseTexture velocity; // for the sphere
    // This and coarseDensity reach only the streaming emitters, point and NanoVDB.
    FlowSparseTexture voxelWeight;
    FlowSparseTexture coarseDensity;
    // 1 only for the pass that follows the pressure projection, 0 for the others.
    FlowBool32 isPostPressure;
};

// Handles from the caller for the three emitters that take feedback; the same ones go into every
// pass of the step.
struct Feedbacks
{
    FlowGridOpFeedback point, mesh, nanoVdb;
};

// Runs the emitters one after another on the same value texture. Only streaming versions are read
// back from the output pins, not a texture, so the callers go on using the handle they put into
// the pass.
void emit(FlowContext* context, Grid* grid, const EmitterArrays& arrays, const Feedbacks& feedbacks,
          const EmissionPass& pass)
{
    struct Emitter
    {
        GridOpSlot slot;
        const ParamArray* params;
    };
    // The array order is the order of execution. A new emitter needs its entry here and, if it
    // takes more than the common pins, a case in the switch below.
    const Emitter emitters[] = {{eOp_EmitterSphere, &arrays.sphere}, {eOp_EmitterBox, &arrays.box},
                                {eOp_EmitterPoint, &arrays.point},   {eOp_EmitterMesh, &arrays.mesh},
                                {eOp_EmitterTexture, &arrays.texture}, {eOp_EmitterNanoVdb, &arrays.nanoVdb}};
    for (const Emitter& e : emitters)
    {
        FlowGridPinsEmitterIn in{};
        in.contextInterface = &grid->contextInterface;
        in.context = context;
        in.deltaTime = pass.deltaTime;
        // Only one pair is filled; the other stays null with count 0 from the initialisation of
        // the pins.
        if (pass.densityPhase)
        {
            in.densityParams = e.params->instances;
            in.densityParamCount = e.params->count;
        }
        else
        {
            in.velocityParams = e.params->instances;
            in.velocityParamCount = e.params->count;
        }
        in.value = pass.value;
        in.valueTemp = pass.valueTemp;
        in.isPostPressure = pass.isPostPressure;
        bool streaming = e.slot == eOp_EmitterPoint || e.slot == eOp_EmitterNanoVdb;
        switch (e.slot)
        {
        case eOp_EmitterSphere: in.velocity = pass.velocity; break;
        case eOp_EmitterBox:
            in.physicsCollisionLayers = grid->physicsCollisionLayers.data;
            in.physicsCollisionLayerCount = grid->physicsCollisionLayers.size;
            break;
        // Besides its own parameters the point emitter needs the separate points array, which no
        // other emitter gets.
        case eOp_EmitterPoint:
            in.pointsParams = arrays.points.instances;
            in.pointsParamCount = arrays.points.count;
            in.feedback = feedbacks.point;
            break;
        case eOp_EmitterMesh:
            in.physicsCollisionLayers = grid->physicsCollisionLayers.data;
            in.physicsCollisionLayerCount = grid->physicsCollisionLayers.size;
            in.feedback = feedbacks.mesh;
            break;
        case eOp_EmitterNanoVdb: in.feedback = feedbacks.nanoVdb; break;
        default: break;
        }
        // Read from the grid for each emitter, not once per pass, because the point emitter may
        // have moved the shared versions on: if it raises streamingVersion from 7 to 8, the
        // NanoVDB emitter starts from 8.
        if (streaming)
        {
            in.voxelWeight = pass.voxelWeight;
            in.coarseDensity = pass.coarseDensity;
            in.streamingVersion = grid->streamingVersion;
            in.streamingFinishedVersion = grid->streamingFinishedVersion;
            in.streamingPointsVersion = grid->streamingPointsVersion;
            in.streamingNanoVdbVersion = grid->streamingNanoVdbVersion;
        }
        FlowGridPinsEmitterOut out{};
        // The operator runs for every emitter, as executeOp is evaluated first. Leaving here when
        // it returns false keeps the zeros of an unwritten output from overwriting the versions in
        // the grid.
        if (!executeOp(grid, e.slot, &FlowGridPinsEmitterIn_FlowReflectDataType, &in,
                       &FlowGridPinsEmitterOut_FlowReflectDataType, &out) ||
            !streaming)
        {
            continue;
        }
        grid->streamingVersion = out.streamingVersion;
        grid->streamingFinishedVersion = out.streamingFinishedVersion;
        // The first two versions are shared by both streaming emitters, this one belongs to each
        // alone, so only the one that ran may be stored.
        if (e.slot == eOp_EmitterPoint)
        {
            grid->streamingPointsVersion = out.streamingPointsVersion;
        }
        else
        {
            grid->streamingNanoVdbVersion = out.streamingNanoVdbVersion;
        }
    }
}

// Density advection: D and W; an absent operator hands its inputs on.
void advectDensity(FlowContext* context, Grid* grid, float deltaTime, const SimulateStepResources& r,
                   const FlowSparseTexture& densityTemp, FlowGridPinsAdvectionDensityOut* out)
{
    FlowGridPinsAdvectionDensityIn in{};
    in.contextInterface = &grid->contextInterface;
    in.context = context;
    in.deltaTime = deltaTime;
    in.params = grid->advectionParams.data;
    in.paramCount = grid->advectionParams.size;
    in.velocity = r.velocity;
    in.density = r.density;
    in.voxelWeight = r.voxelWeightFine;
    in.densityTemp = densityTemp;
    *out = FlowGridPinsAdvectionDensityOut{};
    // The output was zeroed above, so without this the later stages would get empty textures. The
    // initialiser follows the member order: density, then voxel weight.
    if (!executeOp(grid, eOp_AdvectionCombustionDensity, &FlowGridPinsAdvectionDensityIn_FlowReflectDataType, &in,
                   &FlowGridPinsAdvectionDensityOut_FlowReflectDataType, out))
    {
        *out = {r.density, r.voxelWeightFine};
    }
}

// Takes the density already advected in this step and yields velocity, coarse weight and coarse
// density together. If the operator does not run, all three inputs are handed on unchanged.
void advectVelocity(FlowContext* context, Grid* grid, float dt, const SimulateStepResources& r,
                    const FlowSparseTexture& velocityTemp, const FlowSparseTexture& density,
                    FlowGridPinsAdvectionVelocityOut* out)
{
    FlowGridPinsAdvectionVelocityIn in{};
    in.contextInterface = &grid->contextInterface;
    in.context = context;
    in.deltaTime = dt;
    in.params = grid->advectionParams.data;
    in.paramCount = grid->advectionParams.size;
    in.velocity = r.velocity;
    in.voxelWeight = r.voxelWeightCoarse;
    in.velocityTemp = velocityTemp;
    in.density = density;
    in.densityCoarse = r.coarseDensity;
    *out = FlowGridPinsAdvectionVelocityOut{};
    if (!executeOp(grid, eOp_AdvectionCombustionVelocity, &FlowGridPinsAdvectionVelocityIn_FlowReflectDataType, &in,
                   &FlowGridPinsAdvectionVelocityOut_FlowReflectDataType, out))
    {
        *out = {r.velocity, r.voxelWeightCoarse, r.coarseDensity};
    }
}

FlowSparseTexture confine(FlowContext* context, Grid* grid, float dt, const FlowSparseTexture& velocity,
                          const FlowSparseTexture& coarseDensity)
{
    FlowGridPinsVorticityIn in{};
    in.contextInterface = &grid->contextInterface;
    in.context = context;
    in.deltaTime = dt;
    in.params = grid->vorticityParams.data;
    in.paramCount = grid->vorticityParams.size;
    in.velocity = velocity;
    in.coarseDensity = coarseDensity;
    // Starts as the input velocity, so that an operator that writes nothing passes it through
    // unchanged.
    FlowGridPinsVelocityOut out{velocity};
    executeOp(grid, eOp_Vorticity, &FlowGridPinsVorticityIn_FlowReflectDataType, &in,
              &FlowGridPinsVelocityOut_FlowReflectDataType, &out);
    return out.velocity;
}

// Like confine it returns its input when the operator writes nothing, but it takes no time step.
FlowSparseTexture project(FlowContext* context, Grid* grid, const FlowSparseTexture& velocity)
{
    FlowGridPinsPressureIn in{};
    in.contextInterface = &grid->contextInterface;
    in.context = context;
    in.params = grid->pressureParams.data;
    in.paramCount = grid->pressureParams.size;
    in.velocity = velocity;
    FlowGridPinsVelocityOut out{velocity};
    executeOp(grid, eOp_Pressure, &FlowGridPinsPressureIn_FlowReflectDataType, &in,
              &FlowGridPinsVelocityOut_FlowReflectDataType, &out);
    return out.velocity;
}
} // namespace

// On entry r holds the textures of the previous step, on return those of this one. They are
// replaced at the end, apart from the velocity, which moves on within the loop when there are
// several sub-steps.
void simulateStep(FlowContext* context, Grid* grid, const FlowGridParamsDesc* paramsDesc, float deltaTime,
                  FlowSparseParams sparseParams, FlowBufferTransient*, SimulateStepResources* r,
                  FlowGridOpFeedback pointFeedback, FlowGridOpFeedback meshFeedback,
                  FlowGridOpFeedback nanoVdbFeedback)
{
    FrameParams params{};
    lookupFrameParams(paramsDesc, &params);
    const EmitterArrays arrays{params.emitterSphere, params.emitterBox,     params.emitterPoint, params.emitterMesh,
                               params.emitterTexture, params.emitterNanoVdb, params.points};
    const Feedbacks feedbacks{pointFeedback, meshFeedback, nanoVdbFeedback};

    // Density phase.
    FlowSparseTexture densityTemp = makeTemporary(context, grid, r->density);
    FlowGridPinsAdvectionDensityOut advected{};
    advectDensity(context, grid, deltaTime, *r, densityTemp, &advected);
    // The sphere emitter gets the velocity from before this step, as the velocity phase has not
    // run yet.
    emit(context, grid, arrays, feedbacks,
         {true, deltaTime, advected.density, densityTemp, r->velocity, advected.voxelWeight, r->coarseDensity, 0u});

    // Velocity phase.
    FlowUint iterations = activeStepRates(grid, sparseParams).velocitySubSteps;
    // A step of 1/60 s with 2 sub-steps gives dt = 1/120 s. The count has to be at least 1: with 0
    // the loop would not run and empty velocityOut textures would end up in r.
    float dt = deltaTime / float(iterations);
    FlowSparseTexture velocityTemp = makeTemporary(context, grid, r->velocity);
    FlowGridPinsAdvectionVelocityOut velocityOut{};
    FlowSparseTexture projected = r->velocity;
    for (FlowUint i = 0u; i < iterations; i++)
    {
        // Keeps the velocity from before this sub-step, which both emission passes below pass on
        // to the sphere emitter.
        FlowSparseTexture iterationVelocity = r->velocity;
        advectVelocity(context, grid, dt, *r, velocityTemp, advected.density, &velocityOut);
        // Emission comes before vorticity and pressure so that the projection also acts on what
        // the emitters add.
        emit(context, grid, arrays, feedbacks,
             {false, dt, velocityOut.velocity, velocityTemp, iterationVelocity, velocityOut.voxelWeight, {}, 0u});
        FlowSparseTexture confined = confine(context, grid, dt, velocityOut.velocity, velocityOut.densityCoarse);
        projected = project(context, grid, confined);
        // What this pass adds is not projected in this sub-step; it stays in the velocity that the
        // next sub-step or the next step begins with.
        emit(context, grid, arrays, feedbacks,
             {false, dt, projected, velocityTemp, iterationVelocity, velocityOut.voxelWeight, {}, 1u});
        // Feeds the next sub-step. With a single one there is none, and the assignment after the
        // loop is enough.
        if (iterations > 1u)
        {
            r->velocity = projected;
        }
    }

    r->velocity = projected;
    r->density = advected.density;
    // The coarse density comes out of the velocity phase, alongside the velocity, and not from the
    // density advection.
    r->coarseDensity = velocityOut.densityCoarse;
    r->voxelWeightFine = advected.voxelWeight;
    r->voxelWeightCoarse = velocityOut.voxelWeight;
}
} // namespace FlowGridSimple
