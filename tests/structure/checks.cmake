# The include order of src/: every include between folders follows
# PEXAL_MODULES and the PEXAL_DEPS lists, and each list names exactly the
# folders its folder includes (scripts/check-includes.py); and the check
# itself, on small trees with planted faults.
find_program(PEXAL_PYTHON3 NAMES python3 python)
if(PEXAL_PYTHON3)
  add_test(NAME structure_include_order
           COMMAND ${PEXAL_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/check-includes.py --root ${PROJECT_SOURCE_DIR})
  add_test(NAME structure_include_check_fixtures
           COMMAND ${PEXAL_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_includes_test.py
                   ${PROJECT_SOURCE_DIR}/scripts/check-includes.py)
  set_tests_properties(structure_include_order structure_include_check_fixtures PROPERTIES LABELS structure)
else()
  message(WARNING "python3 not found: the include-order tests are left out")
endif()

# The checked-in fuzz seed corpus is what fuzz/make_seeds.cpp writes: a seed
# edited in the writer but not written again is caught here. The writer runs
# on the build machine only.
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(pexal_fuzz_seed_writer ${PROJECT_SOURCE_DIR}/fuzz/make_seeds.cpp)
  target_include_directories(pexal_fuzz_seed_writer PRIVATE ${PROJECT_SOURCE_DIR}/fuzz
                             ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  add_test(NAME structure_fuzz_seeds_current
           COMMAND ${CMAKE_COMMAND} -DWRITER=$<TARGET_FILE:pexal_fuzz_seed_writer>
                   -DCORPUS=${PROJECT_SOURCE_DIR}/fuzz/corpus
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds_written
                   -P ${CMAKE_CURRENT_LIST_DIR}/fuzz_seeds_check.cmake)
  set_tests_properties(structure_fuzz_seeds_current PROPERTIES LABELS structure)
endif()

# The test command's report of the wine tests that needed another try, read
# from a real ctest run (on the build machine only: it runs no program of
# the build).
find_program(PEXAL_AWK NAMES awk)
if(PEXAL_AWK AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME structure_ctest_retries_report
           COMMAND ${CMAKE_COMMAND} -DAWK=${PEXAL_AWK} -DREPORT=${PROJECT_SOURCE_DIR}/scripts/ctest-retries.awk
                   -DCTEST=${CMAKE_CTEST_COMMAND} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/ctest_retries
                   -P ${CMAKE_CURRENT_LIST_DIR}/ctest_retries_check.cmake)
  set_tests_properties(structure_ctest_retries_report PROPERTIES LABELS structure)
endif()
