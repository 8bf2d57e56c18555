# The full accuracy sweep of the elementary functions: a million arguments
# per function and range (the default run of pexal_tests_core takes 10^5).
if(TARGET pexal_tests_core)
  add_test(NAME core_emath_full_sweep
           COMMAND pexal_tests_core --gtest_filter=*Accuracy*:EmathHardCases.*)
  set_tests_properties(core_emath_full_sweep PROPERTIES LABELS "core;slow"
                       ENVIRONMENT PEXAL_EMATH_ARGS_PER_RANGE=1000000)
endif()
