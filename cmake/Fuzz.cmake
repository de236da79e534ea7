# add_fuzz_target(NAME name SOURCES files... LIBS libs...)
# Builds a libFuzzer target and registers a short run of it as a CTest case
# with the label "fuzz": a fixed seed and a fixed number of runs, so a CI run
# is repeatable, with FUZZ_SECONDS as a cap on slow targets.
set(FUZZ_SECONDS 30 CACHE STRING "Longest time each fuzz target runs under CTest")
set(FUZZ_RUNS 500000 CACHE STRING "Inputs each fuzz target tries under CTest")
function(add_fuzz_target)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set(_corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
  file(MAKE_DIRECTORY ${_corpus})
  add_test(NAME ${F_NAME}
           COMMAND ${F_NAME} -seed=1 -runs=${FUZZ_RUNS} -max_total_time=${FUZZ_SECONDS} -rss_limit_mb=2048 ${_corpus})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
