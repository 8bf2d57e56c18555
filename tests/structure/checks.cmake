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
