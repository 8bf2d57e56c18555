# The caller records' layout on a 32-bit target (the reference layout), and
# the public header compiled as C by a C99 and a C11 host, 32 and 64 bits.
add_test(NAME api_layout_m32
         COMMAND ${CMAKE_CXX_COMPILER} -m32 -std=c++20 -fsyntax-only
                 -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR}/src
                 ${CMAKE_CURRENT_SOURCE_DIR}/api/layout_check.cpp)
# A cross compiler for 32-bit Windows makes 32-bit code only.
set(_header_bits 32 64)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_header_bits 32)
endif()
foreach(std c99 c11)
  foreach(bits IN LISTS _header_bits)
    add_test(NAME api_header_${std}_m${bits}
             COMMAND ${CMAKE_C_COMPILER} -m${bits} -std=${std} -pedantic-errors -Wall -Wextra -Werror
                     -fsyntax-only -I${PROJECT_SOURCE_DIR}/include
                     ${CMAKE_CURRENT_SOURCE_DIR}/api/header_c.c)
    set_tests_properties(api_header_${std}_m${bits} PROPERTIES LABELS api)
  endforeach()
endforeach()
set_tests_properties(api_layout_m32 PROPERTIES LABELS api)

# Nothing built for PEXAL_ARCH runs before the CPU check: no object of the
# library has code that runs while it loads or unloads, and every export is
# defined in the entry points that ask the CPU first. Sanitizer and fuzzing
# builds add constructors of their own to every object.
if(NOT PEXAL_SANITIZE AND NOT PEXAL_BUILD_FUZZ AND CMAKE_OBJDUMP AND CMAKE_NM)
  set(_objects "")
  foreach(mod IN LISTS PEXAL_MODULES)
    if(TARGET pexal_objs_${mod})
      string(APPEND _objects "$<JOIN:$<TARGET_OBJECTS:pexal_objs_${mod}>,\n>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/library_objects.txt CONTENT "${_objects}")
  add_test(NAME api_no_load_time_code
           COMMAND ${CMAKE_COMMAND} -DOBJECTS=${CMAKE_CURRENT_BINARY_DIR}/library_objects.txt
                   "-DENTRY_OBJECTS=entry_points.cpp;last_error.cpp"
                   -DOBJDUMP=${CMAKE_OBJDUMP} -DNM=${CMAKE_NM}
                   -P ${CMAKE_CURRENT_LIST_DIR}/load_time_code_check.cmake)
  set_tests_properties(api_no_load_time_code PROPERTIES LABELS api)
endif()

# A host on CPUs without and with the instructions of x86-64-v3, emulated:
# tests/api/cpu_gate.c, built for the baseline like the entry points.
if(PEXAL_ARCH STREQUAL "x86-64-v3" AND PEXAL_BASELINE_FLAGS AND NOT WIN32 AND NOT PEXAL_SANITIZE
   AND NOT PEXAL_BUILD_FUZZ)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    find_program(PEXAL_QEMU_USER qemu-i386)
  else()
    find_program(PEXAL_QEMU_USER qemu-x86_64)
  endif()
  add_executable(pexal_cpu_gate ${CMAKE_CURRENT_LIST_DIR}/cpu_gate.c)
  target_link_libraries(pexal_cpu_gate PRIVATE pexal)
  target_compile_options(pexal_cpu_gate PRIVATE ${PEXAL_BASELINE_FLAGS} -Wall -Wextra)
  add_test(NAME api_cpu_gate_emulated
           COMMAND ${CMAKE_COMMAND} -DQEMU=${PEXAL_QEMU_USER} -DPROGRAM=$<TARGET_FILE:pexal_cpu_gate>
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/cpu_gate
                   -P ${CMAKE_CURRENT_LIST_DIR}/cpu_gate_check.cmake)
  set_tests_properties(api_cpu_gate_emulated PROPERTIES LABELS api
                       SKIP_REGULAR_EXPRESSION "skipped: the user-mode emulator")
  list(APPEND PEXAL_TEST_TARGETS pexal_cpu_gate)
endif()
