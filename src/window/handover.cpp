/*
 * Carries content to the window thread and events back to the window task. pack copies a State
 * into a snapshot, window_show puts it in an atomic slot, and window_snapshot_take moves it to
 * s_current, which the views read until the next take or drop. A snapshot has one owner at a time:
 * its builder, the slot or the window thread. Requests travel as atomic bits, while the event
 * queue has no lock and relies on staying on the window thread.
 */
#include "window/handover.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "window/state.h"

namespace {
// The slot owns what it holds. Whoever exchanges a pointer out takes over the duty to free it.
std::atomic<window_snapshot*> s_waiting{nullptr};
std::atomic<uint32_t> s_requests{0};
window_snapshot* s_current = nullptr;  // window thread only
window_event* s_events = nullptr;      // window thread only
// Stands in until a snapshot has been adopted: its counts are 0 and its texts empty, so the views
// need no null test.
const window_snapshot EMPTY{};

void* zeroed(uint64_t size) {
    void* p = std::calloc(1, size_t(size));
    // The handler ends the process, so callers use the result without a test.
    if (!p) out_of_memory_handler(nullptr, size);
    return p;
}
}  // namespace

window_snapshot* window_snapshot_new() { return static_cast<window_snapshot*>(zeroed(sizeof(window_snapshot))); }

// The payload lives as long as the snapshot and is not freed by itself. A request for 40 bytes
// allocates 56 and returns the address 16 bytes in.
void* window_snapshot_alloc(window_snapshot* snapshot, uint64_t size) {
    auto* b = static_cast<window_block*>(zeroed(sizeof(window_block) + size));
    b->next = snapshot->blocks;
    snapshot->blocks = b;
    return b + 1;
}

void window_snapshot_free(window_snapshot* snapshot) {
    if (!snapshot) return;
    for (window_block* b = snapshot->blocks; b;) {
        // Read before the block is freed, since the link lies inside it.
        window_block* next = b->next;
        std::free(b);
        b = next;
    }
    std::free(snapshot);
}

// The exchange makes the new snapshot visible and claims the old one in a single step, so a
// snapshot the window thread has already taken is not freed here.
void window_show(window_snapshot* snapshot) { window_snapshot_free(s_waiting.exchange(snapshot)); }

bool window_snapshot_take() {
    window_snapshot* taken = s_waiting.exchange(nullptr);
    if (!taken) return false;
    // Texts and arrays of the previous snapshot end here; a view must not keep pointers into it
    // from one pass to the next.
    window_snapshot_free(s_current);
    s_current = taken;
    return true;
}

const window_snapshot* window_snapshot_current() { return s_current ? s_current : &EMPTY; }

void window_snapshot_drop() {
    window_snapshot_free(s_current);
    s_current = nullptr;
}

// Copies the three texts into the event's own allocation, so the caller's buffers may go at once.
// With lengths 5, 3 and 4, the command covers bytes 0 to 7 and the text 8 to 11; no terminating
// zero follows either.
void window_send_to(string_view prefix, string_view name, string_view text) {
    uint64_t n = prefix.len + name.len + text.len;
    auto* e = static_cast<window_event*>(zeroed(sizeof(window_event) + n));
    char* bytes = reinterpret_cast<char*>(e + 1);
    e->command = {bytes, prefix.len + name.len};
    e->text = {bytes + prefix.len + name.len, text.len};
    // The length tests keep null pointers away from memcpy; window_send passes a null name.
    if (prefix.len) std::memcpy(bytes, prefix.ptr, prefix.len);
    if (name.len) std::memcpy(bytes + prefix.len, name.ptr, name.len);
    if (text.len) std::memcpy(bytes + prefix.len + name.len, text.ptr, text.len);
    // Walks the links themselves, so an empty queue needs no special case and events stay in the
    // order sent.
    window_event** tail = &s_events;
    while (*tail) tail = &(*tail)->next;
    *tail = e;
}

void window_send(string_view command, string_view text) { window_send_to(command, string_view{nullptr, 0}, text); }

window_event* window_event_take() {
    window_event* e = s_events;
    if (e) {
        s_events = e->next;
        e->next = nullptr;
    }
    return e;
}

void window_event_free(window_event* event) { std::free(event); }

void window_events_drop() {
    while (window_event* e = window_event_take()) window_event_free(e);
}

void window_request(uint32_t bits) {
    // The bits go in before the wake, so the woken thread finds them.
    s_requests.fetch_or(bits);
    window_wake();
}

uint32_t window_take(uint32_t bits) {
    uint32_t old = s_requests.load();
    // A failed exchange reloads old, so bits that another thread adds meanwhile are kept. Taking 2
    // from 6 leaves 4 and returns 2.
    while (!s_requests.compare_exchange_weak(old, old & ~bits)) {
    }
    return old & bits;
}

uint32_t window_requests() {
    uint32_t old = s_requests.load(), taken;
    do {
        // With open, close and redraw set (7), this takes 6 and leaves the open (1) for the next
        // window. Without a close, everything set is taken.
        taken = (old & WINDOW_CLOSE) ? (old & ~uint32_t(WINDOW_OPEN)) : old;
    } while (!s_requests.compare_exchange_weak(old, old & ~taken));
    return taken;
}

bool window_closing() { return (s_requests.load() & WINDOW_CLOSE) != 0; }

namespace window {
namespace {
// Copies into the snapshot's blocks, so that the result holds no pointer into the State.
struct Packer {
    window_snapshot* s;
    string_view text(const std::string& v) {
        if (v.empty()) return {nullptr, 0};
        auto* p = static_cast<char*>(window_snapshot_alloc(s, v.size()));
        std::memcpy(p, v.data(), v.size());
        return {p, v.size()};
    }
    window_outcome outcome(const Outcome& o) { return {text(o.Text), o.Busy, o.Failed}; }
    template <class T, class F>
    T* list(size_t n, uint32_t& count, F fill) {
        // Written before the empty test, so a null array comes with a count of 0.
        count = uint32_t(n);
        if (n == 0) return nullptr;
        T* arr = static_cast<T*>(window_snapshot_alloc(s, n * sizeof(T)));
        for (size_t i = 0; i < n; ++i) fill(arr[i], i);
        return arr;
    }
};
}  // namespace

// The caller owns the result until it hands it to window_show. Fields not filled here stay zero
// from the allocation.
window_snapshot* pack(const State& st) {
    Packer k{window_snapshot_new()};
    window_snapshot& s = *k.s;
    s.addon_version = k.text(st.Addon.Version);
    s.addon_state = k.text(st.Addon.State);
    s.addon_health = st.Addon.health;
    s.addon_outcome = k.outcome(st.Addon.outcome);
    s.services = k.list<window_service>(st.Services.size(), s.service_count, [&](window_service& d, size_t i) {
        const Service& v = st.Services[i];
        d.name = k.text(v.Name);
        d.state = k.text(v.State);
        d.link = k.text(v.Link);
        d.synced = k.text(v.Synced);
        d.site = k.text(v.Site);
        d.hint = k.text(v.Hint);
        d.health = v.health;
        d.linked = v.Linked;
        d.outcome = k.outcome(v.outcome);
    });
    s.folder = k.text(st.Folder.Path);
    s.folder_problem = k.text(st.Folder.Problem);
    s.folder_found = k.text(st.Folder.Found);
    s.folder_outcome = k.outcome(st.Folder.outcome);
    s.autostart = st.Autostart.On;
    s.autostart_text = k.text(st.Autostart.Text);
    s.autostart_outcome = k.outcome(st.Autostart.outcome);
    s.undo_backup = k.text(st.Undo.Backup);
    s.undo_text = k.text(st.Undo.Text);
    s.undo_outcome = k.outcome(st.Undo.outcome);
    s.updates_text = k.text(st.Updates.Text);
    s.updates_health = st.Updates.health;
    s.companion_text = k.text(st.Companion.Text);
    s.companion_health = st.Companion.health;
    s.checks = k.list<window_check>(st.Checks.size(), s.check_count, [&](window_check& d, size_t i) {
        const Check& c = st.Checks[i];
        d.name = k.text(c.Name);
        d.text = k.text(c.Text);
        d.action = k.text(c.Action);
        d.command = k.text(c.Command);
        d.folder = k.text(c.Folder);
        d.health = c.health;
    });
    s.lines = k.list<string_view>(st.Lines.size(), s.line_count,
                                  [&](string_view& d, size_t i) { d = k.text(st.Lines[i]); });
    s.log_start = st.LogStart;
    s.log_file = k.text(st.LogFile);
    s.log_outcome = k.outcome(st.LogOutcome);
    s.setups = k.list<window_setup>(st.Setups.size(), s.setup_count, [&](window_setup& d, size_t i) {
        d.name = k.text(st.Setups[i].Name);
        d.hint = k.text(st.Setups[i].Hint);
        d.text = k.text(st.Setups[i].Text);
    });
    return k.s;
}
}  // namespace window
