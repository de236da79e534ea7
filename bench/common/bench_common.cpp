/*
 * Keeps benchmark figures by run name for later comparison, runs a simulated device server on a
 * thread, and cleans up temporary folders. Figures enter two maps as the library reports runs, and
 * the lookups succeed only when both names are present. The server must be started before a device
 * is opened through it, and its destructor stops the serving loop before joining the thread.
 * Folders go into one process-wide list, which the exit and signal handlers walk.
 */
#include "bench_common.h"

#include <ftw.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace bench {

void RunFigures::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& r : runs) {
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        // 500 iterations in 0.25 s are kept as 2000 per second. A run without measurable time gets
        // no entry, so rates() reports it as missing instead of dividing by zero.
        if (r.iterations > 0 && r.real_accumulated_time > 0)
            per_sec_[r.benchmark_name()] = static_cast<double>(r.iterations) / r.real_accumulated_time;
    }
    ConsoleReporter::ReportRuns(runs);
}

namespace {

// On false neither output is written, so callers must test the result first. The two names may be
// equal, which median_time() relies on.
bool both(const std::map<std::string, double>& m, const std::string& a, const std::string& b, double* va, double* vb) {
    auto ia = m.find(a), ib = m.find(b);
    if (ia == m.end() || ib == m.end()) return false;
    *va = ia->second;
    *vb = ib->second;
    return true;
}

}  // namespace

bool RunFigures::times(const std::string& a, const std::string& b, double* ta, double* tb) const {
    return both(times_, a, b, ta, tb);
}

bool RunFigures::rates(const std::string& a, const std::string& b, double* ra, double* rb) const {
    return both(per_sec_, a, b, ra, rb);
}

bool RunFigures::median_time(const std::string& name, double* t) const {
    double unused;
    return times(name + "_median", name + "_median", t, &unused) || times(name, name, t, &unused);
}

std::vector<char*> interleaved_args(int* argc, char** argv, int repetitions) {
    // The returned vector points into these buffers, so they must outlive the call; a later call
    // rewrites `reps` under the earlier result.
    static std::string reps;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    reps = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::vector<char*> args(argv, argv + *argc);
    // Inserted behind the program name, which must exist: an argc of 2 becomes 5.
    args.insert(args.begin() + 1, {&reps[0], interleave, aggregates});
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    return args;
}

namespace {

// The folders alive now, for the exit and signal roads.
std::mutex g_dirs_mu;
std::vector<std::string>* g_dirs = nullptr;

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// FTW_DEPTH visits a folder's contents before the folder, which can only be removed empty.
// FTW_PHYS keeps the walk from following symbolic links out of the tree.
void remove_tree(const std::string& path) { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

void remove_all_dirs() {
    std::lock_guard<std::mutex> lock(g_dirs_mu);
    if (g_dirs != nullptr) {
        for (const std::string& d : *g_dirs) remove_tree(d);
        g_dirs->clear();
    }
}

void remove_on_signal(int sig) {
    // The run ends here anyway; what it leaves must not outlive it.
    if (g_dirs != nullptr) {
        for (const std::string& d : *g_dirs) remove_tree(d);
    }
    // Without the default action restored, raise() would only bring the signal back to this
    // handler.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

std::string run_folder(const std::string& tag) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + tag + ".XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) {
        perror(tmpl.c_str());
        return "";
    }
    std::lock_guard<std::mutex> lock(g_dirs_mu);
    // The first folder registers the handlers, once for the process.
    if (g_dirs == nullptr) {
        g_dirs = new std::vector<std::string>;
        atexit(remove_all_dirs);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, remove_on_signal);
    }
    g_dirs->push_back(tmpl);
    return tmpl;
}

LoopbackServer::LoopbackServer(devsim::ServerOptions options) : server_(std::move(options)) {}

LoopbackServer::~LoopbackServer() {
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

void LoopbackServer::add_device(const std::string& name, std::shared_ptr<devsim::Device> dev) {
    server_.add_device(name, std::move(dev));
}

bool LoopbackServer::start() {
    if (thread_.joinable()) return true;
    // Listening comes before the thread starts, so a client can connect as soon as this returns
    // true.
    if (server_.start() != 0) return false;
    thread_ = std::thread([this] { server_.run(); });
    return true;
}

std::string LoopbackServer::device_name(const std::string& name) const {
    return "127.0.0.1:" + std::to_string(server_.port()) + "," + name;
}

mfile* LoopbackServer::open(const std::string& name) const {
    if (!thread_.joinable()) return nullptr;
    return mopen(device_name(name).c_str());
}

}  // namespace bench
