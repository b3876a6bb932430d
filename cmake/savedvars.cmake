# The SavedVariables reader and writer.
list(APPEND MORV_CORE_SOURCES src/savedvars.cpp)
list(APPEND MORV_TEST_SOURCES tests/savedvars_test.cpp)

if(NOT WIN32)
  # The fuzz target. Built with clang it is a libFuzzer program (scripts/fuzz-savedvars builds and
  # runs it that way, on its own); with another compiler it replays the inputs it is given, and
  # ctest replays the corpus with it.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(savedvars_fuzz fuzz/savedvars_fuzz.cpp)
    target_compile_options(savedvars_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(savedvars_fuzz PRIVATE -fsanitize=fuzzer)
    set(_replay -runs=0)
  else()
    add_executable(savedvars_fuzz fuzz/savedvars_fuzz.cpp fuzz/replay_main.cpp)
    set(_replay)
  endif()
  target_compile_options(savedvars_fuzz PRIVATE ${MORV_WARNINGS})
  target_link_libraries(savedvars_fuzz PRIVATE morvcore)
  if(MORVFORGE_TESTS)
    add_test(NAME savedvars_fuzz_corpus COMMAND savedvars_fuzz ${_replay} ${CMAKE_SOURCE_DIR}/fuzz/corpus/savedvars)
  endif()

  # The benchmark: run by hand (build/linux/savedvars_bench), never by ctest.
  add_executable(savedvars_bench bench/savedvars_bench.cpp)
  target_compile_options(savedvars_bench PRIVATE ${MORV_WARNINGS})
  target_link_libraries(savedvars_bench PRIVATE morvcore)
endif()
