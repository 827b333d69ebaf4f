# Cross-compiling to WebAssembly (wasm32-wasi) with clang 19 and Debian's wasi-libc, libc++ and
# libc++abi for wasm32 and the wasm32 compiler builtins. Nothing here is built with exceptions:
# Debian's libc++ for wasm32 has none, and the library never lets one out anyway.
set(CMAKE_SYSTEM_NAME WASI)  # cmake/Platform/WASI.cmake: CMake 3.25 does not know the system
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")

set(ONDRELMOOR_WASI_TARGET wasm32-wasi)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${ONDRELMOOR_WASI_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${ONDRELMOOR_WASI_TARGET})
set(CMAKE_AR llvm-ar-19 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-19 CACHE FILEPATH "")

# Debian installs the wasm32 libraries under /usr/lib/wasm32-wasi and the headers under
# /usr/include/wasm32-wasi, so /usr is the sysroot for the linker. Its /usr/include holds the
# host's headers, though, which must never be seen: the standard include directories are
# dropped and the wasm32 ones named, libc++ before clang's own headers and libc after them.
set(CMAKE_SYSROOT /usr)
set(ONDRELMOOR_WASI_INCLUDES "-nostdlibinc -idirafter /usr/include/wasm32-wasi")
set(CMAKE_C_FLAGS_INIT "${ONDRELMOOR_WASI_INCLUDES}")
set(CMAKE_CXX_FLAGS_INIT "-isystem /usr/include/wasm32-wasi/c++/v1 ${ONDRELMOOR_WASI_INCLUDES} -fno-exceptions")

set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
