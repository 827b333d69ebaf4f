# Builds a project that adds the library's source tree with add_subdirectory, as Release with
# -Wall -Wextra -Werror on top of the build's own flags, runs its program, and installs it: the
# installation must hold that program and nothing of the library's.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGN}\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

run_step(${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
  -D ONDRELMOOR_SOURCE_DIR=${SOURCE_DIR} -D CMAKE_CXX_COMPILER=${CXX_COMPILER} -D CMAKE_BUILD_TYPE=Release
  "-D CMAKE_CXX_FLAGS=${CXX_FLAGS} -Wall -Wextra -Werror" "-D CMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
# One job: ctest runs other tests beside this one.
run_step(${CMAKE_COMMAND} --build "${WORK_DIR}/build" --parallel 1)
run_step("${WORK_DIR}/build/consumer")
if(EXISTS "${WORK_DIR}/build/ondrelmoor_dat/crates/ondrelmoor-dat/tests")
  message(FATAL_ERROR "add_subdirectory built the library's tests too")
endif()
run_step(${CMAKE_COMMAND} --install "${WORK_DIR}/build" --prefix "${prefix}")

file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
if(NOT installed STREQUAL "bin/consumer")
  message(FATAL_ERROR "the installation holds more than the consumer's program: ${installed}")
endif()
