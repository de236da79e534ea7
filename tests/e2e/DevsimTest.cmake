# add_devsim_test(NAME name COMMAND program args...
#                 [DEVSIM_ARGS args...] [TRANSCRIPT file] [EXPECT_STDOUT file]
#                 [NETNS] [LABELS labels...] [TIMEOUT seconds])
#
# A CTest case that starts `devsim --port 0`, runs COMMAND against it and
# stops the server. COMMAND sees DEVSIM_HOST and DEVSIM_PORT, and @HOST@ and
# @PORT@ in its arguments are replaced, so a program opens the simulated
# device as "@HOST@:@PORT@,fenn". TRANSCRIPT compares the bytes the server
# received with a hand-written file (see run_with_devsim.py); EXPECT_STDOUT
# compares the program's output. NETNS runs the server in a network
# namespace of its own (the case is skipped where none can be made).
set(DEVSIM_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run_with_devsim.py)

function(add_devsim_test)
  cmake_parse_arguments(T "NETNS" "NAME;TRANSCRIPT;EXPECT_STDOUT;TIMEOUT" "COMMAND;DEVSIM_ARGS;LABELS" ${ARGN})
  set(args ${DEVSIM_RUNNER} --devsim $<TARGET_FILE:devsim_server>)
  foreach(a IN LISTS T_DEVSIM_ARGS)
    list(APPEND args "--devsim-arg=${a}")
  endforeach()
  if(T_TRANSCRIPT)
    list(APPEND args --transcript-expect ${T_TRANSCRIPT})
  endif()
  if(T_EXPECT_STDOUT)
    list(APPEND args --expect-stdout ${T_EXPECT_STDOUT})
  endif()
  if(T_NETNS)
    list(APPEND args --netns)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${Python3_EXECUTABLE} ${args} -- ${T_COMMAND})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${T_TIMEOUT}
                       LABELS "e2e;${T_LABELS}")
  if(T_NETNS)
    # Namespaces and veth names are per process, but keep these cases apart.
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK devsim_netns)
  endif()
endfunction()
