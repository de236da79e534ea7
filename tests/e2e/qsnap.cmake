# qsnap against a devsim program that serves a built-in scenario: exit code,
# standard output and error and the event log of the simulated device, each
# compared with a file written from the tool's output formats.
#
# add_qsnap_case(NAME SCENARIO s EXIT n [STDOUT file] [STDOUT_HEAD file] [STDOUT_TAIL file]
#                [STDERR file] [STDOUT_TO path] [LOG file] [LOG_LACKS text...]
#                [SIGINT_ON_EVENT text] [SIGINT_ON_REQUEST regex] [SIGNAL name]
#                [THEN args...] [THEN_EXIT n...] [THEN_STDOUT file...] ARGS qsnap-args...)
#
# SIGINT_ON_EVENT and SIGINT_ON_REQUEST interrupt qsnap once the event log
# holds the text, or once the server has received a request matching the
# regular expression, with SIGINT or the signal SIGNAL names (TERM, HUP,
# KILL...). THEN runs qsnap again afterwards, once per string (the arguments
# of one run), in order; THEN_EXIT and THEN_STDOUT give each run's exit code
# and output ("-": not compared). STDOUT_HEAD and STDOUT_TAIL give the text
# the output starts and ends with. STDOUT_TO sends the standard output to a
# path, or with "-" starts qsnap with it closed.
set(QSNAP_EXPECTED ${CMAKE_CURRENT_SOURCE_DIR}/expected/qsnap)
function(add_qsnap_case name)
  cmake_parse_arguments(Q ""
                        "SCENARIO;EXIT;STDOUT;STDOUT_HEAD;STDOUT_TAIL;STDERR;STDOUT_TO;LOG;SIGINT_ON_EVENT;SIGINT_ON_REQUEST;SIGNAL"
                        "ARGS;LOG_LACKS;THEN;THEN_EXIT;THEN_STDOUT" ${ARGN})
  set(events ${CMAKE_CURRENT_BINARY_DIR}/qsnap_${name}.events)
  set(check --qsnap $<TARGET_FILE:qsnap> --events ${events} --exit ${Q_EXIT})
  set(server --scenario ${Q_SCENARIO} --event-log ${events})
  foreach(kind STDOUT STDOUT_HEAD STDOUT_TAIL STDERR LOG)
    if(Q_${kind})
      string(TOLOWER ${kind} opt)
      string(REPLACE "_" "-" opt ${opt})
      list(APPEND check --${opt} ${QSNAP_EXPECTED}/${Q_${kind}})
    endif()
  endforeach()
  foreach(t IN LISTS Q_LOG_LACKS)
    list(APPEND check "--log-lacks=${t}")
  endforeach()
  if(Q_STDOUT_TO)
    list(APPEND check "--stdout-to=${Q_STDOUT_TO}")
  endif()
  if(Q_SIGINT_ON_EVENT)
    list(APPEND check "--sigint-on-event=${Q_SIGINT_ON_EVENT}")
  endif()
  if(Q_SIGINT_ON_REQUEST)
    # The server records the requests it receives for this case only.
    set(transcript ${CMAKE_CURRENT_BINARY_DIR}/qsnap_${name}.transcript)
    list(APPEND check --transcript ${transcript} "--sigint-on-request=${Q_SIGINT_ON_REQUEST}")
    list(APPEND server --transcript ${transcript})
  endif()
  if(Q_SIGNAL)
    list(APPEND check --signal ${Q_SIGNAL})
  endif()
  foreach(t IN LISTS Q_THEN)
    list(APPEND check "--then=${t}")
  endforeach()
  foreach(n IN LISTS Q_THEN_EXIT)
    list(APPEND check --then-exit ${n})
  endforeach()
  foreach(f IN LISTS Q_THEN_STDOUT)
    if(f STREQUAL "-")
      list(APPEND check --then-stdout=-)
    else()
      list(APPEND check --then-stdout ${QSNAP_EXPECTED}/${f})
    endif()
  endforeach()
  add_devsim_test(NAME e2e_qsnap_${name} LABELS qsnap
                  DEVSIM_ARGS ${server}
                  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/qsnap_case.py ${check} -- ${Q_ARGS})
endfunction()

set(_brask -d @HOST@:@PORT@,brask)

add_qsnap_case(mkey_scan SCENARIO norrel-demo EXIT 0 STDOUT mkey_scan.txt LOG mkey_scan.log
               ARGS ${_brask} --source MKC --dump ALL_VALID_QPNS --fi 0x10 --num 4)
add_qsnap_case(mkey_scan_content SCENARIO norrel-demo EXIT 0 STDOUT mkey_scan_content.txt
               ARGS ${_brask} --source MKC --dump ALL_QPC --format raw --fi 0x10 --num 4)
add_qsnap_case(cq_raw SCENARIO norrel-demo EXIT 0 STDOUT cq_raw.txt LOG cq_raw.log
               ARGS ${_brask} --source Cmp --dump QP --qp 0x12 --format raw)
# The dump is the product: a full disk fails the run, with the reason on
# standard error.
add_qsnap_case(cq_raw_full_disk SCENARIO norrel-demo EXIT 1 STDOUT_TO /dev/full STDERR full_disk.err LOG cq_raw.log
               ARGS ${_brask} --source Cmp --dump QP --qp 0x12 --format raw)
# Standard output closed: there is nowhere to print the dump, nor the help
# or the version, so the run fails before the device is opened.
add_qsnap_case(cq_raw_output_closed SCENARIO norrel-demo EXIT 1 STDOUT_TO - STDERR output_closed.err LOG empty.txt
               ARGS ${_brask} --source Cmp --dump QP --qp 0x12 --format raw)
add_qsnap_case(help_output_closed SCENARIO norrel-demo EXIT 1 STDOUT_TO - STDERR output_closed.err LOG empty.txt
               ARGS --help)
add_qsnap_case(version_output_closed SCENARIO norrel-demo EXIT 1 STDOUT_TO - STDERR output_closed.err LOG empty.txt
               ARGS ${_brask} --version)
add_qsnap_case(eq_raw SCENARIO norrel-demo EXIT 0 STDOUT eq_raw.txt
               ARGS ${_brask} --source Eqe --dump QP --qp 3 --format raw)
add_qsnap_case(srq_raw SCENARIO norrel-demo EXIT 0 STDOUT srq_raw.txt
               ARGS ${_brask} --source Srq --dump QP --qp 2 --format raw)
add_qsnap_case(sxdc_raw SCENARIO norrel-demo EXIT 0 STDOUT sxdc_raw.txt
               ARGS ${_brask} --source SXDC --dump QP --qp 1 --format raw)
add_qsnap_case(mkey_raw SCENARIO norrel-demo EXIT 0 STDOUT mkey_raw.txt
               ARGS ${_brask} --source MKC --dump QP --qp 0x11 --format raw)
add_qsnap_case(send_raw SCENARIO norrel-demo EXIT 0 STDOUT send_raw.txt
               ARGS ${_brask} --source Snd --dump QP --qp 8 --format raw)
add_qsnap_case(recv_raw SCENARIO norrel-demo EXIT 0 STDOUT recv_raw.txt
               ARGS ${_brask} --source Rcv --dump QP --qp 9 --format raw)
add_qsnap_case(full_qp_rc SCENARIO norrel-demo EXIT 0 STDOUT full_qp_rc.txt LOG full_qp_rc.log
               ARGS ${_brask} --source FullQp --dump QP --qp 8 --format raw)
add_qsnap_case(full_qp_ud_srq SCENARIO norrel-demo EXIT 0 STDOUT full_qp_ud_srq.txt
               ARGS ${_brask} --source FullQp --dump QP --qp 9 --format raw)
add_qsnap_case(full_qp_scan SCENARIO norrel-demo EXIT 0 STDOUT full_qp_scan.txt
               ARGS ${_brask} --source FullQp --dump ALL_VALID_QPNS --fi 5 --num 5)
add_qsnap_case(icm SCENARIO norrel-demo EXIT 0 STDOUT icm.txt LOG icm.log
               ARGS ${_brask} --dump ICM --format raw --address 0x1000 --size 128)
add_qsnap_case(icm_size SCENARIO norrel-demo EXIT 1 STDOUT icm_size.txt LOG no_command.log
               ARGS ${_brask} --dump ICM --format raw --address 0x1000 --size 70)
# Context memory is read and printed a block at a time: a dump of 1 TiB
# starts printing at once, in bounded memory, and ends at a stop.
add_qsnap_case(icm_huge SCENARIO norrel-demo EXIT 2 STDOUT_HEAD icm.txt STDOUT_TAIL sigterm.txt STDERR stopped_sigterm.err SIGNAL TERM
               SIGINT_ON_EVENT "icm line read 0x11000"
               ARGS ${_brask} --dump ICM --format raw --address 0x1000 --size 0x10000000000)
add_qsnap_case(invalid_qp SCENARIO norrel-demo EXIT 1 STDOUT invalid_qp.txt LOG invalid_qp.log
               ARGS ${_brask} --source Snd --dump QP --qp 5 --format raw)
add_qsnap_case(text_refused SCENARIO norrel-demo EXIT 1 STDOUT text_refused.txt LOG no_command.log
               ARGS ${_brask} --source Cmp --dump QP --qp 0x12)
add_qsnap_case(semaphore_locked SCENARIO norrel-demo-locked EXIT 1 STDOUT semaphore_locked.txt
               LOG semaphore_locked.log
               ARGS ${_brask} --source MKC --dump ALL_VALID_QPNS --fi 0x10 --num 4)
add_qsnap_case(not_ready SCENARIO norrel-demo-not-ready EXIT 1 STDOUT not_ready.txt LOG no_command.log
               ARGS ${_brask} --source MKC --dump ALL_VALID_QPNS --fi 0x10 --num 4)
# A firmware that refuses every command: each refused context is asked for,
# and the scan that found nothing but refusals fails on standard error; over
# the whole context space it stops after a long run of them.
add_qsnap_case(rejected_skipped SCENARIO norrel-demo-refusing EXIT 1 STDOUT rejected_skipped.txt
               STDERR rejected_skipped.err LOG rejected_skipped.log
               ARGS ${_brask} --source MKC --dump ALL_VALID_QPNS --fi 0x10 --num 4)
add_qsnap_case(refused_scan_stops SCENARIO norrel-demo-refusing EXIT 1 STDOUT refused_scan_stops.txt
               STDERR refused_scan_stops.err
               ARGS ${_brask} --source MKC --dump ALL_VALID_QPNS)
# Stopped while the command it started runs (the server has received the
# start: a write of the mailbox's control word with busy set): the command
# is waited for to its end, as without a stop, and only then does the
# semaphore go back, so that the next run finds the mailbox free; the run
# ends with 2 and the signal's notice, whichever of the stop signals it was,
# and the dump, whole, is not called incomplete.
set(_start_request "^W 0x003e03fc 0x[0-9a-f]*[13579bdf]$")
set(_cq_args ${_brask} --source Cmp --dump QP --qp 0x12 --format raw)
set(_cq_dump "-d @HOST@:@PORT@,brask --source Cmp --dump QP --qp 0x12 --format raw")
add_qsnap_case(sigint SCENARIO norrel-demo-slow EXIT 2 STDOUT_HEAD cq_raw.txt STDOUT_TAIL sigint.txt STDERR empty.txt
               LOG cq_raw.log SIGINT_ON_REQUEST ${_start_request} THEN "${_cq_dump}" THEN_EXIT 0 THEN_STDOUT cq_raw.txt
               ARGS ${_cq_args})
add_qsnap_case(sigterm SCENARIO norrel-demo-slow EXIT 2 STDOUT_HEAD cq_raw.txt STDOUT_TAIL sigterm.txt STDERR empty.txt
               LOG cq_raw.log SIGNAL TERM SIGINT_ON_REQUEST ${_start_request} ARGS ${_cq_args})
add_qsnap_case(sighup SCENARIO norrel-demo-slow EXIT 2 STDOUT_HEAD cq_raw.txt STDOUT_TAIL sighup.txt STDERR empty.txt
               LOG cq_raw.log SIGNAL HUP SIGINT_ON_REQUEST ${_start_request} ARGS ${_cq_args})
# A command that never completes is waited for to its time limit: the
# time-out is the run's error, the semaphore goes back after it.
add_qsnap_case(sigint_stalled SCENARIO norrel-demo-stalled EXIT 2 STDOUT stalled_sigint.txt STDERR empty.txt LOG sigint.log
               SIGINT_ON_REQUEST ${_start_request} ARGS ${_cq_args})
# Stopped while the last line of a memory dump is read: nothing is left to
# read after it, the dump is whole and not called incomplete.
add_qsnap_case(icm_whole_when_stopped SCENARIO norrel-demo-slow EXIT 2 STDOUT_HEAD icm.txt STDOUT_TAIL sigint.txt
               STDERR empty.txt LOG icm.log SIGINT_ON_REQUEST "^U 0x003e0000 .* 0x00001040$"
               ARGS ${_brask} --dump ICM --format raw --address 0x1000 --size 128)
# Another agent holds the semaphore: a stop while waiting for it ends the
# wait at once and releases nothing.
add_qsnap_case(sigint_locked SCENARIO norrel-demo-locked EXIT 2 STDOUT sigint.txt STDERR stopped_sigint.err SIGINT_ON_EVENT "semaphore held"
               LOG_LACKS "semaphore released" "semaphore taken"
               ARGS ${_cq_args})
add_qsnap_case(sigterm_locked SCENARIO norrel-demo-locked EXIT 2 STDOUT sigterm.txt STDERR stopped_sigterm.err SIGINT_ON_EVENT "semaphore held"
               SIGNAL TERM LOG_LACKS "semaphore released" "semaphore taken"
               ARGS ${_cq_args})
add_qsnap_case(sighup_locked SCENARIO norrel-demo-locked EXIT 2 STDOUT sighup.txt STDERR stopped_sighup.err SIGINT_ON_EVENT "semaphore held"
               SIGNAL HUP LOG_LACKS "semaphore released" "semaphore taken"
               ARGS ${_cq_args})
# A run that ends in the middle of a command without a word (killed, as
# when its connection is lost) leaves the semaphore on the device: the next
# run's time-out says what to do, and a run with --clear_semaphore works.
add_qsnap_case(killed_mid_command SCENARIO norrel-demo-slow EXIT -9 SIGNAL KILL
               SIGINT_ON_REQUEST ${_start_request}
               THEN "${_cq_dump}" "${_cq_dump} --clear_semaphore" THEN_EXIT 1 0
               THEN_STDOUT semaphore_left_taken.txt cq_raw.txt
               ARGS ${_cq_args})

# Stopped at random moments of a scan, many times over: every semaphore a
# run took is given back, a whole run afterwards succeeds, and the seed is
# printed (QSNAP_STOP_SEED=<seed> ctest ... runs the same draws again).
function(add_qsnap_stop_trials name)
  cmake_parse_arguments(T "" "SCENARIO;DEVICE;LOCK;TRIALS;SIGNALS" "ARGS" ${ARGN})
  add_test(NAME e2e_qsnap_${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/qsnap_stop_trials.py
                   --qsnap $<TARGET_FILE:qsnap> --devsim $<TARGET_FILE:devsim_server> --scenario ${T_SCENARIO}
                   --device ${T_DEVICE} --lock ${T_LOCK} --trials ${T_TRIALS} --signals ${T_SIGNALS} -- ${T_ARGS})
  set_tests_properties(e2e_qsnap_${name} PROPERTIES LABELS "e2e;qsnap" TIMEOUT 300)
endfunction()
add_qsnap_stop_trials(stop_trials_norrel SCENARIO norrel-demo DEVICE brask LOCK norrel TRIALS 120
                      SIGNALS INT,TERM,HUP ARGS --source MKC --dump ALL_VALID_QPNS --num 0x200)
# Commands of a second each: most stops come while one runs, and the next
# trial, started at once, must find the mailbox free.
add_qsnap_stop_trials(stop_trials_norrel_slow SCENARIO norrel-demo-slow DEVICE brask LOCK norrel TRIALS 16
                      SIGNALS INT,TERM,HUP ARGS --source MKC --dump ALL_VALID_QPNS --fi 0x10 --num 3)
# Scans at once against one device (qsnap_concurrent.py): each run prints the
# scan a run alone prints and ends with 0, or ends with 1 and the lock's error
# after a part of it; RUNS gives how many run at once in a round.
function(add_qsnap_concurrent name)
  cmake_parse_arguments(C "" "SCENARIO;DEVICE;LOCK" "RUNS;ARGS" ${ARGN})
  set(runs "")
  foreach(n IN LISTS C_RUNS)
    list(APPEND runs --runs ${n})
  endforeach()
  add_test(NAME e2e_qsnap_${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/qsnap_concurrent.py
                   --qsnap $<TARGET_FILE:qsnap> --devsim $<TARGET_FILE:devsim_server> --scenario ${C_SCENARIO}
                   --device ${C_DEVICE} --lock ${C_LOCK} ${runs} -- ${C_ARGS})
  set_tests_properties(e2e_qsnap_${name} PROPERTIES LABELS "e2e;qsnap" TIMEOUT 120)
endfunction()
add_qsnap_concurrent(concurrent_norrel SCENARIO norrel-demo DEVICE brask LOCK norrel RUNS 2 8
                     ARGS --source MKC --dump ALL_VALID_QPNS --num 0x100)
# The command interface does not open: the error, and nothing is closed.
add_qsnap_case(cmdif_version SCENARIO norrel-demo-version-2 EXIT 1 STDOUT cmdif_version.txt LOG cmdif_version.log
               ARGS ${_brask} --source Cmp --dump QP --qp 0x12 --format raw)
add_qsnap_case(switch_refused SCENARIO norrel-demo EXIT 1 STDOUT unsupported.txt
               ARGS -d @HOST@:@PORT@,kurren --source MKC --dump ALL_VALID_QPNS --fi 0x10 --num 4)
add_qsnap_case(switch_clear_semaphore SCENARIO norrel-demo EXIT 1 STDOUT unsupported.txt LOG_LACKS "write "
               ARGS -d @HOST@:@PORT@,kurren --source MKC --dump ALL_VALID_QPNS --clear_semaphore)
add_qsnap_case(no_device SCENARIO norrel-demo EXIT 1 STDOUT no_device.txt
               ARGS -d /nonexistent/qsnap-device --source MKC --dump ALL_VALID_QPNS)
