// Expansion of a node of a few hundred fields, as the dump tool does on
// every lookup: instances per second without and with attribute
// evaluation, and the cost ratio of the two measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "ydb_db.h"

namespace {

std::unique_ptr<YdbField> field(const std::string& name, u_int32_t offset, u_int32_t size,
                                const std::string& sub = "", u_int32_t high = 0) {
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
    state.counters["instances_per_s"] = benchmark::Counter(static_cast<double>(instances),
                                                           benchmark::Counter::kIsRate);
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

} // namespace

BENCHMARK(BM_ExpandPlain);
BENCHMARK(BM_ExpandEvaluated);
BENCHMARK(BM_EvaluatedOverPlainRatio);
