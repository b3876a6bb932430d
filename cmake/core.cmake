list(APPEND MORV_CORE_SOURCES
  src/errors.cpp src/chan.cpp src/json.cpp src/builtins.cpp src/url.cpp src/sys_common.cpp
  src/logging.cpp src/config.cpp src/service.cpp src/app.cpp
  src/status.cpp src/health.cpp src/wow.cpp src/instance.cpp src/view.cpp src/window/window.cpp)
if(WIN32)
  list(APPEND MORV_CORE_SOURCES src/proc_windows.cpp)
else()
  list(APPEND MORV_CORE_SOURCES src/proc_posix.cpp)
endif()
list(APPEND MORV_TEST_SOURCES
  tests/errors_test.cpp tests/chan_test.cpp tests/json_test.cpp
  tests/config_test.cpp tests/logging_test.cpp tests/sys_test.cpp tests/service_test.cpp tests/cli_test.cpp
  tests/testutil.cpp tests/instance_test.cpp tests/wow_test.cpp)

# Addon folder access, the release channel and the hashes and signature check they rely on.
list(APPEND MORV_CORE_SOURCES src/crypto.cpp src/folder.cpp src/addondata.cpp src/channel.cpp)
if(WIN32)
  list(APPEND MORV_CORE_SOURCES src/folder_windows.cpp)
else()
  list(APPEND MORV_CORE_SOURCES src/folder_posix.cpp)
endif()
list(APPEND MORV_TEST_SOURCES tests/addondata_test.cpp tests/channel_test.cpp)

if(NOT WIN32)
  # Prints the speed of a -status round trip and the instance's idle memory; not run by ctest.
  add_executable(instance_bench bench/instance_bench.cpp)
  target_link_libraries(instance_bench PRIVATE morvcore)
  target_compile_definitions(instance_bench PRIVATE MORV_PROGRAM="$<TARGET_FILE:morvforge>")
  add_dependencies(instance_bench morvforge)
endif()

# The MorvUI installer, the working-tree follower and the release follower.
list(APPEND MORV_CORE_SOURCES src/install.cpp src/worktree.cpp src/release.cpp)
if(WIN32)
  list(APPEND MORV_CORE_SOURCES src/samefile_windows.cpp)
else()
  list(APPEND MORV_CORE_SOURCES src/samefile_posix.cpp)
endif()
list(APPEND MORV_TEST_SOURCES tests/install_test.cpp tests/worktree_test.cpp tests/release_test.cpp)

# Site sync: the site session, the sync supervisor and session loop, and the Data.lua download.
list(APPEND MORV_CORE_SOURCES src/session.cpp src/sync.cpp src/download.cpp src/morvbid.cpp src/morvshit.cpp)
list(APPEND MORV_TEST_SOURCES tests/session_test.cpp tests/sync_test.cpp tests/download_test.cpp)
if(NOT WIN32)
  # Prints the peak memory of a 64 MiB Data.lua download; run by hand, never by ctest.
  add_executable(download_bench bench/download_bench.cpp)
  target_compile_options(download_bench PRIVATE ${MORV_WARNINGS})
  target_link_libraries(download_bench PRIVATE morvcore)
  target_compile_definitions(download_bench PRIVATE MORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
