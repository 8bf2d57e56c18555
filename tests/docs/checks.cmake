# The documentation pages against the code they show: every marked code
# block of a page is the code of the program it names (check_snippets.py),
# and what they say of the element kinds is the kind list
# (check_kind_statements.py).
find_program(PEXAL_PYTHON3 NAMES python3 python)
if(PEXAL_PYTHON3)
  add_test(NAME docs_snippets_match_programs
           COMMAND ${PEXAL_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_snippets.py ${PROJECT_SOURCE_DIR}
                   docs/function-shaders.md docs/performance.md)
  add_test(NAME docs_snippet_check_fixtures
           COMMAND ${PEXAL_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_snippets_test.py
                   ${CMAKE_CURRENT_LIST_DIR}/check_snippets.py)
  # Every relative link of the README and the pages names a file (and a
  # heading) of the repository, and the README links every page.
  add_test(NAME docs_links_resolve
           COMMAND ${PEXAL_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_links.py ${PROJECT_SOURCE_DIR})
  # What the README, the pages and the header say of the element kinds (their
  # number, the node-order table, the values not assigned, the routines per
  # instance) against the kind list, so that a kind added to the list fails
  # here until they are updated.
  add_test(NAME docs_kind_statements_match_list
           COMMAND ${PEXAL_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_kind_statements.py
                   ${PROJECT_SOURCE_DIR})
  add_test(NAME docs_kind_statement_check_fixtures
           COMMAND ${PEXAL_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_kind_statements_test.py
                   ${CMAKE_CURRENT_LIST_DIR}/check_kind_statements.py ${PROJECT_SOURCE_DIR})
  set_tests_properties(docs_snippets_match_programs docs_snippet_check_fixtures docs_links_resolve
                       docs_kind_statements_match_list docs_kind_statement_check_fixtures
                       PROPERTIES LABELS docs)
else()
  message(WARNING "python3 not found: the documentation snippet test is left out")
endif()
