// The fader. See devui/faders.h.
//
// The values, positions and the drag arithmetic are single precision throughout, as the values
// the callers hold are; each place that turns one into pixels says how it rounds.
#include "devui/faders.h"

#include <cmath>

#include "devui/base.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/fields.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/items.h"
#include "devui/number_fields.h"
#include "devui/skin.h"
#include "devui/sliders.h"
#include "devui/style.h"
#include "devui/text.h"

namespace {

// Runs a fader afresh on each pass: the caller's float is turned into a position from 0 to 1,
// moved by dragging the track or edited in a number field, then drawn as a handle along a groove.
// The drag lives in the shared relative-drag record and the open entry in the shared entry state,
// so a pass of one fader can notice that another's entry lost the focus. Such an ending is parked
// in a small table until its own fader runs and reports it. Input comes before drawing, so the
// picture shows the value this pass left behind.
constexpr uint8_t PROBE_FADER = 15;

float clamp01(float v) {
    // NaN counts as 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// A NaN on either side counts as a difference, even NaN against NaN.
bool differs(float a, float b) {
    return a != b || std::isnan(a) || std::isnan(b);
}

}  // namespace

// With the linear taper, 50 in the range 0 to 200 gives 0.25, and values outside the range stop at
// 0 or 1. An empty or reversed range, a NaN bound and a NaN value all give 0, which also keeps the
// division from seeing a zero width. The decibel taper takes only the maximum; cfg's minimum plays
// no part in it.
float devui_fader_position(const devui_fader_config* config, float value) {
    if (config->taper == DEVUI_TAPER_DECIBEL) return db_taper_position(config->maximum, value);
    const float lo = config->minimum, hi = config->maximum;
    if (!(hi > lo) || std::isnan(value)) return 0.0f;
    const float v = value < lo ? lo : value > hi ? hi : value;
    return (v - lo) / (hi - lo);
}

float devui_fader_value_at(const devui_fader_config* config, float position) {
    if (config->taper == DEVUI_TAPER_DECIBEL) return db_taper_value(config->maximum, position);
    return config->minimum + (config->maximum - config->minimum) * clamp01(position);
}

// ---------------------------------------------------------------------------------------------
// Fader entry endings

uint32_t fader_pending_add(uint64_t id) {
    // The slot is chosen in three steps: one already holding this id, then a free one (id 0), then
    // the one with the lowest serial. With serials 7, 5 and 9 and no free slot, the second is
    // overwritten, and the ending it held is never reported.
    devui_entry_state& e = g_devui.widgets.entries;
    int32_t slot = -1;
    for (uint32_t i = 0; i < DEVUI_PENDING_ENTRIES && slot < 0; i++)
        if (e.ending_ids[i] == id) slot = int32_t(i);
    for (uint32_t i = 0; i < DEVUI_PENDING_ENTRIES && slot < 0; i++)
        if (e.ending_ids[i] == 0) slot = int32_t(i);
    if (slot < 0) {
        slot = 0;
        for (uint32_t i = 1; i < DEVUI_PENDING_ENTRIES; i++)
            if (e.ending_serials[i] < e.ending_serials[slot]) slot = int32_t(i);
        const devui_log_arg a = devui_arg_u64(DEVUI_PENDING_ENTRIES);
        log_internal(0, 0, 0, "devui fader budget exhausted at {} pending entry endings", &a, 1);
    }
    e.ending_ids[slot] = id;
    e.ending_serials[slot] = ++e.serial;
    return e.ending_serials[slot];
}

bool pending_take(uint64_t id) {
    devui_entry_state& e = g_devui.widgets.entries;
    bool found = false;
    for (uint32_t i = 0; i < DEVUI_PENDING_ENTRIES; i++) {
        if (e.ending_ids[i] != 0 && e.ending_ids[i] == id) {
            e.ending_ids[i] = 0;
            e.ending_serials[i] = 0;
            found = true;
        }
    }
    return found;
}

// Drops the drag and the entry without producing an event, and leaves the value as it is. Clearing
// open_id matters: otherwise the next fader to run would see an open entry without focus and queue
// an ending for it. The last call discards an ending that was queued earlier.
void devui_fader_cancel(string_view label) {
    devui_context& c = g_devui;
    const uint64_t fader = devui_id_from_label(label), entry = devui_id_from_label_part(label, 1);
    devui_active_release(fader, 1);
    devui_active_release(entry, 1);
    if (c.focus.id != 0 && c.focus.id == entry) devui_keyboard_drop();
    if (c.widgets.entries.open_id == entry) c.widgets.entries.open_id = 0;
    pending_take(entry);
}

// ---------------------------------------------------------------------------------------------
// Fader

devui_fader_result devui_fader(devui_rect r, string_view label, float* value, const devui_fader_config* cfg) {
    devui_context& c = g_devui;
    devui_fader_result out{};
    // These early returns, and the size checks below, happen before any shared state is changed,
    // so they need no restoring.
    if (!value || !cfg) return out;
    const string_view unit = devui_text_checked(cfg->unit);
    const int64_t u = unit.len > 0 ? int64_t(devui_text_cells(unit)) + 1 : 0;
    const bool horizontal = cfg->horizontal != 0;
    devui_rect track, entry;
    int64_t t;
    if (horizontal) {
        if (r.h < 24 || int64_t(r.w) - 72 - 6 <= 45) return out;
        track = devui_rect_of(r.x, r.y, int64_t(r.w) - 78, r.h);
        // Travel is the track length less the 14-pixel handle. A width of 200 gives a track of
        // 122, a travel of 108, a gap of 6 and an entry of 72.
        t = int64_t(r.w) - 92;
        entry = devui_rect_of(int64_t(r.x) + r.w - 72, int64_t(r.y) + r.h / 2 - 12, 72, 24);
    } else {
        const int64_t fw = devui_field_width(uint32_t(u + 1));
        if (r.w < (fw > 28 ? fw : 28) || int64_t(r.h) - 30 <= 45) return out;
        track = devui_rect_of(r.x, r.y, r.w, int64_t(r.h) - 30);
        t = int64_t(r.h) - 44;
        entry = devui_rect_of(r.x, int64_t(r.y) + r.h - 24, r.w, 24);
    }
    const uint64_t fid = devui_id_from_label(label), eid = devui_id_from_label_part(label, 1);
    devui_entry_state& entries = c.widgets.entries;
    devui_relative_drag& rel = c.widgets.relative;
    const uint8_t saved_disabled = c.disabled;
    const bool inert = c.disabled || !(cfg->maximum > cfg->minimum);
    // Set for the widget calls below as well, so an empty range behaves like a disabled fader; the
    // caller's flag is put back at the end.
    c.disabled = inert;
    const bool shift = (c.input.keys & DEVUI_KEY_SHIFT) != 0;
    const bool escape = (c.input.keys & DEVUI_KEY_ESCAPE) != 0;
    uint8_t event = DEVUI_EVENT_NONE;

    // An entry that lost the focus while its fader did not run ends now.
    if (entries.open_id != 0 && c.focus.id != entries.open_id) {
        // This may be another fader's entry. If it is this one's, pending_take picks it up at once
        // and the ending is reported in the same pass.
        fader_pending_add(entries.open_id);
        entries.open_id = 0;
    }
    const bool ended_now = pending_take(eid);
    if (ended_now) {
        event = DEVUI_EVENT_ENDED;
        if (c.active == fid) {
            if (!inert) devui_widget_behaviour(fid, track);
            devui_active_release(fid, 1);
        }
    } else if (!inert) {
        const uint64_t before = c.active;
        devui_widget_behaviour(fid, track);
        if (c.active == fid) {
            // Screen y grows downwards, so it is negated to make an upward drag raise the value:
            // from y 30 to y 20 is -30 to -20, a rise of 10.
            const int32_t coord = horizontal ? c.input.x : devui_sub_sat(0, c.input.y);
            if (before == 0 && c.input.left_pressed) {
                // A press on the track while this fader's own entry has the focus only closes the
                // entry; dragging takes another press.
                if (c.focus.id != 0 && c.focus.id == eid) {
                    devui_keyboard_drop();
                    entries.open_id = 0;
                    devui_active_release(fid, 1);
                    event = DEVUI_EVENT_ENDED;
                } else {
                    // Saved before the double-press reset, so Escape brings back the value from
                    // before it, while the drag itself goes on from the default.
                    rel.value_at_press = *value;
                    if (devui_double_pressed(fid)) *value = cfg->default_value;
                    rel.pos = rel.anchor_pos = devui_fader_position(cfg, *value);
                    rel.fine = shift;
                    rel.anchor_coord = rel.last_coord = coord;
                    event = DEVUI_EVENT_BEGAN;
                }
            } else if (escape) {
                c.menu.escape_taken = 1;
                *value = rel.value_at_press;
                devui_active_release(fid, 1);
                event = DEVUI_EVENT_CANCELLED;
            } else {
                // Movement in the pass that releases the button is still applied but reported as
                // ENDED, so a caller must read the value on that event too.
                const bool down = c.input.left_down != 0;
                if (drag_position(coord, shift, float(t))) {
                    const float v = devui_fader_value_at(cfg, rel.pos);
                    const bool changed = differs(v, *value);
                    *value = v;
                    event = down ? (changed ? DEVUI_EVENT_CHANGED : DEVUI_EVENT_NONE) : DEVUI_EVENT_ENDED;
                } else {
                    event = down ? DEVUI_EVENT_NONE : DEVUI_EVENT_ENDED;
                }
            }
        }
    } else if (c.active == fid) {
        *value = rel.value_at_press;
        // The fader became inert in mid-drag, so the value returns to what it was at the press.
        devui_active_release(fid, 0);
        event = DEVUI_EVENT_CANCELLED;
    }

    // The entry field: fresh and clamped to the fader's range, with the fader's unit when it fits.
    const int32_t saved_decimals = s_field_decimals;
    const string_view saved_unit = s_field_unit;
    s_field_fresh = 1;
    s_field_clamped = 1;
    s_field_min = cfg->minimum;
    s_field_max = cfg->maximum;
    s_field_decimals = cfg->decimals;
    // A 72-pixel entry has room for 8 cells; a unit of 6 cells counts as 7 with its extra cell and
    // is shown, one of 7 is left out.
    s_field_unit = u > 0 && u < (int64_t(entry.w) - 8) / 8 ? unit : string_view{nullptr, 0};
    // Once the entry has ended, the field works on a copy, so nothing it writes in this pass
    // reaches the caller's value.
    float copy = *value;
    const uint8_t committed = field_box(entry, eid, ended_now ? &copy : value);
    s_field_decimals = saved_decimals;
    s_field_unit = saved_unit;
    s_field_fresh = 0;
    s_field_clamped = 0;

    if (c.focus.id != 0 && c.focus.id == eid) {
        if (entries.open_id == eid) {
            if (committed) event = DEVUI_EVENT_CHANGED;
        } else if (ended_now) {
            devui_keyboard_drop();
        } else {  // it just took the focus
            // The field call can move the focus here straight from another fader's entry, whose
            // ending is then queued for its own next run.
            if (entries.open_id != 0) fader_pending_add(entries.open_id);
            entries.open_id = eid;
            event = DEVUI_EVENT_BEGAN;
        }
    } else if (entries.open_id == eid) {
        entries.open_id = 0;
        // The focus went away during the field call itself, so Escape in this pass tells a
        // cancelled edit from a finished one.
        event = escape ? DEVUI_EVENT_CANCELLED : DEVUI_EVENT_ENDED;
    }

    // Drawing. Positions become pixels by rounding in single precision.
    const float ft = float(t);
    // A position of 0.25 on a travel of 108 puts the handle 27 pixels along.
    const int64_t D = devui_i32(double(std::round(devui_fader_position(cfg, *value) * ft)));
    const int32_t g = r.h < 28 ? r.h : 28;
    for (uint32_t i = 0; cfg->marks && i < cfg->mark_count; i++) {
        const float mv = cfg->marks[i];
        if (!std::isfinite(mv) || mv > cfg->maximum) continue;
        // The decibel taper ignores the minimum, so marks below it are kept there.
        if (cfg->taper != DEVUI_TAPER_DECIBEL && mv < cfg->minimum) continue;
        const int64_t p = devui_i32(double(std::round(devui_fader_position(cfg, mv) * ft)));
        // The offsets of 7 and 8 place a mark under the middle of the handle when the value equals
        // the mark.
        const devui_rect mark =
            horizontal ? devui_rect_of(int64_t(r.x) + 7 + p, int64_t(r.y) + (int64_t(r.h) - g) / 2, 1, g)
                       : devui_rect_of(int64_t(r.x) + (int64_t(r.w) - 28) / 2, int64_t(r.y) + r.h - 30 - 8 - p, 28, 1);
        devui_draw_rounded_rect(mark, 0, devui_style_color(9));
    }
    const devui_rect groove = horizontal ? devui_rect_of(int64_t(r.x) + 7, int64_t(r.y) + r.h / 2 - 2, t, 4)
                                         : devui_rect_of(int64_t(r.x) + r.w / 2 - 2, int64_t(r.y) + 7, 4, t);
    devui_draw_rounded_rect(groove, 2, devui_style_color(7));
    if (D > 0) {
        // The vertical fill is anchored at the bottom of the groove and grows upwards.
        const devui_rect lit = horizontal ? devui_rect_of(groove.x, groove.y, D, 4)
                                          : devui_rect_of(groove.x, int64_t(groove.y) + t - D, 4, D);
        devui_draw_rounded_rect(lit, 2, devui_style_color(inert ? 13 : 6));
    }
    const devui_rect handle =
        horizontal ? devui_rect_of(int64_t(r.x) + D, int64_t(r.y) + (int64_t(r.h) - g) / 2, 14, g)
                   : devui_rect_of(int64_t(r.x) + r.w / 2 - 14, int64_t(r.y) + r.h - 30 - D - 14, 28, 14);
    // The first match wins: inert, then dragged, then hovered, then at rest.
    const uint32_t slot = inert ? 11 : c.active == fid ? 6 : c.hot == fid ? 5 : 4;
    devui_draw_rounded_rect(handle, 4, devui_style_color(slot));
    const devui_rect line = horizontal ? devui_rect_of(int64_t(handle.x) + 6, int64_t(handle.y) + 3, 2, int64_t(g) - 6)
                                       : devui_rect_of(int64_t(handle.x) + 3, int64_t(handle.y) + 6, 22, 2);
    devui_draw_rounded_rect(line, 0, devui_style_color(inert ? 13 : 8));
    char text[64];
    const uint32_t len = slider_value_text(text, sizeof text, cfg->decimals, *value);
    devui_probe_record(track, PROBE_FADER, inert, string_view{text, len}, 0);

    c.disabled = saved_disabled;
    out.event = event;
    out.track = track;
    out.handle = handle;
    out.entry = entry;
    return out;
}
