// Scenes of the widget families, one UI pass each: the golden-image test rasterises the last pass
// of each family's input sequence, and the frame benchmark draws all families at once.
#pragma once

#include <cstdint>

#include "devui/devui.h"

enum widget_scene_family : uint32_t {
    WIDGET_SCENE_BASICS = 0,   // cards, buttons, switch, fields, status rows, scroll bar
    WIDGET_SCENE_POPUPS = 1,   // menu bar, dropdowns (one open), a menu
    WIDGET_SCENE_SLIDERS = 2,  // sliders and faders, one being dragged with Shift
    WIDGET_SCENE_TABS = 3,     // tabs, sections, tree rows, basic rows, split view, a drag under way
    WIDGET_SCENE_CANVAS = 4,   // a canvas with scroll bars, caller items and a marquee being dragged
    WIDGET_SCENE_EDITOR = 5,   // a focused text editor with a selection and markers, a refusing one
};
constexpr uint32_t WIDGET_SCENE_FAMILIES = 6;
// The every-family frame is the window's 720 x 480 logical pixels, in cells of this many columns
// and rows; each family's tile is drawn at its cell's origin, clipped to the cell.
constexpr int32_t WIDGET_SCENE_ALL_W = 720;
constexpr int32_t WIDGET_SCENE_ALL_H = 480;
constexpr uint32_t WIDGET_SCENE_COLUMNS = 3;
constexpr uint32_t WIDGET_SCENE_ROWS = 2;
constexpr int32_t WIDGET_SCENE_W = 360;
constexpr int32_t WIDGET_SCENE_H = 240;
// Every family's scene replays this many passes; the last is the one to look at.
constexpr uint32_t WIDGET_SCENE_PASSES = 3;

// The input of a pass of the family's scene drawn at the origin.
devui_input widget_scene_input(uint32_t family, uint32_t pass, devui_point origin);
// The family's widgets inside an open pass, in a WIDGET_SCENE_W x WIDGET_SCENE_H tile at origin.
// icons: the icon atlas handle (0: none), two icons wide.
void widget_scene_draw(uint32_t family, devui_point origin, uint64_t icons);
// One frame and pass of the family's scene in a window of the tile's size.
void widget_scene_frame(uint32_t family, uint32_t pass, uint64_t icons);
// One frame and pass with every family in the 720 x 480 window, with the popups' input.
void widget_scene_all_frame(uint32_t pass, uint64_t icons);
