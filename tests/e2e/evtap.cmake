# evtap collections against a devsim program that serves a tracer scenario
# (devsim/scenarios/tracer_runs.h) and writes what its tracer stored into a
# tracer log: the run's dump, parsed by `evtap --parse`, must hold exactly
# the newest events the simulator stored, in order (evtap_case.py).
#
# add_evtap_case(NAME SCENARIO s DEVICE d CFG text [EVENTS n | KEPT | KEPT_IN_ORDER] [MIN_EVENTS n]
#                [SIGINT_AT_IDLE | SIGINT_AT_EVENTS k | SIGINT_AT_LINE text [REQUESTS_AFTER n]
#                 | KILL_AT_EVENTS k | TENTH_SIGNAL_AT_SAVE | HANGUP_AT_EVENTS k] [SIGNAL name]
#                [JITTER_MS ms]
#                [REPEAT n] [DEVSIM_ARGS args...] [ENV VAR=VALUE...] [STORED n]
#                [TRC file] [PRINT_FILE f] [CSV] [EXIT code] [NO_DUMP] [HEAD_BYTES n]
#                [CFG_UNCHANGED] [FULL_DISK] [PARSE_FULL_DISK] [PRE args] [POST args]
#                [SIGINT_AT_LINES k] [STDOUT_APPEND text] [DUMP_IN_STDOUT] [STDOUT_CLOSED]
#                [LINK name=target...]
#                [STDOUT_HAS text...] [STDOUT_LACKS text...] [STDERR_HAS text...]
#                [STDERR_LACKS text...] ARGS evtap-args...)
# A case with REPEAT, REQUESTS_AFTER, KILL_AT_EVENTS or TENTH_SIGNAL_AT_SAVE
# starts a devsim of its own for every run (evtap_case.py --own-devsim).
function(add_evtap_case name)
  set(flags SIGINT_AT_IDLE CSV NO_DUMP KEPT KEPT_IN_ORDER CFG_UNCHANGED FULL_DISK PARSE_FULL_DISK DUMP_IN_STDOUT
            STDOUT_CLOSED TENTH_SIGNAL_AT_SAVE)
  set(values EVENTS MIN_EVENTS STORED EXIT SIGINT_AT_EVENTS SIGINT_AT_LINE SIGINT_AT_LINES REQUESTS_AFTER
             KILL_AT_EVENTS REPEAT TRC PRINT_FILE PRE POST STDOUT_APPEND SIGNAL JITTER_MS HEAD_BYTES HANGUP_AT_EVENTS)
  set(lists STDOUT_HAS STDOUT_LACKS STDERR_HAS STDERR_LACKS ENV LINK)
  cmake_parse_arguments(C "${flags}" "SCENARIO;DEVICE;CFG;${values}" "ARGS;DEVSIM_ARGS;${lists}" ${ARGN})
  set(log ${CMAKE_CURRENT_BINARY_DIR}/evtap_${name}.tracer.log)
  set(check --evtap $<TARGET_FILE:evtap> --device ${C_DEVICE} "--cfg=${C_CFG}")
  foreach(opt IN LISTS values)
    if(DEFINED C_${opt})
      string(TOLOWER ${opt} flag)
      string(REPLACE "_" "-" flag ${flag})
      list(APPEND check "--${flag}=${C_${opt}}")
    endif()
  endforeach()
  foreach(opt IN LISTS flags)
    if(C_${opt})
      string(TOLOWER ${opt} flag)
      string(REPLACE "_" "-" flag ${flag})
      list(APPEND check --${flag})
    endif()
  endforeach()
  foreach(list IN LISTS lists)
    string(TOLOWER ${list} flag)
    string(REPLACE "_" "-" flag ${flag})
    foreach(t IN LISTS C_${list})
      list(APPEND check "--${flag}=${t}")
    endforeach()
  endforeach()
  if(DEFINED C_REPEAT OR DEFINED C_KILL_AT_EVENTS OR DEFINED C_REQUESTS_AFTER OR C_TENTH_SIGNAL_AT_SAVE)
    list(APPEND check --own-devsim $<TARGET_FILE:devsim_server> --devsim-arg=--scenario --devsim-arg=${C_SCENARIO})
    foreach(a IN LISTS C_DEVSIM_ARGS)
      list(APPEND check "--devsim-arg=${a}")
    endforeach()
    add_test(NAME e2e_evtap_${name}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/evtap_case.py ${check} -- ${C_ARGS})
    set_tests_properties(e2e_evtap_${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS "e2e;evtap")
  else()
    add_devsim_test(NAME e2e_evtap_${name} LABELS evtap
                    DEVSIM_ARGS --scenario ${C_SCENARIO} --tracer-log ${log} ${C_DEVSIM_ARGS}
                    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/evtap_case.py --tracer-log ${log}
                            ${check} -- ${C_ARGS})
  endif()
endfunction()

set(_pkt "OP4 PKT_RX 1\\n")
set(_saved "Dump file: evtap.trc was saved successfully")

# FIFO mode on every family. Without a FIFO write pointer (fx, qk4, vq) the
# record is one full FIFO; wz and nrl read new events until ^C.
add_evtap_case(fifo_fenn SCENARIO tracer-fifo-fenn DEVICE fenn CFG "OP1 fx3\\n${_pkt}" EVENTS 256
               STDOUT_HAS ${_saved} ARGS -d @HOST@:@PORT@,fenn -c @CFG@ -m FIFO)
add_evtap_case(fifo_kurren SCENARIO tracer-fifo-kurren DEVICE kurren CFG "OP1 qk4\\n${_pkt}" EVENTS 1024
               ARGS -d @HOST@:@PORT@,kurren -c @CFG@)
add_evtap_case(fifo_trelle SCENARIO tracer-fifo-trelle DEVICE trelle CFG "OP1 vq\\n${_pkt}" EVENTS 1024
               ARGS -d @HOST@:@PORT@,trelle --cfg=@CFG@ --mode FIFO)
add_evtap_case(fifo_gorv_sigint SCENARIO tracer-fifo-gorv DEVICE gorv CFG "OP1 wz\\n${_pkt}" EVENTS 1152
               SIGINT_AT_IDLE STDOUT_HAS "-I-\\tReceived User ^C, Stopping..." ${_saved}
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -s 1)
add_evtap_case(fifo_brask SCENARIO tracer-fifo-brask DEVICE brask CFG "OP1 nrl\\n${_pkt}" EVENTS 640
               SIGINT_AT_IDLE TRC brask.trc ARGS -d @HOST@:@PORT@,brask -c @CFG@ -s 1 -o brask.trc)

# Memory mode through the outbound gateway: fx at its physical base, wz
# through its translation table.
add_evtap_case(mem_fenn SCENARIO tracer-mem-fenn DEVICE fenn CFG "OP1 fx3\\n${_pkt}" EVENTS 192 SIGINT_AT_IDLE
               STDOUT_HAS "There are no old events, Skipping ..." ARGS -d @HOST@:@PORT@,fenn -c @CFG@)
add_evtap_case(mem_gorv SCENARIO tracer-mem-gorv DEVICE gorv CFG "OP1 wz\\n${_pkt}" EVENTS 192 SIGINT_AT_IDLE
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -m MEM -a OB_GW)

# Stream mode: event lines to the output file, messages on standard output.
add_evtap_case(stream_to_file SCENARIO tracer-fifo-gorv DEVICE gorv CFG "OP1 wz\\n${_pkt}" EVENTS 1152
               SIGINT_AT_IDLE PRINT_FILE stream.txt STDOUT_HAS "-I-\\tStreaming - DONE" "Total Events                : 1152"
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -S --print_ts --print_raw -f stream.txt)
add_evtap_case(stream_csv SCENARIO tracer-fifo-gorv DEVICE gorv CFG "OP1 wz\\n${_pkt}" EVENTS 124 SIGINT_AT_IDLE
               PRINT_FILE lines.csv CSV STDOUT_HAS "#time stamp, unreliable, lost, mising TS, event name"
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -S --csv_mode -f lines.csv)

# Roads that save no dump: a configuration-only run, a snapshot of a tracer
# left in another mode, a buffer whose event count would not fit 32 bits.
add_evtap_case(config_only SCENARIO tracer-fifo-gorv DEVICE gorv CFG "OP1 wz\\n${_pkt}" NO_DUMP
               STDOUT_HAS "-I-\\tTracer was configured successfully"
               STDOUT_LACKS "Start reading/recording events"
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ --config_only)
add_evtap_case(snapshot_of_another_mode SCENARIO tracer-mem-fenn DEVICE fenn CFG "" EXIT 1
               STDOUT_HAS "-E-\\tFailed to read events, Reason: HW tracer is configured to run in (Memory Mode) and not as requested (Fifo Mode), consider run in config mode"
                          "-E-\\tFailed to collect events"
               STDOUT_LACKS "Configuring Tracer..."
               ARGS -d @HOST@:@PORT@,fenn --snapshot -m FIFO)
add_evtap_case(buffer_too_large SCENARIO tracer-fifo-gorv DEVICE gorv CFG "OP1 wz\\n" EXIT 1
               STDOUT_HAS "-E-\\tIllegal buffer size: 4096 (the largest is 4095 [MBytes])"
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -s 4096)

# ---- a run that ends early keeps every event it read ----
set(_wz "OP1 wz\\n${_pkt}")
set(_nrl "OP1 nrl\\n${_pkt}")
set(_fx "OP1 fx3\\n${_pkt}")
set(_failed_after "-E-\\tThe collection failed after ")

# ^C, or the SIGHUP of a closed terminal, at a random moment of the bursts
# beyond the FIFO's first fill: the gateway read under way finishes, and
# everything read is saved (or streamed), in order; twenty runs of each,
# recording and streaming.
foreach(c INT:gorv:wz:1024 INT:brask:nrl:512 HUP:gorv:wz:1024 HUP:brask:nrl:512)
  string(REPLACE ":" ";" c ${c})
  list(GET c 0 sig)
  list(GET c 1 dev)
  list(GET c 2 fam)
  list(GET c 3 fill)
  string(TOLOWER ${sig} s)
  add_evtap_case(sig${s}_in_a_burst_${dev} SCENARIO tracer-fifo-${dev} DEVICE ${dev} CFG "OP1 ${fam}\\n${_pkt}"
                 REPEAT 20 SIGINT_AT_EVENTS ${fill} SIGNAL ${sig} JITTER_MS 3 KEPT MIN_EVENTS ${fill}
                 STDOUT_HAS "-I-\\tDump file: evtap.trc was saved successfully"
                 ARGS -d 127.0.0.1:@PORT@,${dev} -c @CFG@ -s 1)
  add_evtap_case(sig${s}_in_a_burst_${dev}_stream SCENARIO tracer-fifo-${dev} DEVICE ${dev} CFG "OP1 ${fam}\\n${_pkt}"
                 REPEAT 20 SIGINT_AT_EVENTS ${fill} SIGNAL ${sig} JITTER_MS 3 KEPT MIN_EVENTS ${fill}
                 PRINT_FILE stream.txt STDOUT_HAS "-I-\\tStreaming - DONE"
                 ARGS -d 127.0.0.1:@PORT@,${dev} -c @CFG@ -S --print_ts --print_raw -f stream.txt)
endforeach()

# The terminal itself closed (an ssh session that drops) in the middle of
# the bursts: the hangup stops the collection and every later message is
# lost, but the dump, or the stream's file, holds every event read.
add_evtap_case(hangup_in_a_burst_gorv SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" REPEAT 5
               HANGUP_AT_EVENTS 1024 JITTER_MS 3 KEPT MIN_EVENTS 1024 ARGS -d 127.0.0.1:@PORT@,gorv -c @CFG@ -s 1)
add_evtap_case(hangup_in_a_burst_gorv_stream SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" REPEAT 5
               HANGUP_AT_EVENTS 1024 JITTER_MS 3 KEPT MIN_EVENTS 1024 PRINT_FILE stream.txt
               ARGS -d 127.0.0.1:@PORT@,gorv -c @CFG@ -S --print_ts --print_raw -f stream.txt)

# Standard output closed after 100 bytes, as `| head -c 100` does: a
# recording, whose product is the dump, saves all of it; a stream whose
# lines go there stops at its next write and fails.
add_evtap_case(record_into_head SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" EVENTS 1152
               SIGINT_AT_IDLE HEAD_BYTES 100 ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -s 1)
add_evtap_case(stream_into_head SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" HEAD_BYTES 100 EXIT 1
               STDERR_HAS "-E-\\tThe stream stopped: its output was lost, Reason: Failed to write parsed events to the output stream, Reason: Broken pipe"
               STDERR_LACKS "Failed on events stream" ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -S --print_ts --print_raw)

# The tenth signal ends the process at once, in the middle of the save:
# the dump's temporary file goes with it.
add_evtap_case(tenth_signal_in_the_save SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" REPEAT 5
               TENTH_SIGNAL_AT_SAVE SIGNAL HUP EXIT 1
               STDOUT_HAS "-E-\\tForcing exit after 10 consecutive signals, trace dump was not generated..."
               ARGS -d 127.0.0.1:@PORT@,gorv -c @CFG@ -s 1)

# ^C while the old events are read: only the chunks read, oldest first.
add_evtap_case(sigint_in_the_old_events SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" KEPT MIN_EVENTS 32
               SIGINT_AT_LINE "Reading old events..." REQUESTS_AFTER 200
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -s 1)

# A device lost, or a peer that stops answering or closes its connection,
# in the middle of the collection: the events read before are saved, the
# failure is reported on standard error with their number and the file, and
# the run fails.
add_evtap_case(devsim_killed SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" KILL_AT_EVENTS 1024 EXIT 1
               KEPT MIN_EVENTS 1024 STDERR_HAS "${_failed_after}" "which were kept in: evtap.trc, Reason: "
               STDOUT_LACKS "saved successfully" ARGS -d 127.0.0.1:@PORT@,gorv -c @CFG@ -s 1)
add_evtap_case(peer_goes_silent SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}"
               DEVSIM_ARGS --malformed silent-after=1500 ENV DVIO_REMOTE_TIMEOUT=300 EXIT 1 KEPT
               STDERR_HAS "could not be read," "${_failed_after}"
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -s 1)
# (fx: the old events of a FIFO that wrapped, read up to the close.)
add_evtap_case(peer_closes SCENARIO tracer-fifo-fenn DEVICE fenn CFG "${_fx}" DEVSIM_ARGS --malformed close-after=400
               EXIT 1 KEPT_IN_ORDER TRC partial.trc STDERR_HAS "${_failed_after}" STDOUT_LACKS "saved successfully"
               ARGS -d @HOST@:@PORT@,fenn -c @CFG@ -m FIFO -o partial.trc)
# A peer that closes in the middle of a stream, while the old events are
# read and while new ones are: the reading that failed is the reason given,
# and the teardown that fails after it (the permanent timestamp is switched
# off through the same closed connection) is reported on a line of its own.
foreach(c "3000:Failed to read the whole FIFO (failed on chunk" "6000:Failed to read events[64] from fifo")
  string(FIND "${c}" ":" colon)
  string(SUBSTRING "${c}" 0 ${colon} n)
  math(EXPR colon "${colon} + 1")
  string(SUBSTRING "${c}" ${colon} -1 reason)
  add_evtap_case(peer_closes_mid_stream_${n} SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}"
                 DEVSIM_ARGS --malformed close-after=${n} EXIT 1 KEPT_IN_ORDER PRINT_FILE s.txt
                 STDOUT_HAS "-E-\\tFailed on events stream, Reason: ${reason}"
                 STDERR_HAS "which were kept in: s.txt, Reason: ${reason}"
                            "-E-\\tThe tracer's teardown failed too: Failed to switch the permanent timestamp off, Reason: "
                 ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -S --print_ts --print_raw -f s.txt)
endforeach()
# A family that cannot stream past its old events: those are printed.
add_evtap_case(stream_without_write_pointer SCENARIO tracer-fifo-fenn DEVICE fenn CFG "${_fx}" EVENTS 256 EXIT 1
               PRINT_FILE stream.txt
               STDOUT_HAS "-E-\\tFailed on events stream, Reason: Streaming/Continuous mode isn't supported by this device"
               STDERR_HAS "${_failed_after}256 events, which were kept in: stream.txt"
               ARGS -d @HOST@:@PORT@,fenn -c @CFG@ -m FIFO -S --print_ts --print_raw -f stream.txt)

# ---- the output path ----
# Checked before the tracer is configured: the configuration file by any
# spelling, a directory that does not exist.
foreach(c cfg:@CFG@ dot:./run.cfg bare:run.cfg)
  string(REPLACE ":" ";" c ${c})
  list(GET c 0 n)
  list(GET c 1 out)
  add_evtap_case(output_is_the_cfg_${n} SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" EXIT 1 CFG_UNCHANGED STORED 0
                 STDOUT_HAS "is the same file as the input: " STDOUT_LACKS "Configuring Tracer..."
                 ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -o ${out})
endforeach()
# The stream's output file is never the configuration file either.
add_evtap_case(stream_output_is_the_cfg SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" EXIT 1 CFG_UNCHANGED
               STDOUT_HAS "is the same file as the input: " ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -S -f @CFG@)
add_evtap_case(output_in_a_missing_directory SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" EXIT 1 STORED 0
               TRC nodir/x.trc
               STDOUT_HAS "-E-\\tOutput file: nodir/x.trc can't be written, Reason: directory nodir: No such file or directory"
               STDOUT_LACKS "Configuring Tracer..." ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -o nodir/x.trc)
# A save that fails (a full disk) leaves the older dump as it was and no
# partial file.
add_evtap_case(save_to_a_full_disk SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" SIGINT_AT_IDLE FULL_DISK EXIT 1
               TRC out/evtap.trc STDOUT_HAS "-E-\\tFailed to save dump TRC file: out/evtap.trc, Reason; "
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -s 1 -o out/evtap.trc)

# ---- the text outputs are written as they come, the dump whole ----
# A reader follows the stream's file while the stream runs (as tail -f).
add_evtap_case(stream_file_read_while_streaming SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" SIGINT_AT_LINES 1000
               KEPT MIN_EVENTS 1000 PRINT_FILE stream.txt STDOUT_HAS "-I-\\tStreaming - DONE"
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -S --print_ts --print_raw -f stream.txt)
# Lines that a full disk does not take end the run with 1 and the reason;
# the file keeps the lines written before (stream and parse alike).
add_evtap_case(stream_to_a_full_disk SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" FULL_DISK EXIT 1 KEPT
               PRINT_FILE out/stream.txt
               STDERR_HAS "-E-\\tFailed to write the event lines to: out/stream.txt, Reason: No space left on device"
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -S --print_ts --print_raw -f out/stream.txt)
add_evtap_case(parse_to_a_full_disk SCENARIO tracer-fifo-fenn DEVICE fenn CFG "${_fx}" EVENTS 256 PARSE_FULL_DISK
               ARGS -d @HOST@:@PORT@,fenn -c @CFG@ -m FIFO)
# A dump to a descriptor goes where it points, after what it holds: an
# appended log keeps its earlier lines and the banner, by any spelling.
foreach(c stdout:/dev/stdout:: proc:/proc/self/fd/1:: link:out.trc:out.trc=/dev/stdout)
  string(REPLACE ":" ";" c "${c}")
  list(GET c 0 n)
  list(GET c 1 out)
  list(GET c 2 link)
  set(link_arg)
  if(link)
    set(link_arg LINK ${link})
  endif()
  add_evtap_case(dump_to_appended_stdout_${n} SCENARIO tracer-fifo-fenn DEVICE fenn CFG "${_fx}" EVENTS 256
                 STDOUT_APPEND "an earlier line of app.log\\n" DUMP_IN_STDOUT ${link_arg}
                 STDOUT_HAS "-I-\\tTracer Configuration:" "-I-\\tDump file: ${out} was saved successfully"
                 ARGS -d @HOST@:@PORT@,fenn -c @CFG@ -m FIFO -o ${out})
endforeach()
# A link to a file not made yet stays: the dump is made where it points.
add_evtap_case(dump_through_a_dangling_link SCENARIO tracer-fifo-fenn DEVICE fenn CFG "${_fx}" EVENTS 256
               LINK current.trc=runs/r1.trc TRC runs/r1.trc ARGS -d @HOST@:@PORT@,fenn -c @CFG@ -m FIFO -o current.trc)
# Standard output closed: a run whose product would go there fails before
# the tracer is touched; one that writes a file works.
add_evtap_case(stream_to_closed_stdout SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" STDOUT_CLOSED EXIT 1 STORED 0
               STDERR_HAS "-E-\\tStandard output is closed: the output would be lost" ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -S)
add_evtap_case(dump_to_closed_stdout SCENARIO tracer-fifo-fenn DEVICE fenn CFG "${_fx}" STDOUT_CLOSED EXIT 1 STORED 0
               STDERR_HAS "-E-\\tStandard output is closed: the output would be lost"
               ARGS -d @HOST@:@PORT@,fenn -c @CFG@ -m FIFO -o /dev/stdout)
add_evtap_case(record_with_stdout_closed SCENARIO tracer-fifo-fenn DEVICE fenn CFG "${_fx}" STDOUT_CLOSED EVENTS 256
               TRC kept.trc ARGS -d @HOST@:@PORT@,fenn -c @CFG@ -m FIFO -o kept.trc)
add_evtap_case(stream_to_a_file_with_stdout_closed SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}" STDOUT_CLOSED
               SIGINT_AT_IDLE EVENTS 1152 PRINT_FILE stream.txt
               ARGS -d @HOST@:@PORT@,gorv -c @CFG@ -S --print_ts --print_raw -f stream.txt)

# ---- configuration ----
# A filter name the database lacks fails before the tracer is touched: no
# first activation, no sync events.
add_evtap_case(unknown_filter SCENARIO tracer-fifo-gorv DEVICE gorv CFG "${_wz}OP5 NOPE qpn=1\\n" EXIT 1 STORED 0
               STDOUT_HAS "-E-\\tFailed to configure the tracer, Reason: Failed to set filter configurations, Reason: Given filter name: NOPE is illegal"
               STDOUT_LACKS "First activation" ARGS -d @HOST@:@PORT@,gorv -c @CFG@)
# A FIFO run on nrl (VMEM resolved, and named in the banner) leaves the
# buffer key of a memory-mode configuration through the gateway: that
# configuration works before and after it.
add_evtap_case(fifo_run_keeps_the_buffer_key SCENARIO tracer-fifo-brask DEVICE brask CFG "${_nrl}" EVENTS 640
               SIGINT_AT_IDLE PRE "-d @HOST@:@PORT@,brask -c @CFG@ -m MEM -a OB_GW --config_only"
               POST "-d @HOST@:@PORT@,brask -c @CFG@ -m MEM -a OB_GW --config_only"
               STDOUT_HAS "-I-\\tActivation Mode                           : Fifo Mode"
                          "-I-\\tMemory Access Method                      : Memory Access VMEM"
               ARGS -d @HOST@:@PORT@,brask -c @CFG@ -s 1)
