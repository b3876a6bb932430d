#include "base/builtins.h"

#include <cstdlib>

#include <generated/builtins.h>

namespace {
std::string setting(const char* name, const char* builtin) {
#ifdef MORVFORGE_TEST_OVERRIDES
    // The overrides are addresses and Base64 keys, plain ASCII on both platforms.
    const char* v = std::getenv(name);
    if (v && *v) return v;
#else
    (void)name;
#endif
    return builtin;
}
}  // namespace

std::string builtinReleaseSite() { return setting("MORVFORGE_TEST_RELEASE_SITE", MORVFORGE_BUILTIN_RELEASE_SITE); }
std::string builtinReleaseKey() { return setting("MORVFORGE_TEST_RELEASE_KEY", MORVFORGE_BUILTIN_RELEASE_KEY); }
std::string builtinMorvbidSite() { return setting("MORVFORGE_TEST_MORVBID_SITE", MORVFORGE_BUILTIN_MORVBID_SITE); }
std::string builtinMorvshitSite() { return setting("MORVFORGE_TEST_MORVSHIT_SITE", MORVFORGE_BUILTIN_MORVSHIT_SITE); }
