#include "sync/services.h"

#include "base/builtins.h"
#include "base/json.h"
#include "sync/morvbid.h"
#include "sync/morvshit.h"
#include "sync/sync.h"
#include "takeover/savedvars.h"

namespace {
// The answer of a link test comes from a Morvbid site: a list of named tools.
bool morvbidProof(std::string_view body) {
    auto j = parseJson(body);
    if (!j.ok() || !j.value.is_array() || j.value.empty()) return false;
    for (const auto& e : j.value) {
        if (!e.is_object()) return false;
        const Json* name = member(e, "name");
        if (!name || !name->is_string() || name->get<std::string>().empty()) return false;
    }
    return true;
}

// ... or from a Morvshit site: the counts of an upload.
bool morvshitProof(std::string_view body) {
    auto j = parseJson(body);
    if (!j.ok() || !j.value.is_object()) return false;
    for (const char* m : {"created", "updated", "deleted", "skipped"}) {
        const Json* v = member(j.value, m);
        if (!v || v->is_null() || !v->is_number_integer()) return false;
    }
    return true;
}
}  // namespace

std::vector<std::shared_ptr<Service>> newServices() {
    auto morvbid = std::make_shared<Service>();
    morvbid->name = kServiceNames[0];
    morvbid->site = builtinMorvbidSite();
    morvbid->hint = "On the site: Shopping > MorvForge (or Game Companion) > Connect, then copy the code.";
    morvbid->agent = "morvbid-companion";
    morvbid->data = "Morvbid\\Data.lua";
    morvbid->table = "MorvbidData";
    morvbid->check = "/api/game/agent/tools";
    morvbid->proof = morvbidProof;
    morvbid->events = {"ready", "lists"};
    morvbid->account = &Config::morvbid;
    morvbid->files = morvbidFiles;
    morvbid->start = startMorvbid;

    auto morvshit = std::make_shared<Service>();
    morvshit->name = kServiceNames[1];
    morvshit->site = builtinMorvshitSite();
    morvshit->hint =
        "On the site: Companion > Connect a companion, then copy the code. Only the owner of the site can do this.";
    morvshit->agent = "morvshit-companion";
    morvshit->data = "ShitList\\Data.lua";
    morvshit->table = "MorvShitListData";
    morvshit->check = "/api/game/entries";
    // An empty player-list upload: nothing changes on the site, and the answer shows its kind.
    morvshit->probe = Json{{"entries", Json::array()}, {"deleted", Json::object()}};
    morvshit->proof = morvshitProof;
    morvshit->events = {"ready", "entries"};
    morvshit->account = &Config::morvshit;
    morvshit->files = accountFiles;
    morvshit->start = startMorvshit;
    return {morvbid, morvshit};
}

