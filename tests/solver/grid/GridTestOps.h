// Test operators that stand in for the grid's real operators under their type names: every one
// counts its calls; the allocation stand-in requests a block set the test chooses, and tables
// under a wrong name show that the grid leaves a slot absent.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "solver/grid/FlowGrid.h"

namespace gridtest
{
// One execute of a stand-in as its pins showed it.
struct Execute
{
    float deltaTime;
    FlowUint64 velocityParamCount;
    FlowUint64 densityParamCount;
    bool hasValueTexture;
    bool isPostPressure;
    FlowUint64 streamingVersion;
    void* feedback;
};

struct OpCalls
{
    std::vector<Execute> log; // every stand-in but the allocation one
    int creates = 0;
    int destroys = 0;
    int executes = 0;
    int liveInstances = 0;
};

// Calls per type name since the last reset().
std::map<std::string, OpCalls>& calls();
void reset();

// Block locations the "FlowSummaryAllocate" stand-in returns from its next executes.
std::vector<FlowInt4>& requestedBlocks();

// When above 0, the stand-in instead requests every block of layer 0, level 0 that covers the
// world box [0, extent)^3 at the layout's current block size (at most 4096 blocks).
float& coverExtent();

// Block sizes of layer 0 seen by the stand-in, one per execute.
std::vector<FlowFloat3>& seenBlockSizes();

// Lists whose every slot holds a counting stand-in (the two stubs' slots hold the real stubs);
// the slots named in wrongNames get a table under another type name.
struct TestLists
{
    FlowOpList core;
    FlowExtOpList ext;
};
TestLists makeLists(const std::vector<std::string>& wrongNames = {});
} // namespace gridtest
