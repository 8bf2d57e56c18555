# The installed tree as a host uses it: examples/first_render.c built with
# pkg-config and with find_package(pexal), run without LD_LIBRARY_PATH.
# Left out of sanitizer builds (a host program would need the sanitizer
# runtime first) and of cross builds.
find_program(PEXAL_PKG_CONFIG pkg-config)
if(PEXAL_PKG_CONFIG AND NOT PEXAL_SANITIZE AND NOT PEXAL_BUILD_FUZZ AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME packaging_install_consumers
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_install.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR}/install-check)
  set_tests_properties(packaging_install_consumers PROPERTIES LABELS packaging
                       ENVIRONMENT "CC=${CMAKE_C_COMPILER};CFLAGS=${CMAKE_C_FLAGS}")
endif()
