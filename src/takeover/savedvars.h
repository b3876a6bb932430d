// The game's SavedVariables files: Lua text made of top-level assignments, read into saved data
// values and written back as canonical text.
//
// The reader makes one pass over the bytes, by hand, and builds each table in place, in compact
// form (eight-byte values, lists without keys), so that a read needs about what its values hold
// besides the text. It has three modes: lenient (what the game wrote, for the uploads), top-only
// (only the members of the top-level tables, for data files) and strict (everything the takeover
// could not write back byte for byte is refused; byte spans of the assignments let the takeover
// replace one variable and keep every other byte of the file).
//
// The writer's text is canonical: the same value always gives the same bytes, which hashOf and the
// byte-preserving compose of the takeover rest on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

class LuaTable;
struct LuaArena;

// A saved data value: nil, a boolean, a 64-bit float, a byte string (any bytes) or a table.
// Eight bytes: a number is its own bits, and the other kinds live in the bit patterns of the
// negative NaNs, which no number takes (a NaN is kept as the one positive quiet NaN). Strings of
// up to 6 bytes are held inline, longer ones are shared immutable buffers, and a table is shared
// by reference (copying a table value does not copy the table; LuaTable::copy does). Values read
// by the reader are trees; a table must never hold itself. The tables and long strings of one
// read share the reader's block of memory, which goes when the last of them goes: a value kept
// from a large read keeps the whole read.
class LuaValue {
public:
    enum class Type : uint8_t { nil, boolean, number, string, table };

    LuaValue() noexcept : bits_(kNilBits) {}
    LuaValue(const LuaValue& o) noexcept : bits_(o.bits_) {
        if (counted()) retain();
    }
    LuaValue(LuaValue&& o) noexcept : bits_(o.bits_) { o.bits_ = kNilBits; }
    LuaValue& operator=(const LuaValue& o) noexcept;
    LuaValue& operator=(LuaValue&& o) noexcept;
    ~LuaValue() {
        if (counted()) release();
    }

    static LuaValue boolean(bool b);
    static LuaValue number(double d);
    static LuaValue string(std::string_view bytes);
    static LuaValue newTable();

    Type type() const;
    bool isNil() const { return bits_ == kNilBits; }
    bool isBoolean() const { return bits_ == kFalseBits || bits_ == kTrueBits; }
    bool isNumber() const { return top() <= kTopNumber; }
    bool isString() const { return top() == kTopLong || top() >= kTopShort; }
    bool isTable() const { return top() == kTopTable; }

    // The payload; each is only meaningful for its own type (false, 0, empty otherwise, and
    // table() must only be called on a table). A short string's bytes are inside the value.
    bool getBoolean() const { return bits_ == kTrueBits; }
    double getNumber() const;
    std::string_view getString() const;
    LuaTable& table() const;

    // Deep equality: same type and value; tables hold the same keys with non-nil values, equal
    // by value. Numbers compare as the same 64-bit float, so 0 and -0 differ as values.
    bool operator==(const LuaValue& o) const;

    // For keys: the same key (type and value; strings by their bytes).
    bool sameKey(const LuaValue& o) const;
    uint64_t keyHash() const;

private:
    friend class LuaTable;
    friend class LuaParser;
    struct HeapString;

    // The top 16 bits of a non-number: sign and exponent all ones, then a 4-bit kind that is
    // never 0 (0 would be minus infinity).
    static constexpr uint64_t kTopNumber = 0xFFF0;  // minus infinity, the last number below the kinds
    static constexpr uint64_t kTopNil = 0xFFF1;
    static constexpr uint64_t kTopFalse = 0xFFF2;
    static constexpr uint64_t kTopTrue = 0xFFF3;
    static constexpr uint64_t kTopTable = 0xFFF4;  // these two hold a reference
    static constexpr uint64_t kTopLong = 0xFFF5;
    static constexpr uint64_t kTopShort = 0xFFF8;  // + the length, 0 to 6
    static constexpr uint64_t kNilBits = kTopNil << 48;
    static constexpr uint64_t kFalseBits = kTopFalse << 48;
    static constexpr uint64_t kTrueBits = kTopTrue << 48;
    static constexpr uint64_t kPayload = (uint64_t(1) << 48) - 1;

    uint64_t top() const { return bits_ >> 48; }
    bool counted() const { return (bits_ >> 49) == (kTopTable >> 1); }
    void retain() const noexcept;
    void release() noexcept;
    void* pointer() const { return reinterpret_cast<void*>(uintptr_t(bits_ & kPayload)); }
    static LuaValue tagged(uint64_t top, const void* p);

    uint64_t bits_;
};

struct LuaEntry {
    LuaValue key;
    LuaValue value;
};

// A table: its entries in the order they were read or set. A table whose keys are 1, 2, 3 and so
// on, set in that order, is a list and holds only its values; any other key makes it a map of
// key and value pairs, with an index for lookups once it holds more than a handful. Keys are
// numbers, strings or booleans; the number -0 is the key 0. Several threads may read one table at
// once; a change needs the table to itself.
class LuaTable {
public:
    // One entry, as the iterator gives it: the key by value (a list makes it), the value in place.
    struct Entry {
        LuaValue key;
        const LuaValue& value;
        operator LuaEntry() const { return LuaEntry{key, value}; }
    };
    class Iterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = LuaEntry;
        struct Arrow {
            Entry entry;
            const Entry* operator->() const { return &entry; }
        };
        Iterator() = default;
        Entry operator*() const { return t_->at(i_); }
        Arrow operator->() const { return Arrow{t_->at(i_)}; }
        Entry operator[](difference_type n) const { return t_->at(uint32_t(difference_type(i_) + n)); }
        Iterator& operator++() { ++i_; return *this; }
        Iterator operator++(int) { Iterator r = *this; ++i_; return r; }
        Iterator& operator--() { --i_; return *this; }
        Iterator operator--(int) { Iterator r = *this; --i_; return r; }
        Iterator& operator+=(difference_type n) { i_ = uint32_t(difference_type(i_) + n); return *this; }
        Iterator& operator-=(difference_type n) { i_ = uint32_t(difference_type(i_) - n); return *this; }
        Iterator operator+(difference_type n) const { Iterator r = *this; return r += n; }
        Iterator operator-(difference_type n) const { Iterator r = *this; return r -= n; }
        difference_type operator-(const Iterator& o) const { return difference_type(i_) - difference_type(o.i_); }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }
        auto operator<=>(const Iterator& o) const { return i_ <=> o.i_; }

    private:
        friend class LuaTable;
        Iterator(const LuaTable* t, uint32_t i) : t_(t), i_(i) {}
        const LuaTable* t_ = nullptr;
        uint32_t i_ = 0;
    };

    LuaTable() = default;
    LuaTable(const LuaTable&) = delete;
    LuaTable& operator=(const LuaTable&) = delete;
    ~LuaTable();

    size_t size() const { return size_; }  // entries held, nil-valued ones included
    bool empty() const;                     // no entry holds a value
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size_); }

    const LuaValue* find(const LuaValue& key) const;  // nullptr when absent
    LuaValue get(const LuaValue& key) const;          // nil when absent
    LuaValue get(std::string_view key) const;
    // Replaces the value of a key in place, or appends the key. A nil or table key is ignored; a
    // nil value stays as a key without value (the writer leaves it out; remove drops the key).
    void set(LuaValue key, LuaValue value);
    void set(std::string_view key, LuaValue value) { set(LuaValue::string(key), std::move(value)); }
    bool remove(const LuaValue& key);
    bool remove(std::string_view key) { return remove(LuaValue::string(key)); }
    // A new table with the same entries (the values shared, not copied).
    LuaValue copy() const;

private:
    friend class LuaValue;
    friend class LuaParser;
    // Sixteen bytes. The entries are a list's values or a map's pairs; flags in the top bits of
    // the storage word say which, and where they are kept:
    // - kOwned: the entries are an allocation of their own, [reader's block][capacity][index
    //   slot][entries], and the word holds their address;
    // - otherwise they follow the table in the reader's block (capacity = size), and the word
    //   holds the address of that block (null for a table of its own, which has no entries then);
    // - kSlot: the 8 bytes before the entries are the index slot of a map: the key index, made
    //   by the first lookup of a map of more than a handful, so that tables that are only walked
    //   never get one (concurrent readers may race to make it, and one of them wins). A map of
    //   more than a handful always has the slot.
    static constexpr uint64_t kList = uint64_t(1) << 48;
    static constexpr uint64_t kOwned = uint64_t(2) << 48;
    static constexpr uint64_t kSlot = uint64_t(4) << 48;
    static constexpr uint64_t kAddress = (uint64_t(1) << 48) - 1;
    static constexpr size_t kPrefix = 24;  // of an allocation of entries
    std::atomic<uint32_t> refs_{1};
    uint32_t size_ = 0;
    uint64_t storage_ = kList;

    bool isList() const { return storage_ & kList; }
    char* address() const { return reinterpret_cast<char*>(uintptr_t(storage_ & kAddress)); }
    char* base() const {
        if (storage_ & kOwned) return address();
        return const_cast<char*>(reinterpret_cast<const char*>(this + 1)) + (storage_ & kSlot ? 8 : 0);
    }
    LuaValue* values() const { return reinterpret_cast<LuaValue*>(base()); }
    LuaEntry* entries() const { return reinterpret_cast<LuaEntry*>(base()); }
    LuaArena* arena() const {
        if (storage_ & kOwned) return *reinterpret_cast<LuaArena**>(address() - kPrefix);
        return reinterpret_cast<LuaArena*>(address());
    }
    std::atomic<uint32_t*>* indexSlot() const {
        return storage_ & kSlot ? reinterpret_cast<std::atomic<uint32_t*>*>(base() - 8) : nullptr;
    }
    uint64_t capacity() const { return storage_ & kOwned ? *reinterpret_cast<uint64_t*>(address() - 16) : size_; }
    void setStorage(const void* at, uint64_t flags) { storage_ = uint64_t(uintptr_t(at)) | flags; }
    static char* newEntries(uint64_t capacity, size_t each, LuaArena* arena);
    void resizeEntries(uint64_t capacity, size_t each);
    void moveEntries(char* to, size_t each);
    Entry at(uint32_t i) const;
    static void destroy(LuaTable* t);
    void reserve(uint32_t n);
    void toMap();
    void dropIndex();
    const uint32_t* indexFor() const;
    int64_t lookup(const LuaValue& key) const;
    int64_t listSlot(const LuaValue& key) const;
    void append(LuaValue&& key, LuaValue&& value);
};

// A file's variables, by name.
using LuaVars = std::map<std::string, LuaValue>;

// The bytes of one top-level assignment, from the start of its name to the end of its value.
struct Span {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const Span&) const = default;
};
using Spans = std::map<std::string, Span>;

// Reader limits. Deeper nesting and larger texts are refused with an error.
constexpr int kMaxTableDepth = 200;
constexpr size_t kMaxSavedText = size_t(1) << 30;  // 1 GiB

// The reader's state for one text. Set the switches, then call variables() once.
class LuaParser {
public:
    explicit LuaParser(std::string_view text) : text_(text) {}

    bool topOnly = false;     // only the members of top-level tables are kept
    bool strict = false;      // refuse what could not be written back byte for byte
    Spans* spans = nullptr;   // when set, filled with each variable's span

    // Reads the whole text. On an error no map is returned.
    Res<LuaVars> variables();

    size_t position() const { return pos_; }
    int depth() const { return depth_; }

private:
    struct Builder;
    struct Open;
    std::string_view text_;
    size_t pos_ = 0;
    int depth_ = 0;
    Error err_;
    std::string scratch_;        // a string's decoded bytes
    Builder* build_ = nullptr;   // the tables being built, while variables() runs

    // Most tokens follow the last one at once, without space or a comment in between.
    void skipSpace() {
        if (pos_ < text_.size() && uint8_t(text_[pos_]) > ' ' && text_[pos_] != '-') return;
        skipSpaceAndComments();
    }
    void skipSpaceAndComments();
    bool fail(std::string_view message);
    bool fail(std::string_view message, size_t at);
    // Keep false reads a value only for its syntax: out then tells only a bad key (nil) from
    // another one.
    template <bool Keep> bool value(LuaValue& out);
    template <bool Keep> bool stringValue(LuaValue& out);
    template <bool Keep> bool numberValue(LuaValue& out);
    template <bool Keep> bool tableValue(LuaValue& out);
    template <bool Keep> bool tableBody(Open* open);
    bool decodeString();
};

struct StrictRead {
    LuaVars vars;
    Spans spans;  // also on an error: the variables read before the fault
    Error err;
};
StrictRead parseStrict(std::string_view bytes);

struct DataRead {
    LuaValue table;  // nil when there is none
    bool complete = false;
};
// A downloaded data file: complete when it holds exactly the one variable, a table whose
// "format" member, if any, is a number.
DataRead completeData(std::string_view bytes, std::string_view variable);

// Appends the canonical text of a value.
void writeLua(std::string& builder, const LuaValue& value);
std::string luaText(const LuaValue& value);
// The SHA-256 of the canonical text, as 64 lower-case hexadecimal digits.
std::string hashOf(const LuaValue& value);

// The MorvUI.lua files of the account folders (depth 1) or of the character folders (depth 3)
// below the _forever_ folder; errors are gathered and returned beside the paths found.
Res<std::vector<std::string>> savedFiles(const std::string& root, int depth);
Res<std::vector<std::string>> accountFiles(const std::string& root);
