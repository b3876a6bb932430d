// Small routines every toolkit unit uses: string views, arenas, blobs and float conversions that
// saturate instead of invoking undefined behaviour.
#pragma once

#include "devui/devui.h"

// ---- string views (never written through)

// A view of a terminated string; null gives the empty view.
string_view sv_cstr(const char* s);
// Equal lengths, and the same pointer or equal bytes behind two non-null pointers.
int sv_equals(const string_view& a, const string_view& b);
// Byte-wise order: -1, 0 or 1; an empty view sorts first, then the shorter view.
int sv_compare(const string_view& a, const string_view& b);
int sv_starts_with(const string_view& s, const string_view& prefix);
int sv_ends_with(const string_view& s, const string_view& suffix);
// From start, count clipped to what is left (UINT64_MAX: to the end); {null, 0} past the end.
string_view sv_substr(const string_view& s, uint64_t start, uint64_t count);
int64_t sv_find_last_of(const string_view& s, uint8_t byte);
// Without leading and trailing bytes 9 to 13 and 32; all blanks give a length-0 view at the end.
string_view sv_trim(const string_view& s);
// Decimal digits only, fitting 64 bits: 1 and the value in out; else 0 and out untouched.
int sv_parse_u64(const string_view& s, uint64_t* out);

// 2 for x < 2, else the smallest power of two >= x (0 when that does not fit 64 bits).
uint64_t next_pow2(uint64_t x);

// ---- arenas: a bump allocator over caller memory

struct devui_arena {
    uint8_t* base;
    uint64_t capacity;
    uint64_t used;
};
devui_arena* arena_make(devui_arena* arena, void* base, uint64_t capacity);
// Null (and nothing changed) when the block would pass the capacity.
void* arena_alloc(devui_arena* arena, uint64_t size, uint64_t alignment);
void arena_free(devui_arena* arena, void* pointer);  // does nothing: the owner frees the whole
uint64_t arena_from(const devui_arena* arena);

// ---- blobs: one growable terminated byte block

struct devui_blob {
    const devui_allocator* allocator;
    uint8_t* data;  // null when empty
    uint64_t length;  // terminator not counted
};
void blob_init(devui_blob* blob, const devui_allocator* allocator);
void blob_reset(devui_blob* blob);
void blob_resize(devui_blob* blob, uint64_t n);
// Hands the block to the caller and leaves the blob empty without freeing.
uint8_t* blob_release(devui_blob* blob, uint64_t* out_length);

// ---- conversions of floats to integers: NaN gives 0, out-of-range values saturate

int32_t devui_i32(double v);        // toward zero
int32_t devui_floor_i32(double v);
int32_t devui_ceil_i32(double v);
int64_t devui_i64(double v);        // toward zero
int32_t devui_clamp_i32(int64_t v);  // saturating
// a + b and a - b for i32 without overflow (saturating).
int32_t devui_add_sat(int32_t a, int32_t b);
int32_t devui_sub_sat(int32_t a, int32_t b);

// ---- rectangles

// (x, y) inside: rx <= x < rx + w and ry <= y < ry + h.
int devui_rect_contains(devui_rect r, int32_t x, int32_t y);
// The overlap of two rectangles; width and height at least 0.
devui_rect devui_rect_intersect(devui_rect a, devui_rect b);
// A rectangle from coordinates worked out in 64 bits, each saturated to i32, so layout sums
// near the i32 limits never wrap.
devui_rect devui_rect_of(int64_t x, int64_t y, int64_t w, int64_t h);
