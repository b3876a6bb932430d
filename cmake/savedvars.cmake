# The SavedVariables reader and writer.
list(APPEND MORV_CORE_SOURCES src/savedvars.cpp)
list(APPEND MORV_TEST_SOURCES tests/savedvars_test.cpp)
