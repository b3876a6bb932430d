// The curve editor: a breakpoint curve on a canvas area, each point starting a segment of one of
// four kinds (linear, exponential, step, bend). It inserts, moves and deletes points, drags the
// bend of bend segments, changes a segment's kind from a popup menu, and reports what happened in
// one 64-bit word. The value axis maps onto a band of the canvas world. Window thread only.
#pragma once

#include "devui/devui.h"

typedef double (*devui_curve_snap_fn)(uint64_t user, double x);
struct devui_curve_spec {
    double x_min, x_max;
    double value_min, value_max;
    double band_top, band_bottom;  // world y of value max and of value min
    double min_gap;
    double snap_step;  // above 0: x snaps to it
    devui_curve_snap_fn snap;  // replaces the step when set
    uint64_t snap_user;
    double fine;        // with Shift, vertical drags move by this factor when above 0
    double bend_scale;  // the steepness that bend 1 stands for
    uint32_t allowed;   // bit 0 linear, 1 exponential, 2 step, 3 bend
    uint8_t insert_single;  // insert on a single press (else a double press)
    uint8_t logarithmic;    // refused (nothing drawn or edited) unless 0 < value min < value max
    uint8_t r, g, b, a;
};
enum : uint8_t {
    DEVUI_CURVE_LINEAR = 0,
    DEVUI_CURVE_EXPONENTIAL = 1,
    DEVUI_CURVE_STEP = 2,
    DEVUI_CURVE_BEND = 3,
};
enum : uint8_t {
    DEVUI_CURVE_X_FIXED = 1,
    DEVUI_CURVE_VALUE_FIXED = 2,
    DEVUI_CURVE_KEEP = 4,  // cannot be deleted
};
struct devui_curve_point {
    double x;
    double value;
    float bend;  // -1 .. 1, kind 3
    uint8_t kind;
    uint8_t flags;
};
// The result word's fields.
enum : uint8_t {
    DEVUI_CURVE_OP_NONE = 0,
    DEVUI_CURVE_OP_INSERT = 1,
    DEVUI_CURVE_OP_MOVE = 2,
    DEVUI_CURVE_OP_DELETE = 3,
    DEVUI_CURVE_OP_KIND = 4,
    DEVUI_CURVE_OP_BEND = 5,
};
constexpr uint32_t DEVUI_CURVE_NONE = 0xFFFFFFFFu;
inline uint8_t devui_curve_changed(uint64_t w) { return uint8_t(w); }
inline uint8_t devui_curve_engaged(uint64_t w) { return uint8_t(w >> 8); }
inline uint8_t devui_curve_phase(uint64_t w) { return uint8_t(w >> 16); }
inline uint8_t devui_curve_operation(uint64_t w) { return uint8_t(w >> 24); }
inline int32_t devui_curve_index(uint64_t w) { return int32_t(uint32_t(w >> 32)); }

uint64_t devui_curve(const devui_canvas_area* area, string_view label, const devui_curve_spec* spec,
                     devui_curve_point* points, uint32_t* count, uint32_t capacity, uint32_t* selected);
uint64_t devui_curve_input(const devui_canvas_area* area, string_view label, const devui_curve_spec* spec,
                           devui_curve_point* points, uint32_t* count, uint32_t capacity, uint32_t* selected);
void devui_curve_draw(const devui_canvas_area* area, string_view label, const devui_curve_spec* spec,
                      const devui_curve_point* points, uint32_t count, uint32_t selected);
void devui_curve_cancel(string_view label);
double devui_curve_segment_value(const devui_curve_spec* spec, const devui_curve_point* p0,
                                 const devui_curve_point* p1, double x);
double devui_curve_bend_at(const devui_curve_spec* spec, double value0, double value1, double value);
