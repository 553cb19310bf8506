// Peak resident memory and the first frame of rendering the sample composition, each in a child
// process of the stand-in host with the plug-in:
// - the peak of rendering the sample's first 3 frames against the peak of rendering the same
//   composition with its emitters off (the device, the pipelines and an empty grid) plus the
//   bytes of the live blocks of the five simulation fields (the largest snapshot of the run);
// - frame 0 against a steady frame (frame 2) of the same run.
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
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr double kMiB = 1024.0 * 1024.0;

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

// Renders frames 0-2 of `composition` in a child process; its peak from the kernel's accounting.
Run render(const fs::path& composition, const fs::path& dir)
{
    Run r;
    fs::create_directories(dir);
    const std::string out = (dir / "out").string();
    const std::string log = (dir / "stdout.log").string();
    const std::string err = (dir / "stderr.log").string();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int o = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        const std::string comp = composition.string();
        ::execl(VELMORAN_HOST_PATH, VELMORAN_HOST_PATH, "render", comp.c_str(), "--frames", "0-2", "--out",
                out.c_str(), "--depth", "32", "--plugin", VELMORAN_PLUGIN_PATH, static_cast<char*>(nullptr));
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
    for (auto it = std::sregex_iterator(text.begin(), text.end(), frameLine); it != std::sregex_iterator(); ++it)
    {
        const std::size_t frame = std::stoul((*it)[1]);
        r.frameMs.resize(std::max(r.frameMs.size(), frame + 1));
        r.frameMs[frame] = std::stod((*it)[2]);
    }
    const std::string errText = readFile(err);
    static const std::regex anchor(R"(\[SS-CACHE\] anchor f=\d+ \S+ size=(\d+)MB)");
    for (auto it = std::sregex_iterator(errText.begin(), errText.end(), anchor); it != std::sregex_iterator(); ++it)
    {
        r.largestSnapshotBytes = std::max(r.largestSnapshotBytes, std::stod((*it)[1]) * kMiB);
    }
    r.ok = r.frameMs.size() == 3u;
    if (!r.ok)
    {
        r.error = "the host rendered " + std::to_string(r.frameMs.size()) + " frames; see " + log;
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

const Run& sampleRun()
{
    static const Run r = render(VELMORAN_SAMPLE_PATH, workDir() / "sample");
    return r;
}

// The sample with every emitter off: nothing is allocated, everything else is set up.
const Run& emptyRun()
{
    static const Run r = [] {
        nlohmann::json comp = nlohmann::json::parse(readFile(VELMORAN_SAMPLE_PATH));
        for (auto& effect : comp["effects"])
        {
            effect["params"]["Emitter 1 > Enabled"] = false;
            effect["params"]["Emitter 2 > Enabled"] = false;
        }
        const fs::path path = workDir() / "empty.json";
        std::ofstream(path) << comp.dump(2);
        return render(path, workDir() / "empty");
    }();
    return r;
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

void SamplePeakResident(benchmark::State& state)
{
    const Run& r = sampleRun();
    if (!ready(state, r))
    {
        return;
    }
    report(state, r.peakBytes / (1024.0 * kMiB));
    state.counters["peak_MiB"] = r.peakBytes / kMiB;
    state.SetLabel("ref=Ref_EmptyPeakPlusLiveFields/iterations:1/manual_time (seconds = GiB resident)");
}

void Ref_EmptyPeakPlusLiveFields(benchmark::State& state)
{
    const Run& sample = sampleRun();
    const Run& empty = emptyRun();
    if (!ready(state, sample) || !ready(state, empty))
    {
        return;
    }
    report(state, (empty.peakBytes + sample.largestSnapshotBytes) / (1024.0 * kMiB));
    state.counters["empty_peak_MiB"] = empty.peakBytes / kMiB;
    state.counters["live_fields_MiB"] = sample.largestSnapshotBytes / kMiB;
}

void SampleFrame0(benchmark::State& state)
{
    const Run& r = sampleRun();
    if (!ready(state, r))
    {
        return;
    }
    report(state, r.frameMs[0] / 1e3);
    state.counters["frame0_ms"] = r.frameMs[0];
    state.SetLabel("ref=Ref_SampleSteadyFrame/iterations:1/manual_time");
}

void Ref_SampleSteadyFrame(benchmark::State& state)
{
    const Run& r = sampleRun();
    if (!ready(state, r))
    {
        return;
    }
    report(state, r.frameMs[2] / 1e3);
    state.counters["frame1_ms"] = r.frameMs[1];
    state.counters["frame2_ms"] = r.frameMs[2];
}
} // namespace

BENCHMARK(Ref_EmptyPeakPlusLiveFields)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SamplePeakResident)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Ref_SampleSteadyFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SampleFrame0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
