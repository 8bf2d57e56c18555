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
