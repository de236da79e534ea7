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
