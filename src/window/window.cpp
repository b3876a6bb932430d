#include "window/window.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/logging.h"
#include "window/handover.h"
#include "window/host.h"
#include "window/icon.h"

namespace window {

namespace {
// The window task's done signal: fired once, observed by any number of waiters.
struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
    void fire() {
        std::lock_guard<std::mutex> lock(mu);
        fired = true;
        cv.notify_all();
    }
    void wait(std::chrono::milliseconds most) {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, most, [&] { return fired; });
    }
};

// The package state lives in one allocation that is never freed: the process may end while the
// window thread still runs, and no destructor may pull it from under that thread.
struct Package {
    std::mutex mu;
    std::shared_ptr<Done> closed;  // unset while no window task runs
    Handler handle;
    std::string nextTitle, nextIcon;
    std::string shown;  // the canonical text of the last State packed
    uint64_t packs = 0;
};
Package& pkg() {
    static Package* p = new Package;
    return *p;
}

// A text with its separators escaped (line end, bar, and the backslash itself), so that no value
// can pass for the fields after it.
std::string escaped(const std::string& v) {
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '|') out += "\\|";
        else out += c;
    }
    return out;
}

void line(std::string& out, const char* name, const std::string& rendered) { out += std::string(name) + "=" + rendered + "\n"; }
void add(std::string& out, const char* name, const std::string& v) { line(out, name, escaped(v)); }
void add(std::string& out, const char* name, int64_t v) { line(out, name, std::to_string(v)); }
void add(std::string& out, const char* name, const Outcome& o) {
    line(out, name, escaped(o.Text) + "|" + (o.Busy ? "busy" : "") + "|" + (o.Failed ? "failed" : ""));
}
}  // namespace

std::string canonical(const State& s) {
    std::string o;
    add(o, "Addon.Version", s.Addon.Version);
    add(o, "Addon.State", s.Addon.State);
    add(o, "Addon.Health", s.Addon.health);
    add(o, "Addon.Outcome", s.Addon.outcome);
    for (const auto& v : s.Services) {
        add(o, "Service.Name", v.Name);
        add(o, "Service.State", v.State);
        add(o, "Service.Link", v.Link);
        add(o, "Service.Synced", v.Synced);
        add(o, "Service.Site", v.Site);
        add(o, "Service.Hint", v.Hint);
        add(o, "Service.Health", v.health);
        add(o, "Service.Linked", v.Linked);
        add(o, "Service.Outcome", v.outcome);
    }
    add(o, "Folder.Path", s.Folder.Path);
    add(o, "Folder.Problem", s.Folder.Problem);
    add(o, "Folder.Found", s.Folder.Found);
    add(o, "Folder.Outcome", s.Folder.outcome);
    add(o, "Autostart.On", s.Autostart.On);
    add(o, "Autostart.Text", s.Autostart.Text);
    add(o, "Autostart.Outcome", s.Autostart.outcome);
    add(o, "Undo.Backup", s.Undo.Backup);
    add(o, "Undo.Text", s.Undo.Text);
    add(o, "Undo.Outcome", s.Undo.outcome);
    add(o, "Updates.Text", s.Updates.Text);
    add(o, "Updates.Health", s.Updates.health);
    add(o, "Companion.Text", s.Companion.Text);
    add(o, "Companion.Health", s.Companion.health);
    for (const auto& c : s.Checks) {
        add(o, "Check.Name", c.Name);
        add(o, "Check.Text", c.Text);
        add(o, "Check.Action", c.Action);
        add(o, "Check.Command", c.Command);
        add(o, "Check.Folder", c.Folder);
        add(o, "Check.Health", c.health);
    }
    for (const auto& l : s.Lines) add(o, "Line", l);
    add(o, "LogStart", s.LogStart);
    add(o, "LogFile", s.LogFile);
    add(o, "LogOutcome", s.LogOutcome);
    for (const auto& v : s.Setups) {
        add(o, "Setup.Name", v.Name);
        add(o, "Setup.Hint", v.Hint);
        add(o, "Setup.Text", v.Text);
    }
    return o;
}

namespace {
void renew(Package& p) {
    p.closed->fire();
    p.closed = std::make_shared<Done>();
}

// One window's life on the window thread.
void show(const std::string& title, const std::string& icon, const Handler& handle) {
    char* native = static_cast<char*>(std::malloc(title.size() + 1));
    if (!native) std::abort();
    std::memcpy(native, title.c_str(), title.size() + 1);
    IconPixels px;
    if (!icon.empty()) {
        auto r = decodeIcon(icon);
        if (r.ok()) px = r.value;
        else logf("Window icon: %v.", r.err);
    }
    if (const char* err = window_start(native, px.pixels, px.side)) {
        logf("No window: %s.", std::string(err));
    } else {
        while (window_event* e = window_next()) {
            std::string command(e->command.ptr ? e->command.ptr : "", e->command.len);
            std::string text(e->text.ptr ? e->text.ptr : "", e->text.len);
            window_event_free(e);
            if (handle) handle(command, text);
        }
    }
    std::free(px.pixels);
    std::free(native);
}

void run() {
    Package& p = pkg();
    std::unique_lock<std::mutex> lock(p.mu);
    for (;;) {
        uint32_t bits = window_take(WINDOW_OPEN | WINDOW_CLOSE | WINDOW_REDRAW);
        if (!(bits & WINDOW_OPEN)) break;
        if (bits & WINDOW_CLOSE) renew(p);
        std::string title = p.nextTitle, icon = p.nextIcon;
        Handler handle = p.handle;
        window_show(nullptr);
        p.shown.clear();
        lock.unlock();
        show(title, icon, handle);
        lock.lock();
        renew(p);
    }
    window_show(nullptr);
    p.shown.clear();
    p.closed->fire();
    p.closed.reset();
}
}  // namespace

void Open(const std::string& title, const std::string& iconPng, Handler handler) {
    Package& p = pkg();
    std::lock_guard<std::mutex> lock(p.mu);
    p.nextTitle = title;
    p.nextIcon = std::string(iconPng.data(), iconPng.size());
    p.handle = std::move(handler);
    window_request(WINDOW_OPEN);
    if (!p.closed) {
        p.closed = std::make_shared<Done>();
        // A thread of its own for the task's whole life: the window's messages must be pumped
        // on the thread that made it. Detached, so the process may end while it runs.
        std::thread(run).detach();
    }
}

void Close() {
    Package& p = pkg();
    std::shared_ptr<Done> done;
    {
        std::lock_guard<std::mutex> lock(p.mu);
        done = p.closed;
        if (done) {
            window_take(WINDOW_OPEN);
            window_request(WINDOW_CLOSE);
        }
    }
    if (done) done->wait(std::chrono::seconds(2));
}

bool IsOpen() {
    Package& p = pkg();
    std::lock_guard<std::mutex> lock(p.mu);
    return p.closed != nullptr;
}

void Show(const State& s) {
    Package& p = pkg();
    std::lock_guard<std::mutex> lock(p.mu);
    if (!p.closed) return;
    std::string text = canonical(s);
    if (text == p.shown) return;
    p.shown = std::move(text);
    window_show(pack(s));
    ++p.packs;
    window_request(WINDOW_REDRAW);
}

uint64_t packed() {
    Package& p = pkg();
    std::lock_guard<std::mutex> lock(p.mu);
    return p.packs;
}

}  // namespace window
