# evtap collections against a devsim program that serves a tracer scenario
# (devsim/scenarios/tracer_runs.h) and writes what its tracer stored into a
# tracer log: the run's dump, parsed by `evtap --parse`, must hold exactly
# the newest events the simulator stored, in order (evtap_case.py).
#
# add_evtap_case(NAME SCENARIO s DEVICE d CFG text [EVENTS n] [SIGINT_AT_IDLE]
#                [TRC file] [PRINT_FILE f] [CSV] [EXIT code] [NO_DUMP]
#                [STDOUT_HAS text...] [STDOUT_LACKS text...] ARGS evtap-args...)
function(add_evtap_case name)
  cmake_parse_arguments(C "SIGINT_AT_IDLE;CSV;NO_DUMP" "SCENARIO;DEVICE;CFG;EVENTS;PRINT_FILE;TRC;EXIT" "ARGS;STDOUT_HAS;STDOUT_LACKS" ${ARGN})
  set(log ${CMAKE_CURRENT_BINARY_DIR}/evtap_${name}.tracer.log)
  set(check --evtap $<TARGET_FILE:evtap> --tracer-log ${log} --device ${C_DEVICE} "--cfg=${C_CFG}")
  if(DEFINED C_EVENTS)
    list(APPEND check --events ${C_EVENTS})
  endif()
  if(DEFINED C_EXIT)
    list(APPEND check --exit ${C_EXIT})
  endif()
  if(C_NO_DUMP)
    list(APPEND check --no-dump)
  endif()
  foreach(t IN LISTS C_STDOUT_LACKS)
    list(APPEND check "--stdout-lacks=${t}")
  endforeach()
  if(C_SIGINT_AT_IDLE)
    list(APPEND check --sigint-at-idle)
  endif()
  if(C_PRINT_FILE)
    list(APPEND check --print-file ${C_PRINT_FILE})
  endif()
  if(C_TRC)
    list(APPEND check --trc ${C_TRC})
  endif()
  if(C_CSV)
    list(APPEND check --csv)
  endif()
  foreach(t IN LISTS C_STDOUT_HAS)
    list(APPEND check "--stdout-has=${t}")
  endforeach()
  add_devsim_test(NAME e2e_evtap_${name} LABELS evtap
                  DEVSIM_ARGS --scenario ${C_SCENARIO} --tracer-log ${log}
                  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/evtap_case.py ${check} -- ${C_ARGS})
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
