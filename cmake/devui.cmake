# Sources of this concern are appended here.
# Toolkit core: base helpers, context and layout, draw list, style, scale.
list(APPEND MORV_DEVUI_SOURCES src/devui/base.cpp src/devui/core.cpp src/devui/draw.cpp)
list(APPEND MORV_DEVUI_SOURCES src/devui/style.cpp src/devui/scale.cpp src/devui/widget_hooks.cpp)
# Fonts and text: the font unit, the text unit and the generated font data.
list(APPEND MORV_DEVUI_SOURCES src/devui/font.cpp src/devui/text.cpp src/devui/font_data.cpp)
list(APPEND MORV_DEVUI_TEST_SOURCES tests/devui_font_test.cpp)
# The font generator: Linux only (FreeType), outside the default build; scripts/check-fonts runs it.
if(NOT WIN32)
  find_package(Freetype QUIET)
  if(FREETYPE_FOUND)
    add_executable(fontgen EXCLUDE_FROM_ALL tools/fontgen.cpp)
    target_include_directories(fontgen PRIVATE src)
    target_compile_options(fontgen PRIVATE ${MORV_WARNINGS})
    target_link_libraries(fontgen PRIVATE Freetype::Freetype)
  endif()
endif()
# Software rasterizer, skin painter and atlas, piece designs.
list(APPEND MORV_DEVUI_SOURCES src/devui/soft.cpp src/devui/skin.cpp src/devui/skin_designs.cpp)
# Toolkit core tests.
list(APPEND MORV_DEVUI_TEST_SOURCES tests/devui_core_test.cpp tests/devui_draw_test.cpp)
# Rasterizer and skin tests, and the golden images of the test scene.
list(APPEND MORV_DEVUI_TEST_SOURCES tests/devui_soft_test.cpp tests/devui_skin_test.cpp tests/png.cpp)
list(APPEND MORV_DEVUI_TEST_SOURCES tests/devui_golden_test.cpp tests/devui_scene.cpp)
# Mismatching golden images are written below the build folder.
set_source_files_properties(tests/devui_golden_test.cpp PROPERTIES COMPILE_DEFINITIONS MORV_BINARY_DIR="${CMAKE_BINARY_DIR}")
# The rasterizer and skin benchmark: run by hand (<build>/devui_bench), never by ctest.
add_executable(devui_bench bench/devui_bench.cpp tests/devui_scene.cpp)
target_include_directories(devui_bench PRIVATE tests)
target_compile_options(devui_bench PRIVATE ${MORV_WARNINGS})
target_link_libraries(devui_bench PRIVATE devui ${MORV_STATIC})
