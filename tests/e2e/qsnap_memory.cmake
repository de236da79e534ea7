# qsnap under a memory limit (qsnap_memory_case.py): a small dump runs in a
# fraction of the address space it needed when the embedded databases were
# compressed with a 64 MiB dictionary, and a limit that stops the loading
# of a database says so and names it.
set(_sanitized)
if(WITH_SANITIZERS)
  set(_sanitized --sanitized)
endif()
set(_dump -d @HOST@:@PORT@,brask --source Snd --qp 5 --dump WQ --num 1)
foreach(mode runs oom)
  add_devsim_test(NAME e2e_qsnap_memory_${mode} DEVSIM_ARGS --scenario norrel-queues LABELS qsnap
                  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/qsnap_memory_case.py
                          --qsnap $<TARGET_FILE:qsnap> --mode ${mode} --limit-kib 64000 ${_sanitized} -- ${_dump})
endforeach()
