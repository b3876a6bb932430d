// The tray icon against the real thing: on Linux a private session bus with a watcher peer, the
// test acting as the desktop's tray host; on Windows the notification area of Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/instance.h"
#include "core/status.h"
#include "core/tray.h"
#include "platform/proc.h"
#include "platform/sys.h"
#include "platform/tray.h"
#include "platform/tray_icon.h"
#include "sync/services.h"
#include "testutil.h"
#include "window/window.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <systemd/sd-bus.h>
#endif

using testutil::TempDir;
using testutil::waitFor;
using namespace std::chrono_literals;

namespace {

// An application object as an instance has it, with its tray run on a thread of the test.
struct TrayApp {
    TempDir home;
    App a;
    std::thread loop;
    std::atomic<bool> exited{false};

    TrayApp() {
        a.dir = home.path();
        a.services = newServices();
    }
    bool open() { return openTray(a); }
    void run() {
        loop = std::thread([this] { runTray(a, [this] { exited = true; }); });
    }
    ~TrayApp() {
        if (loop.joinable()) {
            // The ready callback ends by starting the click task; the object must outlive both.
            if (a.ready.closed()) waitFor([&] { return a.tasks.running() > 0; }, 5s);
            quitTray(a);
            loop.join();
        }
        a.tasks.wait(Clocktime::now() + 5s);  // the click task ends with the tray
    }
};

}  // namespace

// The built-in icon holds the five sizes, each as 32-bit pixels with a see-through corner.
TEST(Tray, BuiltInIconHoldsEverySize) {
    auto images = sys::iconImages(sys::trayIcon());
    std::vector<int> sizes;
    for (auto& img : images) {
        sizes.push_back(img.width);
        EXPECT_EQ(img.width, img.height);
        ASSERT_EQ(img.argb.size(), (size_t)img.width * img.height) << img.width;
        EXPECT_EQ(img.argb.front() >> 24, 0u) << "the corner of the rounded tile is see-through";
        EXPECT_EQ(img.argb[(size_t)img.height / 2 * img.width + img.width / 2] >> 24, 0xffu) << "the middle is opaque";
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64}));
}

// ICO data that lies about its entries gives the entries that lie inside it and no more.
TEST(Tray, IconReaderKeepsInsideTheData) {
    std::string ico(sys::trayIcon());
    struct Case {
        const char* name;
        std::string data;
        size_t images;
    };
    std::string cut = ico.substr(0, 6 + 16 * 5 + 100);  // the first image's bytes are cut short
    std::string huge = ico;
    huge[6 + 8] = '\xff', huge[6 + 9] = '\xff', huge[6 + 10] = '\xff', huge[6 + 11] = '\x7f';
    std::string many = ico.substr(0, 6);
    many[4] = '\xff';
    std::vector<Case> cases = {
        {"empty", "", 0}, {"not an icon", "\x89PNG\r\n\x1a\n", 0}, {"cut short", cut, 0},
        {"an entry larger than the data", huge, 4}, {"more entries than the directory holds", many, 0},
    };
    for (auto& c : cases) EXPECT_EQ(sys::iconImages(c.data).size(), c.images) << c.name;
}

#ifndef _WIN32
namespace {

// A session bus of the test's own, named in this process's environment while it runs.
class SessionBus {
public:
    SessionBus() {
        had_ = sys::getEnv("DBUS_SESSION_BUS_ADDRESS", saved_);
        sys::SpawnOptions o;
        o.pipeOut = true;
        auto p = sys::spawn("/usr/bin/dbus-daemon",
                            {"--session", "--nofork", "--print-address=1", "--address=unix:dir=" + dir_.path()}, o);
        if (!p.ok()) {
            ADD_FAILURE() << p.err.message();
            return;
        }
        daemon_ = std::move(p.value);
        address_ = readLine(daemon_);
        EXPECT_FALSE(address_.empty()) << "dbus-daemon printed no address";
        sys::setEnv("DBUS_SESSION_BUS_ADDRESS", address_);
    }
    ~SessionBus() {
        if (had_) sys::setEnv("DBUS_SESSION_BUS_ADDRESS", saved_);
        else sys::unsetEnv("DBUS_SESSION_BUS_ADDRESS");
        daemon_.kill();
        daemon_.wait();
    }
    const std::string& address() const { return address_; }

    static std::string readLine(sys::Process& p) {
        std::string line;
        char c;
        for (;;) {
            auto r = p.out().read(&c, 1);
            if (!r.ok() || r.value == 0 || c == '\n') return line;
            line += c;
        }
    }

private:
    TempDir dir_;
    sys::Process daemon_;
    std::string address_, saved_;
    bool had_ = false;
};

// The watcher peer: the system tray as the desktop runs it.
class Watcher {
public:
    Watcher() {
        sys::SpawnOptions o;
        o.pipeIn = true;
        o.pipeOut = true;
        auto p = sys::spawn("/usr/bin/python3", {std::string(MORV_SOURCE_DIR) + "/tests/peers/sni_watcher.py", record_ / "record"}, o);
        if (!p.ok()) {
            ADD_FAILURE() << p.err.message();
            return;
        }
        peer_ = std::move(p.value);
        EXPECT_EQ(SessionBus::readLine(peer_), "ready");
    }
    ~Watcher() { stop(); }
    void stop() {
        if (peer_.pid() <= 0) return;
        peer_.in().close();
        if (!peer_.wait(10s).ok()) peer_.kill();
        peer_ = sys::Process();
    }
    std::string record() const { return testutil::readText(record_ / "record"); }
    // The name of the first item that registered, once one did.
    std::string item() const {
        std::string name;
        waitFor([&] {
            std::string r = record();
            size_t at = r.find("registered ");
            if (at == std::string::npos) return false;
            name = r.substr(at + 11, r.find('\n', at) - at - 11);
            return true;
        });
        return name;
    }

private:
    TempDir record_;
    sys::Process peer_;
};

struct Entry {
    int id = 0;
    std::map<std::string, std::string> props;  // a truth value as "true" or "false"
};

// The desktop's tray host: reads an item and its menu, and clicks them.
class Host {
public:
    Host() { EXPECT_GE(sd_bus_open_user(&bus_), 0); }
    ~Host() { sd_bus_flush_close_unref(bus_); }

    // A text property: a string, or with type "o" an object path.
    std::string itemText(const std::string& item, const char* prop, const char* type = "s") {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        sd_bus_message* m = nullptr;
        const char* s = nullptr;
        int r = sd_bus_get_property(bus_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", prop, &err,
                                    &m, type);
        if (r >= 0) r = sd_bus_message_read(m, type, &s);
        std::string out = r >= 0 && s ? s : "error: " + std::string(err.message ? err.message : "");
        sd_bus_message_unref(m);
        sd_bus_error_free(&err);
        return out;
    }
    int truth(const std::string& item, const char* prop) {
        int b = -1;
        sd_bus_get_property_trivial(bus_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", prop,
                                    nullptr, 'b', &b);
        return b;
    }
    std::string tooltip(const std::string& item) {
        sd_bus_message* m = nullptr;
        std::string title = "error";
        if (sd_bus_get_property(bus_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip",
                                nullptr, &m, "(sa(iiay)ss)") >= 0) {
            const char *icon = nullptr, *t = nullptr, *body = nullptr;
            if (sd_bus_message_enter_container(m, 'r', "sa(iiay)ss") >= 0 && sd_bus_message_read(m, "s", &icon) >= 0 &&
                sd_bus_message_skip(m, "a(iiay)") >= 0 && sd_bus_message_read(m, "ss", &t, &body) >= 0)
                title = t;
        }
        sd_bus_message_unref(m);
        return title;
    }
    // Each pixmap: its size and bytes.
    std::vector<std::pair<int, std::string>> pixmaps(const std::string& item) {
        std::vector<std::pair<int, std::string>> out;
        sd_bus_message* m = nullptr;
        if (sd_bus_get_property(bus_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap",
                                nullptr, &m, "a(iiay)") >= 0 &&
            sd_bus_message_enter_container(m, 'a', "(iiay)") >= 0) {
            while (sd_bus_message_enter_container(m, 'r', "iiay") > 0) {
                int w = 0, h = 0;
                const void* bytes = nullptr;
                size_t n = 0;
                sd_bus_message_read(m, "ii", &w, &h);
                sd_bus_message_read_array(m, 'y', &bytes, &n);
                EXPECT_EQ(w, h);
                out.emplace_back(w, std::string((const char*)bytes, n));
                sd_bus_message_exit_container(m);
            }
        }
        sd_bus_message_unref(m);
        return out;
    }
    std::vector<Entry> layout(const std::string& item) {
        std::vector<Entry> out;
        sd_bus_message* m = nullptr;
        sd_bus_error err = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(bus_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &err, &m,
                                   "iias", 0, -1, 0);
        EXPECT_GE(r, 0) << (err.message ? err.message : "");
        sd_bus_error_free(&err);
        uint32_t revision = 0;
        int root = -1;
        if (r >= 0 && sd_bus_message_read(m, "u", &revision) >= 0 &&
            sd_bus_message_enter_container(m, 'r', "ia{sv}av") >= 0 && sd_bus_message_read(m, "i", &root) >= 0 &&
            sd_bus_message_skip(m, "a{sv}") >= 0 && sd_bus_message_enter_container(m, 'a', "v") >= 0) {
            while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
                Entry e;
                sd_bus_message_enter_container(m, 'r', "ia{sv}av");
                sd_bus_message_read(m, "i", &e.id);
                sd_bus_message_enter_container(m, 'a', "{sv}");
                while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                    const char* key = nullptr;
                    sd_bus_message_read(m, "s", &key);
                    char type = 0;
                    const char* contents = nullptr;
                    sd_bus_message_peek_type(m, &type, &contents);
                    sd_bus_message_enter_container(m, 'v', contents);
                    if (contents[0] == 's') {
                        const char* s = nullptr;
                        sd_bus_message_read(m, "s", &s);
                        e.props[key] = s;
                    } else if (contents[0] == 'b') {
                        int b = 0;
                        sd_bus_message_read(m, "b", &b);
                        e.props[key] = b ? "true" : "false";
                    } else {
                        sd_bus_message_skip(m, contents);
                    }
                    sd_bus_message_exit_container(m);
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
                sd_bus_message_skip(m, "av");
                sd_bus_message_exit_container(m);
                sd_bus_message_exit_container(m);
                out.push_back(std::move(e));
            }
        }
        EXPECT_EQ(root, 0);
        sd_bus_message_unref(m);
        return out;
    }
    void click(const std::string& item, int id) {
        sd_bus_error err = SD_BUS_ERROR_NULL;
        EXPECT_GE(sd_bus_call_method(bus_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &err, nullptr,
                                     "isvu", id, "clicked", "s", "", 0),
                  0)
            << (err.message ? err.message : "");
        sd_bus_error_free(&err);
    }
    void activate(const std::string& item) {
        EXPECT_GE(sd_bus_call_method(bus_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                     "Activate", nullptr, nullptr, "ii", 0, 0),
                  0);
    }

private:
    sd_bus* bus_ = nullptr;
};

// The rows as the host shows them: a label, or "-" for a separator; "(off)" marks a disabled row.
std::vector<std::string> rows(const std::vector<Entry>& menu) {
    std::vector<std::string> out;
    for (auto& e : menu) {
        auto p = e.props;
        if (p["type"] == "separator") out.push_back("-");
        else out.push_back(p["label"] + (p["enabled"] == "false" ? " (off)" : ""));
    }
    return out;
}

bool allKicked(App& a) {
    bool all = true;
    for (auto& s : a.services) all = s->kick.take() && all;
    return all;
}

}  // namespace
#endif

// The item shows the title, the state as tooltip and first row, the icon as pixmaps, and the
// menu in its order; each row and a click on the icon do what they say.
TEST(Tray, ItemMenuAndClicksOnTheSessionBus_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the StatusNotifierItem lives on Linux's session bus";
#else
    SessionBus bus;
    Watcher watcher;
    TrayApp t;
    ASSERT_TRUE(t.open());
    t.run();
    ASSERT_TRUE(waitFor([&] { return t.a.ready.closed(); }, 10s)) << "the tray never became ready";
    std::string item = watcher.item();
    ASSERT_FALSE(item.empty()) << watcher.record();
    Host host;

    EXPECT_EQ(host.itemText(item, "Title"), "MorvForge");
    EXPECT_EQ(host.itemText(item, "Status"), "Active");
    EXPECT_EQ(host.itemText(item, "IconName"), "") << "the icon needs no theme";
    EXPECT_EQ(host.itemText(item, "Menu", "o"), "/MenuBar");
    EXPECT_EQ(host.truth(item, "ItemIsMenu"), 0) << "a left click must come as Activate";
    EXPECT_TRUE(waitFor([&] { return host.tooltip(item) == "MorvForge: No WoW folder set"; }, 5s))
        << host.tooltip(item);

    auto pixmaps = host.pixmaps(item);
    std::vector<int> sizes;
    for (auto& [size, bytes] : pixmaps) {
        sizes.push_back(size);
        ASSERT_EQ(bytes.size(), (size_t)size * size * 4);
        // Network byte order: alpha first, then red; the tile's top is ember red, not blue.
        size_t at = ((size_t)size / 2 * size + size / 8) * 4;
        EXPECT_EQ((unsigned char)bytes[at], 0xff) << size;
        EXPECT_GT((unsigned char)bytes[at + 1], (unsigned char)bytes[at + 3]) << size;
        EXPECT_EQ((unsigned char)bytes[0], 0) << "the corner is see-through at " << size;
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64}));

    auto menu = host.layout(item);
    EXPECT_EQ(rows(menu), (std::vector<std::string>{"No WoW folder set (off)", "-", "Open MorvForge", "Update now", "-",
                                                   "Quit"}));
    ASSERT_EQ(menu.size(), 6u);

    // The state follows showState in the tooltip and the first row.
    TempDir elsewhere;
    {
        std::lock_guard<std::mutex> lock(t.a.mu);
        t.a.cfg.wow = elsewhere / "no game here";
    }
    showState(t.a);
    EXPECT_TRUE(waitFor([&] { return host.tooltip(item) == "MorvForge: WoW folder not found"; }, 5s))
        << host.tooltip(item);
    EXPECT_EQ(rows(host.layout(item))[0], "WoW folder not found (off)");

    // The click task answers one click at a time, so once an "Update now" sent after a click is
    // done, that click has run to its end (an open has started its window, not just forgotten
    // the page).
    auto clicksDone = [&] {
        t.a.undone = true;
        host.click(item, menu[3].id);
        return waitFor([&] { return !t.a.undone.load(); }, 5s);
    };
    // "Open MorvForge" and a click on the icon open the window, which forgets the welcome page.
    for (int how : {0, 1}) {
        SCOPED_TRACE(how ? "Activate" : "Open MorvForge");
        // The page is forgotten only when no window is open; Close waits for a slow window's
        // end a bounded time only.
        window::Close();
        ASSERT_TRUE(waitFor([] { return !window::IsOpen(); }, 10s));
        t.a.page = 2;
        if (how) host.activate(item);
        else host.click(item, menu[2].id);
        EXPECT_TRUE(waitFor([&] { return t.a.page.load() == 0; }, 5s));
        ASSERT_TRUE(clicksDone());
    }

    // "Update now" clears the undone mark and pokes the release follower and every service.
    t.a.undone = true;
    t.a.lookNow.drain();
    for (auto& s : t.a.services) s->kick.drain();
    host.click(item, menu[3].id);
    EXPECT_TRUE(waitFor([&] { return !t.a.undone.load(); }, 5s));
    EXPECT_TRUE(waitFor([&] { return t.a.lookNow.take(); }, 5s));
    EXPECT_TRUE(allKicked(t.a));

    // The disabled state row and a separator do nothing.
    window::Close();
    t.a.page = 2;
    t.a.undone = true;
    host.click(item, menu[0].id);
    host.click(item, menu[1].id);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(t.a.page.load(), 2);
    EXPECT_TRUE(t.a.undone.load());

    window::Close();
    quitTray(t.a);
    t.loop.join();
    EXPECT_TRUE(t.exited.load());
    EXPECT_TRUE(waitFor([&] { return watcher.record().find("gone " + item) != std::string::npos; }, 5s))
        << watcher.record();
#endif
}

// Without a watcher the tray waits: showState only wakes the window; once a watcher takes the
// name the item registers with it, becomes ready and shows the state.
TEST(Tray, RegistersWithAWatcherThatStartsLater_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the StatusNotifierItem lives on Linux's session bus";
#else
    SessionBus bus;
    TrayApp t;
    ASSERT_TRUE(t.open()) << "a bus without a watcher still gets a tray that waits";
    t.run();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(t.a.ready.closed());
    windowChanged().drain();
    showState(t.a);
    EXPECT_TRUE(windowChanged().take());

    Watcher watcher;
    ASSERT_TRUE(waitFor([&] { return t.a.ready.closed(); }, 10s)) << watcher.record();
    std::string item = watcher.item();
    ASSERT_FALSE(item.empty());
    Host host;
    EXPECT_TRUE(waitFor([&] { return host.tooltip(item) == "MorvForge: No WoW folder set"; }, 5s));

    // A watcher that restarts gets the item again.
    watcher.stop();
    Watcher again;
    EXPECT_FALSE(again.item().empty()) << again.record();
#endif
}

// No session bus: no tray, and the instance runs on without one.
TEST(Tray, NoSessionBusMeansNoTray_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the session bus is Linux's";
#else
    TempDir nowhere;
    std::string saved;
    bool had = sys::getEnv("DBUS_SESSION_BUS_ADDRESS", saved);
    sys::setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere / "bus"));
    {
        TrayApp t;
        EXPECT_FALSE(t.open());
        EXPECT_EQ(t.a.trayMenu, nullptr);
        showState(t.a);  // only the window hears of it
    }
    // The program says so in one line and ends at once on -quit, without waiting for a tray.
    TempDir home;
    auto env = testutil::configEnv(home.path());
    env.push_back({"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere / "bus")});
    sys::SpawnOptions o;
    o.env = env;
    auto p = sys::spawn(testutil::programPath(), {}, o);
    ASSERT_TRUE(p.ok()) << p.err.message();
    std::string dir = testutil::configDir(home.path());
    ASSERT_TRUE(waitFor([&] { return validAddress(testutil::readText(sys::join(dir, "morvforge.url"))); }));
    EXPECT_EQ(testutil::runProgram({"-quit"}, env).code, 0);
    auto code = p.value.wait(20s);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(code.value, 0);
    std::string log = testutil::readText(sys::join(dir, "morvforge.log"));
    size_t at = log.find("MorvForge runs without a tray icon: no session bus");
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("tray", log.find('\n', at)), std::string::npos) << "one line only:\n" << log;
    if (had) sys::setEnv("DBUS_SESSION_BUS_ADDRESS", saved);
    else sys::unsetEnv("DBUS_SESSION_BUS_ADDRESS");
#endif
}

// A session bus without a watcher: the program says once that its icon waits, serves as a
// tray-less instance does, and -quit still ends it in order (after the stop's wait for the tray).
TEST(Tray, ProgramWithoutAWatcherRunsOn_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the StatusNotifierItem lives on Linux's session bus";
#else
    SessionBus bus;
    TempDir home;
    auto env = testutil::configEnv(home.path());
    env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus.address()});
    sys::SpawnOptions o;
    o.env = env;
    auto p = sys::spawn(testutil::programPath(), {}, o);
    ASSERT_TRUE(p.ok()) << p.err.message();
    std::string dir = testutil::configDir(home.path());
    ASSERT_TRUE(waitFor([&] { return validAddress(testutil::readText(sys::join(dir, "morvforge.url"))); }));
    auto status = testutil::runProgram({"-status"}, env);
    EXPECT_EQ(status.code, 0);
    EXPECT_NE(status.out.find("\nState: No WoW folder set\n"), std::string::npos) << status.out;
    EXPECT_EQ(testutil::runProgram({"-quit"}, env).code, 0);
    auto code = p.value.wait(20s);
    ASSERT_TRUE(code.ok()) << "-quit did not end the program";
    EXPECT_EQ(code.value, 0);
    std::string log = testutil::readText(sys::join(dir, "morvforge.log"));
    size_t at = log.find("The tray icon shows once a system tray starts: no system tray runs on the session bus");
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("tray", log.find('\n', at)), std::string::npos) << "one line only:\n" << log;
    EXPECT_TRUE(log.size() > 17 && log.compare(log.size() - 17, 17, "MorvForge ended.\n") == 0) << log;
#endif
}

// The program's own tray: it registers, shows its state, and "Quit" ends the program in order.
TEST(Tray, QuitRowEndsTheProgram_LinuxOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "the StatusNotifierItem lives on Linux's session bus";
#else
    SessionBus bus;
    Watcher watcher;
    TempDir home;
    auto env = testutil::configEnv(home.path());
    env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus.address()});
    sys::SpawnOptions o;
    o.env = env;
    auto p = sys::spawn(testutil::programPath(), {}, o);
    ASSERT_TRUE(p.ok()) << p.err.message();
    std::string item = watcher.item();
    ASSERT_FALSE(item.empty()) << watcher.record();
    Host host;
    EXPECT_TRUE(waitFor([&] { return host.tooltip(item) == "MorvForge: No WoW folder set"; }, 10s))
        << host.tooltip(item);
    auto menu = host.layout(item);
    ASSERT_EQ(rows(menu).back(), "Quit");
    host.click(item, menu.back().id);
    auto code = p.value.wait(20s);
    ASSERT_TRUE(code.ok()) << "Quit did not end the program";
    EXPECT_EQ(code.value, 0);
    std::string dir = testutil::configDir(home.path());
    std::string log = testutil::readText(sys::join(dir, "morvforge.log"));
    EXPECT_EQ(log.find("tray icon"), std::string::npos) << "a tray that runs is not worth a line:\n" << log;
    EXPECT_TRUE(log.size() > 17 && log.compare(log.size() - 17, 17, "MorvForge ended.\n") == 0) << log;
    EXPECT_FALSE(testutil::exists(sys::join(dir, "morvforge.url")));
#endif
}

#ifdef _WIN32
namespace {

// The menu that the tray shows, read from the popup menu window while it is open.
struct Popup {
    HWND window = nullptr;
    HMENU menu = nullptr;

    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        int n = GetMenuItemCount(menu);
        for (int i = 0; i < n; i++) {
            UINT state = GetMenuState(menu, i, MF_BYPOSITION);
            if (state & MF_SEPARATOR) {
                out.push_back("-");
                continue;
            }
            wchar_t text[256] = {};
            GetMenuStringW(menu, i, text, 255, MF_BYPOSITION);
            std::string row;
            for (wchar_t* c = text; *c; c++) row += (char)*c;  // the rows are ASCII
            out.push_back(row + ((state & MF_GRAYED) ? " (off)" : ""));
        }
        return out;
    }
    int lit() const {
        int n = GetMenuItemCount(menu);
        for (int i = 0; i < n; i++)
            if (GetMenuState(menu, i, MF_BYPOSITION) & MF_HILITE) return i;
        return -1;
    }
    // Moves down the menu with the keyboard until the row is lit, then chooses it.
    bool choose(int row) {
        for (int tries = 0; tries < 12 && lit() != row; tries++) {
            int before = lit();
            PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
            waitFor([&] { return lit() != before; }, 2s);
        }
        if (lit() != row) return false;
        PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
        return true;
    }
};

HWND trayWindow() {
    HWND w = nullptr;
    waitFor([&] { return (w = FindWindowW(L"MorvForgeTray", nullptr)) != nullptr; }, 10s);
    return w;
}

// A right click on the icon, as the shell reports it; the menu it opens.
Popup openMenu(HWND tray) {
    Popup p;
    PostMessageW(tray, WM_APP + 1, 1, WM_RBUTTONUP);
    waitFor([&] {
        p.window = FindWindowW(L"#32768", nullptr);
        if (!p.window || !IsWindowVisible(p.window)) return false;
        p.menu = (HMENU)SendMessageW(p.window, MN_GETHMENU, 0, 0);
        return p.menu != nullptr && GetMenuItemCount(p.menu) > 0;
    }, 10s);
    return p;
}

void closeMenu(const Popup& p) {
    PostMessageW(p.window, WM_KEYDOWN, VK_ESCAPE, 0);
    waitFor([&] { return !IsWindow(p.window) || !IsWindowVisible(p.window); }, 5s);
}

}  // namespace
#endif

// The icon is added to Wine's notification area; its menu shows the state row (disabled) and
// follows showState; the rows and a left click on the icon do what they say.
TEST(Tray, IconAndMenuInTheNotificationArea_WindowsOnly) {
#ifndef _WIN32
    GTEST_SKIP() << "the notification area is Windows'";
#else
    TrayApp t;
    ASSERT_TRUE(t.open());
    t.run();
    ASSERT_TRUE(waitFor([&] { return t.a.ready.closed(); }, 30s)) << "the shell never took the icon";
    HWND tray = trayWindow();
    ASSERT_NE(tray, nullptr);

    Popup menu = openMenu(tray);
    ASSERT_NE(menu.menu, nullptr) << "no menu opened";
    EXPECT_EQ(menu.rows(), (std::vector<std::string>{"No WoW folder set (off)", "-", "Open MorvForge", "Update now",
                                                      "-", "Quit"}));
    closeMenu(menu);

    TempDir elsewhere;
    {
        std::lock_guard<std::mutex> lock(t.a.mu);
        t.a.cfg.wow = elsewhere / "no game here";
    }
    showState(t.a);
    menu = openMenu(tray);
    ASSERT_NE(menu.menu, nullptr);
    EXPECT_EQ(menu.rows().front(), "WoW folder not found (off)");

    // "Open MorvForge" opens the window, which forgets the welcome page.
    window::Close();
    t.a.page = 2;
    ASSERT_TRUE(menu.choose(2)) << "the keyboard did not reach the menu";
    EXPECT_TRUE(waitFor([&] { return t.a.page.load() == 0; }, 5s));

    // "Update now" clears the undone mark and pokes the release follower and every service.
    t.a.undone = true;
    t.a.lookNow.drain();
    for (auto& s : t.a.services) s->kick.drain();
    menu = openMenu(tray);
    ASSERT_TRUE(menu.choose(3));
    EXPECT_TRUE(waitFor([&] { return !t.a.undone.load(); }, 5s));
    EXPECT_TRUE(waitFor([&] { return t.a.lookNow.take(); }, 5s));
    for (auto& s : t.a.services) EXPECT_TRUE(s->kick.take()) << s->name;

    // A left click on the icon opens the window too.
    window::Close();
    t.a.page = 2;
    PostMessageW(tray, WM_APP + 1, 1, WM_LBUTTONUP);
    EXPECT_TRUE(waitFor([&] { return t.a.page.load() == 0; }, 5s));

    window::Close();
    quitTray(t.a);
    t.loop.join();
    EXPECT_TRUE(t.exited.load());
    EXPECT_EQ(FindWindowW(L"MorvForgeTray", nullptr), nullptr) << "the icon's window outlived the tray";
#endif
}

// The program's own tray: "Quit" in its menu ends the program in order.
TEST(Tray, QuitRowEndsTheProgram_WindowsOnly) {
#ifndef _WIN32
    GTEST_SKIP() << "the notification area is Windows'";
#else
    TempDir home;
    auto env = testutil::configEnv(home.path());
    sys::SpawnOptions o;
    o.env = env;
    auto p = sys::spawn(testutil::programPath(), {}, o);
    ASSERT_TRUE(p.ok()) << p.err.message();
    std::string dir = testutil::configDir(home.path());
    ASSERT_TRUE(waitFor([&] { return validAddress(testutil::readText(sys::join(dir, "morvforge.url"))); }, 40s));
    // A program that a failed check leaves running would hold the test's output open.
    struct Ender {
        sys::Process& p;
        ~Ender() {
            if (!p.wait(std::chrono::milliseconds(0)).ok()) {
                p.kill();
                p.wait();
            }
        }
    } ender{p.value};
    HWND tray = trayWindow();
    ASSERT_NE(tray, nullptr) << "the program put up no tray icon";
    // The menu opens in the program once its rows stand; Up from no row lights the last one, "Quit".
    // A key that reaches the menu before it takes keys is lost and Return then only closes it, so
    // the choice is made again.
    Res<int> code = Error(errorf("Quit was never chosen"));
    for (int attempt = 0; attempt < 3 && !code.ok(); attempt++) {
        HWND popup = nullptr;
        for (int tries = 0; tries < 20 && !popup; tries++) {
            PostMessageW(tray, WM_APP + 1, 1, WM_RBUTTONUP);
            waitFor([&] { return (popup = FindWindowW(L"#32768", nullptr)) && IsWindowVisible(popup); }, 1s);
            if (popup && !IsWindowVisible(popup)) popup = nullptr;
        }
        ASSERT_NE(popup, nullptr) << "the program's menu never opened";
        PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
        std::this_thread::sleep_for(300ms);
        PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
        code = p.value.wait(attempt == 2 ? 20s : 8s);
        if (!code.ok() && IsWindow(popup) && IsWindowVisible(popup)) PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    }
    std::string log = testutil::readText(sys::join(dir, "morvforge.log"));
    ASSERT_TRUE(code.ok()) << "Quit did not end the program:\n" << log;
    EXPECT_EQ(code.value, 0);
    EXPECT_TRUE(log.size() > 17 && log.compare(log.size() - 17, 17, "MorvForge ended.\n") == 0) << log;
#endif
}
