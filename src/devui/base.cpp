#include "devui/base.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- memory

void* heap_alloc(void*, uint64_t size, uint64_t alignment) {
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    if ((alignment & (alignment - 1)) != 0) return nullptr;
    // Over-allocate and keep the block's start just below the aligned address, so one free
    // routine serves every alignment on every platform.
    uint64_t extra = alignment - 1 + sizeof(void*);
    if (size > UINT64_MAX - extra || size + extra > SIZE_MAX) return nullptr;
    void* raw = std::malloc(size_t(size + extra));
    if (!raw) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    uintptr_t aligned = (start + uintptr_t(alignment - 1)) & ~uintptr_t(alignment - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void heap_free(void*, void* pointer) {
    if (!pointer) return;
    std::free(reinterpret_cast<void**>(pointer)[-1]);
}

void out_of_memory_handler(const devui_allocator*, uint64_t size) {
    std::fprintf(stderr, "window: no memory for %llu bytes\n", (unsigned long long)size);
    std::fflush(stderr);
    std::abort();
}

void* devui_alloc(const devui_allocator* allocator, uint64_t size, uint64_t alignment) {
    void* p = nullptr;
    if (allocator && allocator->alloc) p = allocator->alloc(allocator->user, size, alignment);
    if (!p) out_of_memory_handler(allocator, size);
    return p;
}

void devui_free(const devui_allocator* allocator, void* pointer) {
    if (!pointer || !allocator || !allocator->free) return;
    allocator->free(allocator->user, pointer);
}

// ---- logging

void devui_log_stderr(uint32_t, uint64_t, uint32_t, const char* text) {
    std::fprintf(stderr, "window: %s\n", text ? text : "");
}

devui_log_sink_fn log_sink = devui_log_stderr;

void log_internal(uint32_t level, uint64_t tag, uint32_t tag2, const char* tmpl,
                  const devui_log_arg* args, uint32_t count) {
    char out[DEVUI_LOG_BYTES];
    const uint32_t last = DEVUI_LOG_BYTES - 1;  // room for text; the last byte is the terminator
    uint32_t n = 0;
    uint32_t next = 0;
    if (tmpl) {
        for (size_t i = 0; tmpl[i] != 0 && n < last;) {
            if (tmpl[i] != '{' || tmpl[i + 1] != '}') {
                out[n++] = tmpl[i++];
                continue;
            }
            i += 2;
            if (next >= count || !args) {
                if (n + 2 <= last) {
                    out[n++] = '{';
                    out[n++] = '}';
                }
                continue;
            }
            const devui_log_arg& a = args[next++];
            size_t room = DEVUI_LOG_BYTES - n;  // the terminator included
            int w = 0;
            switch (a.type) {
            case DEVUI_ARG_I64: w = std::snprintf(out + n, room, "%lld", (long long)a.value.i); break;
            case DEVUI_ARG_U64:
                w = std::snprintf(out + n, room, "%llu", (unsigned long long)a.value.u);
                break;
            case DEVUI_ARG_F64: w = std::snprintf(out + n, room, "%.4f", a.value.f); break;
            case DEVUI_ARG_CSTR:
                w = std::snprintf(out + n, room, "%s", a.value.s ? a.value.s : "(null)");
                break;
            case DEVUI_ARG_STR:
                if (a.value.s) {
                    int len = a.length > 0x7fffffffu ? 0x7fffffff : int(a.length);
                    w = std::snprintf(out + n, room, "%.*s", len, a.value.s);
                }
                break;
            case DEVUI_ARG_PTR: w = std::snprintf(out + n, room, "%p", a.value.p); break;
            case DEVUI_ARG_HANDLE:
                w = std::snprintf(out + n, room, "(%u v%u)", a.value.handle.index,
                                  a.value.handle.version);
                break;
            case DEVUI_ARG_CHAR:
                // A zero character would end the line early; it prints nothing.
                if (a.value.c != 0) w = std::snprintf(out + n, room, "%c", a.value.c);
                break;
            default: break;  // unknown type: used up, prints nothing
            }
            if (w < 0) w = 0;
            if (size_t(w) >= room) {
                n = last;  // only what fit is kept; the output is full
            } else {
                n += uint32_t(w);
            }
        }
    }
    out[n] = 0;
    if (log_sink) log_sink(level, tag, tag2, out);
}

// ---- string views

string_view sv_cstr(const char* s) {
    if (!s) return string_view{nullptr, 0};
    return string_view{s, std::strlen(s)};
}

int sv_equals(const string_view& a, const string_view& b) {
    if (a.len != b.len) return 0;
    if (a.ptr == b.ptr) return 1;
    if (!a.ptr || !b.ptr) return 0;
    return std::memcmp(a.ptr, b.ptr, size_t(a.len)) == 0;
}

int sv_compare(const string_view& a, const string_view& b) {
    if (a.ptr == b.ptr && a.len == b.len) return 0;
    if (a.len == 0 || b.len == 0) {
        if (a.len == b.len) return 0;
        return a.len == 0 ? -1 : 1;
    }
    uint64_t n = a.len < b.len ? a.len : b.len;
    int c = std::memcmp(a.ptr, b.ptr, size_t(n));
    if (c != 0) return c < 0 ? -1 : 1;
    if (a.len == b.len) return 0;
    return a.len < b.len ? -1 : 1;
}

int sv_starts_with(const string_view& s, const string_view& prefix) {
    if (s.len < prefix.len) return 0;
    if (prefix.len == 0 || s.ptr == prefix.ptr) return 1;
    return std::memcmp(s.ptr, prefix.ptr, size_t(prefix.len)) == 0;
}

int sv_ends_with(const string_view& s, const string_view& suffix) {
    if (s.len < suffix.len) return 0;
    if (suffix.len == 0) return 1;
    const char* tail = s.ptr + (s.len - suffix.len);
    if (tail == suffix.ptr) return 1;
    return std::memcmp(tail, suffix.ptr, size_t(suffix.len)) == 0;
}

string_view sv_substr(const string_view& s, uint64_t start, uint64_t count) {
    if (start >= s.len) return string_view{nullptr, 0};
    uint64_t left = s.len - start;
    return string_view{s.ptr + start, count < left ? count : left};
}

int64_t sv_find_last_of(const string_view& s, uint8_t byte) {
    for (uint64_t i = s.len; i > 0; i--) {
        if (uint8_t(s.ptr[i - 1]) == byte) return int64_t(i - 1);
    }
    return -1;
}

static bool blank(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

string_view sv_trim(const string_view& s) {
    if (!s.ptr) return string_view{nullptr, 0};
    uint64_t a = 0, b = s.len;
    while (a < b && blank(s.ptr[a])) a++;
    while (b > a && blank(s.ptr[b - 1])) b--;
    if (a == b) return string_view{s.ptr + s.len, 0};
    return string_view{s.ptr + a, b - a};
}

int sv_parse_u64(const string_view& s, uint64_t* out) {
    if (s.len == 0 || !s.ptr) return 0;
    uint64_t v = 0;
    for (uint64_t i = 0; i < s.len; i++) {
        char c = s.ptr[i];
        if (c < '0' || c > '9') return 0;
        uint64_t d = uint64_t(c - '0');
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    if (out) *out = v;
    return 1;
}

uint64_t next_pow2(uint64_t x) {
    if (x < 2) return 2;
    if (x > (uint64_t(1) << 63)) return 0;
    uint64_t p = 1;
    while (p < x) p <<= 1;
    return p;
}

// ---- arenas

devui_arena* arena_make(devui_arena* arena, void* base, uint64_t capacity) {
    arena->base = static_cast<uint8_t*>(base);
    arena->capacity = capacity;
    arena->used = 0;
    return arena;
}

void* arena_alloc(devui_arena* arena, uint64_t size, uint64_t alignment) {
    if (!arena || !arena->base) return nullptr;
    if (alignment == 0) alignment = 1;
    if ((alignment & (alignment - 1)) != 0) return nullptr;
    uintptr_t base = reinterpret_cast<uintptr_t>(arena->base);
    uintptr_t at = base + uintptr_t(arena->used);
    uintptr_t aligned = (at + uintptr_t(alignment - 1)) & ~uintptr_t(alignment - 1);
    if (aligned < at) return nullptr;
    uint64_t offset = uint64_t(aligned - base);
    if (offset > arena->capacity || size > arena->capacity - offset) return nullptr;
    arena->used = offset + size;
    return reinterpret_cast<void*>(aligned);
}

void arena_free(devui_arena*, void*) {}

uint64_t arena_from(const devui_arena* arena) {
    return arena->used;
}

// ---- blobs

void blob_init(devui_blob* blob, const devui_allocator* allocator) {
    blob->allocator = allocator;
    blob->data = nullptr;
    blob->length = 0;
}

void blob_reset(devui_blob* blob) {
    if (blob->data) devui_free(blob->allocator, blob->data);
    blob->data = nullptr;
    blob->length = 0;
}

void blob_resize(devui_blob* blob, uint64_t n) {
    if (n == UINT64_MAX) out_of_memory_handler(blob->allocator, n);
    uint8_t* fresh = static_cast<uint8_t*>(devui_alloc(blob->allocator, n + 1, 16));
    if (blob->data && n > 0) {
        uint64_t keep = n < blob->length ? n : blob->length;
        std::memcpy(fresh, blob->data, size_t(keep));
    }
    if (blob->data) devui_free(blob->allocator, blob->data);
    blob->data = fresh;
    blob->length = n;
    fresh[n] = 0;
}

uint8_t* blob_release(devui_blob* blob, uint64_t* out_length) {
    uint8_t* data = blob->data;
    if (out_length) *out_length = blob->length;
    blob->data = nullptr;
    blob->length = 0;
    return data;
}

// ---- float conversions

int32_t devui_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

int32_t devui_floor_i32(double v) {
    return devui_i32(std::floor(v));
}

int32_t devui_ceil_i32(double v) {
    return devui_i32(std::ceil(v));
}

int64_t devui_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(v);
}

static int32_t clamp64(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

int32_t devui_add_sat(int32_t a, int32_t b) {
    return clamp64(int64_t(a) + b);
}

int32_t devui_clamp_i32(int64_t v) { return clamp64(v); }

int32_t devui_sub_sat(int32_t a, int32_t b) {
    return clamp64(int64_t(a) - b);
}

// ---- rectangles

int devui_rect_contains(devui_rect r, int32_t x, int32_t y) {
    return r.x <= x && int64_t(x) < int64_t(r.x) + r.w && r.y <= y &&
           int64_t(y) < int64_t(r.y) + r.h;
}

devui_rect devui_rect_intersect(devui_rect a, devui_rect b) {
    int64_t x0 = a.x > b.x ? a.x : b.x;
    int64_t y0 = a.y > b.y ? a.y : b.y;
    int64_t ax1 = int64_t(a.x) + (a.w > 0 ? a.w : 0), bx1 = int64_t(b.x) + (b.w > 0 ? b.w : 0);
    int64_t ay1 = int64_t(a.y) + (a.h > 0 ? a.h : 0), by1 = int64_t(b.y) + (b.h > 0 ? b.h : 0);
    int64_t x1 = ax1 < bx1 ? ax1 : bx1;
    int64_t y1 = ay1 < by1 ? ay1 : by1;
    devui_rect r;
    r.x = int32_t(x0);
    r.y = int32_t(y0);
    r.w = clamp64(x1 - x0 > 0 ? x1 - x0 : 0);
    r.h = clamp64(y1 - y0 > 0 ? y1 - y0 : 0);
    return r;
}

devui_rect devui_rect_of(int64_t x, int64_t y, int64_t w, int64_t h) {
    return devui_rect{clamp64(x), clamp64(y), clamp64(w), clamp64(h)};
}
