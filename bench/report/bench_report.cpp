// Prints one line per benchmark figure from Google Benchmark JSON files, with its ratio to the
// reference measured in the same run. A benchmark names its reference by the label
// "ref=Ref_Name" (further label text after a space is printed as is); references print as 1.00.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// One benchmark run from the JSON. Both times are held in nanoseconds whatever unit the file used,
// so ratios can be formed between runs reported in different units.
struct Figure {
    std::string name;
    std::string label;
    double realNs = 0.0;
    double cpuNs = 0.0;
    std::map<std::string, double> counters;
};

// 2.5 with "ms" gives 2500000. Any other unit, "ns" included, passes through unchanged.
double toNs(double value, const std::string& unit) {
    if (unit == "us") return value * 1e3;
    if (unit == "ms") return value * 1e6;
    if (unit == "s") return value * 1e9;
    return value;
}

// Google Benchmark writes user counters as plain keys beside its own fields, so a counter is
// recognised only by not being in this list.
bool isCounterKey(const std::string& key) {
    static const char* fixed[] = {"name", "family_index", "per_family_instance_index", "run_name",
        "run_type", "repetitions", "repetition_index", "threads", "iterations", "real_time",
        "cpu_time", "time_unit", "label", "aggregate_name", "aggregate_unit", "error_occurred",
        "error_message"};
    for (const char* f : fixed)
        if (key == f) return false;
    return true;
}

std::vector<Figure> readFigures(const char* path) {
    std::vector<Figure> out;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "bench_report: cannot open %s\n", path);
        return out;
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line tests.
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("benchmarks")) {
        std::fprintf(stderr, "bench_report: %s is not benchmark output\n", path);
        return out;
    }
    for (const auto& b : doc["benchmarks"]) {
        // Dropping aggregates keeps means and medians from being printed as runs. A reference that
        // reported an error is dropped too, so figures naming it print it as missing.
        if (b.value("run_type", "") == "aggregate" || b.value("error_occurred", false)) continue;
        Figure f;
        f.name = b.value("name", "");
        f.label = b.value("label", "");
        const std::string unit = b.value("time_unit", "ns");
        f.realNs = toNs(b.value("real_time", 0.0), unit);
        f.cpuNs = toNs(b.value("cpu_time", 0.0), unit);
        // The number test keeps get<double> away from strings and booleans.
        for (auto it = b.begin(); it != b.end(); ++it)
            if (isCounterKey(it.key()) && it->is_number()) f.counters[it.key()] = it->get<double>();
        out.push_back(std::move(f));
    }
    return out;
}

// Splits "ref=Ref_X rest" into the reference name and the rest of the label.
void splitLabel(const std::string& label, std::string& ref, std::string& rest) {
    ref.clear();
    rest = label;
    if (label.rfind("ref=", 0) != 0) return;
    const size_t space = label.find(' ');
    // 4 is the length of "ref=". The label "ref=Ref_A/1/real_time summary blocks=512" gives the
    // reference "Ref_A/1/real_time" and the rest "summary blocks=512".
    ref = label.substr(4, space == std::string::npos ? std::string::npos : space - 4);
    rest = space == std::string::npos ? std::string() : label.substr(space + 1);
}

void printFigure(const Figure& f, const std::map<std::string, const Figure*>& byName) {
    std::string ref, rest;
    splitLabel(f.label, ref, rest);
    std::string ratio = "ratio n/a (no reference)";
    if (f.name.rfind("Ref_", 0) == 0) {
        ratio = "ratio 1.00 (reference)";
    } else if (!ref.empty()) {
        // The lookup is exact, so a label must spell out the argument and "/real_time" suffixes of
        // the reference's full name.
        auto it = byName.find(ref);
        if (it != byName.end() && it->second->realNs > 0.0) {
            char buf[160];
            // 5 ms against a 2 ms reference prints 2.50; above 1 means slower than the reference.
            std::snprintf(buf, sizeof buf, "ratio %.2f to %s", f.realNs / it->second->realNs, ref.c_str());
            ratio = buf;
        } else {
            ratio = "ratio n/a (reference " + ref + " missing)";
        }
    }
    std::printf("%s: %.3f ms, %s", f.name.c_str(), f.realNs / 1e6, ratio.c_str());
    for (const auto& [key, value] : f.counters) std::printf(", %s %.6g", key.c_str(), value);
    if (!rest.empty()) std::printf(", %s", rest.c_str());
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmoran_bench_report RESULT.json...\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::vector<Figure> figures = readFigures(argv[i]);
        std::map<std::string, const Figure*> byName;
        // The map is filled before anything prints, so a reference may come after its users in the
        // file. It points into `figures`, which must stay unmodified meanwhile; with repeated
        // names the last run wins.
        for (const Figure& f : figures) byName[f.name] = &f;
        for (const Figure& f : figures) printFigure(f, byName);
    }
    return 0;
}
