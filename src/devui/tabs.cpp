// Drag sources and drop targets, split view, splitter, tabs, sections, tree rows and the basic
// rows. See devui/tabs.h.
#include "devui/tabs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "devui/base.h"
#include "devui/buttons.h"
#include "devui/core.h"
#include "devui/draw.h"
#include "devui/font.h"
#include "devui/glyphs.h"
#include "devui/items.h"
#include "devui/skin.h"
#include "devui/sliders.h"
#include "devui/style.h"
#include "devui/text.h"

namespace {

constexpr uint8_t PROBE_TAB = 3;
constexpr uint8_t PROBE_TREE_ROW = 5;
constexpr uint8_t PROBE_SECTION = 10;
constexpr uint8_t PROBE_BAR = 11;
constexpr uint8_t PROBE_PROGRESS = 17;
constexpr uint32_t AS_PAINTED = 0xFFFFFFFFu;
constexpr int32_t STRIP = 24;  // a collapsed pane's strip and a pane's header

const string_view CHANNEL_NAMES[3] = {DEVUI_SV("r"), DEVUI_SV("g"), DEVUI_SV("b")};

// Layout sums are made in 64 bits because a 32-bit position plus a size can overflow; they are
// narrowed only when a rectangle or coordinate is built.
int64_t min64(int64_t a, int64_t b) {
    return a < b ? a : b;
}
int64_t max64(int64_t a, int64_t b) {
    return a > b ? a : b;
}

float clamp01(float v) {
    // NaN counts as 0.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// A channel as a byte: clamped, times 255, plus 0.5, truncated, in single precision.
uint32_t channel_byte(float v) {
    // 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, which is cut to 255, so the result fits in
    // a byte.
    return uint32_t(devui_i32(double(clamp01(v) * 255.0f + 0.5f)));
}

// NaN on either side counts as a difference, so a channel holding NaN is overwritten and reported
// as changed as soon as its slider is held.
bool differs(float a, float b) {
    return a != b || std::isnan(a) || std::isnan(b);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Drag sources and drop targets

// Arms the drag of the source with the payload; the result of the arming pass.
static uint8_t arm(devui_rect rect, uint64_t id, const devui_drag_payload* payload, bool repress) {
    devui_context& c = g_devui;
    devui_drag_state& d = c.widgets.drag;
    const string_view label = payload ? payload->label : string_view{nullptr, 0};
    const string_view head = devui_text_head(devui_text_checked(label), int32_t(DEVUI_DRAG_LABEL_CHARS),
                                             DEVUI_DRAG_LABEL_BYTES);
    // The text is copied into the drag state and d.label points at that copy, so the drag does not
    // depend on the caller's string after this call.
    if (head.len) std::memcpy(d.label_buf, head.ptr, size_t(head.len));
    d.state = 1;
    d.kind = payload ? payload->kind : 0;
    // Cleared first so that a null payload leaves zeros and not the bytes of the previous drag.
    std::memset(d.payload, 0, sizeof d.payload);
    if (payload) std::memcpy(d.payload, payload->user, sizeof d.payload);
    d.source = id;
    d.label = string_view{d.label_buf, head.len};
    d.press_x = c.input.x;
    d.press_y = c.input.y;
    d.began = 1;
    // Where inside the source it was grabbed: a press at x 130 on a source at x 100 stores 30.
    d.grab_x = devui_sub_sat(c.input.x, rect.x);
    d.grab_y = devui_sub_sat(c.input.y, rect.y);
    devui_capture_sync();
    // Press and release can arrive in the same pass. On a repress the release ends the press that
    // was already armed, so it counts as a click. On a first press it is a click only if the
    // button is up now; if it is down, the source stays armed.
    if (!c.input.left_released) return 0;
    return repress ? 1 : (c.input.left_down ? 0 : 1);
}

// Returns 1 for a click, 2 while this source's own drag is running and 0 otherwise. A press over
// the rectangle arms it (state 1) and claims c.active; a release over the rectangle while still
// armed is the click. State 2 together with the sentinel in c.active means that the press has
// become a drag.
uint8_t devui_drag_source(devui_rect rect, string_view label, const devui_drag_payload* payload) {
    devui_context& c = g_devui;
    devui_drag_state& d = c.widgets.drag;
    const uint64_t id = devui_id_from_label(label);
    const bool disabled = c.disabled != 0;
    if (id == d.source) {
        if (d.state == 1 && id != 0 && c.active == id) {
            // A source disabled between press and release gives up c.active and the drag state, so
            // the later release does not click and the next press finds c.active free.
            if (disabled) {
                c.active = 0;
                devui_drag_clear();
                devui_capture_sync();
                return 0;
            }
            // A new press while still armed starts again from the new pointer position. It is
            // tested before the release because both flags can be set in one pass, and arm settles
            // that case.
            if (c.input.left_pressed && !c.swallowed && devui_hit(rect)) return arm(rect, id, payload, true);
            if (c.input.left_released) return devui_hit(rect);
            return 0;
        }
        if (d.state == 2 && c.active == DEVUI_DRAG_SENTINEL) return disabled ? 0 : 2;
    }
    if (disabled || !c.input.left_pressed || c.swallowed) return 0;
    // If c.active is taken, only a source with that same id may arm, and the claim is then left as
    // it stands. Any other holder keeps the press.
    if (c.active != 0) {
        if (c.active != id || !devui_hit(rect)) return 0;
        return arm(rect, id, payload, false);
    }
    if (!devui_hit(rect)) return 0;
    c.active = id;
    c.press.id = id;
    return arm(rect, id, payload, false);
}

// Offers a rectangle to the running drag: 0 when refused, 1 while the drag is over it, 2 in the
// pass where the button is released there. The first rectangle that accepts fills d.target and
// later calls get 0, so where targets overlap the inner one has to be called before the outer one.
uint8_t drop(devui_rect rect, string_view label, uint32_t kinds, uint8_t placement, struct devui_drag_query* query) {
    devui_context& c = g_devui;
    devui_drag_state& d = c.widgets.drag;
    // Done ahead of the checks, so the caller's query is filled in even when the drop is refused.
    if (query) devui_drag_query(query);
    if (c.disabled || d.state != 2 || c.active != DEVUI_DRAG_SENTINEL || d.target != 0) return 0;
    // Bit n of kinds accepts kind n modulo 32: kind 5 needs bit 5, and kind 33 shares bit 1 with
    // kind 1.
    if (((kinds >> (d.kind % 32)) & 1u) == 0 || !devui_hit(rect)) return 0;
    d.target = devui_id_from_label(label);
    d.target_rect = rect;
    devui_clip_current(&d.target_clip);
    d.target_area = placement;
    return uint8_t(1 + (c.input.left_released ? 1 : 0));
}

uint8_t devui_drop_target(devui_rect rect, string_view label, uint32_t kinds, struct devui_drag_query* query) {
    return drop(rect, label, kinds, 0, query);
}

uint8_t devui_drop_area(devui_rect rect, string_view label, uint32_t kinds, struct devui_drag_query* query) {
    return drop(rect, label, kinds, 1, query);
}

// ---------------------------------------------------------------------------------------------
// Split view

void place(devui_rect rect, const devui_split_config* cfg, uint32_t modes, const devui_split_state* st,
           devui_split_layout* out) {
    // Divides the rectangle along one axis into sized pane, divider and other pane, whose sizes
    // add up to the total. It only reads the split state, so it can be run before and after input.
    // Fields not filled below stay zero, which is how an absent strip is expressed.
    std::memset(out, 0, sizeof *out);
    const uint8_t m1 = uint8_t(modes & 0xff), m2 = uint8_t((modes >> 8) & 0xff);
    const bool stacked = cfg->stacked != 0;
    const int64_t total = max64(stacked ? rect.h : rect.w, 0);
    // The divider shrinks with a rectangle under 6 px, so avail cannot go below 0.
    const int64_t divider = min64(total, 6);
    const int64_t avail = total - divider;
    // If both flags are set, the other pane's wins, so at most one pane is laid out as collapsed.
    // A flag whose mode is 0 is ignored.
    const bool other_collapsed = m2 != 0 && st->other_collapsed;
    const bool sized_collapsed = !other_collapsed && m1 != 0 && st->sized_collapsed;
    int64_t s;
    if (other_collapsed) {
        // With a total of 300, avail is 294; a strip leaves the sized pane 270 and the other pane
        // 24, while hiding gives the sized pane all 294.
        s = max64(m2 == DEVUI_COLLAPSE_STRIP ? avail - STRIP : avail, 0);
    } else if (sized_collapsed) {
        s = min64(avail, m1 == DEVUI_COLLAPSE_STRIP ? STRIP : 0);
    } else {
        // With avail 294 and other_minimum 100 a stored size of 250 is shown as 194, and so it is
        // even if sized_minimum is 220. The stored size is not touched, so the pane grows back
        // when the rectangle does.
        s = max64(cfg->sized_minimum, st->size);
        s = max64(min64(s, max64(avail - cfg->other_minimum, 0)), 0);  // the upper bound wins
    }
    const int64_t o = avail - s;
    out->size = devui_clamp_i32(s);
    const int64_t H = max64(rect.h, 0), W = max64(rect.w, 0);
    const int64_t x = rect.x, y = rect.y;
    const int64_t first = cfg->sized_last ? o : s;  // the left or top pane's size
    devui_rect a, b, div;
    if (!stacked) {
        a = devui_rect_of(x, y, first, H);
        div = devui_rect_of(x + first, y, divider, H);
        b = devui_rect_of(x + first + divider, y, cfg->sized_last ? s : o, H);
    } else {
        a = devui_rect_of(x, y, W, first);
        div = devui_rect_of(x, y + first, W, divider);
        b = devui_rect_of(x, y + first + divider, W, cfg->sized_last ? s : o);
    }
    out->sized = cfg->sized_last ? b : a;
    out->other = cfg->sized_last ? a : b;
    out->divider = div;
    if (other_collapsed) {
        // A collapsed pane has empty content at its corner; in strip mode the whole pane becomes
        // the strip.
        out->other_content = devui_rect{out->other.x, out->other.y, 0, 0};
        if (m2 == DEVUI_COLLAPSE_STRIP) out->other_strip = out->other;
    } else {
        out->other_content = out->other;
    }
    const bool labelled = devui_text_checked(cfg->sized_label).len > 0;
    if (sized_collapsed) {
        out->sized_content = devui_rect{out->sized.x, out->sized.y, 0, 0};
        if (labelled) out->sized_strip = out->sized;
    } else {
        out->sized_content = out->sized;
        if (labelled) {
            // An open, labelled sized pane carries its header on top, in either orientation. A
            // pane 500 high gets 24 of header and 476 of content; one only 10 high is all header
            // with no content.
            const int32_t hs = out->sized.h < STRIP ? out->sized.h : STRIP;
            out->sized_strip = devui_rect{out->sized.x, out->sized.y, out->sized.w, hs};
            out->sized_content = devui_rect_of(out->sized.x, int64_t(out->sized.y) + hs, out->sized.w,
                                         int64_t(out->sized.h) - hs);
        }
    }
}

void draw_strip(devui_rect rect, uint64_t id, string_view label, uint8_t stacked, uint8_t open, uint8_t markable) {
    if (rect.w <= 0 || rect.h <= 0) return;
    // Side by side, a collapsed pane is a narrow column without room for text, so its label goes
    // into the tooltip. Strips lower than 24 px are also drawn without text, and without the mark.
    const bool upright = !stacked && !open;
    if (rect.h >= STRIP && !upright) {
        devui_section_draw(rect, id, label, open, markable);
        return;
    }
    devui_section_draw(rect, id, string_view{nullptr, 0}, open, rect.h >= STRIP && markable);
    if (upright) devui_tooltip_id(id, rect, label);
}

static bool split_state_equal(const devui_split_state& a, const devui_split_state& b) {
    return a.size == b.size && a.sized_collapsed == b.sized_collapsed && a.other_collapsed == b.other_collapsed;
}

// Resizes or collapses from the pointer's travel since the press.
static void split_drag_step(const devui_split_config* cfg, uint8_t m1, uint8_t m2, int32_t coord, int64_t total,
                            int64_t divider, devui_split_state* st) {
    devui_split_drag& sd = g_devui.widgets.split;
    // A press without travel changes nothing, so a plain click on the divider neither opens a
    // collapsed pane nor rewrites the stored size. Once moved is set, coming back to the anchor is
    // handled like any other position.
    if (!sd.moved && coord == sd.anchor_coord) return;
    sd.moved = 1;
    const int64_t travel = int64_t(coord) - sd.anchor_coord;
    // Moving right or down enlarges a sized pane that comes first and shrinks one that comes last.
    const int64_t n = cfg->sized_last ? int64_t(sd.anchor_size) - travel : int64_t(sd.anchor_size) + travel;
    const int64_t t = total - divider;
    // The pane collapses below half of its minimum, with the strip added in strip mode. With a
    // minimum of 100 and a strip the limit is (100 + 24) / 2 = 62: 61 collapses, while 62 to 99
    // stay open at 100. Collapsing puts back the size from before the press, so reopening returns
    // to it.
    if (m1 != 0 && n < (int64_t(cfg->sized_minimum) + (m1 == DEVUI_COLLAPSE_STRIP ? STRIP : 0)) / 2) {
        *st = devui_split_state{sd.size_at_press, 1, 0};
    } else if (m2 != 0 && t - (int64_t(cfg->other_minimum) + (m2 == DEVUI_COLLAPSE_STRIP ? STRIP : 0)) / 2 < n) {
        *st = devui_split_state{sd.size_at_press, 0, 1};
    } else {
        st->sized_collapsed = 0;
        st->other_collapsed = 0;
        // In the stored size the sized pane's minimum wins when both minimums do not fit; place
        // still limits what is shown.
        st->size = devui_clamp_i32(n < cfg->sized_minimum
                                       ? int64_t(cfg->sized_minimum)
                                       : min64(n, max64(cfg->sized_minimum, t - cfg->other_minimum)));
    }
}

// Lays out twice. The first layout comes from the state at entry and is what the pointer is tested
// against; input then edits *st, and the second layout, which is drawn and returned, already
// contains the change. A null config or state returns an all-zero result without drawing.
devui_split_result devui_split(devui_rect rect, string_view label, const devui_split_config* cfg,
                               devui_split_state* st) {
    devui_context& c = g_devui;
    devui_split_result result{};
    if (!cfg || !st) return result;
    const bool sized_labelled = devui_text_checked(cfg->sized_label).len > 0;
    const bool other_labelled = devui_text_checked(cfg->other_label).len > 0;
    // Mode 0 means that the pane cannot collapse, and values above 2 are treated as 0. A strip
    // needs a label to show, so without one the pane is hidden instead.
    uint8_t m1 = cfg->sized_collapse > 2 ? 0 : cfg->sized_collapse;
    uint8_t m2 = cfg->other_collapse > 2 ? 0 : cfg->other_collapse;
    if (m1 == DEVUI_COLLAPSE_STRIP && !sized_labelled) m1 = DEVUI_COLLAPSE_HIDE;
    if (m2 == DEVUI_COLLAPSE_STRIP && !other_labelled) m2 = DEVUI_COLLAPSE_HIDE;
    const uint32_t modes = uint32_t(m1) | uint32_t(m2) << 8;
    const uint64_t div_id = devui_id_from_label_part(label, 0);
    const uint64_t sized_id = devui_id_from_label_part(label, 1);
    const uint64_t other_id = devui_id_from_label_part(label, 2);
    const devui_split_state entry = *st;
    const bool stacked = cfg->stacked != 0;
    devui_split_layout first;
    place(rect, cfg, modes, st, &first);
    if (c.disabled) {
        // Releasing all three ids ends a press or drag that was under way when the split became
        // disabled.
        devui_active_release(div_id, 0);
        devui_active_release(sized_id, 0);
        devui_active_release(other_id, 0);
    } else {
        // If c.active was 0 here and is div_id after the call, the press began in this pass, and
        // the anchors below have to be taken.
        const uint64_t before = c.active;
        devui_widget_behaviour(div_id, first.divider);
        if (c.active == div_id) {
            devui_split_drag& sd = c.widgets.split;
            const int32_t coord = stacked ? c.input.y : c.input.x;
            const int64_t total = max64(stacked ? rect.h : rect.w, 0);
            const int64_t divider = stacked ? first.divider.h : first.divider.w;
            if (before == 0 && c.input.left_pressed) {
                sd.anchor_coord = coord;
                // The anchor is the size on screen, which may be limited or just a strip, so the
                // divider follows the pointer from where it is seen. size_at_press keeps the
                // stored size for a drag that ends in a collapse.
                sd.anchor_size = first.size;
                sd.size_at_press = st->size;
                sd.sized_collapsed_at_press = st->sized_collapsed;
                sd.other_collapsed_at_press = st->other_collapsed;
                sd.moved = 0;
                sd.double_press = devui_double_pressed(div_id);
                if (sd.double_press) {
                    // A double press reopens a collapsed other pane; otherwise it toggles the
                    // sized pane, if that may collapse. The flag kept in sd.double_press then
                    // blocks dragging for the rest of this press, so a small movement does not
                    // undo the toggle.
                    if (m2 != 0 && st->other_collapsed) {
                        st->sized_collapsed = 0;
                        st->other_collapsed = 0;
                    } else {
                        st->other_collapsed = 0;
                        if (m1 != 0) st->sized_collapsed = st->sized_collapsed ? 0 : 1;
                    }
                } else {
                    split_drag_step(cfg, m1, m2, coord, total, divider, st);
                }
            } else if (!sd.double_press) {
                split_drag_step(cfg, m1, m2, coord, total, divider, st);
            }
        }
        // The header takes part in input even when m1 is 0; the mode is tested last and only stops
        // the toggle.
        if (sized_labelled && devui_widget_behaviour(sized_id, first.sized_strip) && m1 != 0) {
            // With only its own flag set, the sized pane opens. If both are set and the other pane
            // is the one shown collapsed, the sized pane is open on screen, so the click collapses
            // it: its flag stays 1 and the other's is cleared.
            st->sized_collapsed = st->sized_collapsed ? st->other_collapsed : 1;
            st->other_collapsed = 0;
        }
        if (devui_widget_behaviour(other_id, first.other_strip)) st->other_collapsed = 0;
    }
    devui_split_layout L;
    place(rect, cfg, modes, st, &L);

    uint32_t slot = 20;
    if (c.disabled) {
        slot = 11;
    } else if (c.active == div_id || c.hot == div_id) {
        slot = c.active == div_id ? 6 : 5;
        devui_set_cursor_shape(stacked ? DEVUI_CURSOR_RESIZE_Y : DEVUI_CURSOR_RESIZE_X);
    }
    devui_draw_rounded_rect(L.divider, 0, devui_style_color(slot));
    devui_probe_record(L.divider, PROBE_BAR, c.disabled, string_view{nullptr, 0}, 0);

    const bool other_collapsed = m2 != 0 && st->other_collapsed;
    // Uses the same precedence as place, so the mark agrees with the layout: a collapsed other
    // pane means that the sized pane is open.
    const uint8_t open = (other_collapsed || m1 == 0) ? 1 : (st->sized_collapsed ? 0 : 1);
    if (sized_labelled) draw_strip(L.sized_strip, sized_id, cfg->sized_label, stacked, open, m1 != 0);
    draw_strip(L.other_strip, other_id, cfg->other_label, stacked, 0, 1);

    // First and second go by position on screen, not by role: with sized_last set, the first
    // content is the other pane's.
    result.first_content = cfg->sized_last ? L.other_content : L.sized_content;
    result.second_content = cfg->sized_last ? L.sized_content : L.other_content;
    result.sized_strip = L.sized_strip;
    result.other_strip = L.other_strip;
    result.divider = L.divider;
    result.size = L.size;
    // Compares the stored state only. A rectangle that got smaller can alter result.size without
    // setting this.
    result.changed = !split_state_equal(entry, *st);
    result.dragging = !c.disabled && c.active == div_id;
    return result;
}

// A bar moved along x. *position, minimum and maximum share the coordinates of rect.x, and the
// caller has to place the bar at *position in the next pass. Returns 1 only when *position was
// written with a new value.
uint8_t devui_splitter(string_view label, devui_rect rect, int32_t* position, int32_t minimum, int32_t maximum) {
    devui_context& c = g_devui;
    const uint64_t id = devui_id_from_label(label);
    uint8_t changed = 0;
    uint32_t slot;
    if (c.disabled) {
        devui_active_release(id, 0);
        slot = 3;
    } else {
        const uint64_t before = c.active;
        devui_widget_behaviour(id, rect);
        if (c.active == id) {
            if (before == 0 && c.input.left_pressed) {
                // Keeps the bar from jumping to the pointer: a bar at 200 pressed at 203 stores 3,
                // and a pointer at 253 later gives 250.
                c.widgets.grab_offset = devui_sub_sat(c.input.x, rect.x);
            } else {
                int32_t n = devui_sub_sat(c.input.x, c.widgets.grab_offset);
                // While the bar is already where the pointer wants it, nothing is limited or
                // written, so just holding it does not move a position outside the range.
                if (n != rect.x) {
                    // With a maximum below the minimum, the minimum is the only allowed position.
                    const int32_t hi = maximum > minimum ? maximum : minimum;
                    n = n < minimum ? minimum : n > hi ? hi : n;
                    if (position && n != *position) {
                        *position = n;
                        changed = 1;
                    }
                }
            }
            slot = 6;
        } else {
            slot = c.hot == id ? 5 : 20;
        }
    }
    devui_draw_rounded_rect(rect, 0, devui_style_color(slot));
    devui_probe_record(rect, PROBE_BAR, c.disabled, string_view{nullptr, 0}, 0);
    devui_last_item_set(id, rect);
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Tabs

uint8_t devui_tab(string_view label, uint32_t icon, string_view text, uint8_t selected) {
    devui_context& c = g_devui;
    devui_layout_state& l = c.layout;
    // Cleared before the early returns, so a tab that is not shown does not leave an earlier
    // widget as the last item.
    devui_last_item_clear();
    const devui_rect strip = l.tab_strip;
    if (!l.panel_open || strip.w < 5) return 0;
    const int64_t cursor = l.tab_next;
    // The tab's 24 px and 4 px below them must fit. In a strip from 0 to 100 a cursor of 72 is
    // accepted and 73 is not. A refused tab leaves tab_next alone, so later tabs in the same strip
    // are refused too.
    if (cursor + 23 >= int64_t(strip.y) + strip.h - 4) return 0;
    const devui_rect tab = devui_rect_of(int64_t(strip.x) + 4, cursor, int64_t(strip.w) - 4, 24);
    l.tab_next = devui_clamp_i32(cursor + 28);
    const uint64_t id = devui_id_from_label(label);
    // A selected tab is 4 px wider than itself, so it joins the panel's body.
    const devui_rect joined = devui_rect_of(int64_t(strip.x) + 4, cursor, strip.w, 24);
    uint8_t click = 0;
    uint32_t slot;
    if (c.disabled) {
        devui_active_release(id, 0);
        if (selected) devui_draw_rounded_rect(joined, 4, devui_style_color(1));
        slot = 13;
    } else {
        click = devui_widget_behaviour(id, tab);
        const bool hot = c.hot == id;
        // A selected tab keeps its selected look under the pointer; only an unselected one gets a
        // hover or pressed fill.
        if (selected || !hot) {
            if (selected) devui_draw_rounded_rect(joined, 4, devui_style_color(1));
            slot = selected ? 8 : 9;
        } else {
            const uint32_t fill = devui_style_color(c.active == id ? 6 : 5);
            devui_draw_rounded_rect(tab, 4, fill);
            // A square patch on the last 4 px covers the rounded corners on the right, so the tab
            // ends flush with the strip's edge.
            devui_draw_rounded_rect(devui_rect_of(int64_t(strip.x) + strip.w - 4, cursor, 4, 24), 0, fill);
            slot = 8;
        }
    }
    string_view fitted{};
    const uint8_t fit = draw_face(tab, icon, text, devui_style_color(slot), &fitted);
    devui_probe_record(tab, PROBE_TAB, c.disabled, fitted, fit);
    devui_last_item_set(id, tab);
    return click;
}

// ---------------------------------------------------------------------------------------------
// Sections

void draw_section_mark(int32_t x, int32_t y, int32_t h, uint8_t open, uint32_t colour) {
    // Builds a triangle from four lines of 7, 5, 3 and 1 px: rows going down when open, columns
    // going right when closed. At a height of 24 the open mark starts 10 px down and the closed
    // one 8.
    for (int32_t i = 0; i < 4; i++) {
        if (open) {
            devui_draw_rounded_rect(devui_rect_of(int64_t(x) + i, int64_t(y) + (int64_t(h) - 4) / 2 + i, 7 - 2 * i, 1),
                                    0, colour);
        } else {
            devui_draw_rounded_rect(
                devui_rect_of(int64_t(x) + 1 + i, int64_t(y) + (int64_t(h) - 7) / 2 + i, 1, 7 - 2 * i), 0, colour);
        }
    }
}

// Only draws; the hover and pressed look comes from c.hot and c.active, so input for this id has
// to be handled first. An id of 0 is drawn at rest.
void devui_section_draw(devui_rect rect, uint64_t id, string_view text, uint8_t open, uint8_t with_mark) {
    const devui_context& c = g_devui;
    const bool skinned = devui_skinned();
    uint32_t slot = 8;
    int32_t shift = 0;
    if (c.disabled) {
        if (skinned)
            devui_draw_piece(rect, DEVUI_PIECE_GRAY + 3, AS_PAINTED);
        else
            devui_draw_rounded_rect(rect, 4, devui_style_color(11));
        slot = 13;
    } else {
        const bool hot = id != 0 && c.hot == id;
        const bool held = hot && c.active == id;
        if (skinned) {
            const uint32_t piece = hot ? (held && c.input.left_down ? DEVUI_PIECE_GRAY + 2 : DEVUI_PIECE_GRAY + 1)
                                       : DEVUI_PIECE_GRAY;
            devui_draw_piece(rect, piece, AS_PAINTED);
            // The text moves down 1 px with the pressed piece.
            if (held && c.input.left_down) shift = 1;
        } else {
            devui_draw_rounded_rect(rect, 4, devui_style_color(held ? 6 : hot ? 5 : 2));
        }
    }
    const uint32_t colour = devui_style_color(slot);
    int64_t tx = int64_t(rect.x) + 8;
    if (with_mark) {
        // A rectangle of 14 px or less loses the mark, but the text keeps the same indent of 8 + 7
        // for the mark + 4 of gap = 19.
        if (rect.w > 14) draw_section_mark(devui_add_sat(rect.x, 8), rect.y, rect.h, open, colour);
        tx = int64_t(rect.x) + 19;
    }
    string_view fitted{};
    // The text ends 8 px before the right edge: a section 100 wide with a mark leaves 73 px.
    const uint8_t fit = devui_face_draw_fit(
        DEVUI_FACE_BODY, devui_point{devui_clamp_i32(tx), devui_add_sat(devui_ink_centred(rect.y, rect.h), shift)},
        text, devui_clamp_i32(int64_t(rect.x) + rect.w - 8 - tx), DEVUI_FIT_TAIL, colour, &fitted);
    devui_probe_record(rect, PROBE_SECTION, c.disabled, fitted, fit);
    devui_last_item_set(id, rect);
}

// Returns the click and leaves the open state to the caller, who has to flip it. This pass still
// draws the state that was passed in.
uint8_t devui_section_at(devui_rect rect, string_view label, string_view text, uint8_t open) {
    const uint64_t id = devui_id_from_label(label);
    uint8_t click = 0;
    if (g_devui.disabled)
        devui_active_release(id, 0);
    else
        click = devui_widget_behaviour(id, rect);
    devui_section_draw(rect, id, text, open, 1);
    return click;
}

// ---------------------------------------------------------------------------------------------
// Tree rows

uint8_t devui_tree_row(devui_rect rect, string_view label, uint32_t depth, uint8_t mark, uint32_t icon,
                       string_view text, uint8_t selected) {
    const uint64_t id = devui_id_from_label(label);
    const uint8_t click = row_behaviour_and_fill(rect, id, selected);
    const uint32_t colour = devui_style_color(g_devui.disabled ? 13 : 8);
    // The indent is 20 px per level but at most the row's width, so a huge depth cannot push it
    // further. Depth 2 in a row at x 0 gives 48.
    const int64_t l = int64_t(rect.x) + min64(int64_t(depth) * 20, max64(rect.w, 0)) + 8;
    const int64_t m = int64_t(rect.x) + rect.w - 8;
    if ((mark == DEVUI_TREE_CLOSED || mark == DEVUI_TREE_OPEN) && l + 6 < m)
        draw_section_mark(devui_clamp_i32(l), rect.y, rect.h, mark == DEVUI_TREE_OPEN, colour);
    // Text starts here with or without a mark, so leaves line up with branches. A usable icon that
    // fits takes 16 px plus a gap of 4, hence l + 31; one that does not fit gives its place to the
    // text.
    int64_t tx = l + 11;
    if (devui_icon_usable(icon) && l + 26 < m) {
        devui_draw_icon(devui_point{devui_clamp_i32(l + 11), devui_clamp_i32(int64_t(rect.y) + (int64_t(rect.h) - 16) / 2)},
                        icon, colour);
        tx = l + 31;
    }
    string_view fitted{};
    const uint8_t fit =
        devui_face_draw_fit(DEVUI_FACE_BODY, devui_point{devui_clamp_i32(tx), devui_ink_centred(rect.y, rect.h)}, text,
                            devui_clamp_i32(m - tx), DEVUI_FIT_TAIL, colour, &fitted);
    devui_probe_record(rect, PROBE_TREE_ROW, g_devui.disabled, fitted, fit);
    devui_last_item_set(id, rect);
    tip_cut(text, fit);
    return click;
}

// ---------------------------------------------------------------------------------------------
// Basic rows

void devui_label(string_view text) {
    devui_last_item_clear();
    devui_rect row;
    if (!devui_layout_next(16, &row)) return;
    const uint8_t cut = devui_face_draw_fit(DEVUI_FACE_BODY, devui_point{row.x, row.y}, text, row.w, DEVUI_FIT_TAIL,
                                            devui_style_color(9), nullptr);
    devui_last_item_set(devui_id_from_label(text), row);
    tip_cut(text, cut);
}

void devui_label_value(string_view label, string_view value, uint8_t value_cut_at_head) {
    devui_last_item_clear();
    devui_rect row;
    if (!devui_layout_next(16, &row)) return;
    devui_last_item_set(devui_id_from_label(label), row);
    const uint8_t label_cut = devui_face_draw_fit(DEVUI_FACE_BODY, devui_point{row.x, row.y}, label, row.w,
                                                  DEVUI_FIT_TAIL, devui_style_color(9), nullptr);
    const int64_t label_w = devui_face_cut_width(DEVUI_FACE_BODY, label, row.w, DEVUI_FIT_TAIL);
    // What is left of the row after the label as drawn and a gap of 8; this is negative when the
    // label fills the row.
    const int64_t n = int64_t(row.w) - (label_w + 8);
    const uint8_t face = value_cut_at_head ? DEVUI_FACE_FIXED : DEVUI_FACE_BODY;
    const uint8_t mode = value_cut_at_head ? DEVUI_FIT_HEAD : DEVUI_FIT_TAIL;
    const int64_t value_w = devui_face_width(face, value);
    // With 7 px or less a value is drawn only if it fits whole. In a row of 100 a label of 90
    // leaves 2, so a value of 40 is not drawn and goes to the tooltip as cut. An empty value
    // counts as whole, since nothing of it was lost.
    if (n <= 7 && n < value_w) {
        tip_cut_pair(label, label_cut, value, devui_text_checked(value).len > 0 ? DEVUI_FIT_TAIL : DEVUI_FIT_WHOLE);
        return;
    }
    const int32_t room = devui_clamp_i32(n);
    // Measured with the same face, room and mode as the drawing below, so that the text ends at
    // the row's right edge: 50 px in a row at 10 with width 200 starts at 160.
    const int64_t w = devui_face_cut_width(face, value, room, mode);
    const uint8_t value_cut = devui_face_draw_fit(face, devui_point{devui_clamp_i32(int64_t(row.x) + row.w - w), row.y},
                                                  value, room, mode, devui_style_color(8), nullptr);
    tip_cut_pair(label, label_cut, value, value_cut);
}

uint8_t devui_draw_text_in(devui_rect rect, string_view text, uint8_t cut_at_head, uint32_t colour) {
    const uint8_t face = cut_at_head ? DEVUI_FACE_FIXED : DEVUI_FACE_BODY;
    return devui_face_draw_fit(face, devui_point{rect.x, devui_ink_centred(rect.y, rect.h)}, text, rect.w,
                               cut_at_head ? DEVUI_FIT_HEAD : DEVUI_FIT_TAIL, colour, nullptr);
}

uint8_t devui_layout_skip(int32_t h) {
    // Takes the space of a row of height h; the null says that its rectangle is not wanted.
    return devui_layout_next(h, nullptr);
}

uint8_t devui_checkbox(string_view label, uint8_t* value) {
    devui_last_item_clear();
    devui_rect row;
    if (!devui_layout_next(24, &row)) return 0;
    const uint8_t cut = draw_label(row.x, row.y, row.h, label, g_devui.label_cells, devui_style_color(9));
    const devui_column cols[2] = {{DEVUI_COL_CELLS, g_devui.label_cells}, {DEVUI_COL_PIXELS, 24}};
    devui_rect parts[2];
    devui_columns_split(row, 4, cols, 2, parts);
    // Without the full 24 px for the box there is only the label: no input is taken and the last
    // item stays cleared.
    if (parts[1].w < 24) return 0;
    // A null value is shown as unchecked; a click is still reported, though nothing is stored.
    const uint8_t checked = value && *value;
    const uint8_t click = button(parts[1], devui_id_from_label(label), 0, checked ? DEVUI_SV("x") : string_view{nullptr, 0},
                                 checked, DEVUI_PIECE_GRAY);
    // Set after the button, so the last item is the whole row with its label and not just the box.
    devui_last_item_set(devui_id_from_label(label), row);
    tip_cut(label, cut);
    if (!click) return 0;
    if (value) *value = checked ? 0 : 1;
    return 1;
}

void devui_progress_at(devui_rect rect, float fraction) {
    if (int64_t(rect.h) - 4 <= 0 || rect.w < 5) return;
    const uint8_t disabled = g_devui.disabled;
    const float f = clamp01(fraction);
    // The fills are (width) x f in single precision, truncated, at least one pixel.
    int32_t e = 0, g = 0;
    if (f > 0.0f) {
        // e is the flat fill inside a 2 px border and g the skinned core inside 4 px: at a width
        // of 104 and f 0.5 they are 50 and 48. At f 0 both stay 0.
        e = devui_i32(double(float(int64_t(rect.w) - 4) * f));
        g = devui_i32(double(float(int64_t(rect.w) - 8) * f));
        if (e < 1) e = 1;
        if (g < 1) g = 1;
    }
    if (devui_skinned()) {
        devui_draw_piece(rect, disabled ? DEVUI_PIECE_TRACK_DISABLED : DEVUI_PIECE_TRACK, AS_PAINTED);
        const int64_t cy = int64_t(rect.y) + (int64_t(rect.h) - 4) / 2;
        devui_draw_piece(devui_rect_of(int64_t(rect.x) + 4, cy, int64_t(rect.w) - 8, 4), DEVUI_PIECE_CORE_UNLIT,
                         AS_PAINTED);
        // The minimum of one pixel for g can exceed the track: at a width of 8 the track is 0
        // wide, and min64 brings the lit part back to 0.
        devui_draw_piece(devui_rect_of(int64_t(rect.x) + 4, cy, min64(int64_t(rect.w) - 8, g), 4), DEVUI_PIECE_CORE_LIT,
                         disabled ? 0xff707070u : AS_PAINTED);
    } else {
        devui_draw_rounded_rect(rect, 4, devui_style_color(disabled ? 11 : 7));
        devui_draw_rounded_rect(devui_rect_of(int64_t(rect.x) + 2, int64_t(rect.y) + 2, e, int64_t(rect.h) - 4), 2,
                                devui_style_color(disabled ? 13 : 6));
    }
    // The largest p with p / 100 <= f, in single precision: 0.29f is 29 % here (in double it
    // would be 28, since 0.29f lies just below 0.29).
    int32_t p = devui_i32(double(100.0f * f)) + 1;
    while (p > 0 && float(p) / 100.0f > f) p--;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d%%", int(p));
    // The percentage is not drawn; it goes only into the probe record.
    devui_probe_record(rect, PROBE_PROGRESS, disabled, string_view{text, n > 0 ? uint64_t(n) : 0}, 0);
}

void devui_progress(float fraction) {
    devui_rect row;
    if (!devui_layout_next(devui_skinned() ? 14 : 12, &row)) return;
    devui_progress_at(row, fraction);
}

uint8_t devui_color(string_view label, float* rgb) {
    devui_context& c = g_devui;
    devui_last_item_clear();
    if (!rgb) return 0;
    devui_rect row;
    if (!devui_layout_next(24, &row)) return 0;
    const devui_column cols[2] = {{DEVUI_COL_CELLS, c.label_cells}, {DEVUI_COL_WEIGHT, 1}};
    devui_rect parts[2];
    devui_columns_split(row, 4, cols, 2, parts);
    const uint8_t cut = draw_label(parts[0].x, row.y, row.h, label, c.label_cells, devui_style_color(9));
    // Returning here also skips the three channel rows, so a narrow layout uses up one row instead
    // of four.
    if (parts[1].w <= 27) return 0;
    const devui_rect sw = parts[1];
    devui_draw_rounded_rect(sw, 4, devui_style_color(3));
    // Red goes into the lowest byte, the draw-list order of devui_rgba, with full alpha.
    const uint32_t colour = channel_byte(rgb[0]) | channel_byte(rgb[1]) << 8 | channel_byte(rgb[2]) << 16 | 0xff000000u;
    devui_draw_rounded_rect(devui_rect_of(int64_t(sw.x) + 1, int64_t(sw.y) + 1, int64_t(sw.w) - 2, int64_t(sw.h) - 2),
                            4, colour);
    devui_last_item_set(devui_id_from_label(label), row);
    tip_cut(label, cut);

    const bool skinned = devui_skinned();
    const int32_t hw = skinned ? 18 : 14;
    uint8_t changed = 0;
    for (uint32_t i = 0; i < 3; i++) {
        devui_rect line;
        // When the layout has no more room, the remaining channels are neither drawn nor editable
        // in this pass.
        if (!devui_layout_next(24, &line)) break;
        devui_rect p[2];
        devui_columns_split(line, 4, cols, 2, p);
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%.*s %.2f", int(CHANNEL_NAMES[i].len), CHANNEL_NAMES[i].ptr,
                                    double(rgb[i]));
        // snprintf returns the length it wanted, not what it stored. A channel of 1e20 asks for 26
        // characters while the buffer holds 15, so the length is limited to what is there.
        const uint64_t len = n < 0 ? 0 : uint64_t(n) < sizeof text ? uint64_t(n) : sizeof text - 1;
        devui_draw_text_cut(devui_point{line.x, devui_ink_centred(line.y, line.h)}, string_view{text, len},
                            c.label_cells, DEVUI_FIT_TAIL, devui_style_color(c.disabled ? 13 : 9));
        const devui_rect col = p[1];
        if (!skinned) devui_draw_rounded_rect(col, 4, devui_style_color(7));
        // A track no wider than its handle has no travel; skipping it keeps span above 0 for the
        // division below.
        if (col.w <= hw) continue;
        const uint64_t id = devui_id_from_label_part(label, i);
        // Span and fraction in single precision, as the channels are.
        const bool narrow = skinned && col.w < 19;
        const float span = float(int64_t(col.w) - hw);
        if (c.disabled) {
            devui_active_release(id, 0);
        } else {
            devui_widget_behaviour(id, col);
            if (c.active == id) {
                // The handle's centre follows the pointer. With a 14 px handle and a track at 100
                // of width 114 the span is 100, and a pointer at 157 gives (157 - 7 - 100) / 100 =
                // 0.5.
                const float v = narrow ? 0.0f : clamp01(float(int64_t(c.input.x) - hw / 2 - col.x) / span);
                if (differs(v, rgb[i])) {
                    rgb[i] = v;
                    changed = 1;
                }
            }
        }
        // The inverse of the pointer formula: 0.5 on a span of 100 puts the handle at 150, so its
        // centre is at 157 again. A stored value outside 0 to 1 is limited only for drawing and
        // stays as it is until the slider is held.
        const int32_t hx = narrow ? col.x
                                  : devui_clamp_i32(int64_t(col.x) + devui_i32(double(clamp01(rgb[i]) * span + 0.5f)));
        if (skinned) {
            slider_draw(col, hx, id, c.disabled);
        } else {
            const uint32_t slot = c.disabled ? 11 : c.active == id ? 6 : c.hot == id ? 5 : 4;
            devui_draw_rounded_rect(devui_rect{hx, col.y, 14, col.h}, 4, devui_style_color(slot));
        }
    }
    return changed;
}
