# qm_module(<name> SOURCES <files...> [DEPS <targets...>])
#   One static library per module, qm_<name>. Headers sit next to their sources and are
#   included from the src/ root: #include "crypto/blob.h".
function(qm_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(qm_${name} STATIC ${ARG_SOURCES})
  target_include_directories(qm_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(qm_${name} PUBLIC ${ARG_DEPS})
endfunction()

# qm_test(<name> SOURCES <files...> [DEPS <targets...>])
#   One GoogleTest executable per module, registered with CTest.
function(qm_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} qm_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# qm_bench(<name> SOURCES <files...> [DEPS <targets...>])
function(qm_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} qm_bench_support benchmark::benchmark benchmark::benchmark_main)
endfunction()

# qm_fuzz(<name> SOURCES <files...> [DEPS <targets...>])
#   A libFuzzer target; its seed corpus lives in fuzz/corpus/<name>/.
function(qm_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  # scripts/run-fuzz.sh runs every fuzz_* program of <build>/fuzz.
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
endfunction()
