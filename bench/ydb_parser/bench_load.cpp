// Loading register databases through the facade, beside expat alone
// parsing the same text with empty handlers: the ratio shows what the
// loader adds on top of XML tokenizing. Each figure is a benchmark of its
// own (expat is not timed right after a load, whose allocations it would
// inherit), measured in the same run; the ratios are printed after it.
//
// Two texts: a large generated database (thousands of nodes), and the
// Brask database that the dump tool loads at start-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <expat.h>
#include <fstream>
#include <sstream>
#include <string>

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

// Load and destroy, both timed.
void BM_FacadeLoad(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        ydb_db_t* db = db_create();
        bool ok = db_load_from_str(db, text->c_str(), 0) == 0;
        db_destroy(db);
        if (!ok) {
            state.SkipWithError(db_get_last_err());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text->size()));
}

// The load alone: the database is destroyed outside the timed part.
void BM_FacadeLoadOnly(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ydb_db_t* db = db_create();
        bool ok = db_load_from_str(db, text->c_str(), 0) == 0;
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        db_destroy(db);
        if (!ok) {
            state.SkipWithError(db_get_last_err());
            return;
        }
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

class RatioReporter : public bench::RunFigures {
public:
    void PrintRatio(const char* what, const std::string& bench, const std::string& base) const {
        double a, b;
        if (!times(bench, base, &a, &b) || b <= 0) return;
        std::printf("%-34s %9.3f ms, expat alone %9.3f ms, ratio %5.2f\n", what, a, b, a / b);
    }
};

} // namespace

int main(int argc, char** argv) {
    static const std::string generated = generatedText();
    static const std::string brask = fileText(YDB_BRASK_XML);
    struct Text {
        const char* tag;
        const std::string* text;
    } texts[] = {{"generated", &generated}, {"brask", &brask}};
    for (const Text& t : texts) {
        const std::string tag = t.tag;
        benchmark::RegisterBenchmark(("load/" + tag).c_str(), BM_FacadeLoad, t.text)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("load_only/" + tag).c_str(), BM_FacadeLoadOnly, t.text)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("expat/" + tag).c_str(), BM_ExpatEmptyHandlers, t.text)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const Text& t : texts) {
        const std::string tag = t.tag;
        reporter.PrintRatio(("load + destroy, " + tag).c_str(), "load/" + tag, "expat/" + tag);
        reporter.PrintRatio(("load, " + tag).c_str(), "load_only/" + tag + "/manual_time", "expat/" + tag);
    }
    benchmark::Shutdown();
    return 0;
}
