# The README's examples, each run as written against this build: the README
# marks every code block, and readme_examples.py says how they run.
add_test(NAME e2e_readme_examples
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/readme_examples.py
                 --readme ${CMAKE_SOURCE_DIR}/README.md --build ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_readme_examples PROPERTIES TIMEOUT 300 LABELS e2e)
