// The local time zone: whether a zone name exists, and the offset from UTC now.
#pragma once

#include <cstdint>
#include <string>

namespace sys {

// Whether the zone database has a zone of this name, a relative name already checked to hold no
// ".." or other path tricks: on Linux a TZif file under $TZDIR (when set) or /usr/share/zoneinfo,
// on Windows one of the tz database's names built into the program.
bool knownZone(const std::string& name);
// The local zone's offset from UTC now, in seconds east: on Linux by the C library (which follows
// TZ), on Windows from the system's time-zone information, whatever TZ says.
int64_t zoneOffsetNow();

}  // namespace sys
