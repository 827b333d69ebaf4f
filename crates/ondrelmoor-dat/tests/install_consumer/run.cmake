# Installs the built library into a scratch prefix, then configures, builds and runs a separate
# project that uses it only through find_package, and the same program through pkg-config.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run_step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "step failed (${result}): ${ARGN}\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

run_step(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
run_step(${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
  -D CMAKE_PREFIX_PATH=${prefix} -D CMAKE_CXX_COMPILER=${CXX_COMPILER} -D CMAKE_C_COMPILER=${C_COMPILER}
  -D CMAKE_BUILD_TYPE=Release
  "-D CMAKE_CXX_FLAGS=${CXX_FLAGS}" "-D CMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
run_step(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run_step("${WORK_DIR}/build/consumer")
run_step("${WORK_DIR}/build/consumer_c")

# The same program built without CMake, with only what pkg-config says about the installed tree.
set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ondrelmoor_dat
  RESULT_VARIABLE result OUTPUT_VARIABLE pc_flags ERROR_VARIABLE pc_error OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config --cflags --libs ondrelmoor_dat failed (${result}): ${pc_error}")
endif()
message(STATUS "pkg-config: ${pc_flags}")
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
run_step(${CXX_COMPILER} -std=c++23 ${cxx_flags} "${CONSUMER_DIR}/main.cpp" -o "${WORK_DIR}/consumer_pkg_config"
  ${pc_flags} ${linker_flags})
execute_process(COMMAND "${WORK_DIR}/consumer_pkg_config" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR NOT out MATCHES "^ondrelmoor_dat ${VERSION}\n")
  message(FATAL_ERROR "the pkg-config consumer failed (${result}) or did not print version ${VERSION}:\n${out}")
endif()
message(STATUS "${out}")

# The C program the same way, as plain C99, with only what pkg-config says about the C ABI. The
# run path is the one the .pc file names, so that the program finds the library it was built with.
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ondrelmoor_dat_c
  RESULT_VARIABLE result OUTPUT_VARIABLE pc_c_flags ERROR_VARIABLE pc_error OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir ondrelmoor_dat_c
  OUTPUT_VARIABLE pc_c_libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT pc_c_libdir)
  message(FATAL_ERROR "pkg-config --cflags --libs ondrelmoor_dat_c failed (${result}): ${pc_error}")
endif()
message(STATUS "pkg-config (C ABI): ${pc_c_flags}")
separate_arguments(pc_c_flags UNIX_COMMAND "${pc_c_flags}")
run_step(${C_COMPILER} -std=c99 -Wall -Wextra -pedantic-errors -Werror "${CONSUMER_DIR}/main.c"
  -o "${WORK_DIR}/consumer_c_pkg_config" ${pc_c_flags} "-Wl,-rpath,${pc_c_libdir}" ${linker_flags})
execute_process(COMMAND "${WORK_DIR}/consumer_c_pkg_config" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR NOT out MATCHES "^ondrelmoor_dat_c ${VERSION}: ")
  message(FATAL_ERROR "the C pkg-config consumer failed (${result}) or did not print version ${VERSION}:\n${out}")
endif()
message(STATUS "${out}")
