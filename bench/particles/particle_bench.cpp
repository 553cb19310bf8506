// Particle step time at 10k and 200k live particles, in particles per second: one simulation on
// the calling thread (what the feed does), the four emitter slots one after another, and the
// four slots spread over the solver's thread pool. Ratios are to one plain copy of the same
// particle records.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "solver/runtime/FlowThreadPool.h"
#include "src/ae/particles/particle_sim.h"

namespace {

constexpr float kDt = 1.0f / 24.0f;

// Every force on, no births or deaths, so the live count stays at its start value. The wind has
// no zero component: velocities that decay toward zero over thousands of steps would turn
// subnormal and time the floating-point unit instead of the step.
particle::EmitterParams steadyParams(bool turbulence) {
  particle::EmitterParams p;
  p.rate = 0.0f;
  p.lifetimeMin = p.lifetimeMax = 1.0e9f;
  p.drag = 0.1f;
  p.windVelocity = {30.0f, 10.0f, -5.0f};
  p.windCoupling = 0.5f;
  p.turbulenceStrength = turbulence ? 20.0f : 0.0f;
  p.turbulenceFrequency = 0.01f;
  p.maxParticles = 1000000;
  return p;
}

particle::ParticleSim populated(int64_t count, uint32_t seed, const particle::EmitterParams& p) {
  particle::EmitterParams births = p;
  births.seed = seed;
  particle::ParticleSim sim;
  sim.birth(static_cast<int>(count), births, particle::Transform{}, {0.0f, 0.0f, 0.0f});
  sim.burstDone = true;
  sim.lastTime = 0.0;
  return sim;
}

void stepOnce(particle::ParticleSim& sim, const particle::EmitterParams& p) {
  sim.step(kDt, sim.lastTime, p, particle::Transform{}, {0.0f, 0.0f, 0.0f});
}

void labelRef(benchmark::State& state) {
  state.SetLabel("ref=Ref_ParticleCopy/" + std::to_string(state.range(0)) + "/real_time");
}

void Ref_ParticleCopy(benchmark::State& state) {
  const particle::ParticleSim sim = populated(state.range(0), 1, steadyParams(true));
  std::vector<particle::ParticleSim::Particle> copy(sim.liveParticles.size());
  for (auto _ : state) {
    std::copy(sim.liveParticles.begin(), sim.liveParticles.end(), copy.begin());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void runSingle(benchmark::State& state, bool turbulence) {
  const particle::EmitterParams p = steadyParams(turbulence);
  particle::ParticleSim sim = populated(state.range(0), 1, p);
  for (auto _ : state) {
    stepOnce(sim, p);
    benchmark::DoNotOptimize(sim.cloud.positions.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  labelRef(state);
}

void BM_ParticleStep(benchmark::State& state) {
  runSingle(state, true);
}

void BM_ParticleStepNoTurbulence(benchmark::State& state) {
  runSingle(state, false);
}

struct FourSlots {
  particle::EmitterParams params = steadyParams(true);
  particle::ParticleSim sims[4];
};

FourSlots fourSlots(int64_t total) {
  FourSlots slots;
  for (uint32_t k = 0; k < 4; ++k) {
    slots.sims[k] = populated(total / 4, k + 1, slots.params);
  }
  return slots;
}

void BM_ParticleStepFourSlots(benchmark::State& state) {
  FourSlots slots = fourSlots(state.range(0));
  for (auto _ : state) {
    for (particle::ParticleSim& sim : slots.sims) {
      stepOnce(sim, slots.params);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  labelRef(state);
}

void stepSlotTask(FlowUint taskIndex, FlowUint, void*, void* userdata) {
  FourSlots& slots = *static_cast<FourSlots*>(userdata);
  stepOnce(slots.sims[taskIndex], slots.params);
}

void BM_ParticleStepFourSlotsPool(benchmark::State& state) {
  FlowThreadPoolInterface* iface = FlowGetThreadPoolInterface();
  FlowThreadPool* pool = iface->create(4, 0);
  FourSlots slots = fourSlots(state.range(0));
  for (auto _ : state) {
    iface->execute(pool, 4, 1, stepSlotTask, &slots);
    benchmark::ClobberMemory();
  }
  iface->destroy(pool);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  labelRef(state);
}

}  // namespace

BENCHMARK(Ref_ParticleCopy)->Arg(10000)->Arg(200000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticleStep)->Arg(10000)->Arg(200000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticleStepNoTurbulence)->Arg(10000)->Arg(200000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticleStepFourSlots)->Arg(10000)->Arg(200000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticleStepFourSlotsPool)->Arg(10000)->Arg(200000)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
