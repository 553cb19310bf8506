// Peak resident memory and the first frame of rendering two compositions, each in a child
// process of the stand-in host with the plug-in:
// - the peak of rendering a composition's first 3 frames against the peak of rendering the same
//   composition with its emitters off (the device, the pipelines and an empty grid) plus the
//   bytes of the live blocks of the five simulation fields (the largest snapshot of the run);
// - frame 0 against a steady frame (frame 2) of the same run.
// And the peak of playing back a volume series, every frame from a fresh grid: frames 0-4 of a
// moving sphere against its frame 3 rendered alone.
// The figures are manual times that stand for the measured values (seconds = GiB for the peaks);
// the counters give them in MiB and milliseconds.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "solver/runtime/ByteUnits.h"
#include "tests/support/ae/make_vdb.h"

namespace
{
namespace fs = std::filesystem;

using velmoran::kMiB;

struct Run
{
    bool ok = false;
    std::string error;
    double peakBytes = 0.0;
    std::vector<double> frameMs;    // by frame
    double largestSnapshotBytes = 0; // the five fields' live blocks, from the state cache's log
};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Renders `frames` ("A-B" or one frame) of `composition` in a child process; its peak from the
// kernel's accounting. The host shows the effect's info lines (the state cache's sizes among
// them) with --verbose.
Run render(const fs::path& composition, const fs::path& dir, const char* frames = "0-2", std::size_t frameCount = 3)
{
    Run r;
    fs::create_directories(dir);
    const std::string out = (dir / "out").string();
    const std::string log = (dir / "stdout.log").string();
    const std::string err = (dir / "stderr.log").string();
    // The child's own log and bake folder (the shader cache stays the user's): a bake of the
    // composition made earlier would be served instead of a simulation.
    const std::string data = (dir / "data").string();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int o = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        const std::string comp = composition.string();
        ::execl(VELMORAN_HOST_PATH, VELMORAN_HOST_PATH, "render", comp.c_str(), "--frames", frames, "--out",
                out.c_str(), "--depth", "32", "--plugin", VELMORAN_PLUGIN_PATH, "--verbose",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        r.error = "the host render failed; see " + err;
        return r;
    }
    r.peakBytes = double(usage.ru_maxrss) * 1024.0;
    const std::string text = readFile(log);
    static const std::regex frameLine(R"(frame (\d+) -> \S+ \(([0-9.]+) ms\))");
    std::size_t rendered = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), frameLine); it != std::sregex_iterator(); ++it)
    {
        const std::size_t frame = std::stoul((*it)[1]);
        r.frameMs.resize(std::max(r.frameMs.size(), frame + 1));
        r.frameMs[frame] = std::stod((*it)[2]);
        ++rendered;
    }
    const std::string errText = readFile(err);
    static const std::regex anchor(R"(\[SS-CACHE\] anchor f=\d+ \S+ size=(\d+)MB)");
    for (auto it = std::sregex_iterator(errText.begin(), errText.end(), anchor); it != std::sregex_iterator(); ++it)
    {
        r.largestSnapshotBytes = std::max(r.largestSnapshotBytes, std::stod((*it)[1]) * kMiB);
    }
    r.ok = rendered == frameCount;
    if (!r.ok)
    {
        r.error = "the host rendered " + std::to_string(rendered) + " frames; see " + log;
    }
    return r;
}

fs::path workDir()
{
    static const fs::path dir = [] {
        char name[] = "/tmp/velmoran-memory-bench-XXXXXX";
        const char* made = ::mkdtemp(name);
        return fs::path(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

// The compositions measured: the one the figures were first taken on (a moving emitter at
// 1920x1080) and the main job's sample (a fire plume at 960x540 whose frame 0 carries twelve
// pre-roll steps).
struct Composition
{
    const char* path;
    const char* name;
};
const Composition kCompositions[] = {{VELMORAN_SAMPLE_PATH, "Sample"}, {VELMORAN_PLUME_PATH, "Plume"}};
constexpr std::size_t kCompositionCount = sizeof(kCompositions) / sizeof(kCompositions[0]);

const Run& sampleRun(std::size_t c)
{
    static std::optional<Run> runs[kCompositionCount];
    if (!runs[c])
    {
        runs[c] = render(kCompositions[c].path, workDir() / (std::string(kCompositions[c].name) + "-full"));
    }
    return *runs[c];
}

// The composition with every emitter off: nothing is allocated, everything else is set up. The
// copy lives in the work folder, so its image layers are named by absolute paths.
const Run& emptyRun(std::size_t c)
{
    static std::optional<Run> runs[kCompositionCount];
    if (!runs[c])
    {
        const fs::path source = kCompositions[c].path;
        nlohmann::json comp = nlohmann::json::parse(readFile(source));
        for (auto& effect : comp["effects"])
        {
            effect["params"]["Emitter 1 > Enabled"] = false;
            effect["params"]["Emitter 2 > Enabled"] = false;
        }
        for (auto& layer : comp["layers"])
        {
            if (layer.contains("source") && layer["source"].contains("png"))
            {
                layer["source"]["png"] = (source.parent_path() / layer["source"]["png"].get<std::string>()).string();
            }
        }
        const fs::path dir = workDir() / (std::string(kCompositions[c].name) + "-empty");
        fs::create_directories(dir);
        const fs::path path = dir / "empty.json";
        std::ofstream(path) << comp.dump(2);
        runs[c] = render(path, dir);
    }
    return *runs[c];
}

bool ready(benchmark::State& state, const Run& r)
{
    if (!r.ok)
    {
        state.SkipWithError(r.error.c_str());
        return false;
    }
    return true;
}

void report(benchmark::State& state, double seconds)
{
    for (auto _ : state)
    {
        state.SetIterationTime(seconds);
    }
}

std::string figure(const char* prefix, std::size_t c, const char* suffix)
{
    return std::string(prefix) + kCompositions[c].name + suffix;
}

void PeakResident(benchmark::State& state, std::size_t c)
{
    const Run& r = sampleRun(c);
    if (!ready(state, r))
    {
        return;
    }
    report(state, r.peakBytes / (1024.0 * kMiB));
    state.counters["peak_MiB"] = r.peakBytes / kMiB;
    state.SetLabel(figure("ref=Ref_", c, "EmptyPeakPlusLiveFields/iterations:1/manual_time (seconds = GiB resident)"));
}

void EmptyPeakPlusLiveFields(benchmark::State& state, std::size_t c)
{
    const Run& sample = sampleRun(c);
    const Run& empty = emptyRun(c);
    if (!ready(state, sample) || !ready(state, empty))
    {
        return;
    }
    report(state, (empty.peakBytes + sample.largestSnapshotBytes) / (1024.0 * kMiB));
    state.counters["empty_peak_MiB"] = empty.peakBytes / kMiB;
    state.counters["live_fields_MiB"] = sample.largestSnapshotBytes / kMiB;
}

void Frame0(benchmark::State& state, std::size_t c)
{
    const Run& r = sampleRun(c);
    if (!ready(state, r))
    {
        return;
    }
    report(state, r.frameMs[0] / 1e3);
    state.counters["frame0_ms"] = r.frameMs[0];
    state.SetLabel(figure("ref=Ref_", c, "SteadyFrame/iterations:1/manual_time"));
}

void SteadyFrame(benchmark::State& state, std::size_t c)
{
    const Run& r = sampleRun(c);
    if (!ready(state, r))
    {
        return;
    }
    report(state, r.frameMs[2] / 1e3);
    state.counters["frame1_ms"] = r.frameMs[1];
    state.counters["frame2_ms"] = r.frameMs[2];
}

// The moving sphere of the frame tests (five files, written by Debian's OpenVDB Python module and
// NanoVDB converter), scaled to the composition as the effect does by default, at 480 x 270: the
// grid of every frame fills most of a gigabyte on the software device. Empty when a tool failed.
fs::path writeVolumePlayback(const fs::path& dir)
{
    fs::create_directories(dir);
    if (!vdb_test::makeMovingSphereSeries(dir))
    {
        return {};
    }
    const nlohmann::json comp = {
        {"composition", {{"name", "Playback"}, {"width", 480}, {"height", 270}, {"frame_rate", 24}, {"duration", 1}}},
        {"layers",
         {{{"name", "Camera 1"},
           {"kind", "camera"},
           {"camera", {{"type", "perspective"}, {"zoom", 1000}}},
           {"transform", {{"position", {240, 135, -2500}}}}},
          {{"name", "Plate"}, {"kind", "solid"}, {"source", {{"color", {0.1, 0.12, 0.2}}}}}}},
        {"effects",
         {{{"effect", "Velmoran"},
           {"layer", "Plate"},
           {"params",
            {{"Emitter 1 > Type", "VDB (beta)"},
             {"Emitter 1 > VDB File", (dir / "ball_0000.nvdb").string()},
             {"Emitter 1 > Position", {0, 135, 0}}}}}}}};
    const fs::path path = dir / "playback.json";
    std::ofstream(path) << comp.dump(2);
    return path;
}

// The sequence (frames 0-4) or its frame 3 alone.
const Run& playbackRun(bool sequence)
{
    static std::optional<Run> runs[2];
    if (!runs[sequence])
    {
        static const fs::path comp = writeVolumePlayback(workDir() / "playback-files");
        const fs::path dir = workDir() / (sequence ? "playback-sequence" : "playback-frame");
        if (comp.empty())
        {
            runs[sequence] = Run{};
            runs[sequence]->error = "the volume series could not be written (Debian's OpenVDB Python module and "
                                    "NanoVDB converter)";
        }
        else
        {
            runs[sequence] = sequence ? render(comp, dir, "0-4", 5) : render(comp, dir, "3", 1);
        }
    }
    return *runs[sequence];
}

void PlaybackPeak(benchmark::State& state, bool sequence)
{
    const Run& r = playbackRun(sequence);
    if (!ready(state, r))
    {
        return;
    }
    report(state, r.peakBytes / (1024.0 * kMiB));
    state.counters["peak_MiB"] = r.peakBytes / kMiB;
    if (sequence)
    {
        state.SetLabel("ref=Ref_VolumePlaybackFramePeak/iterations:1/manual_time (seconds = GiB resident)");
    }
}

void registerFigures()
{
    for (auto* b : {benchmark::RegisterBenchmark("Ref_VolumePlaybackFramePeak", PlaybackPeak, false),
                    benchmark::RegisterBenchmark("VolumePlaybackPeakResident", PlaybackPeak, true)})
    {
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    for (std::size_t c = 0; c < kCompositionCount; c++)
    {
        const std::string name = kCompositions[c].name;
        for (auto* b : {benchmark::RegisterBenchmark(("Ref_" + name + "EmptyPeakPlusLiveFields").c_str(),
                                                     EmptyPeakPlusLiveFields, c),
                        benchmark::RegisterBenchmark((name + "PeakResident").c_str(), PeakResident, c),
                        benchmark::RegisterBenchmark(("Ref_" + name + "SteadyFrame").c_str(), SteadyFrame, c),
                        benchmark::RegisterBenchmark((name + "Frame0").c_str(), Frame0, c)})
        {
            b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    registerFigures();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
