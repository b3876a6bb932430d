/*
 * Makes the Morvbid syncer for a session and lists the saved files at two depths below a folder.
 */
#include "sync/morvbid.h"

#include "takeover/savedvars.h"
#include "sync/report.h"
#include "sync/session.h"
#include "sync/sync.h"

std::unique_ptr<Syncer> startMorvbid(const std::shared_ptr<Session>& session) {
    return std::make_unique<MorvbidSync>(session);
}

Res<std::vector<std::string>> morvbidFiles(const std::string& forever) {
    auto accounts = savedFiles(forever, 1);
    auto chars = savedFiles(forever, 3);
    std::vector<std::string> all = std::move(accounts.value);
    all.insert(all.end(), chars.value.begin(), chars.value.end());
    // Files and errors travel together, so a failure at one depth leaves the other's files usable.
    return Res<std::vector<std::string>>(std::move(all), joinErrors({accounts.err, chars.err}));
}
