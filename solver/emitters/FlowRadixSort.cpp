// The GPU radix sort: growable key, value and counter buffers, and the passes of one sort.
#include "solver/emitters/EmitterCommon.h"
#include "solver/emitters/FlowRadixSortInternal.h"

#include <algorithm>
#include <iterator>

using namespace FlowEmitters;

namespace
{
// Records a GPU sort of 32-bit keys with 32-bit values, using pairs of buffers that swap roles.
// Reserve sizes the pairs, the caller fills the current key and value buffers, and the sort reads
// the current side, writes the other and flips the indices. One block takes a single block pass;
// more blocks take a histogram, scan and scatter pass per 4-bit digit. Input and output are
// fetched by the same function, so the flips alone decide which buffers it returns. Reserve must
// come before the caller writes, because growing a buffer drops its contents.
constexpr FlowUint kBlockKeys = 1024u;
constexpr FlowUint64 kNoFrame = ~FlowUint64(0u);

// One copy goes up as a constant buffer for each dispatch. The sort fills it by position, so the
// field order matters to that initializer as well as to the kernels.
struct RadixSortCSParams
{
    FlowUint gridDim;
    FlowUint passStart;
    FlowUint passMask;
    FlowUint passNumBits;
    FlowUint numCounters;
    FlowUint numKeyBits;
    FlowUint numKeys;
    FlowUint blockIdxOffset; // first block of the dispatch
};
static_assert(sizeof(RadixSortCSParams) == 32);

// A device buffer that grows by doubling from 64 KiB, with this frame's transient.
struct SortBuffer
{
    FlowBufferDesc desc{};
    FlowBuffer* buffer = nullptr;
    // Bytes of the live buffer, or 0 when there is none, so that a failed creation is tried again
    // by the next reserve.
    FlowUint64 size = 0u;
    FlowBufferTransient* transient = nullptr;
    FlowUint64 transientFrame = kNoFrame;
};

// The values index the pipelines, kKernelNames and the binding table in radixSortCreate, so all
// three must keep this order.
enum Kernel : FlowUint
{
    eKernel_pad,
    eKernel_block,
    eKernel_histogram,
    eKernel_scan,
    eKernel_scatter,
    eKernel_count
};

const char* const kKernelNames[eKernel_count] = {"RadixSortPadCS", "RadixSortBlockCS", "RadixSort1CS",
                                                 "RadixSort2CS", "RadixSort3CS"};

constexpr FlowUint kUniform = eFlowDescriptorType_constantBuffer;
constexpr FlowUint kRead = eFlowDescriptorType_structuredBuffer;
constexpr FlowUint kWrite = eFlowDescriptorType_rwStructuredBuffer;
// Each list starts with the constant buffer because SortPass::run puts the parameters in slot 0.
// The rest must follow the order in which the sort lists its buffers.
const FlowUint kPadBindings[] = {kUniform, kWrite};
const FlowUint kBlockBindings[] = {kUniform, kRead, kRead, kWrite, kWrite};
const FlowUint kHistogramBindings[] = {kUniform, kRead, kWrite};
const FlowUint kScanBindings[] = {kUniform, kRead, kWrite};
const FlowUint kScatterBindings[] = {kUniform, kRead, kRead, kRead, kWrite, kWrite};
} // namespace

struct FlowRadixSort
{
    FlowContextInterface contextInterface{};
    FlowComputePipeline* pipelines[eKernel_count] = {};
    FlowUploadBuffer constants;
    SortBuffer keys[2];
    SortBuffer values[2];
    SortBuffer counters[2];
    FlowUint keyIdx = 0u; // keyIdx and valIdx always change together
    FlowUint valIdx = 0u;
    // Flips once per digit, between scan and scatter. Its starting value does not matter, since
    // the histogram writes the counters before they are read.
    FlowUint counterIdx = 0u;
};

namespace
{
FlowRadixSort* radixSortCreate(const FlowContextInterface* source, FlowContext* context)
{
    auto* s = new FlowRadixSort();
    FlowReflectCopyByName(&s->contextInterface, &FlowContextInterface_FlowReflectDataType, source,
                          source->interfaceReflectDataType);
    // Set after the copy, so that the instance points at the description of its own layout
    // whatever the source table carried.
    s->contextInterface.interfaceReflectDataType = &FlowContextInterface_FlowReflectDataType;
    const FlowContextInterface* ci = &s->contextInterface;
    const struct
    {
        const FlowUint* kinds;
        FlowUint count;
    } bindings[eKernel_count] = {{kPadBindings, FlowUint(std::size(kPadBindings))},
                                 {kBlockBindings, FlowUint(std::size(kBlockBindings))},
                                 {kHistogramBindings, FlowUint(std::size(kHistogramBindings))},
                                 {kScanBindings, FlowUint(std::size(kScanBindings))},
                                 {kScatterBindings, FlowUint(std::size(kScatterBindings))}};
    for (FlowUint k = 0u; k < eKernel_count; k++)
    {
        s->pipelines[k] = createPipeline(ci, context, kKernelNames[k], bindings[k].kinds, bindings[k].count);
    }
    FlowUploadBuffer_init(&s->constants, ci, eFlowBufferUsage_constantBuffer, 0u, 0u);
    // Only the descriptions are prepared here; grow sets the size and creates the device buffers
    // at the first reserve.
    for (SortBuffer* b : {&s->keys[0], &s->keys[1], &s->values[0], &s->values[1], &s->counters[0], &s->counters[1]})
    {
        b->desc = {eFlowBufferUsage_structuredBuffer | eFlowBufferUsage_rwStructuredBuffer |
                       eFlowBufferUsage_bufferCopySrc,
                   0u, 4u, 0u};
    }
    return s;
}

void radixSortDestroy(FlowContext* context, FlowRadixSort* s)
{
    // A null sort is accepted, so a caller whose create never ran can still call this.
    if (s == nullptr)
    {
        return;
    }
    const FlowContextInterface* ci = &s->contextInterface;
    for (SortBuffer* b : {&s->keys[0], &s->keys[1], &s->values[0], &s->values[1], &s->counters[0], &s->counters[1]})
    {
        if (b->buffer != nullptr)
        {
            ci->destroyBuffer(context, b->buffer);
        }
    }
    FlowUploadBuffer_destroyBuffers(context, &s->constants);
    for (FlowComputePipeline* p : s->pipelines)
    {
        if (p != nullptr)
        {
            ci->destroyComputePipeline(context, p);
        }
    }
    // Comes last because the calls above go through the context interface stored in the sort
    // itself.
    delete s;
}

// Makes room for at least the given bytes without carrying the old contents over. With no buffer
// yet, even a request for 0 bytes creates one.
void grow(const FlowContextInterface* ci, FlowContext* context, SortBuffer* b, FlowUint64 bytes)
{
    if (b->buffer != nullptr && b->size >= bytes)
    {
        return;
    }
    if (b->buffer != nullptr)
    {
        ci->destroyBuffer(context, b->buffer);
    }
    b->desc.sizeInBytes = FlowUploadBuffer_sizeFor(bytes);
    b->buffer = ci->createBuffer(context, eFlowMemoryType_device, &b->desc);
    b->size = b->buffer != nullptr ? b->desc.sizeInBytes : 0u;
    // The old transient belonged to the destroyed buffer. Clearing it makes transientOf register
    // the new buffer even within the same frame, and yields null if the creation failed.
    b->transient = nullptr;
    b->transientFrame = kNoFrame;
}

FlowUint blockCount(FlowUint numKeys)
{
    // Rounds up in 64 bits, since adding 1023 to a count near the 32-bit limit would wrap. 1024
    // keys give 1 block, 1025 give 2 and 0 give 0.
    return FlowUint((FlowUint64(numKeys) + kBlockKeys - 1u) / kBlockKeys);
}

void radixSortReserve(FlowContext* context, FlowRadixSort* s, FlowUint numKeys)
{
    // Sized in whole blocks so that the pad pass has room behind the last key: 1025 keys need 2
    // blocks, 2048 slots and 8192 bytes.
    const FlowUint64 keyBytes = 4u * FlowUint64(blockCount(numKeys)) * kBlockKeys;
    const FlowUint64 counterBytes = 128u * FlowUint64(blockCount(numKeys));
    for (SortBuffer* b : {&s->keys[0], &s->keys[1], &s->values[0], &s->values[1]})
    {
        grow(&s->contextInterface, context, b, keyBytes);
    }
    for (SortBuffer* b : {&s->counters[0], &s->counters[1]})
    {
        grow(&s->contextInterface, context, b, counterBytes);
    }
}

// Registered once per frame; without a device buffer the previous transient (null at first).
FlowBufferTransient* transientOf(FlowRadixSort* s, FlowContext* context, SortBuffer* b)
{
    const FlowContextInterface* ci = &s->contextInterface;
    const FlowUint64 frame = ci->getCurrentFrame(context);
    // Later calls in the same frame return the same transient, so the passes of one sort and the
    // caller's own passes refer to one registration.
    if (b->buffer != nullptr && (b->transient == nullptr || b->transientFrame != frame))
    {
        b->transient = ci->registerBufferAsTransient(context, b->buffer);
        b->transientFrame = frame;
    }
    return b->transient;
}

// Returns the current side of both pairs. A sort may flip it, so pointers fetched before the sort
// can name the wrong side afterwards and must be fetched again. Either out pointer may be null.
void radixSortGetBuffers(FlowContext* context, FlowRadixSort* s, FlowBufferTransient** pKeys,
                         FlowBufferTransient** pValues)
{
    FlowBufferTransient* k = transientOf(s, context, &s->keys[s->keyIdx]);
    FlowBufferTransient* v = transientOf(s, context, &s->values[s->valIdx]);
    if (pKeys != nullptr)
    {
        *pKeys = k;
    }
    if (pValues != nullptr)
    {
        *pValues = v;
    }
}

struct SortPass
{
    FlowRadixSort* s;
    FlowContext* context;
    RadixSortCSParams params;
    FlowUint maxBatchBlocks;

    FlowBufferTransient* buffer(SortBuffer* b) { return transientOf(s, context, b); }

    // perBlock: one workgroup row per block of the sort, cut into dispatches of at most
    // maxBatchBlocks rows, each with its own parameter block; else one dispatch of grid.
    void run(Kernel kernel, const Binding* bindings, FlowUint count, FlowUint3 grid, bool perBlock)
    {
        // For per-block kernels the row count comes from gridDim and grid.y is ignored, which is
        // why their callers pass 0 there.
        const FlowUint total = perBlock ? params.gridDim : grid.y;
        // With 150000 blocks and a limit of 65535, the dispatches start at 0, 65535 and 131070 and
        // cover 65535, 65535 and 18930 rows.
        for (FlowUint first = 0u; first < total; first += maxBatchBlocks)
        {
            RadixSortCSParams p = params;
            // Workgroup rows count from 0 in each dispatch, so the kernel needs the offset to find
            // its block in the whole sort.
            p.blockIdxOffset = perBlock ? first : 0u;
            // Slot 0 holds the parameters, which leaves seven slots for the caller; the scatter
            // pass uses the most, five.
            Binding all[8] = {bindBuffer(kUniform, uploadBytes(context, &s->constants, &p, sizeof(p)))};
            for (FlowUint i = 0u; i < count && i + 1u < 8u; i++)
            {
                all[i + 1u] = bindings[i];
            }
            const FlowUint3 dim = {grid.x, perBlock ? std::min(maxBatchBlocks, total - first) : grid.y, grid.z};
            dispatchGrid(&s->contextInterface, context, s->pipelines[kernel], dim, all, count + 1u,
                         kKernelNames[kernel]);
            // Without this return a limit below grid.y would repeat the whole dispatch: the scan
            // has 2 rows, so a limit of 1 would record it twice.
            if (!perBlock)
            {
                return;
            }
        }
    }
};

void flipKeys(FlowRadixSort* s)
{
    s->keyIdx ^= 1u;
    s->valIdx ^= 1u;
}

// Sorts from the lowest digit up, which relies on each scatter keeping the order of keys with
// equal digits. For 10 key bits the passes start at 0, 4 and 8 with 4, 4 and 2 bits and masks 15,
// 15 and 3. With 0 bits nothing is recorded or flipped.
void sortDigits(SortPass& pass, FlowUint numKeyBits)
{
    FlowRadixSort* s = pass.s;
    for (FlowUint start = 0u; start < numKeyBits; start += 4u)
    {
        const FlowUint bits = std::min(4u, numKeyBits - start);
        pass.params.passStart = start;
        pass.params.passNumBits = bits;
        pass.params.passMask = (1u << bits) - 1u;
        const Binding histogram[] = {bindBuffer(kRead, pass.buffer(&s->keys[s->keyIdx])),
                                     bindBuffer(kWrite, pass.buffer(&s->counters[s->counterIdx]))};
        pass.run(eKernel_histogram, histogram, 2u, {1u, 0u, 1u}, true);
        const Binding scan[] = {bindBuffer(kRead, pass.buffer(&s->counters[s->counterIdx])),
                                bindBuffer(kWrite, pass.buffer(&s->counters[s->counterIdx ^ 1u]))};
        pass.run(eKernel_scan, scan, 2u, {1u, 2u, 1u}, false);
        // Flipped before the scatter bindings are built, so that the scatter reads the scanned
        // counters and not the raw histogram.
        s->counterIdx ^= 1u;
        const Binding scatter[] = {bindBuffer(kRead, pass.buffer(&s->keys[s->keyIdx])),
                                   bindBuffer(kRead, pass.buffer(&s->values[s->valIdx])),
                                   bindBuffer(kRead, pass.buffer(&s->counters[s->counterIdx])),
                                   bindBuffer(kWrite, pass.buffer(&s->keys[s->keyIdx ^ 1u])),
                                   bindBuffer(kWrite, pass.buffer(&s->values[s->valIdx ^ 1u]))};
        pass.run(eKernel_scatter, scatter, 5u, {1u, 0u, 1u}, true);
        // The next digit must read what this one wrote. After an odd number of digits the result
        // lies in the buffers opposite to the input.
        flipKeys(s);
    }
}

void radixSortSort(FlowContext* context, FlowRadixSort* s, FlowUint numKeys, FlowUint numKeyBits)
{
    FlowRadixSort_sortBatched(context, s, numKeys, numKeyBits, kFlowRadixSortMaxBatchBlocks);
}
} // namespace

void FlowRadixSort_sortBatched(FlowContext* context, FlowRadixSort* s, FlowUint numKeys, FlowUint numKeyBits,
                               FlowUint maxBatchBlocks)
{
    // No index flips, so the output buffers are then the input buffers.
    if (numKeys == 0u)
    {
        return;
    }
    // Keys have 32 bits; a wider request would shift by the width modulo 32 in the kernels.
    numKeyBits = std::min(numKeyBits, 32u);
    const FlowUint numBlocks = blockCount(numKeys);
    // 5000 keys give 5 blocks and 80 counters. The pass fields are placeholders that sortDigits
    // sets for each digit. The limit is raised to at least 1 because the loop in run would never
    // advance with 0.
    SortPass pass{s, context, {numBlocks, 0u, 0xFu, 4u, 16u * numBlocks, numKeyBits, numKeys, 0u},
                  std::max(maxBatchBlocks, 1u)};
    // Fills the tail of the last block in place: 5000 keys occupy 904 slots of the fifth block and
    // leave 120. The sentinels have all bits set and start behind the real keys, so a stable sort
    // leaves them at the end.
    if (numKeys % kBlockKeys != 0u)
    {
        const Binding pad[] = {bindBuffer(kWrite, pass.buffer(&s->keys[s->keyIdx]))};
        pass.run(eKernel_pad, pad, 1u, {1u, 1u, 1u}, false);
    }
    // A single block needs no counters shared between blocks, so one dispatch sorts it and one
    // flip follows, whatever the number of key bits.
    if (numBlocks == 1u)
    {
        const Binding block[] = {bindBuffer(kRead, pass.buffer(&s->keys[s->keyIdx])),
                                 bindBuffer(kRead, pass.buffer(&s->values[s->valIdx])),
                                 bindBuffer(kWrite, pass.buffer(&s->keys[s->keyIdx ^ 1u])),
                                 bindBuffer(kWrite, pass.buffer(&s->values[s->valIdx ^ 1u]))};
        pass.run(eKernel_block, block, 4u, {1u, 1u, 1u}, false);
        flipKeys(s);
        return;
    }
    sortDigits(pass, numKeyBits);
}

#define FLOW_REFLECT_TYPE FlowRadixSortInterface
FLOW_REFLECT_BEGIN(FlowRadixSortInterface)
FLOW_REFLECT_FUNCTION_POINTER(create, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(destroy, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(reserve, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getInputBuffers, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(sort, 0u, nullptr)
FLOW_REFLECT_FUNCTION_POINTER(getOutputBuffers, 0u, nullptr)
FLOW_REFLECT_END(FlowRadixSortInterface, nullptr)
#undef FLOW_REFLECT_TYPE

FlowRadixSortInterface* FlowGetRadixSortInterface()
{
    // The static table outlives its callers, and since each call stores the same values, a pointer
    // returned earlier stays valid.
    static FlowRadixSortInterface table{};
    table.interfaceReflectDataType = &FlowRadixSortInterface_FlowReflectDataType;
    table.create = radixSortCreate;
    table.destroy = radixSortDestroy;
    table.reserve = radixSortReserve;
    table.getInputBuffers = radixSortGetBuffers;
    table.sort = radixSortSort;
    table.getOutputBuffers = radixSortGetBuffers;
    return &table;
}
