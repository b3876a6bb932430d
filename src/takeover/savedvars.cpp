#include "takeover/savedvars.h"

#include <gcrypt.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include "platform/sys.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- Values -----------------------------------------------------------------------------------

// A string longer than a value holds: in the reader's block when a read made it (arena set),
// else an allocation of its own.
struct LuaValue::HeapString {
    std::atomic<uint32_t> refs;
    uint32_t hash;  // of the bytes, for keys and for the reader's sharing of equal strings
    size_t size;
    LuaArena* arena;
    char* data() { return reinterpret_cast<char*>(this + 1); }
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
};
// A value keeps 48 bits of a pointer: user addresses of the 64-bit systems we run on fit them.
static_assert(sizeof(void*) == 8);
static_assert(sizeof(LuaValue) == 8);
static_assert(sizeof(LuaEntry) == 16);
static_assert(std::endian::native == std::endian::little, "short strings are the low bytes of a value");
static_assert(std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN()) >> 48 < 0xFFF1, "a NaN is a number");

// The reader's blocks: the tables and strings of one read, freed together once the last of them
// is gone. refs counts the live tables and strings in it, and a large hold while the read runs.
struct LuaArena {
    struct Chunk {
        Chunk* next;
    };
    std::atomic<uint64_t> refs;
    Chunk* chunks = nullptr;
};

namespace {

constexpr size_t kInline = 6;        // longest string held inside the value
constexpr uint32_t kSmallTable = 8;  // maps up to this size are searched without an index
constexpr uint32_t kMaxEntries = uint32_t(1) << 31;

inline uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

inline uint64_t load64(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Both halves of a 128-bit product folded: the hash's one mixing step.
inline uint64_t fold(uint64_t a, uint64_t b) {
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return uint64_t(r) ^ uint64_t(r >> 64);
}

uint64_t hashBytes(const char* p, size_t n) {
    constexpr uint64_t k0 = 0xa0761d6478bd642fULL, k1 = 0xe7037ed1a0b428dbULL;
    uint64_t h = k0 ^ n;
    while (n > 16) {
        h = fold(load64(p) ^ k1, load64(p + 8) ^ h);
        p += 16;
        n -= 16;
    }
    uint64_t a = 0, b = 0;
    if (n >= 8) {
        a = load64(p);
        b = load64(p + n - 8);  // overlaps a when n < 16
    } else {
        std::memcpy(&a, p, n);
    }
    return fold(a ^ k1 ^ h, b ^ k0) ^ h;
}

// The position of the first byte at or after i that ends a string's plain run: its quote, a
// backslash or a line break; n when there is none. Sixteen or eight bytes at a time.
size_t plainRun(const char* p, size_t i, size_t n, char quote) {
#if defined(__SSE2__)
    const __m128i vq = _mm_set1_epi8(quote), vb = _mm_set1_epi8('\\'), vl = _mm_set1_epi8('\n'),
                  vc = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, vq), _mm_cmpeq_epi8(w, vb)),
                                 _mm_or_si128(_mm_cmpeq_epi8(w, vl), _mm_cmpeq_epi8(w, vc)));
        if (int bits = _mm_movemask_epi8(m)) return i + size_t(std::countr_zero(unsigned(bits)));
    }
#endif
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const uint64_t q = ones * uint8_t(quote), bs = ones * uint8_t('\\'), lf = ones * uint8_t('\n'),
                   cr = ones * uint8_t('\r');
    auto hits = [&](uint64_t w, uint64_t c) {
        uint64_t x = w ^ c;
        return (x - ones) & ~x & highs;
    };
    for (; i + 8 <= n; i += 8) {
        uint64_t w = load64(p + i);
        uint64_t m = hits(w, q) | hits(w, bs) | hits(w, lf) | hits(w, cr);
        if (m) return i + size_t(std::countr_zero(m) >> 3);
    }
    while (i < n && p[i] != quote && p[i] != '\\' && p[i] != '\n' && p[i] != '\r') ++i;
    return i;
}

[[noreturn]] void outOfMemory() { throw std::bad_alloc(); }

void* allocate(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) outOfMemory();
    return p;
}

void* reallocate(void* old, size_t n) {
    void* p = std::realloc(old, n);
    if (!p) outOfMemory();
    return p;
}

void arenaFree(LuaArena* a) {
    for (LuaArena::Chunk* c = a->chunks; c;) {
        LuaArena::Chunk* next = c->next;
        std::free(c);
        c = next;
    }
    std::free(a);
}

void arenaRelease(LuaArena* a, uint64_t n = 1) {
    if (a->refs.fetch_sub(n, std::memory_order_acq_rel) == n) arenaFree(a);
}

// A number used as a key: -0 is the key 0.
inline LuaValue keyOf(LuaValue key) {
    if (key.isNumber() && key.getNumber() == 0) return LuaValue::number(0.0);
    return key;
}

}  // namespace

LuaValue LuaValue::tagged(uint64_t top, const void* p) {
    LuaValue v;
    v.bits_ = (top << 48) | uint64_t(uintptr_t(p));
    return v;
}

void LuaValue::retain() const noexcept {
    if (top() == kTopLong) static_cast<HeapString*>(pointer())->refs.fetch_add(1, std::memory_order_relaxed);
    else static_cast<LuaTable*>(pointer())->refs_.fetch_add(1, std::memory_order_relaxed);
}

void LuaValue::release() noexcept {
    if (top() == kTopLong) {
        auto* s = static_cast<HeapString*>(pointer());
        if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (s->arena) arenaRelease(s->arena);
            else std::free(s);
        }
    } else {
        auto* t = static_cast<LuaTable*>(pointer());
        if (t->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) LuaTable::destroy(t);
    }
}

LuaValue& LuaValue::operator=(const LuaValue& o) noexcept {
    // The source may live inside what this value releases, so take its bits first.
    uint64_t bits = o.bits_;
    if (o.counted()) o.retain();
    if (counted()) release();
    bits_ = bits;
    return *this;
}

LuaValue& LuaValue::operator=(LuaValue&& o) noexcept {
    if (this == &o) return *this;
    uint64_t bits = o.bits_;
    o.bits_ = kNilBits;
    if (counted()) release();
    bits_ = bits;
    return *this;
}

LuaValue LuaValue::boolean(bool b) {
    LuaValue v;
    v.bits_ = b ? kTrueBits : kFalseBits;
    return v;
}

LuaValue LuaValue::number(double d) {
    LuaValue v;
    if (d != d) d = std::numeric_limits<double>::quiet_NaN();  // no NaN takes a kind's bits
    std::memcpy(&v.bits_, &d, sizeof d);
    return v;
}

LuaValue LuaValue::string(std::string_view bytes) {
    LuaValue v;
    if (bytes.size() <= kInline) {
        uint64_t bits = 0;
        if (!bytes.empty()) std::memcpy(&bits, bytes.data(), bytes.size());
        v.bits_ = ((kTopShort + bytes.size()) << 48) | bits;
        return v;
    }
    auto* s = static_cast<HeapString*>(allocate(sizeof(HeapString) + bytes.size()));
    new (&s->refs) std::atomic<uint32_t>(1);
    s->hash = uint32_t(hashBytes(bytes.data(), bytes.size()));
    s->size = bytes.size();
    s->arena = nullptr;
    std::memcpy(s->data(), bytes.data(), bytes.size());
    return tagged(kTopLong, s);
}

LuaValue LuaValue::newTable() { return tagged(kTopTable, new LuaTable()); }

LuaValue::Type LuaValue::type() const {
    uint64_t t = top();
    if (t <= kTopNumber) return Type::number;
    switch (t) {
    case kTopNil: return Type::nil;
    case kTopFalse:
    case kTopTrue: return Type::boolean;
    case kTopTable: return Type::table;
    default: return Type::string;
    }
}

double LuaValue::getNumber() const {
    if (!isNumber()) return 0;
    double d;
    std::memcpy(&d, &bits_, sizeof d);
    return d;
}

std::string_view LuaValue::getString() const {
    uint64_t t = top();
    if (t >= kTopShort) return {reinterpret_cast<const char*>(&bits_), size_t(t - kTopShort)};
    if (t == kTopLong) {
        auto* s = static_cast<const HeapString*>(pointer());
        return {s->data(), s->size};
    }
    return {};
}

LuaTable& LuaValue::table() const { return *static_cast<LuaTable*>(pointer()); }

bool LuaValue::sameKey(const LuaValue& o) const {
    if (isNumber()) return o.isNumber() && getNumber() == o.getNumber();
    if (bits_ == o.bits_) return true;
    if (top() != kTopLong || o.top() != kTopLong) return false;
    auto* a = static_cast<const HeapString*>(pointer());
    auto* b = static_cast<const HeapString*>(o.pointer());
    return a->hash == b->hash && a->size == b->size && std::memcmp(a->data(), b->data(), a->size) == 0;
}

uint64_t LuaValue::keyHash() const {
    if (top() == kTopLong) return static_cast<const HeapString*>(pointer())->hash;
    uint64_t b = bits_;
    if (isNumber() && getNumber() == 0) b = 0;
    return mix(b + 0x632be59bd9b4e019ULL);
}

bool LuaValue::operator==(const LuaValue& o) const {
    if (type() != o.type()) return false;
    switch (type()) {
    case Type::nil: return true;
    case Type::boolean: return bits_ == o.bits_;
    case Type::number: {
        double a = getNumber(), b = o.getNumber();
        return a == b && std::signbit(a) == std::signbit(b);
    }
    case Type::string: return bits_ == o.bits_ || getString() == o.getString();
    case Type::table: {
        const LuaTable& a = table();
        const LuaTable& b = o.table();
        if (&a == &b) return true;
        size_t na = 0, nb = 0;
        for (uint32_t i = 0; i < a.size_; ++i) {
            LuaTable::Entry e = a.at(i);
            if (e.value.isNil()) continue;
            ++na;
            const LuaValue* w = b.find(e.key);
            if (!w || !(*w == e.value)) return false;
        }
        for (uint32_t i = 0; i < b.size_; ++i)
            if (!b.at(i).value.isNil()) ++nb;
        return na == nb;
    }
    }
    return false;
}

// ---- Tables -----------------------------------------------------------------------------------

namespace {

uint32_t* newIndex(uint32_t slots) {
    auto* idx = static_cast<uint32_t*>(std::calloc(size_t(slots) + 1, sizeof(uint32_t)));
    if (!idx) outOfMemory();
    idx[0] = slots;
    return idx;
}

void indexPlace(uint32_t* idx, uint64_t hash, uint32_t at) {
    uint32_t mask = idx[0] - 1;
    uint32_t s = uint32_t(hash) & mask;
    while (idx[1 + s]) s = (s + 1) & mask;
    idx[1 + s] = at + 1;
}

// An index of the first n entries, at most half full.
uint32_t* indexOf(const LuaEntry* entries, size_t n) {
    uint32_t slots = 16;
    while (slots < n * 2) slots *= 2;
    uint32_t* idx = newIndex(slots);
    for (size_t i = 0; i < n; ++i) indexPlace(idx, entries[i].key.keyHash(), uint32_t(i));
    return idx;
}

int64_t indexFind(const uint32_t* idx, const LuaEntry* entries, const LuaValue& key) {
    uint32_t mask = idx[0] - 1;
    for (uint32_t s = uint32_t(key.keyHash()) & mask; idx[1 + s]; s = (s + 1) & mask)
        if (entries[idx[1 + s] - 1].key.sameKey(key)) return idx[1 + s] - 1;
    return -1;
}

}  // namespace

// An allocation of entries of its own, for a table of the reader's block or of its own; the
// entries' address.
char* LuaTable::newEntries(uint64_t capacity, size_t each, LuaArena* arena) {
    char* block = static_cast<char*>(allocate(kPrefix + size_t(capacity) * each));
    std::memcpy(block, &arena, sizeof arena);
    std::memcpy(block + 8, &capacity, sizeof capacity);
    new (block + 16) std::atomic<uint32_t*>(nullptr);
    return block + kPrefix;
}

// A new capacity for entries of their own.
void LuaTable::resizeEntries(uint64_t capacity, size_t each) {
    char* block = static_cast<char*>(reallocate(address() - kPrefix, kPrefix + size_t(capacity) * each));
    std::memcpy(block + 8, &capacity, sizeof capacity);
    setStorage(block + kPrefix, storage_ & ~kAddress);
}

// The entries, and a map's index, into entries of their own made by newEntries.
void LuaTable::moveEntries(char* to, size_t each) {
    if (size_) std::memcpy(to, base(), size_t(size_) * each);
    if (auto* slot = indexSlot()) {
        auto* index = reinterpret_cast<std::atomic<uint32_t*>*>(to - 8);
        index->store(slot->load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    setStorage(to, (storage_ & kList) | kOwned | kSlot);
}

LuaTable::~LuaTable() {
    if (isList()) {
        for (uint32_t i = 0; i < size_; ++i) values()[i].~LuaValue();
    } else {
        for (uint32_t i = 0; i < size_; ++i) entries()[i].~LuaEntry();
    }
    if (auto* slot = indexSlot()) std::free(slot->load(std::memory_order_relaxed));
    if (storage_ & kOwned) std::free(address() - kPrefix);
}

void LuaTable::destroy(LuaTable* t) {
    LuaArena* a = t->arena();
    if (!a) {
        delete t;
        return;
    }
    t->~LuaTable();
    arenaRelease(a);
}

LuaTable::Entry LuaTable::at(uint32_t i) const {
    if (isList()) return Entry{LuaValue::number(double(i) + 1), values()[i]};
    return Entry{entries()[i].key, entries()[i].value};
}

bool LuaTable::empty() const {
    for (uint32_t i = 0; i < size_; ++i)
        if (!at(i).value.isNil()) return false;
    return true;
}

// Entries of its own for at least n entries, the index kept. Values hold no pointers to
// themselves, so their bytes can move.
void LuaTable::reserve(uint32_t n) {
    if (n <= capacity() && (storage_ & kOwned)) return;
    size_t each = isList() ? sizeof(LuaValue) : sizeof(LuaEntry);
    if (storage_ & kOwned) resizeEntries(n, each);
    else moveEntries(newEntries(n, each, arena()), each);
}

// A list becomes a map of the same entries in the same order.
void LuaTable::toMap() {
    if (!isList()) return;
    auto* e = reinterpret_cast<LuaEntry*>(newEntries(size_ ? size_ : 1, sizeof(LuaEntry), arena()));
    for (uint32_t i = 0; i < size_; ++i) {
        new (&e[i].key) LuaValue(LuaValue::number(double(i) + 1));
        std::memcpy(static_cast<void*>(&e[i].value), &values()[i], sizeof(LuaValue));
    }
    if (storage_ & kOwned) std::free(address() - kPrefix);  // a list's slot holds no index
    setStorage(e, kOwned | kSlot);
}

void LuaTable::dropIndex() {
    if (auto* slot = indexSlot()) std::free(slot->exchange(nullptr, std::memory_order_relaxed));
}

const uint32_t* LuaTable::indexFor() const {
    auto* slot = indexSlot();
    uint32_t* idx = slot->load(std::memory_order_acquire);
    if (idx) return idx;
    uint32_t* made = indexOf(entries(), size_);
    if (slot->compare_exchange_strong(idx, made, std::memory_order_acq_rel)) return made;
    std::free(made);
    return idx;
}

// The position of a key in a list: the key k is at k - 1; -1 when it is not there.
int64_t LuaTable::listSlot(const LuaValue& key) const {
    if (!key.isNumber()) return -1;
    double d = key.getNumber();
    if (!(d >= 1 && d <= double(size_))) return -1;
    uint32_t k = uint32_t(d);
    return double(k) == d ? int64_t(k) - 1 : -1;
}

int64_t LuaTable::lookup(const LuaValue& key) const {
    if (isList()) return listSlot(key);
    if (size_ <= kSmallTable) {
        for (uint32_t i = 0; i < size_; ++i)
            if (entries()[i].key.sameKey(key)) return i;
        return -1;
    }
    return indexFind(indexFor(), entries(), key);
}

void LuaTable::append(LuaValue&& key, LuaValue&& value) {
    if (size_ >= kMaxEntries) outOfMemory();
    if (isList() && !(key.isNumber() && key.getNumber() == double(size_) + 1)) toMap();
    // Entries in the reader's block have no room to grow: they move out at the first append.
    if (!(storage_ & kOwned) || size_ == capacity())
        reserve(uint32_t(std::min<uint64_t>(std::max<uint64_t>(uint64_t(size_) * 2, 4), kMaxEntries)));
    if (isList()) {
        new (&values()[size_]) LuaValue(std::move(value));
        ++size_;
        return;
    }
    new (&entries()[size_]) LuaEntry{std::move(key), std::move(value)};
    ++size_;
    if (uint32_t* idx = indexSlot()->load(std::memory_order_relaxed)) {
        if (size_ * 2 <= idx[0]) indexPlace(idx, entries()[size_ - 1].key.keyHash(), size_ - 1);
        else dropIndex();  // made again, larger, by the next lookup
    }
}

const LuaValue* LuaTable::find(const LuaValue& key) const {
    if (key.isNil() || key.isTable()) return nullptr;
    int64_t i = lookup(key);
    if (i < 0) return nullptr;
    return isList() ? &values()[i] : &entries()[i].value;
}

LuaValue LuaTable::get(const LuaValue& key) const {
    const LuaValue* v = find(key);
    return v ? *v : LuaValue();
}

LuaValue LuaTable::get(std::string_view key) const { return get(LuaValue::string(key)); }

void LuaTable::set(LuaValue key, LuaValue value) {
    if (key.isNil() || key.isTable()) return;
    key = keyOf(std::move(key));
    int64_t i = lookup(key);
    if (i >= 0) {
        (isList() ? values()[i] : entries()[i].value) = std::move(value);
        return;
    }
    append(std::move(key), std::move(value));
}

bool LuaTable::remove(const LuaValue& key) {
    if (key.isNil() || key.isTable()) return false;
    int64_t i = lookup(key);
    if (i < 0) return false;
    if (isList() && i + 1 == int64_t(size_)) {
        values()[i].~LuaValue();
        --size_;
        return true;
    }
    toMap();
    entries()[i].~LuaEntry();
    std::memmove(static_cast<void*>(entries() + i), entries() + i + 1, (size_ - i - 1) * sizeof(LuaEntry));
    --size_;
    dropIndex();
    return true;
}

LuaValue LuaTable::copy() const {
    LuaValue v = LuaValue::newTable();
    LuaTable& t = v.table();
    if (!isList()) t.storage_ &= ~kList;
    if (size_ == 0) return v;
    t.reserve(size_);
    if (isList()) {
        for (uint32_t i = 0; i < size_; ++i) new (&t.values()[i]) LuaValue(values()[i]);
    } else {
        for (uint32_t i = 0; i < size_; ++i) new (&t.entries()[i]) LuaEntry(entries()[i]);
    }
    t.size_ = size_;
    return v;
}

// ---- Reader -----------------------------------------------------------------------------------

namespace {

// Byte classes of the reader, one table lookup per byte.
enum : uint8_t {
    cSpace = 1,      // space, tab, line feed, carriage return
    cNameStart = 2,  // A-Z a-z _
    cName = 4,       // name bytes: letters, underscore, digits
    cNumber = 8,     // the bytes of a number's text: 0-9 + - . e E x X a-f A-F
    cStringStop = 16,  // bytes a string's plain run stops at: both quotes, backslash, line breaks
};

struct ByteClasses {
    uint8_t c[256] = {};
    constexpr ByteClasses() {
        c[' '] = c['\t'] = c['\n'] = c['\r'] = cSpace;
        for (int b = 'a'; b <= 'z'; ++b) c[b] |= cNameStart | cName;
        for (int b = 'A'; b <= 'Z'; ++b) c[b] |= cNameStart | cName;
        c['_'] |= cNameStart | cName;
        for (int b = '0'; b <= '9'; ++b) c[b] |= cName | cNumber;
        for (const char* p = "+-.eExXabcdefABCDEF"; *p; ++p) c[uint8_t(*p)] |= cNumber;
        c['"'] |= cStringStop;
        c['\''] |= cStringStop;
        c['\\'] |= cStringStop;
        c['\n'] |= cStringStop;
        c['\r'] |= cStringStop;
    }
};
constexpr ByteClasses kClasses;

inline bool is(char b, uint8_t cls) { return kClasses.c[uint8_t(b)] & cls; }
inline bool isDigit(char b) { return b >= '0' && b <= '9'; }
inline bool isHex(char b) { return isDigit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }
inline bool isLetter(char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// The reserved words of Lua 5.1. Field names are checked against them in strict mode, one by one,
// so most names are turned away by their length or first letter.
bool luaKeyword(std::string_view w) {
    if (w.size() < 2 || w.size() > 8) return false;
    switch (w[0]) {
    case 'a': return w == "and";
    case 'b': return w == "break";
    case 'd': return w == "do";
    case 'e': return w == "else" || w == "elseif" || w == "end";
    case 'f': return w == "false" || w == "for" || w == "function";
    case 'i': return w == "if" || w == "in";
    case 'l': return w == "local";
    case 'n': return w == "nil" || w == "not";
    case 'o': return w == "or";
    case 'r': return w == "repeat" || w == "return";
    case 't': return w == "then" || w == "true";
    case 'u': return w == "until";
    case 'w': return w == "while";
    default: return false;
    }
}

// A long comment's opening at the start of rest: two dashes, a bracket, equals signs, a bracket.
bool longComment(std::string_view rest) {
    if (rest.size() < 4 || rest[0] != '-' || rest[1] != '-' || rest[2] != '[') return false;
    size_t i = 3;
    while (i < rest.size() && rest[i] == '=') ++i;
    return i < rest.size() && rest[i] == '[';
}

// An optional minus, digits with at most one point and at least one digit, an optional exponent.
bool decimalNumber(std::string_view s) {
    size_t i = 0, n = s.size();
    if (i < n && s[i] == '-') ++i;
    size_t digits = 0, points = 0;
    for (; i < n; ++i) {
        if (isDigit(s[i])) ++digits;
        else if (s[i] == '.' && points == 0) ++points;
        else break;
    }
    if (digits == 0) return false;
    if (i == n) return true;
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    for (; i < n && isDigit(s[i]); ++i) ++expDigits;
    return expDigits > 0 && i == n;
}

bool hexNumber(std::string_view s) {
    size_t i = s.size() && s[0] == '-' ? 1 : 0;
    if (s.size() < i + 3 || s[i] != '0' || (s[i + 1] != 'x' && s[i + 1] != 'X')) return false;
    for (i += 2; i < s.size(); ++i)
        if (!isHex(s[i])) return false;
    return true;
}

// What strict mode accepts as a number's text: a decimal or a hexadecimal integer.
bool luaNumber(std::string_view s) { return decimalNumber(s) || hexNumber(s); }

// The decimal exponent of the first non-zero digit of a decimal number's text; a number that
// does not fit a double is far above or below zero, so its sign tells overflow from underflow.
int64_t leadingExponent(std::string_view s) {
    size_t i = s.size() && s[0] == '-' ? 1 : 0;
    int64_t intDigits = 0, lead = 0;
    bool found = false, point = false;
    int64_t pos = 0;  // digits seen, counted from the first integer digit
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.') {
            point = true;
            continue;
        }
        if (!point) ++intDigits;
        if (!found && s[i] != '0') {
            found = true;
            lead = pos;
        }
        ++pos;
    }
    int64_t exp = 0;
    if (i < s.size()) {
        ++i;
        bool neg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        for (; i < s.size(); ++i)
            if (exp < 1000000000) exp = exp * 10 + (s[i] - '0');
        if (neg) exp = -exp;
    }
    return intDigits - 1 - lead + exp;
}

// "-0x1F", "0b101": an integer within a signed 64-bit range.
bool prefixedInteger(std::string_view s, double& out) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && s[i] == '-') {
        neg = true;
        ++i;
    }
    if (s.size() < i + 3 || s[i] != '0') return false;
    unsigned base;
    char p = s[i + 1];
    if (p == 'x' || p == 'X') base = 16;
    else if (p == 'b' || p == 'B') base = 2;
    else return false;
    uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    uint64_t v = 0;
    for (i += 2; i < s.size(); ++i) {
        char c = s[i];
        unsigned d;
        if (isDigit(c)) d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return false;
        if (d >= base) return false;
        if (v > (limit - d) / base) return false;
        v = v * base + d;
    }
    if (neg) out = v == (uint64_t(1) << 63) ? -9223372036854775808.0 : -double(int64_t(v));
    else out = double(v);
    return true;
}

}  // namespace

// ---- Building tables in place ----------------------------------------------------------------
//
// The tables and long strings of one read go into the reader's block (an arena of chunks, freed
// together). Each depth has a region of its own: while a table is open, the tables inside it are
// one level deeper and its strings are in the string region, so the open table is always the last
// thing in its region and grows in place. A closed table is exactly its header and its entries.
// A table that outgrows kInlineMax bytes of entries moves once into an allocation of its own and
// grows there (large allocations grow by remapping, without a copy). A long string equal to one
// read shortly before shares it.

namespace {

constexpr size_t kFirstChunk = 512;
constexpr size_t kMaxChunk = size_t(1) << 20;
constexpr size_t kInlineMax = size_t(16) << 10;  // entry bytes of a table kept in its region
constexpr uint64_t kReadHold = uint64_t(1) << 62;
constexpr uint32_t kRecentMax = uint32_t(1) << 13;  // slots of the recent strings: 64 KiB, cache-sized

struct Region {
    char* top = nullptr;
    char* end = nullptr;
    size_t next = kFirstChunk;
};

}  // namespace

struct LuaParser::Open {
    LuaTable* t;
    Region* region;
    char* limit;          // the end of the room the table's entries have now
    bool sawNil = false;  // strict: a nil entry to drop at the end
};

struct LuaParser::Builder {
    LuaArena* arena = nullptr;
    uint64_t made = 0;  // tables and strings put in the arena
    Region regions[kMaxTableDepth + 1];
    Region strings;
    // The long strings read last, by their hash: a string met again while it is here is shared.
    // Each slot is a string's address with the top 16 bits of its hash above it. Sized by the text,
    // so that a small read stays small.
    uint64_t* recent = nullptr;  // made at the first long string
    uint32_t recentMask = 0;
    size_t textSize;

    explicit Builder(size_t text) : textSize(text) {}
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder() {
        std::free(recent);
        // The hold gives way to the count of what was made; what died meanwhile is already off.
        if (arena) arenaRelease(arena, kReadHold - made);
    }

    char* chunk(Region& r, size_t need) {
        if (!arena) {
            arena = static_cast<LuaArena*>(allocate(sizeof(LuaArena)));
            new (&arena->refs) std::atomic<uint64_t>(kReadHold);
            arena->chunks = nullptr;
        }
        size_t size = std::max(r.next, need);
        auto* c = static_cast<LuaArena::Chunk*>(allocate(sizeof(LuaArena::Chunk) + size));
        c->next = arena->chunks;
        arena->chunks = c;
        r.next = std::min(r.next * 2, kMaxChunk);
        char* base = reinterpret_cast<char*>(c + 1);
        r.top = base;
        r.end = base + size;
        return base;
    }

    Open openTable(Region& r) {
        if (size_t(r.end - r.top) < sizeof(LuaTable)) chunk(r, sizeof(LuaTable));
        auto* t = new (r.top) LuaTable();
        t->setStorage(arena, LuaTable::kList);
        ++made;
        return Open{t, &r, r.end};
    }

    // Room for `need` bytes of entries in an open table (from its entries' address); the table
    // moves when its region is full.
    void room(Open& o, size_t need) {
        LuaTable* t = o.t;
        size_t each = t->isList() ? sizeof(LuaValue) : sizeof(LuaEntry);
        uint64_t flags = t->storage_ & ~LuaTable::kAddress;
        if (flags & LuaTable::kOwned) {
            if (need > t->capacity() * each) {
                uint64_t grown = std::max<uint64_t>((need + each - 1) / each, t->capacity() * 2);
                t->resizeEntries(std::min<uint64_t>(grown, kMaxEntries), each);
            }
            o.limit = t->base() + t->capacity() * each;
            return;
        }
        char* base = t->base();
        if (need <= size_t(o.region->end - base)) return;
        size_t used = size_t(t->size_) * each;
        if (need > kInlineMax) {
            uint64_t cap = std::min<uint64_t>(std::max(need, 2 * used) / each, kMaxEntries);
            t->moveEntries(LuaTable::newEntries(cap, each, arena), each);
            o.region->top = reinterpret_cast<char*>(t + 1);  // the region's bytes serve the next table
            o.limit = t->base() + cap * each;
            return;
        }
        // The table with a map's slot and its entries, to a new chunk; its entries follow it there.
        size_t head = size_t(base - reinterpret_cast<char*>(t));
        char* moved = chunk(*o.region, head + std::max(need, 2 * used));
        std::memcpy(moved, static_cast<void*>(t), head + used);
        o.t = reinterpret_cast<LuaTable*>(moved);
        o.limit = o.region->end;
    }

    void appendValue(Open& o, LuaValue&& v) {
        LuaTable* t = o.t;
        if (reinterpret_cast<char*>(t->values() + t->size_ + 1) > o.limit) {
            room(o, (size_t(t->size_) + 1) * sizeof(LuaValue));
            t = o.t;
        }
        new (&t->values()[t->size_]) LuaValue(std::move(v));
        ++t->size_;
    }

    void appendEntry(Open& o, LuaValue&& key, LuaValue&& value) {
        LuaTable* t = o.t;
        if (reinterpret_cast<char*>(t->entries() + t->size_ + 1) > o.limit) {
            room(o, (size_t(t->size_) + 1) * sizeof(LuaEntry));
            t = o.t;
        }
        new (&t->entries()[t->size_]) LuaEntry{std::move(key), std::move(value)};
        ++t->size_;
        if (uint32_t* idx = t->indexSlot()->load(std::memory_order_relaxed)) {
            if (t->size_ * 2 <= idx[0]) indexPlace(idx, t->entries()[t->size_ - 1].key.keyHash(), t->size_ - 1);
            else t->dropIndex();
        }
    }

    // An open list becomes a map in place: each value gets its key in front, from the last one
    // down, so nothing is overwritten before it is read. A map in the region has its index slot
    // first.
    void toMap(Open& o) {
        if (!o.t->isList()) return;
        size_t n = o.t->size_;
        bool owned = o.t->storage_ & LuaTable::kOwned;
        if (n == 0 && !owned && o.t->base() + 8 <= o.limit) {
            // A table that begins with a named key: only the slot goes in front.
            new (o.t->base()) std::atomic<uint32_t*>(nullptr);
            o.t->storage_ = (o.t->storage_ & ~LuaTable::kList) | LuaTable::kSlot;
            return;
        }
        room(o, (owned ? 0 : 8) + n * sizeof(LuaEntry));
        LuaTable* t = o.t;
        char* values = t->base();
        char* entries = values;
        if (t->storage_ & LuaTable::kOwned) {
            uint64_t cap = t->capacity() / 2;  // the same bytes, twice as large an entry
            std::memcpy(values - 16, &cap, sizeof cap);
            o.limit = values + cap * sizeof(LuaEntry);
        } else {
            entries = values + 8;
        }
        for (size_t i = n; i-- > 0;) {
            uint64_t v;
            std::memcpy(&v, values + i * sizeof(LuaValue), sizeof v);
            LuaValue key = LuaValue::number(double(i) + 1);
            std::memcpy(entries + i * sizeof(LuaEntry), &key.bits_, sizeof(uint64_t));
            std::memcpy(entries + i * sizeof(LuaEntry) + sizeof(LuaValue), &v, sizeof v);
        }
        if (entries != values) new (values) std::atomic<uint32_t*>(nullptr);
        t->storage_ = (t->storage_ & ~LuaTable::kList) | LuaTable::kSlot;
    }

    // The table is complete: a strict read drops its nil entries, and it keeps exactly its bytes.
    LuaValue close(Open& o, bool strict) {
        if (strict && o.sawNil) dropNils(o);
        LuaTable* t = o.t;
        size_t each = t->isList() ? sizeof(LuaValue) : sizeof(LuaEntry);
        uint64_t flags = t->storage_ & ~LuaTable::kAddress;
        if (flags & LuaTable::kOwned) {
            if (t->capacity() > t->size_) t->resizeEntries(t->size_, each);
        } else {
            // A small map needs no index, so it needs no slot either.
            bool small = t->size_ <= kSmallTable;
            if ((flags & LuaTable::kSlot) && small && !t->indexSlot()->load(std::memory_order_relaxed)) {
                char* entries = t->base();
                std::memmove(entries - 8, entries, size_t(t->size_) * each);
                t->storage_ &= ~LuaTable::kSlot;
            }
            o.region->top = t->base() + size_t(t->size_) * each;
        }
        return LuaValue::tagged(LuaValue::kTopTable, t);
    }

    // Strict: nil entries counted for the keys seen, but are not kept.
    void dropNils(Open& o) {
        LuaTable* t = o.t;
        uint32_t n = t->size_;
        if (t->isList()) {
            uint32_t last = n;
            while (last > 0 && t->values()[last - 1].isNil()) --last;
            bool holes = false;
            for (uint32_t i = 0; i < last && !holes; ++i) holes = t->values()[i].isNil();
            if (!holes) {
                t->size_ = last;  // trailing nils hold nothing to release
                return;
            }
            toMap(o);
            t = o.t;
        }
        LuaEntry* e = t->entries();
        uint32_t kept = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (e[i].value.isNil()) {
                e[i].~LuaEntry();
                continue;
            }
            if (kept != i) std::memcpy(static_cast<void*>(&e[kept]), &e[i], sizeof(LuaEntry));
            ++kept;
        }
        t->size_ = kept;
        t->dropIndex();
    }

    LuaValue string(std::string_view bytes) {
        if (bytes.size() <= kInline) return shortString(bytes);
        uint32_t hash = uint32_t(hashBytes(bytes.data(), bytes.size()));
        uint64_t tag = uint64_t(hash >> 16) << 48;
        if (!recent) {
            uint32_t slots = 64;
            while (slots < kRecentMax && slots < textSize / 512) slots *= 2;
            recent = static_cast<uint64_t*>(std::calloc(slots, sizeof(uint64_t)));
            if (!recent) outOfMemory();
            recentMask = slots - 1;
        }
        uint64_t& slot = recent[hash & recentMask];
        if (slot && (slot & ~LuaValue::kPayload) == tag) {
            auto* s = reinterpret_cast<LuaValue::HeapString*>(uintptr_t(slot & LuaValue::kPayload));
            // A string released during the read is not brought back.
            uint32_t refs = s->refs.load(std::memory_order_relaxed);
            if (refs && s->size == bytes.size() && std::memcmp(s->data(), bytes.data(), bytes.size()) == 0) {
                s->refs.store(refs + 1, std::memory_order_relaxed);
                return LuaValue::tagged(LuaValue::kTopLong, s);
            }
        }
        LuaValue::HeapString* s = newString(bytes, hash);
        slot = tag | uint64_t(uintptr_t(s));
        return LuaValue::tagged(LuaValue::kTopLong, s);
    }

    static LuaValue shortString(std::string_view bytes) {
        uint64_t bits = 0;
        for (size_t i = 0; i < bytes.size(); ++i) bits |= uint64_t(uint8_t(bytes[i])) << (8 * i);
        LuaValue v;
        v.bits_ = ((LuaValue::kTopShort + bytes.size()) << 48) | bits;
        return v;
    }

    LuaValue::HeapString* newString(std::string_view bytes, uint32_t hash) {
        size_t need = (sizeof(LuaValue::HeapString) + bytes.size() + 7) & ~size_t(7);
        char* at;
        if (need > kMaxChunk / 4) {
            Region alone;
            at = chunk(alone, need);  // a large string has a chunk to itself
        } else {
            if (size_t(strings.end - strings.top) < need) chunk(strings, need);
            at = strings.top;
            strings.top += need;
        }
        auto* s = reinterpret_cast<LuaValue::HeapString*>(at);
        new (&s->refs) std::atomic<uint32_t>(1);
        s->hash = hash;
        s->size = bytes.size();
        s->arena = arena;
        std::memcpy(s->data(), bytes.data(), bytes.size());
        ++made;
        return s;
    }
};

bool LuaParser::fail(std::string_view message) { return fail(message, pos_); }

bool LuaParser::fail(std::string_view message, size_t at) {
    pos_ = at;
    err_ = errorf("saved variables, at byte %d: %s", uint64_t(at), message);
    return false;
}

void LuaParser::skipSpaceAndComments() {
    const char* p = text_.data();
    size_t n = text_.size();
    for (;;) {
        while (pos_ < n && is(p[pos_], cSpace)) ++pos_;
        if (pos_ + 1 >= n || p[pos_] != '-' || p[pos_ + 1] != '-') return;
        // A long comment is not skipped: the token expected here fails on it.
        if (longComment(text_.substr(pos_))) return;
        pos_ += 2;
        const void* nl = std::memchr(p + pos_, '\n', n - pos_);
        size_t end = nl ? size_t(static_cast<const char*>(nl) - p) : n;
        const void* cr = std::memchr(p + pos_, '\r', end - pos_);
        pos_ = cr ? size_t(static_cast<const char*>(cr) - p) : end;
        if (pos_ < n) ++pos_;
    }
}

Res<LuaVars> LuaParser::variables() {
    if (text_.size() > kMaxSavedText)
        return Error("saved variables: the file is too large");
    // The builder outlives the map: the values of a failed read are gone before its hold ends.
    Builder build(text_.size());
    build_ = &build;
    struct Done {
        Builder*& b;
        ~Done() { b = nullptr; }
    } done{build_};
    LuaVars vars;
    const char* p = text_.data();
    size_t n = text_.size();
    for (;;) {
        skipSpace();
        if (pos_ == n) return vars;
        size_t start = pos_;
        if (!is(p[pos_], cNameStart)) {
            fail("expected a variable name");
            return err_;
        }
        while (pos_ < n && is(p[pos_], cName)) ++pos_;
        std::string name(text_.substr(start, pos_ - start));
        if (strict && luaKeyword(name)) {
            fail("expected a variable name");
            return err_;
        }
        skipSpace();
        if (pos_ == n || p[pos_] != '=') {
            fail("expected =");
            return err_;
        }
        ++pos_;
        LuaValue v;
        if (!value<true>(v)) return err_;
        auto it = vars.find(name);
        if (it != vars.end() && (topOnly || strict)) {
            fail("a second " + name);
            return err_;
        }
        if (spans) (*spans)[name] = Span{start, pos_};
        if (it != vars.end()) it->second = std::move(v);
        else vars.emplace(std::move(name), std::move(v));
    }
}

template <bool Keep>
bool LuaParser::value(LuaValue& out) {
    skipSpace();
    const char* p = text_.data();
    size_t n = text_.size();
    if (pos_ == n) return fail("unexpected end");
    char c = p[pos_];
    if (c == '"' || c == '\'') return stringValue<Keep>(out);
    if (c == '-' || c == '.' || isDigit(c)) return numberValue<Keep>(out);
    if (c == '{') return tableValue<Keep>(out);
    size_t end = pos_;
    while (end < n && is(p[end], cName)) ++end;
    std::string_view word = text_.substr(pos_, end - pos_);
    if (word == "true") out = LuaValue::boolean(true);
    else if (word == "false") out = LuaValue::boolean(false);
    else if (word == "nil") out = LuaValue();
    else return fail("unexpected value", end);
    pos_ = end;
    return true;
}

template <bool Keep>
bool LuaParser::stringValue(LuaValue& out) {
    const char* p = text_.data();
    size_t n = text_.size();
    char quote = p[pos_];
    size_t run = plainRun(p, pos_ + 1, n, quote);
    if (run < n && p[run] == quote) {  // no escape and no line break: the common case
        if constexpr (Keep) out = build_->string(text_.substr(pos_ + 1, run - pos_ - 1));
        else out = LuaValue::boolean(true);
        pos_ = run + 1;
        return true;
    }
    if (!Keep && !strict) {
        // Only the end matters: an escape takes the byte after it, whatever it is.
        while (run < n) {
            char c = p[run];
            if (c == quote) {
                pos_ = run + 1;
                out = LuaValue::boolean(true);
                return true;
            }
            run = plainRun(p, run + (c == '\\' && run + 1 < n ? 2 : 1), n, quote);
        }
        err_ = Error("saved variables: unterminated string");
        return false;
    }
    if (!decodeString()) return false;
    if constexpr (Keep) out = build_->string(scratch_);
    else out = LuaValue::boolean(true);
    return true;
}

// A string with escapes or line breaks, from its opening quote, into scratch_.
bool LuaParser::decodeString() {
    const char* p = text_.data();
    size_t n = text_.size();
    char quote = p[pos_++];
    size_t run = pos_;
    while (run < n && !is(p[run], cStringStop)) ++run;
    scratch_.assign(p + pos_, run - pos_);
    pos_ = run;
    for (;;) {
        if (pos_ == n) {
            err_ = Error("saved variables: unterminated string");
            return false;
        }
        char c = p[pos_];
        if (c == quote) {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (pos_ + 1 == n) {  // a backslash at the very end is a plain byte
                scratch_ += c;
                ++pos_;
                continue;
            }
            char e = p[pos_ + 1];
            pos_ += 2;
            switch (e) {
            case 'a': scratch_ += '\a'; break;
            case 'b': scratch_ += '\b'; break;
            case 'f': scratch_ += '\f'; break;
            case 'n': scratch_ += '\n'; break;
            case 'r': scratch_ += '\r'; break;
            case 't': scratch_ += '\t'; break;
            case 'v': scratch_ += '\v'; break;
            case '\n':
            case '\r': {
                scratch_ += '\n';
                char other = e == '\n' ? '\r' : '\n';
                if (pos_ < n && p[pos_] == other) ++pos_;
                break;
            }
            default:
                if (isDigit(e)) {
                    unsigned v = unsigned(e - '0');
                    for (int k = 1; k < 3 && pos_ < n && isDigit(p[pos_]); ++k) v = v * 10 + unsigned(p[pos_++] - '0');
                    if (v > 255 && strict) return fail("a bad escape in a string");
                    scratch_ += char(v & 0xFF);
                } else {
                    scratch_ += e;
                }
            }
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (strict) return fail("a line break in a string", pos_ + 1);
            scratch_ += c;
            ++pos_;
            continue;
        }
        size_t end = pos_ + 1;
        while (end < n && !is(p[end], cStringStop)) ++end;
        scratch_.append(p + pos_, end - pos_);
        pos_ = end;
    }
}

template <bool Keep>
bool LuaParser::numberValue(LuaValue& out) {
    const char* p = text_.data();
    size_t n = text_.size();
    size_t start = pos_;
    // Most numbers the game writes are small integers, exact without a float conversion.
    bool neg = p[pos_] == '-';
    size_t i = pos_ + (neg ? 1 : 0);
    uint64_t v = 0;
    size_t digitsEnd = i;
    while (digitsEnd < n && digitsEnd - i < 15 && isDigit(p[digitsEnd])) v = v * 10 + unsigned(p[digitsEnd++] - '0');
    if (digitsEnd > i && (digitsEnd == n || !is(p[digitsEnd], cNumber))) {
        pos_ = digitsEnd;
        if (strict && pos_ < n && (isLetter(p[pos_]) || p[pos_] == '_')) {
            size_t end = pos_;
            while (end < n && is(p[end], cName)) ++end;
            return fail("bad number", end);
        }
        out = LuaValue::number(neg ? -double(v) : double(v));
        return true;
    }
    pos_ = digitsEnd;
    while (pos_ < n && is(p[pos_], cNumber)) ++pos_;
    std::string_view run = text_.substr(start, pos_ - start);
    if (strict) {
        if (!luaNumber(run)) return fail("bad number");
        if (pos_ < n && (isLetter(p[pos_]) || p[pos_] == '_')) {
            size_t end = pos_;
            while (end < n && is(p[end], cName)) ++end;
            return fail("bad number", end);
        }
    }
    if (decimalNumber(run)) {
        double d = 0;
        auto r = std::from_chars(run.data(), run.data() + run.size(), d, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            if (leadingExponent(run) >= 0) return fail("bad number");
            d = run[0] == '-' ? -0.0 : 0.0;  // below the smallest subnormal
        } else if (r.ec != std::errc() || r.ptr != run.data() + run.size() || !std::isfinite(d)) {
            return fail("bad number");
        }
        out = LuaValue::number(d);
        return true;
    }
    double d = 0;
    if (!prefixedInteger(run, d)) return fail("bad number");
    out = LuaValue::number(d);
    return true;
}

template <bool Keep>
bool LuaParser::tableValue(LuaValue& out) {
    if (depth_ >= kMaxTableDepth) return fail("too many tables inside each other");
    struct Depth {
        int& d;
        explicit Depth(int& x) : d(x) { ++d; }
        ~Depth() { --d; }
    } depthGuard(depth_);
    ++pos_;
    if constexpr (!Keep) {
        out = LuaValue();  // a table is a bad key, as nil is
        return tableBody<false>(nullptr);
    } else {
        Open open = build_->openTable(build_->regions[depth_]);
        // The table is referenced from here until it is complete, so that a failure releases it.
        struct Hold {
            Open& o;
            bool done = false;
            ~Hold() {
                if (!done) LuaTable::destroy(o.t);
            }
        } hold{open};
        bool ok = !topOnly || depth_ == 1 ? tableBody<true>(&open) : tableBody<false>(nullptr);
        if (!ok) return false;
        out = build_->close(open, strict);
        hold.done = true;
        return true;
    }
}

template <bool Keep>
bool LuaParser::tableBody(Open* open) {
    const char* p = text_.data();
    size_t n = text_.size();
    double positional = 1;
    // A positional entry can only meet an earlier key if a number key was given in brackets, so
    // plain lists are never searched.
    bool numberKeys = false;

    for (;;) {
        skipSpace();
        if (pos_ < n && p[pos_] == '}') {
            ++pos_;
            return true;
        }
        LuaValue key, val;
        bool named = false;
        if (pos_ < n && p[pos_] == '[') {
            ++pos_;
            if (!value<Keep>(key)) return false;
            skipSpace();
            if (pos_ == n || p[pos_] != ']') return fail("expected ] =");
            ++pos_;
            skipSpace();
            if (pos_ == n || p[pos_] != '=') return fail("expected ] =");
            ++pos_;
            if (key.isNil() || key.isTable()) return fail("bad key");
            if constexpr (Keep) {
                key = keyOf(std::move(key));
                if (key.isNumber()) numberKeys = true;
            }
            named = true;
        } else if (pos_ < n && is(p[pos_], cNameStart)) {
            size_t nameStart = pos_;
            while (pos_ < n && is(p[pos_], cName)) ++pos_;
            std::string_view name = text_.substr(nameStart, pos_ - nameStart);
            if (name != "true" && name != "false" && name != "nil") {
                skipSpace();
                if (pos_ < n && p[pos_] == '=') {
                    ++pos_;
                    if (strict && luaKeyword(name)) return fail("a keyword as a name");
                    if constexpr (Keep) key = build_->string(name);
                    named = true;
                }
            }
            if (!named) pos_ = nameStart;
        }
        if (!value<Keep>(val)) return false;

        if constexpr (Keep) {
            if (!named) key = LuaValue::number(positional);
            if (strict && val.isNil()) open->sawNil = true;
            LuaTable* t = open->t;
            int64_t at = -1;
            if (t->isList()) {
                // A list takes the next key at its end and finds the ones it holds; any other
                // key makes it a map.
                if (key.isNumber() && key.getNumber() == double(t->size_) + 1) {
                    if (t->size_ >= kMaxEntries) return fail("too many entries in a table");
                    build_->appendValue(*open, std::move(val));
                    at = -2;
                } else {
                    at = t->listSlot(key);
                    if (at < 0) build_->toMap(*open);
                }
            } else if (named || numberKeys) {
                at = t->lookup(key);
            }
            if (at >= 0) {
                if (strict) return fail("a key twice");
                t = open->t;
                (t->isList() ? t->values()[at] : t->entries()[at].value) = std::move(val);
            } else if (at == -1) {
                if (open->t->size_ >= kMaxEntries) return fail("too many entries in a table");
                build_->appendEntry(*open, std::move(key), std::move(val));
            }
        }
        if (!named) positional += 1;

        skipSpace();
        if (pos_ < n && (p[pos_] == ',' || p[pos_] == ';')) {
            ++pos_;
            continue;
        }
        if (pos_ < n && p[pos_] == '}') {
            ++pos_;
            return true;
        }
        return fail("expected , or }");
    }
}

StrictRead parseStrict(std::string_view bytes) {
    StrictRead r;
    LuaParser p(bytes);
    p.strict = true;
    p.spans = &r.spans;
    auto vars = p.variables();
    if (vars.err) r.err = vars.err;
    else r.vars = std::move(vars.value);
    return r;
}

DataRead completeData(std::string_view bytes, std::string_view variable) {
    LuaParser p(bytes);
    p.topOnly = true;
    auto vars = p.variables();
    if (vars.err) return {};
    auto it = vars.value.find(std::string(variable));
    if (it == vars.value.end() || !it->second.isTable()) return {};
    LuaValue format = it->second.table().get("format");
    if (!format.isNil() && !format.isNumber()) return {};
    return DataRead{it->second, vars.value.size() == 1};
}

// ---- Writer -----------------------------------------------------------------------------------

namespace {

// The shortest digits that read back as the same float: plain notation for decimal exponents
// from -4 to 5, else one digit, the others after a point, and a signed exponent of two or more
// digits.
void writeNumber(std::string& b, double d) {
    if (d == 0) {
        b += std::signbit(d) ? "-0" : "0";
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, size_t(r.ptr - buf));
    size_t e = sci.find('e');
    int exp = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    if (exp < -4 || exp > 5) {
        b += sci;
        return;
    }
    std::string_view mant = sci.substr(0, e);
    if (mant[0] == '-') {
        b += '-';
        mant.remove_prefix(1);
    }
    char digits[24];
    size_t nd = 0;
    for (char c : mant)
        if (c != '.') digits[nd++] = c;
    if (exp >= 0) {
        size_t whole = size_t(exp) + 1;
        if (nd <= whole) {
            b.append(digits, nd);
            b.append(whole - nd, '0');
        } else {
            b.append(digits, whole);
            b += '.';
            b.append(digits + whole, nd - whole);
        }
    } else {
        b += "0.";
        b.append(size_t(-exp - 1), '0');
        b.append(digits, nd);
    }
}

void writeString(std::string& b, std::string_view s) {
    b += '"';
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = uint8_t(s[i]);
        if (c >= 32 && c != 127 && c != '"' && c != '\\') continue;
        b.append(s.data() + run, i - run);
        run = i + 1;
        if (c == '"' || c == '\\') {
            b += '\\';
            b += char(c);
        } else {
            char esc[5] = {'\\', char('0' + c / 100), char('0' + c / 10 % 10), char('0' + c % 10), 0};
            b.append(esc, 4);
        }
    }
    b.append(s.data() + run, s.size() - run);
    b += '"';
}

void writeTable(std::string& b, const LuaTable& t) {
    // The entries in ascending byte order of their keys' canonical text.
    struct Entry {
        size_t at, len;
        const LuaValue* value;
    };
    std::string keys;
    std::vector<Entry> entries;
    entries.reserve(t.size());
    for (const auto& e : t) {
        if (e.value.isNil()) continue;
        size_t at = keys.size();
        writeLua(keys, e.key);
        entries.push_back(Entry{at, keys.size() - at, &e.value});
    }
    std::sort(entries.begin(), entries.end(), [&](const Entry& x, const Entry& y) {
        return std::string_view(keys).substr(x.at, x.len) < std::string_view(keys).substr(y.at, y.len);
    });
    b += "{\n";
    for (const auto& e : entries) {
        b += '[';
        b.append(keys, e.at, e.len);
        b += "] = ";
        writeLua(b, *e.value);
        b += ",\n";
    }
    b += '}';
}

}  // namespace

void writeLua(std::string& builder, const LuaValue& value) {
    switch (value.type()) {
    case LuaValue::Type::nil: builder += "nil"; break;
    case LuaValue::Type::boolean: builder += value.getBoolean() ? "true" : "false"; break;
    case LuaValue::Type::number: writeNumber(builder, value.getNumber()); break;
    case LuaValue::Type::string: writeString(builder, value.getString()); break;
    case LuaValue::Type::table: writeTable(builder, value.table()); break;
    }
}

std::string luaText(const LuaValue& value) {
    std::string b;
    writeLua(b, value);
    return b;
}

std::string hashOf(const LuaValue& value) {
    static const bool ready = (gcry_check_version(nullptr), true);
    (void)ready;
    std::string text = luaText(value);
    unsigned char sum[32];
    gcry_md_hash_buffer(GCRY_MD_SHA256, sum, text.data(), text.size());
    static const char kHex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (int i = 0; i < 32; ++i) {
        out[size_t(2 * i)] = kHex[sum[i] >> 4];
        out[size_t(2 * i + 1)] = kHex[sum[i] & 15];
    }
    return out;
}

// ---- Saved files ------------------------------------------------------------------------------

namespace {

// A path that is not there: missing, or one of its folders is something other than a folder
// (the system's "path not found").
bool pathMissing(const Error& err, const std::string& folder) {
    if (err.is(kNotExist)) return true;
    auto st = sys::stat(folder);
    if (!st.ok()) return st.err.is(kNotExist);
    return st.value.kind != sys::Kind::dir;
}

}  // namespace

Res<std::vector<std::string>> savedFiles(const std::string& root, int depth) {
    std::vector<Error> errs;
    std::vector<std::string> level{sys::join(sys::join(root, "WTF"), "Account")};
    for (int d = 0; d < depth; ++d) {
        std::vector<std::string> next;
        for (const auto& folder : level) {
            auto names = sys::listDir(folder);
            if (!names.ok()) {
                if (!pathMissing(names.err, folder)) errs.push_back(names.err);
                continue;
            }
            for (const auto& name : names.value) {
                if (name == "SavedVariables") continue;
                std::string path = sys::join(folder, name);
                auto st = sys::lstat(path);
                if (st.ok() && st.value.kind == sys::Kind::regular) continue;
                next.push_back(std::move(path));
            }
        }
        level = std::move(next);
    }
    std::vector<std::string> paths;
    for (const auto& folder : level) {
        std::string saved = sys::join(folder, "SavedVariables");
        std::string path = sys::join(saved, "MorvUI.lua");
        auto st = sys::stat(path);
        if (!st.ok()) {
            if (!pathMissing(st.err, saved)) errs.push_back(st.err);
            continue;
        }
        if (st.value.kind != sys::Kind::regular) {
            errs.push_back(Error(path + " is not a file"));
            continue;
        }
        paths.push_back(path);
    }
    return Res<std::vector<std::string>>(std::move(paths), joinErrors(errs));
}

Res<std::vector<std::string>> accountFiles(const std::string& root) { return savedFiles(root, 1); }
