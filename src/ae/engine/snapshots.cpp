// CPU snapshots of the live session and the stashes kept beside them: a grid snapshot holds no
// CPU particles and no emit operator memory, so each snapshot stashes them under (frame, hash)
// and each restore looks them up again.
#include "solver/grid/FlowGridMotion.h"
#include "solver/grid/FlowGridSnapshot.h"
#include "solver/wgpu/flow_wgpu.h"
#include "src/ae/diagnostics/logger.h"
#include "src/ae/diagnostics/perf.h"
#include "src/ae/engine/flow_engine.h"

namespace smoke {
namespace {

// Captures the live simulation into a CPU snapshot and puts such a snapshot back. Capture flushes
// pending work, copies the grid, then stashes particles and emitter motion under a key made from
// the session's current frame and hash. Restore runs the other way: the grid first, then frame and
// hash, then both stashes by the same key. Snapshot and stash entry are linked by that key alone,
// so a restore must name the frame and hash the capture was made at; an evicted or unknown key
// leads to a fresh start of that part.
constexpr uint64_t kBytesPerParticle = 112;
constexpr uint64_t kEntryOverhead = 256;

}  // namespace

// The multiplier is odd, so under one hash two different frames cannot share a key; pairs that
// differ in both parts could in principle meet. Frame 0 gives the hash itself, and a negative
// frame wraps in a well-defined way.
uint64_t particleStashKey(int64_t frame, uint64_t simHash) {
  return simHash ^ (uint64_t(frame) * 0x9e3779b97f4a7c15ull);
}

FlowSimSnapshotCPU* FlowEngine::snapshotAfterRender(FlowSession* s) {
  perf::Scope timing("snapshot-capture");
  if (s == nullptr || s->grid == nullptr || context == nullptr) return nullptr;
  FlowGrid* backendGrid = nullptr;
  FlowContext* backendContext = nullptr;
  FlowGridOpt_getBackend(s->grid, &backendGrid, &backendContext);
  // Both flushes come before the capture so that it follows the work recorded so far.
  FlowGridOpt_flush(s->grid);
  FlowContextWgpu_flush(context);
  FlowSimSnapshotCPU* snapshot =
      FlowGrid_snapshotSimStateCPU(backendGrid != nullptr ? backendGrid : s->grid, context);
  if (snapshot == nullptr) {
    VELMORAN_LOG(err) << "FlowEngine::snapshotAfterRender: snapshotSimStateCPU returned null";
    return nullptr;
  }
  // Stashed only once the grid copy exists, so a failed capture adds no entries. Both calls read
  // simFrame and simHash, which must still describe the captured state.
  stashParticleState(*s);
  stashEmitterMotion(*s);
  VELMORAN_LOG(trace) << "snapshotAfterRender produced snap=" << static_cast<const void*>(snapshot)
                      << " simFrame=" << s->simFrame;
  return snapshot;
}

// A state without particles adds no entry; the restore turns a missing key into empty simulations,
// which is the same state. The running byte total must change with every insertion and removal,
// since eviction relies on it.
void stashParticleState(FlowSession& session, uint64_t cap) {
  FlowSession* s = &session;
  uint64_t particles = 0;
  for (const particle::ParticleSim& sim : s->particles) particles += sim.liveParticles.size();
  if (particles == 0) return;
  const uint64_t key = particleStashKey(s->simFrame, s->simHash);
  for (auto it = s->particleStash.begin(); it != s->particleStash.end(); ++it) {
    if (it->key != key) continue;
    // The size is taken off first, because erasing the entry invalidates the iterator.
    s->particleStashBytes -= it->bytes;
    s->particleStash.erase(it);
    break;
  }
  FlowSession::ParticleStashEntry entry;
  entry.key = key;
  // Copied, since the session goes on stepping its own simulations.
  for (int k = 0; k < 4; ++k) entry.sims[k] = s->particles[k];
  // An estimate from the live particle count, not a measured size: 1000 particles count as 112 *
  // 1000 + 256 = 112256 bytes.
  entry.bytes = kBytesPerParticle * particles + kEntryOverhead;
  s->particleStashBytes += entry.bytes;
  s->particleStash.push_back(std::move(entry));
  // Oldest first; the newest entry always stays, whatever its size.
  while (s->particleStashBytes > cap && s->particleStash.size() > 1) {
    s->particleStashBytes -= s->particleStash.front().bytes;
    s->particleStash.pop_front();
  }
}

// Searches from the newest entry back. The generation rises on a hit and on a miss alike, because
// the grid contents have changed in either case.
void restoreParticleState(FlowSession& session, int64_t frame, uint64_t simHash) {
  FlowSession* s = &session;
  s->gridGeneration += 1;  // the particle feed's cached fill is stale now
  const uint64_t key = particleStashKey(frame, simHash);
  for (auto it = s->particleStash.rbegin(); it != s->particleStash.rend(); ++it) {
    if (it->key != key) continue;
    for (int k = 0; k < 4; ++k) s->particles[k] = it->sims[k];
    VELMORAN_LOG(trace) << "restoreParticleState hit frame=" << frame;
    return;
  }
  for (particle::ParticleSim& sim : s->particles) sim.reset();
}

namespace {

// The grid behind the session's grid when there is one, else the session's grid itself; null only
// for a session without a grid.
FlowGrid* innerGrid(FlowSession& s) {
  FlowGrid* backendGrid = nullptr;
  FlowContext* backendContext = nullptr;
  if (s.grid != nullptr) FlowGridOpt_getBackend(s.grid, &backendGrid, &backendContext);
  return backendGrid != nullptr ? backendGrid : s.grid;
}

}  // namespace

// Unlike the particle stash, this one also stores an entry with no meshes, and its cap counts
// entries, not bytes. Even a cap of 0 keeps the newest entry.
void stashEmitterMotion(FlowSession& s, std::size_t cap) {
  FlowGrid* grid = innerGrid(s);
  if (grid == nullptr) return;
  FlowSession::MotionStashEntry entry;
  entry.key = particleStashKey(s.simFrame, s.simHash);
  // The first call passes no buffer and only asks for the count; the second fills the vector sized
  // from it. Nothing may change the grid's emitters between the two.
  entry.meshes.resize(std::size_t(FlowGrid_exportEmitterMotion(grid, nullptr, 0)));
  FlowGrid_exportEmitterMotion(grid, entry.meshes.data(), entry.meshes.size());
  for (auto it = s.motionStash.begin(); it != s.motionStash.end(); ++it)
    if (it->key == entry.key) {
      s.motionStash.erase(it);
      break;
    }
  s.motionStash.push_back(std::move(entry));
  while (s.motionStash.size() > cap && s.motionStash.size() > 1) s.motionStash.pop_front();
}

void restoreEmitterMotion(FlowSession& s, int64_t frame, uint64_t simHash) {
  FlowGrid* grid = innerGrid(s);
  if (grid == nullptr) return;
  const uint64_t key = particleStashKey(frame, simHash);
  for (auto it = s.motionStash.rbegin(); it != s.motionStash.rend(); ++it)
    if (it->key == key) {
      FlowGrid_importEmitterMotion(grid, it->meshes.data(), it->meshes.size());
      return;
    }
  // No entry for this key: importing an empty list clears the motion left from the state before,
  // which would otherwise be swept from the wrong place.
  FlowGrid_importEmitterMotion(grid, nullptr, 0);
}

// Does not check its arguments, so callers must pass a session with a grid and a valid snapshot.
// The flushes follow the restore to push its work out before old readbacks are dropped.
void FlowEngine::restoreGridState(FlowSession* s, const FlowSimSnapshotCPU* snapshot) {
  FlowGrid* backendGrid = nullptr;
  FlowContext* backendContext = nullptr;
  FlowGridOpt_getBackend(s->grid, &backendGrid, &backendContext);
  FlowGrid_restoreSimStateFromCPU(backendGrid != nullptr ? backendGrid : s->grid, FlowGridOpt_getContextOpt(s->grid),
                                  backendContext != nullptr ? backendContext : context, context, snapshot);
  FlowGridOpt_flush(s->grid);
  FlowContextWgpu_flush(context);
  // What the grid read back before describes another state.
  FlowGrid_forgetSummariesAfterRestore(backendGrid != nullptr ? backendGrid : s->grid);
  // The grid holds the snapshot's state now, its layout and capacity included.
  s->gridStepped = true;
}

// The grid is restored before the emitter motion because that import writes into the grid. Frame
// and hash are set together, so the next capture is keyed to the restored state.
void FlowEngine::adoptSnapshot(FlowSession* s, const FlowSimSnapshotCPU* snapshot, int64_t frame, uint64_t simHash) {
  restoreGridState(s, snapshot);
  s->simFrame = frame;
  s->simHash = simHash;
  // The restored state is not the one the last shadow pass saw.
  s->offscreenValid = false;
  restoreParticleState(*s, frame, simHash);
  restoreEmitterMotion(*s, frame, simHash);
}

void FlowEngine::injectSimStateFromSnapshot(FlowSession* s, const FlowSimSnapshotCPU* snapshot, int64_t frame,
                                            uint64_t simHash) {
  // With any of these missing the call does nothing, and the session keeps its old frame and hash.
  if (s == nullptr || snapshot == nullptr || s->grid == nullptr || context == nullptr) return;
  adoptSnapshot(s, snapshot, frame, simHash);
  VELMORAN_LOG(trace) << "injectSimStateFromSnapshot snap=" << static_cast<const void*>(snapshot)
                      << " frameAt=" << frame;
}

}  // namespace smoke
