# qsnap on Ferrox devices against devsim's ferrox-lomar and ferrox-fenn
# scenarios (devsim/scenarios/ferrox_demo.h): the cases of
# tests/qsnap/ferrox_e2e_test.cpp, which read the server's event log.
foreach(_dev lomar fenn)
  set(_events ${CMAKE_CURRENT_BINARY_DIR}/qsnap_ferrox_${_dev}.events)
  if(_dev STREQUAL "fenn")
    set(_filter "FerroxE2e.Fenn*")
  else()
    set(_filter "FerroxE2e.*:-FerroxE2e.Fenn*")
  endif()
  add_devsim_test(NAME e2e_qsnap_ferrox_${_dev} LABELS qsnap
                  DEVSIM_ARGS --scenario ferrox-${_dev} --event-log ${_events}
                  COMMAND $<TARGET_FILE:qsnap_ferrox_e2e_test> --gtest_filter=${_filter} --events ${_events})
endforeach()

# Interrupted during a scan of a wide send-context space, once the event log
# shows the scan under way (a first context read has given the QPC gateway
# back): every gateway lock the run held is given back, so the next run finds
# the gateways free.
add_qsnap_case(ferrox_sigint_scan SCENARIO ferrox-lomar-wide EXIT 2 STDOUT ferrox_sigint_scan.txt
               STDERR stopped_sigint.err SIGINT_ON_EVENT "write 0x34900 0x0"
               THEN "-d @HOST@:@PORT@,lomar --source Snd --dump ALL_VALID_QPNS --num 16" THEN_EXIT 0
               THEN_STDOUT ferrox_scan_16.txt
               ARGS -d @HOST@:@PORT@,lomar --source Snd --dump ALL_VALID_QPNS --fi 0x100)
# Another agent holds the outbound gateway: interrupted while waiting for it,
# qsnap writes nothing to the gateway's control word.
add_qsnap_case(ferrox_sigint_ob_locked SCENARIO ferrox-lomar-ob-locked EXIT 2 STDOUT ferrox_sigint_ob_locked.txt
               STDERR stopped_sigint.err
               SIGINT_ON_EVENT "read 0x41e00 (x" LOG_LACKS "write 0x41e00"
               ARGS -d @HOST@:@PORT@,lomar --source Snd --qp 5 --dump WQ --num 1)
# Stopped by SIGTERM at random moments of a scan, many times over: the QPC
# gateway's lock is free after every run (add_qsnap_stop_trials, qsnap.cmake).
add_qsnap_stop_trials(stop_trials_ferrox SCENARIO ferrox-lomar DEVICE lomar LOCK ferrox TRIALS 40 SIGNALS TERM
                      ARGS --source Snd --dump ALL_VALID_QPNS --num 0x40)
# Scans at once against one device: a run the QPC gateway's lock kept out
# ends with 1 and HQE_GW_LOCKED, never with 0 and contexts missing.
add_qsnap_concurrent(concurrent_ferrox SCENARIO ferrox-lomar-wide DEVICE lomar LOCK ferrox RUNS 2 8
                     ARGS --source Snd --dump ALL_VALID_QPNS --num 300)
