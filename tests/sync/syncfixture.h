// What the site sync's tests share: a game folder with MorvUI, an application object with a
// settings folder of its own, a session on the test site, waiting for a condition, and the log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/instance.h"
#include "core/logging.h"
#include "peers/site.h"
#include "sync/service.h"
#include "sync/session.h"
#include "platform/sys.h"
#include "testutil.h"
#include "sync/services.h"

namespace syncfix {

using testutil::exists;
using testutil::readText;
using testutil::TempDir;
using testutil::waitFor;
using testutil::writeText;

inline std::string in(const std::string& dir, std::string rel) {
    for (char& c : rel)
        if (c == '/') c = sys::separator();
    return sys::join(dir, rel);
}

// <tmp>/World of Warcraft/_forever_, with MorvUI and its table of contents unless told otherwise.
struct Game {
    TempDir t;
    std::string forever = in(t.path(), "World of Warcraft/_forever_");
    std::string morvui = in(forever, "Interface/AddOns/MorvUI");

    explicit Game(bool addon = true) {
        EXPECT_FALSE(sys::makeDirAll(forever, 0755));
        if (addon) install();
    }
    void install() const {
        EXPECT_FALSE(sys::makeDirAll(morvui, 0755));
        writeText(toc(), "## Interface: 11508\n## Version: 1.2.3\nCore.lua\n");
    }
    std::string toc() const { return sys::join(morvui, "MorvUI.toc"); }
    std::string data(const std::string& service) const {
        return in(morvui, service == "morvshit" ? "ShitList/Data.lua" : "Morvbid/Data.lua");
    }
    // An account's saved file.
    std::string saved(const std::string& account) const {
        return in(forever, "WTF/Account/" + account + "/SavedVariables/MorvUI.lua");
    }
    void save(const std::string& account, const std::string& text) const {
        std::string p = saved(account);
        EXPECT_FALSE(sys::makeDirAll(sys::dirName(p), 0755));
        writeText(p, text);
    }
};

// An application object whose settings live in a folder of its own.
struct TestApp {
    TempDir conf;
    std::unique_ptr<App> app = std::make_unique<App>();

    TestApp() {
        app->dir = conf.path();
        app->imported = true;
        app->services = newServices();
    }
    App& operator*() { return *app; }
    App* operator->() { return app.get(); }
    Service& morvbid() { return *app->services[0]; }
    Service& morvshit() { return *app->services[1]; }
    void link(Service& s, const std::optional<Account>& a) {
        std::lock_guard<std::mutex> lock(app->mu);
        app->cfg.*(s.account) = a;
    }
    void wow(const std::string& forever) {
        std::lock_guard<std::mutex> lock(app->mu);
        app->cfg.wow = forever;
    }
    std::optional<Account> linked(Service& s) { return app->config().*(s.account); }
};

// A session of a service on a site, as the supervisor makes it.
inline std::shared_ptr<Session> sessionOn(Service& s, const std::string& server, const std::string& token,
                                          const std::string& wow = "", bool kept = true) {
    auto ses = std::make_shared<Session>();
    ses->service = &s;
    ses->ctx = Context::make();
    ses->wow = wow;
    ses->link = Account{server, token};
    ses->kept = kept;
    return ses;
}


// The log lines written while it is held (the log has not started in the tests, so they go to
// standard error). Only one may exist at a time.
class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStderr(); }
    ~LogCapture() {
        if (!taken_) testing::internal::GetCapturedStderr();
    }
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

inline int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) n++;
    return n;
}

// A running instance of the program in a configuration folder of its own.
class Instance {
public:
    explicit Instance(const std::string& root) : root_(root), env_(testutil::configEnv(root)) {
        sys::SpawnOptions o;
        o.env = env_;
        auto p = sys::spawn(testutil::programPath(), {}, o);
        EXPECT_TRUE(p.ok()) << p.err.message();
        if (p.ok()) proc_ = std::move(p.value);
        started_ = waitFor([&] { return validAddress(readText(sys::join(dir(), "morvforge.url"))); },
                           std::chrono::seconds(30));
        EXPECT_TRUE(started_) << "no control address appeared";
    }
    ~Instance() {
        if (proc_.pid() <= 0) return;
        if (started_) testutil::runProgram({"-quit"}, env_);
        if (!proc_.wait(std::chrono::seconds(20)).ok()) {
            proc_.kill();
            proc_.wait();
        }
    }
    std::string dir() const { return testutil::configDir(root_); }
    const std::vector<std::pair<std::string, std::string>>& env() const { return env_; }
    std::string log() const { return readText(sys::join(dir(), "morvforge.log")); }
    std::string config() const { return readText(sys::join(dir(), "config.json")); }
    testutil::Run run(const std::vector<std::string>& args, const std::string& input = "") const {
        return testutil::runProgram(args, env_, input, 40000);
    }

private:
    std::string root_;
    std::vector<std::pair<std::string, std::string>> env_;
    sys::Process proc_;
    bool started_ = false;
};

}  // namespace syncfix
