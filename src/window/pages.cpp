// The seven pages, drawn into the frame's scroll region from the current snapshot.
#include <cstring>

#include "devui/core.h"
#include "devui/items.h"
#include "window/driver.h"
#include "window/native.h"
#include "window/views.h"

namespace {
const string_view NONE{nullptr, 0};
const string_view CONNECT = DEVUI_SV("connect-");

view_text plain(string_view t, uint8_t slot = 8) { return {t, slot, false, false}; }
view_text small(string_view t, uint8_t slot = 8) { return {t, slot, false, true}; }
uint8_t mark(window_health h) { return h < 4 ? MARKS[h] : 0; }

bool starts(string_view s, string_view prefix) {
    return s.len >= prefix.len && std::memcmp(s.ptr, prefix.ptr, prefix.len) == 0;
}

// Overwrites the slot's text with zeros: a connect code holds a site token.
void wipe(text_slot& slot) {
    volatile char* p = slot.text;
    for (size_t i = 0; i < sizeof slot.text; ++i) p[i] = 0;
    slot.length = 0;
}

void overview(const window_snapshot& s) {
    view_card c{};
    c.id = c.title = DEVUI_SV("MorvUI");
    c.subtitle = s.addon_version;
    c.mark = mark(s.addon_health);
    c.lines[0] = plain(s.addon_state);
    c.outcome = &s.addon_outcome;
    c.buttons[0] = DEVUI_SV("Update now");
    if (s.folder_problem.len) c.buttons[1] = DEVUI_SV("Choose the WoW folder");
    int32_t b = draw_card(c);
    if (b == 0) window_send(DEVUI_SV("update"), NONE);
    else if (b == 1) return switch_page(PAGE_SETTINGS, false);
    for (uint32_t i = 0; i < s.service_count; ++i) {
        const window_service& v = s.services[i];
        view_card d{};
        d.id = d.title = v.name;
        d.subtitle = v.state.len ? v.state : v.linked ? DEVUI_SV("linked") : DEVUI_SV("not linked");
        d.mark = mark(v.health);
        d.lines[0] = plain(v.linked ? v.synced : v.site);
        if (!v.linked) d.buttons[0] = DEVUI_SV("Connect");
        if (draw_card(d) == 0 && !v.linked) {
            switch_page(PAGE_ACCOUNTS, false);
            s_views.reveal = fnv64(v.name);
            return;
        }
    }
}

void accounts(const window_snapshot& s) {
    int32_t start = devui_layout_used();
    for (uint32_t i = 0; i < s.service_count; ++i) {
        const window_service& v = s.services[i];
        uint64_t key = fnv64(v.name);
        if (key == s_views.reveal) s_views.scroll = devui_layout_used() - start;
        text_slot* slot = code_slot(s, key);
        view_card c{};
        c.id = c.title = v.name;
        c.scope = v.link;
        c.lines[0] = plain(v.site);
        c.outcome = &v.outcome;
        c.label = DEVUI_SV("Connect code");
        c.field = slot;
        c.note = v.hint;
        c.buttons[0] = DEVUI_SV("Connect");
        c.buttons[1] = DEVUI_SV("Open site");
        if (v.linked) c.buttons[2] = DEVUI_SV("Disconnect");
        if (!slot || slot->length == 0) c.disabled |= 1;
        int32_t b = draw_card(c);
        if (b == 0 && slot) {
            window_send_to(CONNECT, v.name, {slot->text, slot->length});
            uint64_t k = slot->key;
            wipe(*slot);
            slot->key = k;
            window_edit_wipe();
        } else if (b == 1) {
            window_send_to(DEVUI_SV("site-"), v.name, v.link);
        } else if (b == 2) {
            window_send_to(DEVUI_SV("disconnect-"), v.name, v.link);
        }
    }
}

void settings(const window_snapshot& s) {
    view_card c{};
    c.id = c.title = DEVUI_SV("WoW folder");
    c.mark = s.folder_problem.len ? 3 : 1;
    c.lines[0] = small(s.folder);
    c.lines[1] = plain(s.folder_problem, 25);
    if (s.folder_found.len) {
        c.lines[2] = plain(DEVUI_SV("Found on this PC:"), 9);
        c.lines[3] = small(s.folder_found);
    }
    c.outcome = &s.folder_outcome;
    c.label = DEVUI_SV("Type a path");
    c.field = &s_views.folder;
    c.buttons[0] = DEVUI_SV("Choose");
    c.buttons[1] = DEVUI_SV("Set folder");
    if (s.folder_found.len) c.buttons[2] = DEVUI_SV("Use found");
    if (s_views.folder.length == 0) c.disabled |= 2;
    int32_t b = draw_card(c);
    if (b == 0) window_send(DEVUI_SV("browse"), NONE);
    else if (b == 1) window_send(DEVUI_SV("wow"), {s_views.folder.text, s_views.folder.length});
    else if (b == 2) window_send(DEVUI_SV("wow"), s.folder_found);

    view_card a{};
    a.id = a.title = DEVUI_SV("Start at login");
    a.lines[0] = plain(s.autostart_text, 9);
    a.outcome = &s.autostart_outcome;
    a.label = DEVUI_SV("Enabled");
    bool on = s.autostart;
    a.toggle = &on;
    draw_card(a);
    if (on != s.autostart) window_send(on ? DEVUI_SV("enable-autostart") : DEVUI_SV("disable-autostart"), NONE);

    if (s.undo_text.len || s.undo_outcome.busy || s.undo_outcome.text.len) {
        view_card u{};
        u.id = u.title = DEVUI_SV("Undo the migration");
        u.scope = s.undo_backup;
        u.lines[0] = plain(s.undo_text);
        u.outcome = &s.undo_outcome;
        if (s.undo_backup.len) u.buttons[0] = DEVUI_SV("Undo");
        if (draw_card(u) == 0 && s.undo_backup.len) window_send(DEVUI_SV("undo-migration"), s.undo_backup);
    }

    view_card p{};
    p.id = p.title = DEVUI_SV("Updates of MorvForge");
    p.mark = mark(s.updates_health);
    p.lines[0] = plain(s.updates_text);
    p.outcome = &s.addon_outcome;
    p.buttons[0] = DEVUI_SV("Update now");
    if (draw_card(p) == 0) window_send(DEVUI_SV("update"), NONE);
}

void health(const window_snapshot& s) {
    for (uint8_t h : ORDER) {
        for (uint32_t i = 0; i < s.check_count; ++i) {
            const window_check& k = s.checks[i];
            if (k.health != h) continue;
            view_card c{};
            if (s.folder_outcome.busy && sv_equal(k.command, DEVUI_SV("browse"))) c.outcome = &s.folder_outcome;
            else if (s.log_outcome.busy && sv_equal(k.command, DEVUI_SV("open-log"))) c.outcome = &s.log_outcome;
            c.id = c.title = k.name;
            c.scope = k.folder;
            c.subtitle = sv(STATES[h]);
            c.mark = mark(h);
            c.lines[0] = plain(k.text);
            if (k.command.len) c.buttons[0] = k.action;
            else c.lines[1] = plain(k.action, 24);
            if (draw_card(c) != 0 || !k.command.len) continue;
            if (starts(k.command, CONNECT)) {
                switch_page(PAGE_ACCOUNTS, false);
                s_views.reveal = fnv64({k.command.ptr + CONNECT.len, k.command.len - CONNECT.len});
                return;
            }
            window_send(k.command, k.folder);
            if (sv_equal(k.command, DEVUI_SV("browse")) || sv_equal(k.command, DEVUI_SV("undo-migration")))
                return switch_page(PAGE_SETTINGS, false);
            if (sv_equal(k.command, DEVUI_SV("open-log"))) return switch_page(PAGE_LOG, true);
        }
    }
}

void log_page(const window_snapshot& s) {
    log_line(s.log_file, 9);
    for (uint32_t i = 0; i < s.line_count; ++i) log_line(s.lines[i], 8);
}

void assistants(const window_snapshot& s) {
    draw_text(plain(DEVUI_SV("Ask an AI assistant about your ledger and crafting, for example \"how much did I make "
                             "this week with leather?\" or \"is it worth crafting Heavy Silk Bandage?\".")));
    if (s.setup_count == 0) {
        draw_text(plain(DEVUI_SV("This needs a linked morvbid account that is saved in the settings.")));
        if (button(DEVUI_SV("Open Accounts"), false)) switch_page(PAGE_ACCOUNTS, false);
        return;
    }
    draw_text(plain(DEVUI_SV("Register MorvForge as an MCP server once. The assistant starts it when it needs it, "
                             "and it only sees your own data.")));
    for (uint32_t i = 0; i < s.setup_count; ++i) {
        const window_setup& u = s.setups[i];
        uint64_t key = fnv64(u.name);
        view_card c{};
        c.id = c.title = u.name;
        if (s_views.copied == key) c.subtitle = DEVUI_SV("copied");
        c.lines[0] = plain(u.hint, 9);
        c.lines[1] = {u.text, 8, true, false};
        c.buttons[0] = DEVUI_SV("Copy");
        if (draw_card(c) == 0) s_views.copied = window_copy(u.text) ? key : 0;
    }
}

void welcome(const window_snapshot& s) {
    view_card a{};
    a.id = DEVUI_SV("companion.addon");
    a.title = DEVUI_SV("Morvbid");
    a.mark = mark(s.companion_health);
    a.lines[0] = plain(DEVUI_SV("The morvbid companion is now MorvForge."));
    a.lines[1] = plain(s.companion_text);
    if (s.companion_health != 1) a.buttons[0] = DEVUI_SV("Open Health");
    if (draw_card(a) == 0 && s.companion_health != 1) return switch_page(PAGE_HEALTH, false);
    view_card b{};
    b.id = DEVUI_SV("companion.settings");
    b.title = DEVUI_SV("Settings");
    b.lines[0] = plain(DEVUI_SV("The WoW folder and the start at login are under Settings, the link to the site is "
                                "under Accounts."));
    b.lines[1] = plain(DEVUI_SV("To open this window again, click Open MorvForge in the menu of the tray icon, or "
                                "start the program a second time."));
    b.buttons[0] = DEVUI_SV("Open Settings");
    if (draw_card(b) == 0) return switch_page(PAGE_SETTINGS, false);
    view_card m{};
    m.id = DEVUI_SV("companion.modules");
    m.title = DEVUI_SV("More modules");
    m.lines[0] = plain(DEVUI_SV("MorvUI also has Vendor, PvP, Ping and Shit List. Those that you did not use before "
                                "are off."));
    m.lines[1] = plain(DEVUI_SV("Type /morv in the game to switch them on."));
    draw_card(m);
}
}  // namespace

text_slot* code_slot(const window_snapshot& s, uint64_t key) {
    for (text_slot& slot : s_views.codes)
        if (slot.key == key) return &slot;
    for (int i = 3; i >= 0; --i) {
        text_slot& slot = s_views.codes[i];
        bool owned = false;
        for (uint32_t j = 0; j < s.service_count && !owned; ++j) owned = slot.key == fnv64(s.services[j].name);
        if (!owned) {
            wipe(slot);
            slot.key = key;
            return &slot;
        }
    }
    return nullptr;
}

void draw_page(uint8_t page, const window_snapshot& s) {
    switch (page) {
    case PAGE_OVERVIEW: return overview(s);
    case PAGE_ACCOUNTS: return accounts(s);
    case PAGE_SETTINGS: return settings(s);
    case PAGE_HEALTH: return health(s);
    case PAGE_LOG: return log_page(s);
    case PAGE_AI: return assistants(s);
    default: return welcome(s);
    }
}
