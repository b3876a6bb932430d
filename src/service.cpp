#include "service.h"

#include "builtins.h"
#include "url.h"

const ErrorKind kUnauthorized{"the site ended the link"};

Error errUnauthorized() { return Error("the site ended the link", {&kUnauthorized}); }

std::string Service::state() {
    std::lock_guard<std::mutex> lock(mu);
    return text;
}

std::vector<std::shared_ptr<Service>> newServices() {
    auto morvbid = std::make_shared<Service>();
    morvbid->name = "morvbid";
    morvbid->site = builtinMorvbidSite();
    morvbid->hint = "On the site: Shopping > MorvForge (or Game Companion) > Connect, then copy the code.";
    morvbid->agent = "morvbid-companion";
    morvbid->data = "Morvbid\\Data.lua";
    morvbid->table = "MorvbidData";
    morvbid->check = "/api/game/agent/tools";
    morvbid->events = {"ready", "lists"};
    morvbid->account = &Config::morvbid;

    auto morvshit = std::make_shared<Service>();
    morvshit->name = "morvshit";
    morvshit->site = builtinMorvshitSite();
    morvshit->hint =
        "On the site: Companion > Connect a companion, then copy the code. Only the owner of the site can do this.";
    morvshit->agent = "morvshit-companion";
    morvshit->data = "ShitList\\Data.lua";
    morvshit->table = "MorvShitListData";
    morvshit->check = "/api/game/entries";
    morvshit->events = {"ready", "entries"};
    morvshit->account = &Config::morvshit;
    return {morvbid, morvshit};
}

Error checkServer(const std::string& address) {
    const Error invalid("The address of the site is not valid. Connect again with a new code.");
    auto u = parseUrl(address);
    if (!u.ok() || u.value.hostname().empty() || u.value.hasUser || !u.value.path.empty() ||
        address.find_first_of("?#") != std::string::npos)
        return invalid;
    if (u.value.scheme == "https") return {};
    if (u.value.scheme == "http") {
        std::string host = u.value.hostname();
        if (host == "localhost" || isLoopbackAddress(host)) return {};
    }
    return Error("The site must have an https address. Connect again with a new code.");
}

Stamp stampOf(const std::string& path) {
    auto st = sys::stat(path);
    if (!st.ok()) return {};
    return {st.value.modNs, st.value.size};
}
