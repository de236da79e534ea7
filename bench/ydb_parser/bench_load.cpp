// Loading a large generated database (thousands of nodes) through the
// facade, beside expat alone parsing the same text with empty handlers:
// the ratio shows what the loader adds on top of XML tokenizing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <expat.h>
#include <string>

#include "ydb_parser.h"

namespace {

const std::string& databaseText() {
    static const std::string text = [] {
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
    }();
    return text;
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

bool facadeLoad(const std::string& text) {
    ydb_db_t* db = db_create();
    bool ok = db_load_from_str(db, text.c_str(), 0) == 0;
    db_destroy(db);
    return ok;
}

void BM_FacadeLoad(benchmark::State& state) {
    const std::string& text = databaseText();
    for (auto _ : state) {
        if (!facadeLoad(text)) {
            state.SkipWithError(db_get_last_err());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ExpatEmptyHandlers(benchmark::State& state) {
    const std::string& text = databaseText();
    for (auto _ : state) {
        if (!expatOnly(text)) {
            state.SkipWithError("expat failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Both in every iteration, so the ratio is measured under one set of
// machine conditions.
void BM_LoadOverExpatRatio(benchmark::State& state) {
    const std::string& text = databaseText();
    double load = 0, expat = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool a = facadeLoad(text);
        auto t1 = std::chrono::steady_clock::now();
        bool b = expatOnly(text);
        auto t2 = std::chrono::steady_clock::now();
        if (!a || !b) {
            state.SkipWithError("load failed");
            return;
        }
        load += std::chrono::duration<double>(t1 - t0).count();
        expat += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["load_over_expat"] = expat > 0 ? load / expat : 0;
}

} // namespace

BENCHMARK(BM_FacadeLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatEmptyHandlers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOverExpatRatio)->Unit(benchmark::kMillisecond);
