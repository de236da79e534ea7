// Commands per second and CR accesses per command of the command interface
// against the simulated mailbox: in process over the simulated driver
// (word-by-word CR ioctls, and the interface file whose reads move 64-byte
// blocks) and over loopback TCP to the remote server (512-byte blocks).
// Beside each, the same command with its mailbox moved one word per call
// (mread4/mwrite4), the cost the block transfers save. Prints the ratios of
// one run at the end.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "bench_common.h"
#include "devsim.h"
#include "dvio.h"
#include "mailbox_fixtures.h"
#include "nrl_cif.h"
#include "sim_driver.h"

namespace {

using namespace devsim::mbox;

constexpr u_int32_t kMailbox = kDefaultMailbox;
constexpr u_int32_t kCtrl = ctrl_word(kMailbox);

// The destructor closes the three handles in its body, while the members are still alive. The
// members then go in reverse order, so the server stops before the devices it and the driver refer
// to are destroyed.
struct Targets {
    Targets()
        : local(*devsim::find_personality("brask")),
          served(std::make_shared<devsim::Device>(*devsim::find_personality("brask"))) {
        driver.add_pci_function("br", &local, {0, 6, 0, 0});
        // Both names lead to the one device `local`, so the Pci and Mif runs read the same access
        // counter.
        driver.add_file("mif0", &local);
        server.add_device("brask", served);
        if (!server.start()) abort();
        pci = mopen("/dev/br_pci_cr0");
        mif = mopen("/dev/mif0");
        remote = server.open("brask");
        if (!pci || !mif || !remote) abort();
        for (devsim::Device* d : {&local, served.get()}) {
            d->set_log_enabled(false);
            // A ring of 16 entries of queue 1 for the queue-entry reads.
            devsim::mailbox_put_fixture(*d, FxQueueEntry, {kSendQueue, 0, 1, 16, 0}, {});
        }
    }
    ~Targets() {
        mclose(pci);
        mclose(mif);
        mclose(remote);
    }
    devsim::Device local;
    devsim::SimDriver driver;
    std::shared_ptr<devsim::Device> served;
    bench::LoopbackServer server;
    mfile* pci = nullptr;
    mfile* mif = nullptr;
    mfile* remote = nullptr;
};

// Built on first use and shared by the benchmarks that follow, so the devices' access counters
// keep growing from run to run and run() has to work with differences.
Targets& targets() {
    static Targets t;
    return t;
}

// The command protocol with every mailbox word its own call.
int word_command(mfile* mf, u_int16_t opcode, u_int8_t* data, int size, bool write) {
    u_int32_t v = 0;
    if (mread4(mf, kReadyWord, &v) != 4 || (v & kNotReadyBit)) return -1;
    // No write takes the semaphore: reading zero counts as holding it, and the write of 0 at the
    // end gives it back. A nonzero value means it is held elsewhere.
    if (mread4(mf, kSemaphore, &v) != 4 || v) return -1;
    if (mread4(mf, kCtrl, &v) != 4 || (v & kCtrlBusy)) return -1;
    // Keeps bits 1 to 15 of the control word just read and clears bit 0 and the old upper bits
    // before the opcode goes in.
    u_int32_t ctrl = static_cast<u_int32_t>(opcode) << kCtrlOpcodeShift | (v & 0xfffe);
    mwrite4(mf, kCtrl, ctrl);
    // Moves whole words, most significant byte first: bytes 01 02 03 04 go out as 0x01020304.
    // `data` must therefore hold `size` rounded up to a multiple of 4; the callers pass 524 (131
    // words) and 4.
    for (int i = 0; write && i < size; i += 4) {
        mwrite4(mf, kMailbox + i,
                static_cast<u_int32_t>(data[i]) << 24 | data[i + 1] << 16 | data[i + 2] << 8 | data[i + 3]);
    }
    mread4(mf, kCtrl, &v);
    // The busy bit starts the command, so it is set only after the opcode and the input are in
    // place.
    mwrite4(mf, kCtrl, v | kCtrlBusy);
    do mread4(mf, kCtrl, &v);
    while (v & kCtrlBusy);
    mread4(mf, kCtrl, &v);
    int status = static_cast<int>((v & kCtrlStatusMask) >> kCtrlStatusShift);
    // The answer overwrites `data` only when the status is 0; after a failed command the buffer
    // still holds what the caller put there.
    for (int i = 0; !status && i < size; i += 4) {
        u_int32_t w = 0;
        mread4(mf, kMailbox + i, &w);
        data[i] = static_cast<u_int8_t>(w >> 24);
        data[i + 1] = static_cast<u_int8_t>(w >> 16);
        data[i + 2] = static_cast<u_int8_t>(w >> 8);
        data[i + 3] = static_cast<u_int8_t>(w);
    }
    mwrite4(mf, kSemaphore, 0);
    return status;
}

enum Path { Pci, Mif, Remote };
enum Command { QueueEntry, BootStage };

void run(benchmark::State& state, Path path, Command cmd, bool by_words) {
    Targets& t = targets();
    mfile* mf = path == Pci ? t.pci : path == Mif ? t.mif : t.remote;
    devsim::Device& dev = path == Remote ? *t.served : t.local;
    // Opened in the word-by-word runs too, though only the library calls use it. The counter is
    // sampled after this, so accesses made by opening stay out of cr_per_cmd.
    bcif_dev_t* h = bcif_open(mf);
    if (!h) {
        state.SkipWithError(bcif_get_last_err());
        return;
    }
    const u_int64_t before = dev.total_accesses();
    u_int32_t index = 0;
    for (auto _ : state) {
        int rc;
        if (cmd == QueueEntry) {
            brask_icmd_read_q_entry rec;
            memset(&rec, 0, sizeof rec);
            rec.q_num = 1;
            // Successive commands ask for successive indexes from 0, not reduced to the 16 entries
            // of the ring.
            rec.index = index++;
            if (by_words) {
                u_int8_t buf[768] = {0};
                brask_icmd_read_q_entry_pack(&rec, buf);
                // With a single busy poll this makes 271 calls: 131 words each way and 9 for the
                // semaphore, ready and control words.
                rc = word_command(mf, READ_Q_ENTRY_OPCODE, buf, 524, true);
                brask_icmd_read_q_entry_unpack(&rec, buf);
            } else {
                rc = bcif_read_q_entry(h, &rec);
            }
            benchmark::DoNotOptimize(rec.data[0]);
        } else {
            brask_icmd_get_boot_stage bs{};
            if (by_words) {
                u_int8_t buf[4] = {0};
                // The command has no input to write, so only the one answer word crosses the
                // mailbox: 10 calls with a single busy poll.
                rc = word_command(mf, GET_BOOT_STAGE, buf, 4, false);
                brask_icmd_get_boot_stage_unpack(&bs, buf);
            } else {
                rc = bcif_get_boot_stage(h, &bs);
            }
            benchmark::DoNotOptimize(bs.boot_stage);
        }
        // SkipWithError does not leave the loop by itself, hence the break. `rc` is either the
        // command's status or the -1 of a refused start.
        if (rc != 0) {
            state.SkipWithError(bcif_err_str(rc));
            break;
        }
    }
    bcif_close(h);
    state.SetItemsProcessed(state.iterations());
    // An average over the run, polls included: 2710 accesses in 10 iterations give 271. The test
    // avoids dividing by zero when no iteration ran.
    if (state.iterations()) {
        state.counters["cr_per_cmd"] =
            static_cast<double>(dev.total_accesses() - before) / static_cast<double>(state.iterations());
    }
}

// The pasted name is also the key under which main() looks up the figures, so renaming an entry
// here without changing the strings there silently drops its ratio line.
#define CMDIF_BENCH(name, path, cmd, words)                           \
    void BM_##name(benchmark::State& s) { run(s, path, cmd, words); } \
    BENCHMARK(BM_##name)

CMDIF_BENCH(qentry_inproc_words, Pci, QueueEntry, true);
CMDIF_BENCH(qentry_inproc_cmdif_pci, Pci, QueueEntry, false);
CMDIF_BENCH(qentry_inproc_cmdif_blocks, Mif, QueueEntry, false);
CMDIF_BENCH(qentry_loopback_words, Remote, QueueEntry, true);
CMDIF_BENCH(qentry_loopback_cmdif_blocks, Remote, QueueEntry, false);
CMDIF_BENCH(bootstage_inproc_cmdif_pci, Pci, BootStage, false);
CMDIF_BENCH(bootstage_loopback_words, Remote, BootStage, true);
CMDIF_BENCH(bootstage_loopback_cmdif_blocks, Remote, BootStage, false);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RunFigures c;
    benchmark::RunSpecifiedBenchmarks(&c);
    // Prints nothing unless both runs left a rate, as when a filter on the command line leaves one
    // out. Above 1 the first is faster: 3000/s against 1000/s gives 3.00.
    auto ratio = [&](const char* what, const char* a, const char* b) {
        double ra, rb;
        if (!c.rates(a, b, &ra, &rb)) return;
        printf("%-44s %10.0f/s vs %10.0f/s   ratio %.2f\n", what, ra, rb, ra / rb);
    };
    ratio("queue entry, loopback: blocks vs words", "BM_qentry_loopback_cmdif_blocks", "BM_qentry_loopback_words");
    // The two sides differ in path as well as in transfer size: the blocks go through the
    // interface file, the words through the PCI device.
    ratio("queue entry, in process: blocks vs words", "BM_qentry_inproc_cmdif_blocks", "BM_qentry_inproc_words");
    ratio("queue entry: in process vs loopback", "BM_qentry_inproc_cmdif_blocks", "BM_qentry_loopback_cmdif_blocks");
    ratio("boot stage, loopback: blocks vs words", "BM_bootstage_loopback_cmdif_blocks", "BM_bootstage_loopback_words");
    benchmark::Shutdown();
    return 0;
}
