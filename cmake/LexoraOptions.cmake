# Warnings and sanitizers for every target of ours (third-party headers come in as SYSTEM).
add_library(lexora_warnings INTERFACE)
target_compile_options(lexora_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(LEXORA_WERROR)
  target_compile_options(lexora_warnings INTERFACE -Werror)
endif()

if(LEXORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every unit-labelled test executable, so the sanitizer tree can build just those.
if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
endif()

# lexora_add_test(<name> SOURCES ... LIBS ... [LABELS unit|integration] [DISPLAY])
# DISPLAY: the test shows windows on the shared test display, where focus is one global
# thing; such tests never run beside each other under ctest -j.
function(lexora_add_test name)
  cmake_parse_arguments(T "DISPLAY" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(_lock "")
  if(T_DISPLAY)
    set(_lock RESOURCE_LOCK display)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main lexora_warnings)
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" ${_lock} DISCOVERY_TIMEOUT 60)
  if("unit" IN_LIST T_LABELS)
    add_dependencies(unit_tests ${name})
  endif()
endfunction()

# Fuzz targets over parsers of outside input. With LEXORA_FUZZ (a clang tree) they link
# libFuzzer; otherwise they are built with a replay driver and run over their seed corpus
# (fuzz/corpus/<name> beside the target's sources) as ordinary unit tests.
option(LEXORA_FUZZ "Build libFuzzer targets (needs clang)" OFF)
if(LEXORA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
# lexora_add_fuzzer(<name> SOURCES ... LIBS ...)
function(lexora_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} lexora_warnings)
  add_dependencies(fuzzers ${name})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  if(LEXORA_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    if(EXISTS ${corpus})
      add_test(NAME ${name}.corpus COMMAND ${name} ${corpus})
      add_dependencies(unit_tests ${name})
      set_tests_properties(${name}.corpus PROPERTIES LABELS unit)
    endif()
  endif()
endfunction()

# Benchmarks (Google Benchmark); bench/run runs every bench_* executable of the tree.
find_package(benchmark QUIET)
function(lexora_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND OR LEXORA_FUZZ)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark lexora_warnings)
endfunction()
