// Expansion of a node of a few hundred fields: instances per second
// without and with attribute evaluation, and the cost ratio of the two
// measured in the same run. Then the same node asked for again and again
// through the facade, as the dump tool does once per context, queue entry or
// segment it prints: the facade expands a node once and hands out its tree
// again, and the ratio printed after the run compares that with an
// expansion.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_common.h"
#include "ydb_db.h"
#include "ydb_parser.h"

namespace {

std::unique_ptr<YdbField> field(const std::string& name, u_int32_t offset, u_int32_t size, const std::string& sub = "",
                                u_int32_t high = 0) {
    std::unique_ptr<YdbField> f(new YdbField);
    f->name = name;
    f->offset = offset;
    f->size = size;
    f->subNode = sub;
    f->highBound = high;
    return f;
}

// "ctx": 256 byte fields with enums and evaluated attributes, then an array
// of 16 four-field entries: 256 + 16 * 5 = 336 instances below the root.
void buildDb(Ydb& db) {
    std::unique_ptr<YdbNode> entry(new YdbNode);
    entry->name = "entry";
    entry->size = 32;
    for (u_int32_t i = 0; i < 4; ++i) {
        std::unique_ptr<YdbField> f = field("e" + std::to_string(i), i * 8, 8);
        f->attrs["desc_ref"] = "$(NAME) at $(BN)";
        entry->fields.push_back(std::move(f));
    }
    db.nodesMap["entry"] = std::move(entry);

    std::unique_ptr<YdbNode> ctx(new YdbNode);
    ctx->name = "ctx";
    ctx->size = 256 * 8 + 16 * 32;
    for (u_int32_t i = 0; i < 256; ++i) {
        std::unique_ptr<YdbField> f = field("f" + std::to_string(i), i * 8, 8);
        f->attrs["enum"] = "IDLE=0,BUSY=1,ERR=2";
        f->attrs["addr"] = "$(ARR_IDX * 4 + 0x100)";
        ctx->fields.push_back(std::move(f));
    }
    std::unique_ptr<YdbField> arr = field("entries", 256 * 8, 16 * 32, "entry", 15);
    arr->attrs["variables"] = "stride=4 base=$(ARR_IDX*stride)";
    ctx->fields.push_back(std::move(arr));
    db.nodesMap["ctx"] = std::move(ctx);
}

size_t countInstances(const YdbInstance* i) {
    size_t n = 1;
    for (const std::unique_ptr<YdbInstance>& c : i->subItems) {
        n += countInstances(c.get());
    }
    return n;
}

void expandLoop(benchmark::State& state, bool eval) {
    Ydb db;
    buildDb(db);
    size_t instances = 0;
    for (auto _ : state) {
        std::unique_ptr<YdbInstance> root(db.createLayout("ctx", eval));
        if (!root) {
            state.SkipWithError(db.getLastError().c_str());
            return;
        }
        instances += countInstances(root.get());
        benchmark::DoNotOptimize(root.get());
    }
    state.counters["instances_per_s"] = benchmark::Counter(static_cast<double>(instances), benchmark::Counter::kIsRate);
}

void BM_ExpandPlain(benchmark::State& state) { expandLoop(state, false); }
void BM_ExpandEvaluated(benchmark::State& state) { expandLoop(state, true); }

// Both expansions alternate in every iteration, so the ratio compares them
// under the same machine conditions.
void BM_EvaluatedOverPlainRatio(benchmark::State& state) {
    Ydb db;
    buildDb(db);
    double plain = 0, evaluated = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<YdbInstance> a(db.createLayout("ctx", false));
        auto t1 = std::chrono::steady_clock::now();
        std::unique_ptr<YdbInstance> b(db.createLayout("ctx", true));
        auto t2 = std::chrono::steady_clock::now();
        if (!a || !b) {
            state.SkipWithError(db.getLastError().c_str());
            return;
        }
        plain += std::chrono::duration<double>(t1 - t0).count();
        evaluated += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["evaluated_over_plain"] = plain > 0 ? evaluated / plain : 0;
}

// The same node as a database text, for the facade.
std::string databaseText() {
    std::string t = "<NodesDefinition>\n<node name=\"entry\" size=\"4\">\n";
    for (int i = 0; i < 4; ++i) {
        t += "<field name=\"e" + std::to_string(i) + "\" offset=\"0." + std::to_string(i * 8) +
             "\" size=\".8\" desc_ref=\"$(NAME) at $(BN)\"/>\n";
    }
    t += "</node>\n<node name=\"ctx\" size=\"" + std::to_string(256 + 16 * 4) + "\">\n";
    for (int i = 0; i < 256; ++i) {
        t += "<field name=\"f" + std::to_string(i) + "\" offset=\"" + std::to_string(i) +
             ".0\" size=\"1.0\" enum=\"IDLE=0,BUSY=1,ERR=2\" addr=\"$(ARR_IDX * 4 + 0x100)\"/>\n";
    }
    t += "<field name=\"entries\" offset=\"256.0\" size=\"64.0\" subnode=\"entry\" low_bound=\"0\" "
         "high_bound=\"15\" variables=\"stride=4 base=$(ARR_IDX*stride)\"/>\n</node>\n</NodesDefinition>\n";
    return t;
}

// A node handle asked for and dropped, with a look at one field, as a
// caller prints one record.
void BM_FacadeGetNodeAgain(benchmark::State& state) {
    ydb_db_t* db = db_create();
    if (db_load_from_str(db, databaseText().c_str(), 0) != 0) {
        state.SkipWithError(db_get_last_err());
        db_destroy(db);
        return;
    }
    for (auto _ : state) {
        ydb_node_t* node = db_get_node(db, "ctx");
        if (!node) {
            state.SkipWithError(db_get_last_err());
            break;
        }
        benchmark::DoNotOptimize(db_node_get_field_by_path(node, "entries[15].e3", 1));
        db_node_destroy(node);
    }
    db_destroy(db);
}

class RatioReporter : public bench::RunFigures {
public:
    void PrintRatio(const char* what, const std::string& bench, const std::string& base) const {
        double a, b;
        if (!times(bench, base, &a, &b) || b <= 0) return;
        std::printf("%-40s %10.0f ns, expansion %10.0f ns, ratio %6.3f\n", what, a, b, a / b);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("expand/plain", BM_ExpandPlain);
    benchmark::RegisterBenchmark("expand/evaluated", BM_ExpandEvaluated);
    benchmark::RegisterBenchmark("expand/evaluated_over_plain", BM_EvaluatedOverPlainRatio);
    benchmark::RegisterBenchmark("facade/get_node_again", BM_FacadeGetNodeAgain);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.PrintRatio("db_get_node of a node asked for before", "facade/get_node_again", "expand/plain");
    benchmark::Shutdown();
    return 0;
}
