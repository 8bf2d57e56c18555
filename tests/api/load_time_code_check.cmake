# Fails when an object of the library would run code while the library
# loads or unloads, or defines an export outside the entry points.
#
# Every object but the few built for the baseline x86-64 is built for
# PEXAL_ARCH, and the CPU check (entry_points.cpp) runs only when a host
# calls an export: a static initialiser, a constructor or destructor
# function, or an export that bypasses the entry points would run such code
# on a CPU that lacks the instructions, before the check could refuse it.
#
#   cmake -DOBJECTS=<file listing the objects, one a line>
#         -DENTRY_OBJECTS=<names of the objects that may define exports>
#         -DOBJDUMP=<objdump> -DNM=<nm> -P load_time_code_check.cmake
file(STRINGS "${OBJECTS}" objects)
if(NOT objects)
  message(FATAL_ERROR "no object listed in ${OBJECTS}")
endif()
set(findings "")
set(entry_seen 0)
foreach(obj IN LISTS objects)
  get_filename_component(name "${obj}" NAME)
  execute_process(COMMAND "${OBJDUMP}" -h "${obj}" OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -h ${obj} failed")
  endif()
  # ELF keeps the functions run at load and unload in .init_array and
  # .fini_array (.ctors and .dtors with older linkers), PE/COFF in .ctors and
  # .dtors; each may carry a priority suffix.
  string(REGEX MATCHALL "[ \t](\\.(preinit_array|init_array|fini_array|ctors|dtors)[.0-9]*)[ \t]"
         hits "${sections}")
  foreach(hit IN LISTS hits)
    string(STRIP "${hit}" hit)
    list(APPEND findings "${obj}: section ${hit} (code run at load or unload)")
  endforeach()
  execute_process(COMMAND "${NM}" -g --defined-only "${obj}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -g --defined-only ${obj} failed")
  endif()
  string(REGEX MATCHALL "[ \t][TtWw] _?pexal[A-Z][A-Za-z0-9]*" exports "${symbols}")
  set(is_entry 0)
  foreach(entry IN LISTS ENTRY_OBJECTS)
    if(name MATCHES "^${entry}\\.")
      set(is_entry 1)
    endif()
  endforeach()
  if(is_entry)
    if(exports)
      math(EXPR entry_seen "${entry_seen} + 1")
    endif()
  else()
    foreach(e IN LISTS exports)
      string(REGEX REPLACE "^[ \t][TtWw] " "" e "${e}")
      list(APPEND findings "${obj}: defines the export ${e} outside the entry points")
    endforeach()
  endif()
endforeach()
if(entry_seen EQUAL 0)
  list(APPEND findings "no entry-point object defines an export: is ENTRY_OBJECTS right?")
endif()
if(findings)
  list(JOIN findings "\n" text)
  message(FATAL_ERROR "code built for the library's instruction set would run before the CPU check:\n${text}")
endif()
list(LENGTH objects n)
message(STATUS "${n} objects: no load-time code, every export behind the CPU check")
