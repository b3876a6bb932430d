#include <windows.h>

#include "platform/zone.h"

namespace sys {

int64_t zoneOffsetNow() {
    // The C runtime's local time would read TZ in its own old format, which an IANA name is not.
    DYNAMIC_TIME_ZONE_INFORMATION tz{};
    DWORD which = GetDynamicTimeZoneInformation(&tz);
    LONG bias = tz.Bias;
    if (which == TIME_ZONE_ID_STANDARD) bias += tz.StandardBias;
    else if (which == TIME_ZONE_ID_DAYLIGHT) bias += tz.DaylightBias;
    else if (which == TIME_ZONE_ID_INVALID) return 0;
    return -(int64_t)bias * 60;
}

}  // namespace sys
