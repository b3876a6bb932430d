// The per-character trace of the Morvbid module: its lines as the site takes them, how each is
// known again at a later report, and how the character is named to the site.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "takeover/savedvars.h"

struct TraceLine {
    int64_t at = 0;    // the number in front of the line, above 0
    int64_t ord = 0;   // how many earlier lines of the file had the same at and text
    std::string line;  // the whole line, invalid UTF-8 runs replaced
    uint64_t id() const;
};

inline constexpr size_t kTraceLineMax = 2097152;  // 2 MiB, also the line text of one request
inline constexpr size_t kTraceBatchLines = 5000;

// The lines of a parsed character file's trace (parked under MorvUICharDB, or the old global),
// in list order.
std::vector<TraceLine> traceLines(const LuaVars& vars);
// The character's folder below WTF/Account with "/" between the parts; empty when the file does
// not lie three folders below it.
std::string traceSource(const std::string& forever, const std::string& file);
// The body of one upload: {"lines": [...], "source": ...}.
std::string traceBody(const std::vector<const TraceLine*>& lines, const std::string& source);
