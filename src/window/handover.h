// The native side of the hand-over: the window's content as one snapshot in plain records (the
// views read it in place on the window thread), the one-slot exchange, the request bits that wake
// the window thread, and the queue of the events the views send back.
#pragma once

#include <cstdint>

#include "devui/devui.h"

typedef uint8_t window_health;

struct window_outcome {
    string_view text;
    bool busy;
    bool failed;
};
struct window_service {
    string_view name, state, link, synced, site, hint;
    window_health health;
    bool linked;
    window_outcome outcome;
};
struct window_check {
    string_view name, text, action, command, folder;
    window_health health;
};
struct window_setup {
    string_view name, hint, text;
};

// One allocation of a snapshot; the payload begins 16 bytes after the block's start.
struct window_block {
    window_block* next;
    uint64_t pad;
};
static_assert(sizeof(window_block) == 16, "a block's payload starts 16 bytes in");

struct window_snapshot {
    window_block* blocks;  // newest first
    string_view addon_version, addon_state;
    window_health addon_health;
    window_outcome addon_outcome;
    window_service* services;
    uint32_t service_count;
    string_view folder, folder_problem, folder_found;
    window_outcome folder_outcome;
    bool autostart;
    string_view autostart_text;
    window_outcome autostart_outcome;
    string_view undo_backup, undo_text;
    window_outcome undo_outcome;
    string_view updates_text;
    window_health updates_health;
    string_view companion_text;
    window_health companion_health;
    window_check* checks;
    uint32_t check_count;
    string_view* lines;
    uint32_t line_count;
    int64_t log_start;
    string_view log_file;
    window_outcome log_outcome;
    window_setup* setups;
    uint32_t setup_count;
};

// One queued event in one allocation: the command's bytes are followed by the text's.
struct window_event {
    window_event* next;
    string_view command;
    string_view text;
};

enum : uint32_t {
    WINDOW_OPEN = 1,    // open or raise
    WINDOW_CLOSE = 2,
    WINDOW_REDRAW = 4,
};

// Both end the process through out_of_memory_handler when memory runs out.
window_snapshot* window_snapshot_new();
void* window_snapshot_alloc(window_snapshot* snapshot, uint64_t size);
// Frees the snapshot with its whole chain of blocks; null is ignored.
void window_snapshot_free(window_snapshot* snapshot);

// Any thread: the snapshot (or null) waits in the slot; the one it displaces is freed unseen.
void window_show(window_snapshot* snapshot);
// Window thread: adopts the waiting snapshot; false when none waits.
bool window_snapshot_take();
// The snapshot the views draw: the adopted one, else an empty one.
const window_snapshot* window_snapshot_current();
void window_snapshot_drop();

// Window thread: queue an event whose command is prefix followed by name.
void window_send_to(string_view prefix, string_view name, string_view text);
void window_send(string_view command, string_view text);
window_event* window_event_take();
void window_events_drop();
// Frees an event taken from the queue.
void window_event_free(window_event* event);

// Any thread: OR the bits in and wake the window.
void window_request(uint32_t bits);
// Any thread: the bits of `bits` that were set, clearing exactly those.
uint32_t window_take(uint32_t bits);
// Window thread: what is set, except that an open stays pending while a close is set.
uint32_t window_requests();
bool window_closing();

// Wakes the window thread when a window can receive it (the host's side).
void window_wake();

namespace window {
struct State;
// The state as a new snapshot in native memory, field by field.
window_snapshot* pack(const State& s);
}  // namespace window
