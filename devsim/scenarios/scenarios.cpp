/*
 * Maps scenario names to the device kind each one needs and the function that fills such a device,
 * and looks entries up by name. An entry is only a recipe: nothing is filled until its fill is
 * called with a device. Some fills branch on the device's kind, so the personality string and the
 * function of an entry have to fit together. The variants of the Norrel demo are written in place:
 * each runs the common demo fill and then changes one setting on top of it.
 */
#include "scenarios.h"

#include "ferrox_demo.h"
#include "ferrox_interrupts.h"
#include "fw_trace_scenarios.h"

#include "norrel_queues.h"
#include "tracer_runs.h"
#include "tracer_scenarios.h"

namespace devsim {

using namespace mbox;

// Builds the table on the first call and returns the same object afterwards. To add a scenario,
// give it a name not yet in the table, since the lookup stops at the first match.
const std::vector<Scenario>& scenarios() {
    // The entries written as lambdas must not capture anything, because fill is a plain function
    // pointer and only a captureless lambda converts to one. One fill may serve several entries:
    // fill_tracer_fifo_run appears with five personalities and picks its bursts by the family of
    // the device it gets.
    static const std::vector<Scenario> all = {
        {"norrel-demo",
         "Norrel adapter (brask) with memory keys 0x11 and 0x13, CQ 0x12, EQ 0x3, SRQ 0x2, SXD 0x1, an RC queue "
         "pair 0x8, a UD queue pair 0x9 on an SRQ, and ICM lines at 0x1000 and 0x1040",
         "brask", fill_norrel_demo},
        {"norrel-queues",
         "Norrel adapter (brask) with rings: CQ 0x7, CQ 0x8 (128-byte entries), EQ 0x4, SRQ 0x6, the receive "
         "queue of QP 0xa and the send queues of QP 0x5 (RC) and QP 0x6 (UD)",
         "brask", fill_norrel_queues},
        {"norrel-demo-locked", "norrel-demo whose command-interface semaphore another agent holds for ever", "brask",
         [](Device& dev) {
             // In this and the following variants the demo fill runs first, so the override is the
             // last thing written and nothing the fill stores can replace it.
             fill_norrel_demo(dev);
             dev.write(knob(SemHoldReads), kForever);
         }},
        {"norrel-demo-refusing", "norrel-demo whose firmware answers every command with status 3", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             // The forced status is the 3 named in the description; change both together.
             dev.write(knob(ForcedStatus), 3);
         }},
        {"norrel-demo-not-ready", "norrel-demo whose command interface reports not ready", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             dev.write(knob(NotReady), 1);
         }},
        {"norrel-demo-version-2", "norrel-demo whose command interface reports version 2", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             // The shift binds tighter than the or, so this keeps the bits under kAddressMask as
             // the fill left them and puts 2 in the version position. Masking first matters:
             // or-ing 2 onto an old version of 1 would give 3.
             dev.poke(kInterfaceWord, (dev.peek(kInterfaceWord) & kAddressMask) | 2u << kVersionShift);
         }},
        {"norrel-demo-stalled", "norrel-demo whose commands never complete (busy stays set)", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             // Unlike the slow variant below, which ends each command after a set time, this one
             // gives a waiting caller no completion at all, so it exercises the caller's own
             // limit.
             dev.write(knob(BusyPolls), kForever);
         }},
        {"norrel-demo-slow", "norrel-demo whose firmware takes a second over each command", "brask",
         [](Device& dev) {
             fill_norrel_demo(dev);
             // In milliseconds: 1000 is the one second of the description.
             dev.write(knob(BusyMs), 1000);
         }},
        {"ferrox-lomar",
         "Ferrox adapter (lomar): QPs 5 (RC, send and receive rings), 9 and 10 (UD on an InfiniBand and an "
         "Ethernet port), CQs 3, 4 and 6, EQ 7, SRQ 2, multicast groups 2 (Ethernet, no members) and 3; QPs 0x1a "
         "and 0x77 refused with status 0x23",
         "lomar", fill_ferrox_demo},
        {"ferrox-fenn", "ferrox-lomar on a Fenn adapter", "fenn", fill_ferrox_demo},
        {"palisk-tracer-locked", "Palisk switch (gorv) whose tracer FIFO gateway another agent holds for ever", "gorv",
         fill_tracer_gateway_locked},
        {"palisk-tracer-busy", "Palisk switch (gorv) whose tracer FIFO gateway never finishes a request", "gorv",
         fill_tracer_gateway_busy},
        {"tracer-fifo-fenn", "Ferrox-3 adapter (fenn): 40 events in the tracer FIFO before a collector reads it",
         "fenn", fill_tracer_fifo_run},
        {"tracer-fifo-kurren", "tracer-fifo-fenn on a Skelda IV switch (kurren)", "kurren", fill_tracer_fifo_run},
        {"tracer-fifo-trelle", "tracer-fifo-fenn on a Quenta bridge (trelle)", "trelle", fill_tracer_fifo_run},
        {"tracer-fifo-gorv",
         "Palisk switch (gorv): 4 bursts of 32 events on a collector's polls of the FIFO write pointer, then "
         "idle (--tracer-log says so)",
         "gorv", fill_tracer_fifo_run},
        {"tracer-fifo-brask", "tracer-fifo-gorv on a Norrel adapter (brask)", "brask", fill_tracer_fifo_run},
        {"tracer-mem-fenn",
         "Ferrox-3 adapter (fenn) with a host buffer of 8 chunks: 3 bursts of 2 chunks on a collector's polls of "
         "the chunk index, then idle",
         "fenn", fill_tracer_mem_run},
        {"tracer-mem-gorv", "tracer-mem-fenn on a Palisk switch (gorv), its buffer of 16 chunks behind a table", "gorv",
         fill_tracer_mem_run},
        {"quenta-split-slices",
         "Quenta bridge (trelle) whose slices run different modes (Ethernet and Fibre Channel over InfiniBand)",
         "trelle", fill_quenta_split_slices},
        {"fwtrace-demo",
         "Ferrox-3 adapter (fenn) whose firmware traces on sx0 and qpc: boot messages, then a message every 25 "
         "looks on sx0 and every 40 on qpc (for coretail --wait)",
         "fenn", fill_fwtrace_demo},
        {"fwtrace-fresh", "fenn, sx0: messages 1-3, then 4 and 5 at the eighth look", "fenn", fill_fwtrace_fresh},
        {"fwtrace-wrapped", "lomar, rx0: a 16-slot ring after 40 messages", "lomar", fill_fwtrace_wrapped},
        {"fwtrace-lapped", "fenn, sx1: messages 1-5, then a burst of 40 that laps the reader", "fenn",
         fill_fwtrace_lapped},
        {"fwtrace-msn-wrap", "vexor, qpc: MSNs running through 0xffffffff to 3", "vexor", fill_fwtrace_msn_wrap},
        {"fwtrace-bad-formats", "fenn, sx0: formats in page 0, at the end of the image and beyond it", "fenn",
         fill_fwtrace_bad_formats},
        {"fwtrace-unmapped-format", "fenn, sx0: formats in, beside and into a block the page tables leave untranslated",
         "fenn", fill_fwtrace_unmapped_format},
        {"fwtrace-disabled", "fenn, rx1: messages 1-3, then the system leaves GMON state 5E", "fenn",
         fill_fwtrace_disabled},
        {"fwtrace-cr-read-fails", "fenn, rx1: messages 1-3, then reads of the GMON word fail", "fenn",
         fill_fwtrace_cr_read_fails},
        {"fwtrace-formats", "fenn, sx0: every integer conversion with flags and lengths, %p, %s, %n, %f", "fenn",
         fill_fwtrace_formats},
        {"ferrox-lomar-wide", "ferrox-lomar with 2^20 send contexts, for scans long enough to interrupt", "lomar",
         fill_ferrox_wide_send_space},
        {"ferrox-lomar-ob-locked", "ferrox-lomar whose outbound memory gateway another agent holds for ever", "lomar",
         fill_ferrox_outbound_locked},
    };
    // The vector is const and lives as long as the process's static objects, so callers may keep
    // references and pointers to its entries.
    return all;
}

// The result points into the shared table, so the caller must not free it.
const Scenario* find_scenario(const std::string& name) {
    for (const Scenario& s : scenarios()) {
        // The whole name has to match, case included: "norrel" finds nothing although several
        // names begin with it.
        if (s.name == name) return &s;
    }
    return nullptr;
}

}  // namespace devsim
