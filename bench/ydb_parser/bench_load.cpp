// Loading register databases through the facade, beside expat alone
// parsing the same text with empty handlers: the ratio shows what the
// loader adds on top of XML tokenizing. Each figure is a benchmark of its
// own (expat is not timed right after a load, whose allocations it would
// inherit), measured in the same run in interleaved repetitions; the ratios
// of the medians are printed after it.
//
// Two texts: a large generated database (thousands of nodes), and the
// Brask database that the dump tool loads at start-up.
#include <benchmark/benchmark.h>

#include <expat.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "ydb_parser.h"

namespace {

std::string generatedText() {
    std::string t = "<NodesDefinition>\n<config type=\"enum\" define=\"FEATURE=1\"/>\n";
    for (int n = 0; n < 4000; ++n) {
        t += "<node name=\"node_" + std::to_string(n) + "\" size=\"0x20\" descr=\"generated node\\;second line\">\n";
        for (int f = 0; f < 12; ++f) {
            t += "  <field name=\"f" + std::to_string(f) + "\" offset=\"0x" + std::to_string(f * 2) +
                 ".0\" size=\"0x2.0\" enum=\"A=0,B=1,C=2\" descr=\"field &amp; more\"";
            if (f == 11) {
                t += " inst_if=\"FEATURE == 1\"";
            }
            t += " />\n";
        }
        t += "</node>\n";
    }
    return t + "</NodesDefinition>\n";
}

std::string fileText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}

bool expatOnly(const std::string& text) {
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(p, noStart, noEnd);
    bool ok = XML_Parse(p, text.c_str(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

typedef std::chrono::steady_clock Clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One load and destroy through the facade, each timed; false (with the
// error given to state) when the load fails.
bool timedLoad(benchmark::State& state, const std::string& text, double* load, double* destroy) {
    Clock::time_point t0 = Clock::now();
    ydb_db_t* db = db_create();
    const bool ok = db_load_from_str(db, text.c_str(), 0) == 0;
    *load = secondsSince(t0);
    t0 = Clock::now();
    db_destroy(db);
    *destroy = secondsSince(t0);
    if (!ok) state.SkipWithError(db_get_last_err());
    return ok;
}

// Load and destroy, both timed (manually, as load_only below).
void BM_FacadeLoad(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        double load, destroy;
        if (!timedLoad(state, *text, &load, &destroy)) return;
        state.SetIterationTime(load + destroy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text->size()));
}

// The load alone: the database is destroyed outside the timed part.
void BM_FacadeLoadOnly(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        double load, destroy;
        if (!timedLoad(state, *text, &load, &destroy)) return;
        state.SetIterationTime(load);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text->size()));
}

void BM_ExpatEmptyHandlers(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        if (!expatOnly(*text)) {
            state.SkipWithError("expat failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text->size()));
}

// Both sides in every iteration, so that they see the same machine however
// its load moves: each timed run follows an untimed run of its own kind,
// which leaves caches and heap as a run of that kind alone would (expat
// timed right after a load would run on the load's leftovers). The ratios
// of the iteration's sums are counters.
void BM_Paired(benchmark::State& state, const std::string* text) {
    double expat = 0, load = 0, destroy = 0;
    for (auto _ : state) {
        double l, d;
        if (!expatOnly(*text)) {
            state.SkipWithError("expat failed");
            return;
        }
        const Clock::time_point t0 = Clock::now();
        expatOnly(*text);
        expat += secondsSince(t0);
        if (!timedLoad(state, *text, &l, &d) || !timedLoad(state, *text, &l, &d)) return;
        load += l;
        destroy += d;
        state.SetIterationTime(l + d);
    }
    if (expat > 0) {
        state.counters["load_destroy_over_expat"] = (load + destroy) / expat;
        state.counters["load_over_expat"] = load / expat;
    }
}

class RatioReporter : public bench::RunFigures {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            for (const auto& c : r.counters) counters_[r.benchmark_name() + "|" + c.first] = c.second.value;
        }
        RunFigures::ReportRuns(runs);
    }

    void PrintRatio(const char* what, const std::string& bench, const std::string& base) const {
        double a, b;
        if (!median_time(bench, &a) || !median_time(base, &b) || b <= 0) return;
        std::printf("%-34s %9.3f ms, expat alone %9.3f ms, ratio %5.2f (goal: at most 2)\n", what, a, b, a / b);
    }

    // A ratio of the paired benchmark: the median over its repetitions.
    void PrintPaired(const char* what, const std::string& bench, const std::string& counter) const {
        auto it = counters_.find(bench + "_median|" + counter);
        if (it == counters_.end()) it = counters_.find(bench + "|" + counter);
        if (it == counters_.end()) return;
        std::printf("%-34s paired with expat in each iteration:       ratio %5.2f (goal: at most 2)\n", what,
                    it->second);
    }

private:
    std::map<std::string, double> counters_;
};

}  // namespace

int main(int argc, char** argv) {
    static const std::string generated = generatedText();
    static const std::string brask = fileText(YDB_BRASK_XML);
    struct Text {
        const char* tag;
        const std::string* text;
    } texts[] = {{"generated", &generated}, {"brask", &brask}};
    for (const Text& t : texts) {
        const std::string tag = t.tag;
        benchmark::RegisterBenchmark(("load/" + tag).c_str(), BM_FacadeLoad, t.text)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("load_only/" + tag).c_str(), BM_FacadeLoadOnly, t.text)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("expat/" + tag).c_str(), BM_ExpatEmptyHandlers, t.text)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("paired/" + tag).c_str(), BM_Paired, t.text)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
    std::vector<char*> args = bench::interleaved_args(&argc, argv);
    benchmark::Initialize(&argc, args.data());
    if (benchmark::ReportUnrecognizedArguments(argc, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const Text& t : texts) {
        const std::string tag = t.tag;
        reporter.PrintRatio(("load + destroy, " + tag).c_str(), "load/" + tag + "/manual_time", "expat/" + tag);
        reporter.PrintRatio(("load, " + tag).c_str(), "load_only/" + tag + "/manual_time", "expat/" + tag);
        reporter.PrintPaired(("load + destroy, " + tag).c_str(), "paired/" + tag + "/manual_time",
                             "load_destroy_over_expat");
        reporter.PrintPaired(("load, " + tag).c_str(), "paired/" + tag + "/manual_time", "load_over_expat");
    }
    benchmark::Shutdown();
    return 0;
}
