# coretail against a devsim program that serves a built-in firmware trace
# scenario (devsim/scenarios/fw_trace_scenarios.h): exit code and standard
# output, compared with files written from the program's output formats
# (@VERSION@ stands for the version line of this build), and what standard
# error must hold.
#
# add_coretail_case(NAME [SCENARIO s] EXIT n [STDOUT file] [STDERR text...]
#                   [SIGNAL INT|TERM AFTER text] [CLOSE_STDOUT AFTER text]
#                   [STDOUT_FULL] [CLOSE_FD n] [TRANSCRIPT file]
#                   ARGS coretail-args...)
#
# TRANSCRIPT compares the requests the server received with the file (see
# run_with_devsim.py); an empty one says the device was never reached.
set(CORETAIL_EXPECTED ${CMAKE_CURRENT_SOURCE_DIR}/expected/coretail)
set(CORETAIL_VERSION_LINE
    "ZPU Trace Viewer (Veltrane Harbal), ${TOOLSET_NAME} ${TOOLSET_VERSION}, built on ${BUILD_DATE}, ${BUILD_TIME}. Git SHA Hash: ${GIT_SHA}")
function(add_coretail_case name)
  cmake_parse_arguments(C "STDOUT_FULL;CLOSE_STDOUT" "SCENARIO;EXIT;STDOUT;SIGNAL;AFTER;CLOSE_FD;TRANSCRIPT" "ARGS;STDERR"
                        ${ARGN})
  set(check --coretail $<TARGET_FILE:coretail> --exit ${C_EXIT} "--version-line=${CORETAIL_VERSION_LINE}")
  if(C_STDOUT)
    list(APPEND check --stdout ${CORETAIL_EXPECTED}/${C_STDOUT})
  endif()
  foreach(t IN LISTS C_STDERR)
    list(APPEND check "--stderr=${t}")
  endforeach()
  if(C_SIGNAL)
    list(APPEND check --signal ${C_SIGNAL} "--after=${C_AFTER}")
  endif()
  if(C_CLOSE_STDOUT)
    list(APPEND check --close-stdout "--after=${C_AFTER}")
  endif()
  if(C_STDOUT_FULL)
    list(APPEND check --stdout-full)
  endif()
  if(DEFINED C_CLOSE_FD)
    list(APPEND check --close-fd ${C_CLOSE_FD})
  endif()
  set(devsim_args)
  if(C_SCENARIO)
    set(devsim_args DEVSIM_ARGS --scenario ${C_SCENARIO})
  endif()
  if(C_TRANSCRIPT)
    list(APPEND devsim_args TRANSCRIPT ${CORETAIL_EXPECTED}/${C_TRANSCRIPT})
  endif()
  add_devsim_test(NAME e2e_coretail_${name} LABELS coretail ${devsim_args}
                  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/coretail_case.py ${check} -- ${C_ARGS})
endfunction()

set(_fenn -d @HOST@:@PORT@,fenn)

# The ring scenarios.
add_coretail_case(fresh SCENARIO fwtrace-fresh EXIT 0 STDOUT fresh.txt ARGS ${_fenn} sx0)
add_coretail_case(fresh_now SCENARIO fwtrace-fresh EXIT 0 STDOUT fresh_now.txt ARGS ${_fenn} sx0 --start=now)
add_coretail_case(fresh_start SCENARIO fwtrace-fresh EXIT 0 STDOUT fresh_start.txt ARGS ${_fenn} --start=2 sx0)
add_coretail_case(fresh_dump SCENARIO fwtrace-fresh EXIT 0 STDOUT fresh_dump.txt ARGS -D ${_fenn} sx0)
add_coretail_case(wrapped SCENARIO fwtrace-wrapped EXIT 0 STDOUT wrapped.txt ARGS --device=@HOST@:@PORT@,lomar rx0)
add_coretail_case(wrapped_now SCENARIO fwtrace-wrapped EXIT 0 STDOUT wrapped_now.txt
                  ARGS -d@HOST@:@PORT@,lomar rx0 --start=now)
add_coretail_case(lapped SCENARIO fwtrace-lapped EXIT 0 STDOUT lapped.txt ARGS ${_fenn} sx1)
add_coretail_case(msn_wrap SCENARIO fwtrace-msn-wrap EXIT 0 STDOUT msn_wrap.txt ARGS -d=@HOST@:@PORT@,vexor qpc)
add_coretail_case(msn_wrap_now SCENARIO fwtrace-msn-wrap EXIT 0 STDOUT msn_wrap_now.txt
                  ARGS -d=@HOST@:@PORT@,vexor qpc --start=now)
add_coretail_case(bad_formats SCENARIO fwtrace-bad-formats EXIT 255 STDOUT bad_formats.txt ARGS ${_fenn} sx0)
add_coretail_case(unmapped_format SCENARIO fwtrace-unmapped-format EXIT 0 STDOUT unmapped_format.txt
                  ARGS ${_fenn} sx0)
add_coretail_case(disabled SCENARIO fwtrace-disabled EXIT 5 STDOUT disabled.txt ARGS ${_fenn} rx1)
add_coretail_case(cr_read_fails SCENARIO fwtrace-cr-read-fails EXIT 1 STDOUT cr_read_fails.txt ARGS ${_fenn} rx1)
add_coretail_case(formats SCENARIO fwtrace-formats EXIT 0 STDOUT formats.txt ARGS ${_fenn} sx0)
add_coretail_case(demo SCENARIO fwtrace-demo EXIT 0 STDOUT demo.txt ARGS ${_fenn} sx0)
# A remote device is read through the gateway whatever the mode asked for.
add_coretail_case(mmap_remote SCENARIO fwtrace-fresh EXIT 0 STDOUT fresh.txt ARGS --mmap ${_fenn} sx0)

# Lookup failures.
add_coretail_case(not_enabled EXIT 5 STDOUT not_enabled.txt ARGS ${_fenn} sx0)
add_coretail_case(unexpected_id EXIT 1 STDOUT unexpected_id.txt ARGS -d @HOST@:@PORT@,brask sx0)
add_coretail_case(no_such_zpu EXIT 1 STDOUT no_such_zpu.txt ARGS ${_fenn} SX0)
add_coretail_case(no_such_zpu_ferrox EXIT 1 STDOUT no_such_zpu_ferrox.txt ARGS -d @HOST@:@PORT@,vexor-b0 tx0)
add_coretail_case(cant_open EXIT 1 STDOUT cant_open.txt ARGS -d /dev/nonexistent_pci_cr0 sx0)
add_coretail_case(bad_mask EXIT 255 STDOUT bad_mask.txt ARGS --mask=abc ${_fenn} sx0)
add_coretail_case(start_too_big SCENARIO fwtrace-fresh EXIT 255 STDOUT start_too_big.txt
                  ARGS ${_fenn} --start=99999999999999999999 sx0)

# Signals, output failures and closed descriptors.
add_coretail_case(sigint SCENARIO fwtrace-fresh EXIT 0 STDOUT sigint.txt SIGNAL INT AFTER "moved to state 3"
                  ARGS ${_fenn} --wait --no-propel sx0)
add_coretail_case(sigterm SCENARIO fwtrace-fresh EXIT 0 STDOUT sigterm.txt SIGNAL TERM AFTER "moved to state 3"
                  ARGS ${_fenn} -w --no-propel sx0)
add_coretail_case(stdout_full SCENARIO fwtrace-fresh EXIT 1 STDOUT_FULL
                  STDERR "coretail: error writing standard output: No space left on device" ARGS ${_fenn} sx0)
# A reader that goes away: the next write (the propeller) meets a closed
# pipe, and the run ends instead of waiting for ever.
add_coretail_case(reader_gone SCENARIO fwtrace-fresh EXIT 1 CLOSE_STDOUT AFTER "moved to state 3"
                  STDERR "coretail: error writing standard output: Broken pipe" ARGS ${_fenn} --wait sx0)
# Standard output closed: the trace, the help and the version have nowhere
# to go, and the run fails before it reaches the device.
add_coretail_case(stdout_closed SCENARIO fwtrace-fresh EXIT 1 CLOSE_FD 1 STDERR "coretail: Standard output is closed"
                  TRANSCRIPT no_requests.txt ARGS ${_fenn} sx0)
add_coretail_case(help_stdout_closed EXIT 1 CLOSE_FD 1 STDERR "coretail: Standard output is closed"
                  TRANSCRIPT no_requests.txt ARGS --help)
add_coretail_case(version_stdout_closed EXIT 1 CLOSE_FD 1 STDERR "coretail: Standard output is closed"
                  TRANSCRIPT no_requests.txt ARGS ${_fenn} -v sx0)
