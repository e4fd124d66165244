# nx_add_fuzzer(<name> SOURCES <files...> [INCLUDES <dirs...>] [RUNS <n>] [SEEDS <files...>])
#
# A libFuzzer program built with clang whatever compiler the rest of the build uses
# (so a gcc build stays as it is), with AddressSanitizer and UndefinedBehaviorSanitizer,
# and a short bounded run of it registered as a test, starting from the SEEDS files
# (read only: the run adds nothing to them). Left out when clang is missing.
include_guard(GLOBAL)

find_program(NX_FUZZ_CXX NAMES clang++ clang++-14 DOC "clang++ for the libFuzzer targets")

function(nx_add_fuzzer name)
  cmake_parse_arguments(ARG "" "RUNS" "SOURCES;INCLUDES;SEEDS" ${ARGN})
  # Here, not beside find_program: the include guard keeps a second folder that
  # includes this file from seeing variables set at its top.
  set(NX_FUZZ_FLAGS -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
  if(NOT NX_FUZZ_CXX)
    message(STATUS "${name}: clang++ not found, fuzz target left out")
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir)
  set(includes)
  foreach(inc ${ARG_INCLUDES})
    list(APPEND includes -I${inc})
  endforeach()
  # One object per source, each with its header dependencies.
  set(objects)
  foreach(src ${ARG_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${dir}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
                       COMMAND ${NX_FUZZ_CXX} ${NX_FUZZ_FLAGS} ${includes} -MD -MF ${obj}.d -c ${src} -o ${obj}
                       DEPENDS ${src} DEPFILE ${obj}.d
                       COMMENT "Compiling ${stem} for ${name} with clang" VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(program ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
  add_custom_command(OUTPUT ${program} COMMAND ${NX_FUZZ_CXX} ${NX_FUZZ_FLAGS} ${objects} -o ${program}
                     DEPENDS ${objects} COMMENT "Linking fuzz target ${name}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${program} ${ARG_SEEDS})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  # Findings go to the build tree, never the source tree.
  file(MAKE_DIRECTORY ${dir}/artifacts)
  set(seeds)
  if(ARG_SEEDS)
    list(JOIN ARG_SEEDS "," seeds)
    set(seeds -seed_inputs=${seeds})
  endif()
  add_test(NAME ${name} COMMAND ${program} -runs=${ARG_RUNS} -seed=1 -max_len=4096 -rss_limit_mb=1024
                                -artifact_prefix=${dir}/artifacts/ ${seeds})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()
