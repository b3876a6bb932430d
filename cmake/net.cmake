# The socket layer, the loopback HTTP server and the HTTP client with its two back ends.
list(APPEND MORV_CORE_SOURCES src/httpclient.cpp src/httpserver.cpp)
if(WIN32)
  list(APPEND MORV_CORE_SOURCES src/net_windows.cpp src/http_winhttp.cpp)
else()
  list(APPEND MORV_CORE_SOURCES src/net_posix.cpp src/http_curl.cpp)
endif()
list(APPEND MORV_TEST_SOURCES tests/http_test.cpp)
