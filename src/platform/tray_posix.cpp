// The Linux side of the tray: a StatusNotifierItem with its menu over com.canonical.dbusmenu on
// the session bus, through sd-bus. Every desktop that shows such items (KDE Plasma, GNOME with the
// AppIndicator extension, Xfce, Cinnamon, the Wayland bars) runs an org.kde.StatusNotifierWatcher;
// the item registers with it, and again with each watcher that takes the name later.
//
// sd-bus is not thread-safe, so only the loop's thread touches the bus: the setters change the
// model under its lock and wake the loop through an eventfd, which then sends the signals that
// tell the host to read again.
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tray.h"
#include "platform/tray_icon.h"

extern const unsigned char morv_tray_ico[];
extern const unsigned long morv_tray_ico_size;

namespace sys {

namespace {
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
std::atomic<int> s_items{0};

std::string errnoText(int negative) { return std::strerror(-negative); }
}  // namespace

struct Tray::Impl {
    sd_bus* bus = nullptr;
    std::string name;  // the item's name on the bus
    int wake = -1;     // an eventfd: the setters' nudge to the loop

    std::mutex mu;  // guards the model and the flags below
    std::string title, tooltip;
    std::vector<std::pair<int, std::string>> pixmaps;  // size, ARGB32 bytes in network order
    std::vector<TrayRow> rows;
    uint32_t revision = 1;
    bool newTitle = false, newIcon = false, newTooltip = false, newLayout = false, quitting = false;
    std::vector<int> renamed;  // rows whose title changed

    TrayEvents events;  // set by run, used on the loop's thread
    bool readySent = false;

    ~Impl() {
        if (bus) sd_bus_flush_close_unref(bus);
        if (wake >= 0) close(wake);
    }

    void nudge() {
        uint64_t one = 1;
        (void)!write(wake, &one, sizeof one);
    }

    // ---- Registration with the watcher ----

    static int registered(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* t = (Impl*)self;
        if (sd_bus_message_is_method_error(m, nullptr)) return 0;  // a later watcher gets it again
        if (!t->readySent) {
            t->readySent = true;
            if (t->events.ready) std::thread(t->events.ready).detach();
        }
        return 0;
    }

    void registerItem() {
        sd_bus_call_method_async(bus, nullptr, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                 "RegisterStatusNotifierItem", registered, this, "s", name.c_str());
    }

    static int ownerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
        const char *n = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(m, "sss", &n, &before, &after) < 0) return 0;
        if (n && std::strcmp(n, kWatcher) == 0 && after && *after) ((Impl*)self)->registerItem();
        return 0;
    }

    // ---- The item's properties and methods ----

    int appendPixmaps(sd_bus_message* reply, bool withIcon) {
        int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        if (r < 0) return r;
        if (withIcon)
            for (auto& [size, bytes] : pixmaps) {
                if ((r = sd_bus_message_open_container(reply, 'r', "iiay")) < 0) return r;
                if ((r = sd_bus_message_append(reply, "ii", size, size)) < 0) return r;
                if ((r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size())) < 0) return r;
                if ((r = sd_bus_message_close_container(reply)) < 0) return r;
            }
        return sd_bus_message_close_container(reply);
    }

    static int itemProperty(sd_bus*, const char*, const char*, const char* p, sd_bus_message* reply, void* self,
                            sd_bus_error*) {
        auto* t = (Impl*)self;
        std::lock_guard<std::mutex> lock(t->mu);
        auto is = [p](const char* n) { return std::strcmp(p, n) == 0; };
        if (is("Category")) return sd_bus_message_append(reply, "s", "ApplicationStatus");
        if (is("Id")) return sd_bus_message_append(reply, "s", "morvforge");
        if (is("Title")) return sd_bus_message_append(reply, "s", t->title.c_str());
        if (is("Status")) return sd_bus_message_append(reply, "s", "Active");
        if (is("WindowId")) return sd_bus_message_append(reply, "i", 0);
        if (is("ItemIsMenu")) return sd_bus_message_append(reply, "b", 0);
        if (is("Menu")) return sd_bus_message_append(reply, "o", kMenuPath);
        if (is("IconPixmap")) return t->appendPixmaps(reply, true);
        if (is("OverlayIconPixmap") || is("AttentionIconPixmap")) return t->appendPixmaps(reply, false);
        if (is("ToolTip")) {
            int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
            if (r < 0) return r;
            if ((r = sd_bus_message_append(reply, "s", "")) < 0) return r;
            if ((r = t->appendPixmaps(reply, false)) < 0) return r;
            if ((r = sd_bus_message_append(reply, "ss", t->tooltip.c_str(), "")) < 0) return r;
            return sd_bus_message_close_container(reply);
        }
        return sd_bus_message_append(reply, "s", "");  // the icon names: no theme is needed
    }

    static int activate(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* t = (Impl*)self;
        if (t->events.activated) t->events.activated();
        return sd_bus_reply_method_return(m, "");
    }

    static int ignore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

    // ---- The menu ----

    static bool wanted(const std::vector<std::string>& names, const char* n) {
        if (names.empty()) return true;
        for (auto& w : names)
            if (w == n) return true;
        return false;
    }

    // The properties of one menu entry: 0 is the root, row i is entry i + 1.
    int appendProperties(sd_bus_message* reply, int id, const std::vector<std::string>& names) {
        int r = sd_bus_message_open_container(reply, 'a', "{sv}");
        if (r < 0) return r;
        auto entry = [&](const char* n, const char* type, auto value) {
            if (!wanted(names, n)) return 0;
            int q;
            if ((q = sd_bus_message_open_container(reply, 'e', "sv")) < 0) return q;
            if ((q = sd_bus_message_append(reply, "s", n)) < 0) return q;
            if ((q = sd_bus_message_append(reply, "v", type, value)) < 0) return q;
            return sd_bus_message_close_container(reply);
        };
        if (id == 0) {
            if ((r = entry("children-display", "s", "submenu")) < 0) return r;
        } else {
            const TrayRow& row = rows[id - 1];
            if (row.separator) {
                if ((r = entry("type", "s", "separator")) < 0) return r;
            } else {
                if ((r = entry("label", "s", row.title.c_str())) < 0) return r;
                if ((r = entry("enabled", "b", row.disabled ? 0 : 1)) < 0) return r;
            }
        }
        return sd_bus_message_close_container(reply);
    }

    int appendLayout(sd_bus_message* reply, int id, int depth, const std::vector<std::string>& names) {
        int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
        if (r < 0) return r;
        if ((r = sd_bus_message_append(reply, "i", id)) < 0) return r;
        if ((r = appendProperties(reply, id, names)) < 0) return r;
        if ((r = sd_bus_message_open_container(reply, 'a', "v")) < 0) return r;
        if (id == 0 && depth != 0)
            for (int child = 1; child <= (int)rows.size(); child++) {
                if ((r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)")) < 0) return r;
                if ((r = appendLayout(reply, child, depth - 1, names)) < 0) return r;
                if ((r = sd_bus_message_close_container(reply)) < 0) return r;
            }
        if ((r = sd_bus_message_close_container(reply)) < 0) return r;
        return sd_bus_message_close_container(reply);
    }

    static int readNames(sd_bus_message* m, std::vector<std::string>& names) {
        char** list = nullptr;
        int r = sd_bus_message_read_strv(m, &list);
        if (r < 0) return r;
        for (char** s = list; s && *s; s++) {
            names.push_back(*s);
            free(*s);
        }
        free(list);
        return 0;
    }

    bool known(int id) { return id >= 0 && id <= (int)rows.size(); }

    static int getLayout(sd_bus_message* m, void* self, sd_bus_error* err) {
        auto* t = (Impl*)self;
        int parent = 0, depth = -1;
        std::vector<std::string> names;
        int r = sd_bus_message_read(m, "ii", &parent, &depth);
        if (r < 0 || (r = readNames(m, names)) < 0) return r;
        std::lock_guard<std::mutex> lock(t->mu);
        if (!t->known(parent)) return sd_bus_error_setf(err, SD_BUS_ERROR_INVALID_ARGS, "no menu entry %d", parent);
        sd_bus_message* reply = nullptr;
        if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
        if ((r = sd_bus_message_append(reply, "u", t->revision)) >= 0) r = t->appendLayout(reply, parent, depth, names);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int getGroupProperties(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* t = (Impl*)self;
        const int32_t* ids = nullptr;
        size_t bytes = 0;
        std::vector<std::string> names;
        int r = sd_bus_message_read_array(m, 'i', (const void**)&ids, &bytes);
        if (r < 0 || (r = readNames(m, names)) < 0) return r;
        std::vector<int32_t> asked(ids, ids + bytes / sizeof(int32_t));
        std::lock_guard<std::mutex> lock(t->mu);
        sd_bus_message* reply = nullptr;
        if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
        r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
        for (int id : asked) {
            if (r < 0 || !t->known(id)) continue;
            if ((r = sd_bus_message_open_container(reply, 'r', "ia{sv}")) < 0) break;
            if ((r = sd_bus_message_append(reply, "i", id)) < 0) break;
            if ((r = t->appendProperties(reply, id, names)) < 0) break;
            r = sd_bus_message_close_container(reply);
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int getProperty(sd_bus_message* m, void* self, sd_bus_error* err) {
        auto* t = (Impl*)self;
        int id = 0;
        const char* n = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &n);
        if (r < 0) return r;
        std::lock_guard<std::mutex> lock(t->mu);
        if (!t->known(id) || id == 0) return sd_bus_error_setf(err, SD_BUS_ERROR_INVALID_ARGS, "no menu entry %d", id);
        const TrayRow& row = t->rows[id - 1];
        std::string p = n;
        if (p == "label" && !row.separator) return sd_bus_reply_method_return(m, "v", "s", row.title.c_str());
        if (p == "enabled" && !row.separator) return sd_bus_reply_method_return(m, "v", "b", row.disabled ? 0 : 1);
        if (p == "type" && row.separator) return sd_bus_reply_method_return(m, "v", "s", "separator");
        return sd_bus_error_setf(err, SD_BUS_ERROR_INVALID_ARGS, "menu entry %d has no %s", id, n);
    }

    // A click counts only on a row that can be chosen.
    void click(int id, const char* kind) {
        int row = -1;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (std::strcmp(kind, "clicked") == 0 && id >= 1 && id <= (int)rows.size() && !rows[id - 1].separator &&
                !rows[id - 1].disabled)
                row = id - 1;
        }
        if (row >= 0 && events.clicked) events.clicked(row);
    }

    static int event(sd_bus_message* m, void* self, sd_bus_error*) {
        int id = 0;
        const char* kind = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &kind);
        if (r < 0) return r;
        ((Impl*)self)->click(id, kind);
        return sd_bus_reply_method_return(m, "");
    }

    static int eventGroup(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* t = (Impl*)self;
        std::vector<int32_t> unknown;
        int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
        if (r < 0) return r;
        while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
            int id = 0;
            const char* kind = nullptr;
            uint32_t stamp = 0;
            if ((r = sd_bus_message_read(m, "is", &id, &kind)) < 0) return r;
            if ((r = sd_bus_message_skip(m, "v")) < 0) return r;
            if ((r = sd_bus_message_read(m, "u", &stamp)) < 0) return r;
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
            bool ok;
            {
                std::lock_guard<std::mutex> lock(t->mu);
                ok = t->known(id);
            }
            if (ok) t->click(id, kind);
            else unknown.push_back(id);
        }
        if (r < 0) return r;
        sd_bus_message* reply = nullptr;
        if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) return r;
        r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(int32_t));
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int aboutToShow(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

    static int aboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
        return sd_bus_reply_method_return(m, "aiai", 0, 0);
    }

    static int menuProperty(sd_bus*, const char*, const char*, const char* p, sd_bus_message* reply, void*,
                            sd_bus_error*) {
        if (std::strcmp(p, "Version") == 0) return sd_bus_message_append(reply, "u", 3);
        if (std::strcmp(p, "TextDirection") == 0) return sd_bus_message_append(reply, "s", "ltr");
        if (std::strcmp(p, "Status") == 0) return sd_bus_message_append(reply, "s", "normal");
        return sd_bus_message_append(reply, "as", 0);  // IconThemePath
    }

    // ---- The loop ----

    void sendRenamed(const std::vector<int>& ids) {
        sd_bus_message* s = nullptr;
        if (sd_bus_message_new_signal(bus, &s, kMenuPath, kMenuIface, "ItemsPropertiesUpdated") < 0) return;
        int r = sd_bus_message_open_container(s, 'a', "(ia{sv})");
        {
            std::lock_guard<std::mutex> lock(mu);
            for (int id : ids) {
                if (r < 0 || !known(id)) continue;
                if ((r = sd_bus_message_open_container(s, 'r', "ia{sv}")) < 0) break;
                if ((r = sd_bus_message_append(s, "i", id)) < 0) break;
                if ((r = appendProperties(s, id, {"label"})) < 0) break;
                r = sd_bus_message_close_container(s);
            }
        }
        if (r >= 0) r = sd_bus_message_close_container(s);
        if (r >= 0) r = sd_bus_message_append(s, "a(ias)", 0);
        if (r >= 0) sd_bus_send(bus, s, nullptr);
        sd_bus_message_unref(s);
    }

    // Sends what changed since the last turn; false once quit was asked for.
    bool flush() {
        bool title, icon, tip, layout, quit;
        uint32_t rev;
        std::vector<int> ids;
        {
            std::lock_guard<std::mutex> lock(mu);
            title = std::exchange(newTitle, false);
            icon = std::exchange(newIcon, false);
            tip = std::exchange(newTooltip, false);
            layout = std::exchange(newLayout, false);
            ids.swap(renamed);
            quit = quitting;
            rev = revision;
        }
        if (quit) return false;
        if (title) sd_bus_emit_signal(bus, kItemPath, kItemIface, "NewTitle", "");
        if (icon) sd_bus_emit_signal(bus, kItemPath, kItemIface, "NewIcon", "");
        if (tip) sd_bus_emit_signal(bus, kItemPath, kItemIface, "NewToolTip", "");
        if (layout) sd_bus_emit_signal(bus, kMenuPath, kMenuIface, "LayoutUpdated", "ui", rev, 0);
        else if (!ids.empty()) sendRenamed(ids);
        return true;
    }

    void loop() {
        bool broken = false;
        while (flush()) {
            if (!broken) {
                int r = sd_bus_process(bus, nullptr);
                if (r > 0) continue;
                // A bus that went away leaves the icon gone; the program goes on without it.
                if (r < 0) broken = true;
            }
            struct pollfd fds[2] = {{wake, POLLIN, 0}, {-1, 0, 0}};
            int timeout = -1;
            if (!broken) {
                fds[1].fd = sd_bus_get_fd(bus);
                fds[1].events = (short)sd_bus_get_events(bus);
                uint64_t until = 0;
                if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
                    struct timespec now;
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    uint64_t at = (uint64_t)now.tv_sec * 1000000 + (uint64_t)now.tv_nsec / 1000;
                    timeout = until > at ? (int)((until - at + 999) / 1000) : 0;
                }
            }
            if (poll(fds, broken ? 1 : 2, timeout) < 0 && errno != EINTR) broken = true;
            if (fds[0].revents & POLLIN) {
                uint64_t n;
                (void)!read(wake, &n, sizeof n);
            }
        }
    }
};

namespace {
const sd_bus_vtable kItemTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", Tray::Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", Tray::Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", Tray::Impl::itemProperty, 0, 0),
    SD_BUS_PROPERTY("Status", "s", Tray::Impl::itemProperty, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", Tray::Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", Tray::Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", Tray::Impl::itemProperty, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", Tray::Impl::itemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", Tray::Impl::itemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", Tray::Impl::itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", Tray::Impl::itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", Tray::Impl::itemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", Tray::Impl::itemProperty, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", Tray::Impl::itemProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", Tray::Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", Tray::Impl::itemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", Tray::Impl::activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", Tray::Impl::ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", Tray::Impl::ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", Tray::Impl::ignore, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable kMenuTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", Tray::Impl::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", Tray::Impl::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", Tray::Impl::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", Tray::Impl::menuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", Tray::Impl::getLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", Tray::Impl::getGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", Tray::Impl::getProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", Tray::Impl::event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", Tray::Impl::eventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", Tray::Impl::aboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", Tray::Impl::aboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};
}  // namespace

Res<std::unique_ptr<Tray>> Tray::open(std::string& waiting) {
    waiting.clear();
    auto impl = std::make_unique<Impl>();
    int r = sd_bus_open_user(&impl->bus);
    if (r < 0) {
        impl->bus = nullptr;
        return Error("no session bus (" + errnoText(r) + ")");
    }
    impl->name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++s_items);
    // The first call that needs an answer shows whether the bus is really there.
    if ((r = sd_bus_request_name(impl->bus, impl->name.c_str(), 0)) < 0)
        return Error("the session bus does not answer (" + errnoText(r) + ")");
    if ((r = sd_bus_add_object_vtable(impl->bus, nullptr, kItemPath, kItemIface, kItemTable, impl.get())) < 0 ||
        (r = sd_bus_add_object_vtable(impl->bus, nullptr, kMenuPath, kMenuIface, kMenuTable, impl.get())) < 0 ||
        (r = sd_bus_add_match(impl->bus, nullptr,
                              "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                              "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                              Impl::ownerChanged, impl.get())) < 0)
        return Error("the session bus refused the tray icon (" + errnoText(r) + ")");
    sd_bus_message* reply = nullptr;
    int has = 0;
    r = sd_bus_call_method(impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", kWatcher);
    if (r >= 0) sd_bus_message_read(reply, "b", &has);
    sd_bus_message_unref(reply);
    if (!has) waiting = "no system tray runs on the session bus (no org.kde.StatusNotifierWatcher)";
    impl->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake < 0) return Error("the tray icon has no event descriptor (" + errnoText(-errno) + ")");
    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

void Tray::run(TrayEvents events) {
    Impl& t = *impl_;
    t.events = std::move(events);
    t.registerItem();  // a watcher that runs now answers; else one that starts later gets it
    t.loop();
    sd_bus_flush_close_unref(t.bus);
    t.bus = nullptr;
    if (t.events.exited) t.events.exited();
}

void Tray::quit() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->quitting = true;
    impl_->nudge();
}

void Tray::setIcon(std::string_view ico) {
    std::vector<std::pair<int, std::string>> pixmaps;
    for (auto& img : iconImages(ico)) {
        if (img.argb.empty() || img.width != img.height) continue;
        std::string bytes;
        bytes.reserve(img.argb.size() * 4);
        for (uint32_t p : img.argb)
            for (int shift : {24, 16, 8, 0}) bytes += (char)(p >> shift & 0xff);
        pixmaps.emplace_back(img.width, std::move(bytes));
    }
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->pixmaps = std::move(pixmaps);
    impl_->newIcon = true;
    impl_->nudge();
}

void Tray::setTitle(const std::string& title) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->title = title;
    impl_->newTitle = true;
    impl_->nudge();
}

void Tray::setTooltip(const std::string& tooltip) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->tooltip = tooltip;
    impl_->newTooltip = true;
    impl_->nudge();
}

int Tray::addRow(const TrayRow& row) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->rows.push_back(row);
    impl_->revision++;
    impl_->newLayout = true;
    impl_->nudge();
    return (int)impl_->rows.size() - 1;
}

void Tray::setRowTitle(int row, const std::string& title) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (row < 0 || row >= (int)impl_->rows.size()) return;
    impl_->rows[row].title = title;
    impl_->renamed.push_back(row + 1);
    impl_->nudge();
}

std::string_view trayIcon() { return {(const char*)morv_tray_ico, (size_t)morv_tray_ico_size}; }

}  // namespace sys
