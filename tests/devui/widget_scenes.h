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
};
constexpr uint32_t WIDGET_SCENE_FAMILIES = 4;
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
// One frame and pass with all four families in a 2 x 2 grid (720 x 480), with the popups' input.
void widget_scene_all_frame(uint32_t pass, uint64_t icons);
