// Display widgets for measured data: the line plot of evenly spaced samples (at most two points
// per pixel column, broken where samples are missing, optional grid, linear or logarithmic axes)
// and the level meter in decibels with three zones and a falling peak marker. Window thread only.
#pragma once

#include "devui/devui.h"

struct devui_plot_axis {
    double min, max;
    uint8_t logarithmic;  // 1 logarithmic, any other value linear
};
// A plot's description (read only).
struct devui_plot_spec {
    devui_plot_axis x;
    const double* x_grid;
    uint32_t x_grid_count;
    devui_plot_axis y;
    const double* y_grid;
    uint32_t y_grid_count;
    double first_x;  // the x of sample 0
    double x_step;   // sample i lies at first_x + i * x_step
    float line_width;
    uint32_t line_colour;  // 0xAABBGGRR
};
// A meter's peak memory (the toolkit keeps 64 of them; devui_meter_step works on the caller's).
struct devui_meter_peak {
    uint64_t id;  // 0 free
    float peak;   // dB
    float hold;   // seconds
    int32_t serial;  // frame serial of the last use
};
constexpr uint32_t DEVUI_METERS = 64;

// 1 when the axis can map values (finite, ordered, and positive for a logarithmic axis).
uint8_t devui_plot_axis_valid(const devui_plot_axis* axis);
// A value's fraction along the axis; minus infinity for v <= 0 on a logarithmic axis.
double devui_plot_fraction(const devui_plot_axis* axis, double v);
void devui_plot(devui_rect rect, const float* samples, uint32_t count, const devui_plot_spec* spec);
// level: linear amplitude, 1.0 = 0 dB.
void devui_level_meter(string_view label, devui_rect rect, float level);
void devui_meter_step(devui_meter_peak* peak, float level_db, float dt);
// The rect of the span from a to b dB of a meter in rect.
devui_rect meter_span(devui_rect rect, float a, float b);
