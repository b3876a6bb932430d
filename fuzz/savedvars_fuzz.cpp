// Fuzz target of the SavedVariables reader and writer (libFuzzer's entry point).
//
// Beyond "no crash, no hang, no sanitizer report" it checks what the takeover relies on, and stops
// with a report when one fails:
// - the strict mode accepts no more than top-only and lenient, and reads the same values;
// - each strict span, read on its own, is exactly its variable's assignment;
// - whatever the lenient mode reads, the writer writes as text that the strict mode reads back
//   to the same values, and writing those again gives the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "takeover/savedvars.h"

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "savedvars fuzz: %s\n", what);
    std::abort();
}

Res<LuaVars> readIn(std::string_view text, bool topOnly, bool strict) {
    LuaParser p(text);
    p.topOnly = topOnly;
    p.strict = strict;
    return p.variables();
}

// The values under names of their own: a name that is a keyword reads only in lenient mode.
std::string fileOf(const LuaVars& vars) {
    std::string text;
    size_t i = 0;
    for (const auto& entry : vars) {
        text += "v" + std::to_string(i++) + " = ";
        writeLua(text, entry.second);
        text += '\n';
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto lenient = readIn(text, false, false);
    auto top = readIn(text, true, false);
    StrictRead strict = parseStrict(text);
    if (!strict.err) {
        if (!lenient.ok() || !top.ok()) finding("strict read a text that another mode refused");
        if (lenient.value.size() != strict.vars.size()) finding("strict and lenient read different variables");
        for (const auto& [name, v] : strict.vars) {
            auto it = lenient.value.find(name);
            if (it == lenient.value.end() || !(it->second == v)) finding("strict and lenient read different values");
            auto tv = top.value.find(name);
            if (tv == top.value.end() || tv->second.type() != v.type()) finding("top-only read a different variable");
            if (!v.isTable() && !(tv->second == v)) finding("top-only read a different value");
            auto span = strict.spans.find(name);
            if (span == strict.spans.end()) finding("a variable without a span");
            StrictRead alone = parseStrict(text.substr(span->second.begin, span->second.end - span->second.begin));
            if (alone.err || alone.vars.size() != 1 || !(alone.vars.begin()->second == v) ||
                alone.vars.begin()->first != name)
                finding("a span is not exactly its assignment");
        }
    }
    if (lenient.ok()) {
        std::string written = fileOf(lenient.value);
        StrictRead back = parseStrict(written);
        if (back.err) finding("the writer's text does not read back in strict mode");
        if (back.vars.size() != lenient.value.size()) finding("the writer's text reads back other variables");
        size_t i = 0;
        std::string again;
        for (const auto& entry : lenient.value) {
            std::string name = "v" + std::to_string(i++);
            auto it = back.vars.find(name);
            if (it == back.vars.end() || !(it->second == entry.second)) finding("the writer's text reads back other values");
            again += name + " = ";
            writeLua(again, it->second);
            again += '\n';
        }
        if (again != written) finding("writing what was read back gives other bytes");
    } else if (!strict.err) {
        finding("lenient refused what strict read");
    }
    return 0;
}
