# qsnap against a devsim program that serves a built-in Norrel scenario:
# exit code, standard output and the event log of the simulated device, each
# compared with a file written from the tool's output formats.
#
# add_qsnap_case(NAME SCENARIO s EXIT n [STDOUT file] [LOG file]
#                [LOG_LACKS text...] [SIGINT_AFTER seconds] ARGS qsnap-args...)
set(QSNAP_EXPECTED ${CMAKE_CURRENT_SOURCE_DIR}/expected/qsnap)
function(add_qsnap_case name)
  cmake_parse_arguments(Q "" "SCENARIO;EXIT;STDOUT;LOG;SIGINT_AFTER" "ARGS;LOG_LACKS" ${ARGN})
  set(events ${CMAKE_CURRENT_BINARY_DIR}/qsnap_${name}.events)
  set(check --qsnap $<TARGET_FILE:qsnap> --events ${events} --exit ${Q_EXIT})
  if(Q_STDOUT)
    list(APPEND check --stdout ${QSNAP_EXPECTED}/${Q_STDOUT})
  endif()
  if(Q_LOG)
    list(APPEND check --log ${QSNAP_EXPECTED}/${Q_LOG})
  endif()
  foreach(t IN LISTS Q_LOG_LACKS)
    list(APPEND check "--log-lacks=${t}")
  endforeach()
  if(Q_SIGINT_AFTER)
    list(APPEND check --sigint-after ${Q_SIGINT_AFTER})
  endif()
  add_devsim_test(NAME e2e_qsnap_${name} LABELS qsnap
                  DEVSIM_ARGS --scenario ${Q_SCENARIO} --event-log ${events}
                  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/qsnap_case.py ${check} -- ${Q_ARGS})
endfunction()

set(_brask -d @HOST@:@PORT@,brask)

add_qsnap_case(mkey_scan SCENARIO norrel-demo EXIT 0 STDOUT mkey_scan.txt LOG mkey_scan.log
               ARGS ${_brask} --source MKC --dump ALL_VALID_QPNS --fi 0x10 --num 4)
add_qsnap_case(mkey_scan_content SCENARIO norrel-demo EXIT 0 STDOUT mkey_scan_content.txt
               ARGS ${_brask} --source MKC --dump ALL_QPC --format raw --fi 0x10 --num 4)
add_qsnap_case(cq_raw SCENARIO norrel-demo EXIT 0 STDOUT cq_raw.txt LOG cq_raw.log
               ARGS ${_brask} --source Cmp --dump QP --qp 0x12 --format raw)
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
# A failed allocation ends a sanitizer build at once, so this case runs only
# in plain builds.
if(NOT WITH_SANITIZERS)
  add_qsnap_case(icm_huge SCENARIO norrel-demo EXIT 1 STDOUT icm_huge.txt LOG no_command.log
                 ARGS ${_brask} --dump ICM --format raw --address 0x1000 --size 0x7fffffffffffffc0)
endif()
add_qsnap_case(invalid_qp SCENARIO norrel-demo EXIT 1 STDOUT invalid_qp.txt LOG invalid_qp.log
               ARGS ${_brask} --source Snd --dump QP --qp 5 --format raw)
add_qsnap_case(text_refused SCENARIO norrel-demo EXIT 1 STDOUT text_refused.txt LOG no_command.log
               ARGS ${_brask} --source Cmp --dump QP --qp 0x12)
add_qsnap_case(semaphore_locked SCENARIO norrel-demo-locked EXIT 1 STDOUT semaphore_locked.txt
               LOG semaphore_locked.log
               ARGS ${_brask} --source MKC --dump ALL_VALID_QPNS --fi 0x10 --num 4)
add_qsnap_case(not_ready SCENARIO norrel-demo-not-ready EXIT 1 STDOUT not_ready.txt LOG no_command.log
               ARGS ${_brask} --source MKC --dump ALL_VALID_QPNS --fi 0x10 --num 4)
add_qsnap_case(rejected_skipped SCENARIO norrel-demo-refusing EXIT 0 STDOUT rejected_skipped.txt
               LOG rejected_skipped.log
               ARGS ${_brask} --source MKC --dump ALL_VALID_QPNS --fi 0x10 --num 4)
add_qsnap_case(sigint SCENARIO norrel-demo-stalled EXIT 2 STDOUT sigint.txt LOG sigint.log SIGINT_AFTER 1.5
               ARGS ${_brask} --source Cmp --dump QP --qp 0x12 --format raw)
# Another agent holds the semaphore: an interrupt while waiting for it
# releases nothing.
add_qsnap_case(sigint_locked SCENARIO norrel-demo-locked EXIT 2 STDOUT sigint.txt SIGINT_AFTER 1.0
               LOG_LACKS "semaphore released" "semaphore taken"
               ARGS ${_brask} --source Cmp --dump QP --qp 0x12 --format raw)
# The command interface does not open: the error, and nothing is closed.
add_qsnap_case(cmdif_version SCENARIO norrel-demo-version-2 EXIT 1 STDOUT cmdif_version.txt LOG cmdif_version.log
               ARGS ${_brask} --source Cmp --dump QP --qp 0x12 --format raw)
add_qsnap_case(switch_refused SCENARIO norrel-demo EXIT 1 STDOUT unsupported.txt
               ARGS -d @HOST@:@PORT@,kurren --source MKC --dump ALL_VALID_QPNS --fi 0x10 --num 4)
add_qsnap_case(switch_clear_semaphore SCENARIO norrel-demo EXIT 1 STDOUT unsupported.txt LOG_LACKS "write "
               ARGS -d @HOST@:@PORT@,kurren --source MKC --dump ALL_VALID_QPNS --clear_semaphore)
add_qsnap_case(no_device SCENARIO norrel-demo EXIT 1 STDOUT no_device.txt
               ARGS -d /nonexistent/qsnap-device --source MKC --dump ALL_VALID_QPNS)
