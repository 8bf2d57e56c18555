# Runs the host program tests/api/cpu_gate.c under emulated CPUs: those
# without AVX2 and FMA must get "Unsupported" from every export that returns
# a status (and no file), one with them must render.
#
#   cmake -DQEMU=<qemu-x86_64 or qemu-i386> -DPROGRAM=<cpu_gate> -DWORK=<dir>
#         -P cpu_gate_check.cmake
if(NOT QEMU)
  # The test's SKIP_REGULAR_EXPRESSION.
  message("skipped: the user-mode emulator (package qemu-user) is not installed")
  return()
endif()
set(runs "Nehalem unsupported" "SandyBridge unsupported" "Haswell supported" "max supported")
set(failed "")
foreach(run IN LISTS runs)
  string(REPLACE " " ";" run "${run}")
  list(GET run 0 cpu)
  list(GET run 1 verdict)
  set(dir "${WORK}/${cpu}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}/files")
  execute_process(COMMAND "${QEMU}" -cpu ${cpu} "${PROGRAM}" ${verdict} "${dir}/files"
                  WORKING_DIRECTORY "${dir}" TIMEOUT 120
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("-cpu ${cpu}: ${out}")
  if(NOT rc EQUAL 0)
    # The emulator's notes on CPU features it does not model go to stderr;
    # shown only when the run failed.
    message("${err}")
    list(APPEND failed "-cpu ${cpu} (${verdict}): exit ${rc}")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n" text)
  message(FATAL_ERROR "${text}")
endif()
