// Stand-ins until the takeover lands: nothing is ever cut, offered or undone.
#include "saved/control.h"

#include "core/health.h"
#include "platform/sys.h"
#include "updates/addondata.h"

const ErrorKind kCut{"cut"};

Error errCut() {
    static const Error e("saved data is not sent while the takeover of the old addons, or its undo, is interrupted; "
                         "Health says how to go on",
                         {&kCut});
    return e;
}

Res<std::string> migrate(App&, const std::string&, bool) {
    return Error("taking over the old addons is not part of this MorvForge yet");
}

void offerMigration(App&, const std::string&, HealthCheck&) {}

std::string undoBackup(const std::string&) { return {}; }

Res<std::string> undoMigration(App&, const std::string&) {
    return Error("undoing a takeover is not part of this MorvForge yet");
}

CompanionCard companionPage(App&, const std::vector<HealthCheck>&) { return {}; }

Res<bool> takeoverCut(const std::string&) { return false; }

Res<std::string> readUploaded(const std::string&, const std::string& file) {
    std::lock_guard<std::mutex> lock(addonMu);
    return sys::readFile(file);
}
