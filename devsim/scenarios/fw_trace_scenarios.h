// Built-in firmware trace scenarios: a Ferrox adapter whose firmware is
// enabled, publishes one processor's trace ring and writes messages into it
// at fixed looks of a viewer (see models/fw_trace.h for the look count).
//
//   fwtrace-fresh            Fenn, sx0, 16 slots: messages 1-3 at start, 4 and 5 at look 8
//   fwtrace-wrapped          Lomar, rx0, 16 slots at offset 0x2f0008 of an 8 MiB firmware:
//                            messages 1-40 written, so the ring holds 26-40
//   fwtrace-lapped           Fenn, sx1, 16 slots: messages 1-5, then 6-45 at look 10
//   fwtrace-msn-wrap         Vexor, qpc, 16 slots: MSNs 0xffffffe6-0xfffffff4, then
//                            0xfffffff5-3 at look 20
//   fwtrace-bad-formats      Fenn, sx0: a message with its format in page 0, one whose format
//                            runs to the end of the firmware image, one whose format lies beyond it
//   fwtrace-unmapped-format  Fenn, sx0: between two messages with mapped formats, formats that end
//                            just before an untranslated block, lie in it (twice) or run into another
//   fwtrace-disabled         Fenn, rx1: messages 1-3, then the system leaves the enabled
//                            GMON state at look 7
//   fwtrace-cr-read-fails    Fenn, rx1: messages 1-3, then every read of the GMON word fails
//                            after look 7
//   fwtrace-formats          Fenn, sx0: messages whose formats use every integer conversion,
//                            flags, widths, precisions and length modifiers, %p, %s, %n and %f
//   fwtrace-demo             Fenn, sx0 and qpc: boot messages, then a message every 25 looks
//                            on sx0 and every 40 on qpc, for ever (for `coretail --wait`)
//
// The firmware version of every scenario reads "16.35.1012 26/12/2025 20:24:5".
#ifndef DEVSIM_SCENARIOS_FW_TRACE_SCENARIOS_H
#define DEVSIM_SCENARIOS_FW_TRACE_SCENARIOS_H

#include "devsim.h"

namespace devsim {

void fill_fwtrace_fresh(Device& dev);
void fill_fwtrace_wrapped(Device& dev);
void fill_fwtrace_lapped(Device& dev);
void fill_fwtrace_msn_wrap(Device& dev);
void fill_fwtrace_bad_formats(Device& dev);
void fill_fwtrace_unmapped_format(Device& dev);
void fill_fwtrace_disabled(Device& dev);
void fill_fwtrace_cr_read_fails(Device& dev);
void fill_fwtrace_formats(Device& dev);
void fill_fwtrace_demo(Device& dev);

}  // namespace devsim

#endif
