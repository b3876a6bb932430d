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
    WIDGET_SCENE_DIALOG = 6,   // a modal dialog with an input, an error line and three buttons
    WIDGET_SCENE_SEARCH = 7,   // an open search popup with a typed query, moved down by a key
    WIDGET_SCENE_NUMBERS = 8,  // number rows, a vector, whole numbers, a colour field, one box typed in
    WIDGET_SCENE_KNOBS = 9,    // knobs of both dot sizes, a disabled one, in-place cells, one dragged
    WIDGET_SCENE_PLOTS = 10,   // line plots (a gap, a dot, a logarithmic axis) and level meters
    WIDGET_SCENE_GRID = 11,    // a data grid with frozen and scrolled columns, row colours, a marked row
    WIDGET_SCENE_CURVE = 12,   // curve editors of every segment kind, a point being dragged, a disabled one
};
constexpr uint32_t WIDGET_SCENE_FAMILIES = 13;
// The every-family frame is the 720 x 480 window of the frame budget (1440 x 960 at step 2), in cells of this many columns and rows;
// each family's tile is drawn at its cell's origin, clipped to the cell. (The dialog is drawn
// first in a pass or not at all, so in this frame, after the other families' panels, it is not.)
constexpr int32_t WIDGET_SCENE_ALL_W = 720;
constexpr int32_t WIDGET_SCENE_ALL_H = 480;
constexpr uint32_t WIDGET_SCENE_COLUMNS = 5;
constexpr uint32_t WIDGET_SCENE_ROWS = 3;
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
