// The mesh allocate operator: per mesh record the blocks its emission band can reach, kept per
// record between frames while its key holds, their union as output, and each emitter's block
// range through the feedback record. The blocks are those that come within the band of a
// triangle (its bounds grown by the band, cut by its plane and edges), so large triangles are
// covered across blocks that hold none of their vertices.
#include "solver/emitters/EmitterCommon.h"
#include "solver/emitters/EmitterMeshCommon.h"
#include "solver/emitters/FlowEmitterMeshPins.h"
#include "solver/sparse/FlowLocationHashTable.h"
#include "solver/sparse/SparseArrays.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace FlowEmitters;

namespace
{
// Finds the sparse blocks within the distance band of each mesh emitter record and hands their
// locations to the caller. An execute expands the records into entries of record, layer and
// ordinal, looks up one pooled instance per entry and compares a key of its inputs with the key
// stored there. On a mismatch the faces are split into tasks, each filling its own hash table, and
// the tables are merged into the instance. The instances then feed both the output list and the
// range query that other operators reach through the feedback record. Pool upkeep runs last, once
// the output list has been copied out.
constexpr FlowUint kUnusedLimit = 16u;
constexpr FlowUint64 kFacesPerTask = 8192u;

// Everything the block set depends on, compared byte for byte.
struct MeshAllocateKey
{
    FlowBool32 enabled;
    FlowFloat3 blockSize;
    FlowFloat4x4 localToWorld;
    // Array contents are represented by count and version alone. The pointers are not part of the
    // key, so whoever changes the data must advance its version.
    FlowUint64 positionCount, positionVersion;
    FlowUint64 indexCount, indexVersion;
    FlowUint64 faceCount, faceVersion;
    float band;
    int layerAndLevel;
    FlowBool32 allocateMask;
    // Fills the struct to a multiple of 8 bytes: the three fields above take 12. Without it the
    // key would end in padding that assignment need not copy, and memcmp could then tell equal
    // keys apart.
    FlowUint pad;
};

// One slice of a record's faces. A task writes only its own table and borrows record and starts
// for the length of one rebuild, so tasks can run side by side without a lock.
struct MeshAllocateTask
{
    FlowLocationHashTable table;
    const FlowEmitterMeshParams* record = nullptr;
    const int* starts = nullptr;
    FlowUint64 firstFace = 0u, endFace = 0u;
    int layerAndLevel = 0;
    FlowFloat3 blockSize{};
    float band = 0.f;
};
} // namespace

// The block set kept for one combination of luid, ordinal and layerAndLevel. A collision record
// repeated on three different layers therefore has three of these, each with its own key.
struct EmitterMeshAllocateInstance
{
    FlowUint64 luid = 0u;
    FlowUint64 ordinal = 0u;
    int layerAndLevel = 0;
    FlowUint uses = 0u;
    FlowUint unusedCount = 0u;
    bool hasKey = false;
    MeshAllocateKey key{};
    FlowLocationHashTable table;
};

struct EmitterMeshAllocate
{
    FlowContextInterface contextInterface{};
    FlowArrayPointer<EmitterMeshAllocateInstance> instances;
    FlowArrayPointer<MeshAllocateTask> tasks;
    // Scratch of rebuild, overwritten for each record. The tasks point into it, so it must not be
    // resized while they run.
    FlowArray<int> starts;
    // Backs the output pointer, which therefore holds only until the next execute or destroy.
    FlowArray<FlowInt4> locations;
    FlowArray<MeshEntry> entries;
    // Handed out by address with the operator as its userdata, so it must not be used after
    // destroy.
    FlowEmitterMeshFeedback feedback{};
    FlowUint updated = 0u;
};

void EmitterMeshAllocate_notifyUpdate(void* userdata)
{
    static_cast<EmitterMeshAllocate*>(userdata)->updated = 1u;
}

// The union of the block ranges of every block set kept for this luid; all zeros when none.
void EmitterMeshAllocate_getLocationRange(void* userdata, FlowUint64 luid, FlowInt4* min, FlowInt4* max)
{
    auto* op = static_cast<EmitterMeshAllocate*>(userdata);
    FlowInt4 lo{}, hi{};
    bool any = false;
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        const EmitterMeshAllocateInstance* inst = op->instances[i];
        // An empty set has no block to bound, so its min and max must stay out of the union.
        if (inst->luid != luid || inst->table.locationCount() == 0u)
        {
            continue;
        }
        const FlowInt4 a = inst->table.locationMin, b = inst->table.locationMax;
        // The first set replaces the zeros instead of being merged with them; a set spanning 5 to
        // 8 in x would otherwise be reported as starting at 0.
        if (!any)
        {
            lo = a;
            hi = b;
            any = true;
            continue;
        }
        lo = {std::min(lo.x, a.x), std::min(lo.y, a.y), std::min(lo.z, a.z), std::min(lo.w, a.w)};
        hi = {std::max(hi.x, b.x), std::max(hi.y, b.y), std::max(hi.z, b.z), std::max(hi.w, b.w)};
    }
    *min = lo;
    *max = hi;
}

EmitterMeshAllocate* EmitterMeshAllocate_create(const FlowEmitterMeshAllocatePinsIn* in,
                                                FlowEmitterMeshAllocatePinsOut*)
{
    auto* op = new EmitterMeshAllocate();
    if (in != nullptr && in->contextInterface != nullptr)
    {
        // Fields are matched by name through the caller's own type description, so its struct need
        // not be laid out like ours.
        FlowReflectCopyByName(&op->contextInterface, &FlowContextInterface_FlowReflectDataType, in->contextInterface,
                              in->contextInterface->interfaceReflectDataType);
    }
    // Set after the copy, which may have brought over the caller's type description; the stored
    // struct has our layout and has to say so.
    op->contextInterface.interfaceReflectDataType = &FlowContextInterface_FlowReflectDataType;
    return op;
}

void EmitterMeshAllocate_destroy(EmitterMeshAllocate* op, const FlowEmitterMeshAllocatePinsIn*,
                                 FlowEmitterMeshAllocatePinsOut*)
{
    delete op;
}

namespace
{
// Vertex must already have passed meshVertexValid, as the index is used here unchecked.
FlowFloat3 worldPosition(const FlowEmitterMeshParams& r, int vertex)
{
    const FlowFloat3 p = r.meshPositions[vertex];
    FlowFloat4 w = rowTransform({p.x, p.y, p.z, 1.f}, r.localToWorld);
    // An affine transform gives w = 1 and passes through unchanged. A w of zero or below is left
    // undivided.
    if (w.w > 0.f)
    {
        w = {w.x / w.w, w.y / w.w, w.z / w.w, 1.f};
    }
    return {w.x, w.y, w.z};
}

FlowFloat3 sub(FlowFloat3 a, FlowFloat3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// Separating-axis test of the triangle (relative to the box centre) against a box of these
// half sizes on the nine edge-cross axes; the box axes and the normal are tested by the caller.
bool edgeAxesOverlap(const double (&v)[3][3], const double (&h)[3])
{
    for (int e = 0; e < 3; e++)
    {
        const double f[3] = {v[(e + 1) % 3][0] - v[e][0], v[(e + 1) % 3][1] - v[e][1], v[(e + 1) % 3][2] - v[e][2]};
        for (int a = 0; a < 3; a++)
        {
            // axis = unit vector a cross f
            double axis[3] = {0.0, 0.0, 0.0};
            // Taking b and c as the axes that follow a in cyclic order covers all three cross
            // products: a = 0 with f = (0, 0, 2) gives the axis (0, -2, 0).
            const int b = (a + 1) % 3, c = (a + 2) % 3;
            axis[b] = -f[c];
            axis[c] = f[b];
            double lo = 1e300, hi = -1e300;
            for (const auto& p : v)
            {
                const double d = p[0] * axis[0] + p[1] * axis[1] + p[2] * axis[2];
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
            const double r = h[0] * std::fabs(axis[0]) + h[1] * std::fabs(axis[1]) + h[2] * std::fabs(axis[2]);
            // The strict comparisons count touching as overlap. An edge parallel to box axis a
            // yields a zero axis, where lo, hi and r are all 0, so it cannot reject a block.
            if (lo > r || hi < -r)
            {
                return false;
            }
        }
    }
    return true;
}

// The blocks that come within the band of the triangle: those of its bounds grown by the band
// whose box, grown by the band, overlaps the triangle (plane and edge axes).
void rasterTriangle(MeshAllocateTask* t, const FlowFloat3 (&v)[3])
{
    const float b = t->band;
    FlowFloat3 lo = v[0], hi = v[0];
    for (const FlowFloat3& p : v)
    {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    LocationBox box{};
    // Limiting the loops to the grown bounds stands in for the box-axis part of the
    // separating-axis test. If no box results, the triangle adds nothing.
    if (!worldBoundsToBox({lo.x - b, lo.y - b, lo.z - b}, {hi.x + b, hi.y + b, hi.z + b}, t->blockSize,
                          t->layerAndLevel, &box))
    {
        return;
    }
    const FlowFloat3 e1 = sub(v[1], v[0]), e2 = sub(v[2], v[0]);
    const FlowFloat3 n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    const double nLen = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
    // Written as a negation so that a NaN length is turned away as well.
    if (!(nLen > 0.0))
    {
        return; // a degenerate triangle never emits
    }
    const FlowFloat3 s = t->blockSize;
    const double h[3] = {0.5 * s.x + b, 0.5 * s.y + b, 0.5 * s.z + b};
    // n is not normalised, so both sides of the plane test carry the factor nLen. With block size
    // 1, band 0.25 and n = (0, 0, 4), reach is 2 + 1 = 3: a centre 0.7 from the plane gives 2.8
    // and stays, one at 0.8 gives 3.2 and is dropped. The band counts as a distance along the
    // normal, which for a slanted triangle is tighter than projecting the grown box.
    const double reach = 0.5 * (std::fabs(n.x) * s.x + std::fabs(n.y) * s.y + std::fabs(n.z) * s.z) + b * nLen;
    for (int z = box.min.z; z < box.max.z; z++)
        for (int y = box.min.y; y < box.max.y; y++)
            for (int x = box.min.x; x < box.max.x; x++)
            {
                // Block x spans x * s.x to (x + 1) * s.x; x = -1 with size 2 covers -2 to 0 and
                // has its centre at -1.
                const double c[3] = {(x + 0.5) * s.x, (y + 0.5) * s.y, (z + 0.5) * s.z};
                const double rel[3][3] = {{v[0].x - c[0], v[0].y - c[1], v[0].z - c[2]},
                                          {v[1].x - c[0], v[1].y - c[1], v[1].z - c[2]},
                                          {v[2].x - c[0], v[2].y - c[1], v[2].z - c[2]}};
                // One vertex is enough, since all three lie in the plane and share the same
                // product with n.
                const double plane = rel[0][0] * n.x + rel[0][1] * n.y + rel[0][2] * n.z;
                if (std::fabs(plane) <= reach && edgeAxesOverlap(rel, h))
                {
                    t->table.push({x, y, z, t->layerAndLevel}, 0u);
                }
            }
}

// Handles the faces of one task. rebuild also calls it directly when it has no executeTasks,
// passing no context, so the unnamed arguments must stay unused.
void runTask(FlowUint taskIndex, FlowUint, void*, void* userdata)
{
    MeshAllocateTask* t = static_cast<FlowArrayPointer<MeshAllocateTask>*>(userdata)->data[taskIndex];
    const FlowEmitterMeshParams& r = *t->record;
    const FlowUint64 positions = r.meshPositionsCount;
    const FlowUint64 indexCount = r.meshFaceVertexIndicesCount;
    for (FlowUint64 f = t->firstFace; f < t->endFace; f++)
    {
        const FlowUint64 s = FlowUint64(t->starts[f]);
        const int n = r.meshFaceVertexCounts[f];
        // Tested before idx is formed, so no corner outside the list is read. A negative count
        // fails the first test and never reaches the unsigned cast.
        if (n < 3 || s + FlowUint64(n) > indexCount)
        {
            continue;
        }
        const int* idx = r.meshFaceVertexIndices + s;
        // Fan around corner 0: five corners give the triangles (0, 1, 2), (0, 2, 3) and (0, 3, 4).
        for (int k = 0; k + 2 < n; k++)
        {
            if (!meshVertexValid(idx[0], positions) || !meshVertexValid(idx[k + 1], positions) ||
                !meshVertexValid(idx[k + 2], positions))
            {
                continue; // a triangle naming a missing vertex is dropped
            }
            const FlowFloat3 v[3] = {worldPosition(r, idx[0]), worldPosition(r, idx[k + 1]),
                                     worldPosition(r, idx[k + 2])};
            rasterTriangle(t, v);
        }
    }
}

MeshAllocateKey keyOf(const FlowEmitterMeshParams& r, const FlowSparseLayerParams& layer)
{
    MeshAllocateKey k;
    // Clears the bytes between and after fields too, as the key is compared as raw memory.
    std::memset(&k, 0, sizeof(k));
    k.enabled = r.enabled;
    k.blockSize = layer.blockSizeWorld;
    k.localToWorld = r.localToWorld;
    k.positionCount = r.meshPositionsCount;
    k.positionVersion = r.meshPositionsVersion;
    k.indexCount = r.meshFaceVertexIndicesCount;
    k.indexVersion = r.meshFaceVertexIndicesVersion;
    k.faceCount = r.meshFaceVertexCountsCount;
    k.faceVersion = r.meshFaceVertexCountsVersion;
    // The farther of the two limits on either side of the surface: -3 and 1 give a band of 3.
    k.band = std::max(std::fabs(r.minDistance), std::fabs(r.maxDistance));
    k.layerAndLevel = layer.layerAndLevel;
    k.allocateMask = r.allocateMask;
    return k;
}

// Searches the pool linearly and adds an empty instance when nothing matches. Entries that agree
// in luid, ordinal and layer share one instance.
EmitterMeshAllocateInstance* instanceFor(EmitterMeshAllocate* op, const MeshEntry& e, int layerAndLevel)
{
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        EmitterMeshAllocateInstance* inst = op->instances[i];
        if (inst->luid == e.record->luid && inst->ordinal == e.ordinal && inst->layerAndLevel == layerAndLevel)
        {
            inst->uses++;
            return inst;
        }
    }
    EmitterMeshAllocateInstance* inst = op->instances.allocateBackPointer();
    inst->luid = e.record->luid;
    inst->ordinal = e.ordinal;
    inst->layerAndLevel = layerAndLevel;
    inst->uses = 1u;
    inst->unusedCount = 0u;
    inst->hasKey = false;
    inst->table.reset();
    inst->table.computeStats();
    return inst;
}

// Recomputes the block set and stores the key it was built for. The table's statistics are not
// refreshed here; execute does that afterwards.
void rebuild(EmitterMeshAllocate* op, FlowContext* context, EmitterMeshAllocateInstance* inst,
             const FlowEmitterMeshParams& r, const MeshAllocateKey& key)
{
    inst->table.reset();
    // With any of the three arrays missing the mesh counts as having no faces, and the resulting
    // empty set is stored with its key like any other.
    const FlowUint64 faces = r.meshFaceVertexCounts != nullptr && r.meshFaceVertexIndices != nullptr &&
                                     r.meshPositions != nullptr
                                 ? r.meshFaceVertexCountsCount
                                 : 0u;
    flowArrayResize(op->starts, faces);
    FlowUint64 s = 0u;
    for (FlowUint64 f = 0u; f < faces; f++)
    {
        // Capped so that a sum beyond the int range cannot turn into a negative start.
        op->starts[f] = int(std::min<FlowUint64>(s, 0x7FFFFFFF));
        s += FlowUint64(std::max(r.meshFaceVertexCounts[f], 0));
    }
    // Rounded up: 20000 faces make three tasks, the last with 3616 faces.
    const FlowUint64 taskCount = (faces + kFacesPerTask - 1u) / kFacesPerTask;
    op->tasks.clear();
    for (FlowUint64 t = 0u; t < taskCount; t++)
    {
        MeshAllocateTask* task = op->tasks.allocateBackPointer();
        // All fields of the task are assigned here, so nothing from an earlier rebuild can linger
        // in it.
        task->table.reset();
        task->record = &r;
        task->starts = op->starts.data;
        task->firstFace = t * kFacesPerTask;
        task->endFace = std::min(faces, task->firstFace + kFacesPerTask);
        task->layerAndLevel = key.layerAndLevel;
        task->blockSize = key.blockSize;
        task->band = key.band;
    }
    if (taskCount != 0u)
    {
        // Up to 57344 faces there are at most 7 tasks, fewer than one grain of 8; larger meshes
        // are handed out task by task.
        const FlowUint granularity = faces + kFacesPerTask - 1u < 65536u ? 8u : 1u;
        if (op->contextInterface.executeTasks != nullptr)
        {
            op->contextInterface.executeTasks(context, FlowUint(taskCount), granularity, runTask, &op->tasks);
        }
        else
        {
            for (FlowUint t = 0u; t < taskCount; t++)
            {
                runTask(t, 0u, nullptr, &op->tasks);
            }
        }
    }
    // Relies on all tasks being done once executeTasks returns. Merging here in task order keeps
    // the result independent of which task finished first.
    for (FlowUint64 t = 0u; t < op->tasks.size; t++)
    {
        const FlowLocationHashTable& tt = op->tasks[t]->table;
        for (FlowUint64 i = 0u; i < tt.locations.size; i++)
        {
            inst->table.push(tt.locations[i], tt.masks[i]);
        }
    }
    inst->key = key;
    inst->hasKey = true;
}

void agePool(EmitterMeshAllocate* op)
{
    for (FlowUint64 i = 0u; i < op->instances.size;)
    {
        EmitterMeshAllocateInstance* inst = op->instances[i];
        if (inst->uses == 0u)
        {
            inst->unusedCount++;
        }
        if (inst->unusedCount > kUnusedLimit)
        {
            delete op->instances.detach(i);
            // The last instance fills the freed slot, and its old slot is nulled so that only one
            // slot owns it. The index is not advanced, because the moved instance has yet to be
            // looked at.
            op->instances.data[i] = op->instances.data[op->instances.size - 1u];
            op->instances.data[op->instances.size - 1u] = nullptr;
            op->instances.size--;
            continue;
        }
        i++;
    }
}
} // namespace

void EmitterMeshAllocate_execute(EmitterMeshAllocate* op, const FlowEmitterMeshAllocatePinsIn* in,
                                 FlowEmitterMeshAllocatePinsOut* out)
{
    expandMeshRecords(in->params, in->paramCount, in->physicsCollisionLayers, in->physicsCollisionLayerCount,
                      op->entries);
    op->feedback = {op, EmitterMeshAllocate_notifyUpdate, EmitterMeshAllocate_getLocationRange};
    op->locations.clear();
    // Use counts cover a single execute, so they are cleared before the first lookup.
    for (FlowUint64 i = 0u; i < op->instances.size; i++)
    {
        op->instances[i]->uses = 0u;
    }
    const FlowSparseParams& sp = in->sparseParams;
    for (const MeshEntry& e : op->entries)
    {
        const FlowEmitterMeshParams& r = *e.record;
        const int packed = FlowSparse_layerAndLevel(e.layer, r.level);
        // Looked up before the enabled test, so a disabled record still counts as using its
        // instance and can find its block set again when switched back on.
        EmitterMeshAllocateInstance* inst = instanceFor(op, e, packed);
        const FlowSparseLayerParams* layer = r.enabled ? findLayer(sp, packed) : nullptr;
        if (layer == nullptr || layer->forceDisableEmitters)
        {
            continue;
        }
        const MeshAllocateKey key = keyOf(r, *layer);
        // Version 0 on a non-empty array means its changes are not tracked; a matching key then
        // proves nothing, and the set is rebuilt on each execute.
        const bool unversioned = (r.meshPositionsCount != 0u && r.meshPositionsVersion == 0u) ||
                                 (r.meshFaceVertexIndicesCount != 0u && r.meshFaceVertexIndicesVersion == 0u) ||
                                 (r.meshFaceVertexCountsCount != 0u && r.meshFaceVertexCountsVersion == 0u);
        if (!inst->hasKey || unversioned || std::memcmp(&key, &inst->key, sizeof(key)) != 0)
        {
            rebuild(op, in->context, inst, r, key);
        }
        // Has to follow the rebuild, whose pushes change the range that the feedback query reads.
        inst->table.computeStats();
        // Without allocateMask the set is still kept current for the range query but adds nothing
        // to the output.
        if (r.allocateMask)
        {
            // Records are appended one after another, so a block reached by two of them is listed
            // twice.
            for (FlowUint64 l = 0u; l < inst->table.locations.size; l++)
            {
                op->locations.pushBack(inst->table.locations[l]);
            }
        }
    }
    out->locations = op->locations.data;
    out->locationCount = op->locations.size;
    out->feedback = &op->feedback;
    op->updated = 0u;
    agePool(op);
}

FLOW_OP_IMPLEMENT(EmitterMeshAllocate)
