# WebAssembly with Debian's emscripten, offline: no emscripten ports, only the system libraries
# of its prebuilt cache. The toolchain file of every WebAssembly build of the project:
#   cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake ...
# It holds what all of them share (the compiler, SIMD, exceptions, memory); each program then
# says where it runs with kv_wasm_program() below.
execute_process(COMMAND em-config EMSCRIPTEN_ROOT OUTPUT_VARIABLE KV_EMSCRIPTEN_ROOT
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
include(${KV_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

# 128-bit SIMD, and C++ exceptions that can be caught (emscripten's default only throws). The
# cache holds the C++ library built for emscripten's own exceptions, not for WebAssembly's.
# These are the flags' initial values: a CMAKE_CXX_FLAGS given to cmake replaces them (with
# the compat header and the host headers below), so it must repeat them.
set(CMAKE_C_FLAGS_INIT "-msimd128 -fexceptions")
set(CMAKE_CXX_FLAGS_INIT "-msimd128 -fexceptions -include ${CMAKE_CURRENT_LIST_DIR}/emscripten-compat.h")
# Memory grows as a large sample needs it, up to the 4 GiB a 32-bit address space holds.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-fexceptions -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB -sTOTAL_STACK=8MB")
# The link's optimiser is a node program that needs the acorn parser, which Debian keeps in
# node's system folder.
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)

# The host's header-only Random123 in a folder of its own: the host's /usr/include would also
# bring its C library's headers. Random123 stops at processors it was not tried on; its Philox
# is portable C++, so its copy here admits WebAssembly.
set(KV_WASM_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
if(NOT EXISTS ${KV_WASM_HEADERS}/Random123)
  file(COPY /usr/include/Random123 DESTINATION ${KV_WASM_HEADERS})
  set(kv_gcc_features ${KV_WASM_HEADERS}/Random123/features/gccfeatures.h)
  file(READ ${kv_gcc_features} kv_text)
  string(REPLACE "!defined(__riscv)" "!defined(__riscv) && !defined(__wasm__)" kv_text "${kv_text}")
  file(WRITE ${kv_gcc_features} "${kv_text}")
endif()
string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${KV_WASM_HEADERS}")
set(RANDOM123_INCLUDE_DIR ${KV_WASM_HEADERS} CACHE PATH "Random123's headers")

set(KV_WASM_DIR ${CMAKE_CURRENT_LIST_DIR})

# kv_wasm_program(<target> NODE): a command run as `node <target>.js ARGS` with the real file
# system, its environment, exit status, stdout and stderr those of the process. The .wasm is
# loaded synchronously beside the .js (node's fetch cannot read a file path).
function(kv_wasm_program target where)
  if(where STREQUAL "NODE")
    target_link_options(${target} PRIVATE
      -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sWASM_ASYNC_COMPILATION=0
      "SHELL:--pre-js ${KV_WASM_DIR}/emscripten-node-env.js")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KV_WASM_DIR}/emscripten-node-env.js)
  else()
    message(FATAL_ERROR "kv_wasm_program: unknown environment ${where}")
  endif()
endfunction()
