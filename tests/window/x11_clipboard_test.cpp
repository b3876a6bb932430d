// The Xlib host's clipboard against other clients of the X server: a clipboard manager that is
// handed the copy when the window closes, and pastes that are too large to take (a text over the
// limit, one sent in pieces with INCR), which must leave the field as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "window/e2e.h"
#include "window/window.h"
#include "window/xserver.h"

// Last: Xlib's macros must not meet the headers above.
#ifndef _WIN32
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#endif

using namespace std::chrono_literals;

#ifndef _WIN32
namespace {
using wintest::eventually;
std::string run(const std::string& cmd) { return wintest::shell(cmd); }

// A client of its own on the display, on a thread of its own, that owns one selection.
class SelectionPeer {
public:
    ~SelectionPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) XCloseDisplay(d_);
    }
    // Takes the selection and starts serving; false when the display or the selection fails.
    bool start(const char* selection) {
        d_ = XOpenDisplay(nullptr);
        if (!d_) return false;
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        selection_ = atom(selection);
        XSetSelectionOwner(d_, selection_, w_, CurrentTime);
        XSync(d_, False);
        if (XGetSelectionOwner(d_, selection_) != w_) return false;
        thread_ = std::thread([this] {
            while (!stop_) {
                XEvent e;
                if (next(&e, 50)) serve(e);
            }
        });
        return true;
    }
    std::mutex mu;

protected:
    virtual void serve(XEvent& e) = 0;
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }
    // The next event within ms milliseconds.
    bool next(XEvent* e, int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (XPending(d_)) {
                XNextEvent(d_, e);
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            poll(&p, 1, int(left.count()));
        }
    }
    void reply(const XSelectionRequestEvent& r, Atom property) {
        XEvent e{};
        e.xselection.type = SelectionNotify;
        e.xselection.requestor = r.requestor;
        e.xselection.selection = r.selection;
        e.xselection.target = r.target;
        e.xselection.property = property;
        e.xselection.time = r.time;
        XSendEvent(d_, r.requestor, False, NoEventMask, &e);
        XFlush(d_);
    }
    Display* d_ = nullptr;
    Window w_ = 0;
    Atom selection_ = None;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// A clipboard manager as freedesktop.org describes it: asked to convert its selection to
// SAVE_TARGETS, it takes the targets from the named property or else from the owner's TARGETS,
// converts CLIPBOARD to the text and answers.
class ClipboardManager : public SelectionPeer {
public:
    // What it was asked and what it kept, under mu.
    bool asked = false, answered = false;
    Window requestor = 0;
    Atom property = None;
    std::vector<std::string> targets;
    std::string kept;

protected:
    void serve(XEvent& e) override {
        if (e.type != SelectionRequest || e.xselectionrequest.target != atom("SAVE_TARGETS")) return;
        XSelectionRequestEvent r = e.xselectionrequest;
        {
            std::lock_guard<std::mutex> lock(mu);
            asked = true;
            requestor = r.requestor;
            property = r.property;
        }
        std::vector<Atom> list;
        std::string bytes;
        Atom type = None;
        if (r.property != None && fetch(r.requestor, r.property, &bytes, &type, false) && type == XA_ATOM) {
            list.assign(reinterpret_cast<const long*>(bytes.data()),
                        reinterpret_cast<const long*>(bytes.data() + bytes.size()));
        } else if (convert(atom("TARGETS"), &bytes, &type) && type == XA_ATOM) {
            list.assign(reinterpret_cast<const long*>(bytes.data()),
                        reinterpret_cast<const long*>(bytes.data() + bytes.size()));
        }
        std::vector<std::string> names;
        for (Atom a : list) {
            char* n = XGetAtomName(d_, a);
            names.push_back(n ? n : "");
            if (n) XFree(n);
        }
        std::string text;
        bool got = convert(atom("UTF8_STRING"), &text, &type);
        {
            std::lock_guard<std::mutex> lock(mu);
            targets = names;
            if (got) kept = text;
            answered = true;
        }
        reply(r, r.property != None ? r.property : r.target);
    }

private:
    // A property's value: bytes as they come, format 32 as longs.
    bool fetch(Window w, Atom property, std::string* out, Atom* type, bool remove) {
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, w, property, 0, 1 << 20, remove, AnyPropertyType, type, &format, &n, &after,
                               &data) != Success ||
            !data)
            return false;
        size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        out->assign(reinterpret_cast<const char*>(data), n * unit);
        XFree(data);
        return true;
    }
    bool convert(Atom target, std::string* out, Atom* type) {
        Atom into = atom("MANAGER_KEPT");
        XConvertSelection(d_, atom("CLIPBOARD"), target, into, w_, CurrentTime);
        XFlush(d_);
        XEvent e;
        auto until = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < until) {
            if (!next(&e, 100)) continue;
            if (e.type == SelectionNotify && e.xselection.requestor == w_)
                return e.xselection.property != None && fetch(w_, into, out, type, true);
        }
        return false;
    }
};

// A clipboard owner that sends its text in pieces (INCR), as owners do for large texts.
class IncrOwner : public SelectionPeer {
public:
    explicit IncrOwner(size_t size) : text_(size, 'i') {}
    int requests = 0, pieces = 0;  // under mu

protected:
    void serve(XEvent& e) override {
        if (e.type == SelectionRequest) {
            XSelectionRequestEvent r = e.xselectionrequest;
            Atom property = r.property != None ? r.property : r.target;
            if (r.target == atom("TARGETS")) {
                Atom t[2] = {atom("TARGETS"), atom("UTF8_STRING")};
                XChangeProperty(d_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(t), 2);
            } else if (r.target == atom("UTF8_STRING")) {
                std::lock_guard<std::mutex> lock(mu);
                ++requests;
                to_ = r.requestor;
                property_ = property;
                sent_ = 0;
                XSelectInput(d_, r.requestor, PropertyChangeMask);
                long size = long(text_.size());
                XChangeProperty(d_, r.requestor, property, atom("INCR"), 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&size), 1);
            } else {
                property = None;
            }
            reply(r, property);
        } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete && e.xproperty.window == to_ &&
                   e.xproperty.atom == property_ && sent_ <= text_.size()) {
            // The requestor took the last piece: the next one, and an empty one at the end.
            size_t n = std::min<size_t>(4096, text_.size() - sent_);
            XChangeProperty(d_, to_, property_, atom("UTF8_STRING"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data() + sent_), int(n));
            XFlush(d_);
            sent_ += n ? n : 1;
            std::lock_guard<std::mutex> lock(mu);
            ++pieces;
        }
    }

private:
    std::string text_;
    Window to_ = 0;
    Atom property_ = None;
    size_t sent_ = 0;
};

class WindowX11Clipboard : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!wintest::haveDisplay(&why)) GTEST_SKIP() << why;
        for (const char* tool : {"xdotool", "xclip"})
            ASSERT_NE(run(std::string("command -v ") + tool), "") << tool << " is missing: scripts/setup installs it";
        layout = wintest::layout(wintest::content());
        ASSERT_GT(layout.set.x, 0);
    }
    void TearDown() override { close(); }
    void close() {
        window::Close();
        eventually([] { return !window::IsOpen(); });
    }
    // A new window on the Settings page with the typing focus in the folder field.
    unsigned long open(const std::string& title) {
        seen.clear();
        window::Open(title, {}, seen.handler());
        if (!eventually([&] { return seen.has("opened"); })) return 0;
        window::Show(wintest::content());
        unsigned long id = wintest::findWindow(title);
        if (!id) return 0;
        run("xdotool windowactivate --sync " + std::to_string(id) + " 2>/dev/null");
        std::this_thread::sleep_for(200ms);
        wintest::click(id, layout.settings);
        wintest::click(id, layout.field);
        return id;
    }
    // The folder field's text as "Set folder" sends it.
    std::string field(unsigned long id) {
        seen.clear();
        wintest::click(id, layout.set);
        std::string text;
        if (!eventually([&] { return seen.has("wow", &text); })) return "(nothing sent)";
        return text;
    }
    wintest::Layout layout;
    wintest::Seen seen;
};
}  // namespace

TEST_F(WindowX11Clipboard, AClipboardManagerIsHandedTheCopyWhenTheWindowCloses_LinuxOnly) {
    ClipboardManager manager;
    ASSERT_TRUE(manager.start("CLIPBOARD_MANAGER"));
    unsigned long id = open("MorvForge clipboard");
    ASSERT_NE(id, 0u);
    run("xdotool type --delay 40 'kept text'");
    run("xdotool key ctrl+c");
    ASSERT_TRUE(eventually([&] { return run("timeout 2 xclip -selection clipboard -o 2>/dev/null") == "kept text"; }))
        << "the window owns the copy";

    wintest::closeByWindowManager(id);
    ASSERT_TRUE(eventually([] { return !window::IsOpen(); }));
    std::lock_guard<std::mutex> lock(manager.mu);
    EXPECT_TRUE(manager.asked) << "SAVE_TARGETS asked of the clipboard manager";
    EXPECT_EQ(manager.requestor, id);
    EXPECT_NE(manager.property, None) << "the request names a property (None is the obsolete clients' way)";
    EXPECT_NE(std::find(manager.targets.begin(), manager.targets.end(), "UTF8_STRING"), manager.targets.end());
    EXPECT_TRUE(manager.answered);
    EXPECT_EQ(manager.kept, "kept text") << "the window served the copy while it waited for the answer";
}

// What a paste takes: a text up to the limit (the field keeps what fits in it), nothing of one
// over the limit, nothing of one sent in pieces; and the window pastes again afterwards.
TEST_F(WindowX11Clipboard, APasteOverTheLimitOrInPiecesLeavesTheFieldAsItWas_LinuxOnly) {
    struct Case {
        const char* name;
        size_t size;  // of a text of 'a's that xclip serves; 0: the INCR owner
        bool pasted;
    } cases[] = {
        {"a text of the limit", 65536, true},
        {"one byte over the limit", 65537, false},
        {"a text sent in pieces", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IncrOwner incr(200000);
        if (c.size) {
            run("head -c " + std::to_string(c.size) + " /dev/zero | tr '\\0' a | xclip -selection clipboard -i >/dev/null 2>&1");
        } else {
            ASSERT_TRUE(incr.start("CLIPBOARD"));
        }
        unsigned long id = open("MorvForge paste");
        ASSERT_NE(id, 0u);
        run("xdotool type --delay 40 'x'");
        run("xdotool key ctrl+v");
        std::this_thread::sleep_for(600ms);  // the paste's own wait is 500 ms
        std::string text = field(id);
        if (c.pasted) {
            EXPECT_GT(text.size(), 1u);
            EXPECT_EQ(text.substr(0, 4), "xaaa");
        } else {
            EXPECT_EQ(text, "x");
        }
        if (!c.size) {
            std::lock_guard<std::mutex> lock(incr.mu);
            EXPECT_EQ(incr.requests, 1) << "the window asked for the text";
        }

        if (!c.size) {
            // The requestor starts the sending of pieces by deleting the INCR property: a
            // refused text is never sent.
            std::lock_guard<std::mutex> lock(incr.mu);
            EXPECT_EQ(incr.requests, 1) << "the window asked for the text";
            EXPECT_EQ(incr.pieces, 0) << "a refused transfer is never started";
        }
        if (c.pasted) {
            close();
            continue;
        }
        // Then a small text: the refused one has left nothing behind.
        run("printf 'after' | xclip -selection clipboard -i >/dev/null 2>&1");
        wintest::click(id, layout.field);
        run("xdotool key End ctrl+v");
        std::this_thread::sleep_for(300ms);
        std::string after = field(id);
        EXPECT_EQ(after, "xafter") << after.substr(0, 40);
        close();
    }
}

// A client that asks for the copy and is gone before the answer (xclip ended by a time-out, say):
// the X error of answering it must not end the program, and the window goes on.
TEST_F(WindowX11Clipboard, ARequestorThatIsGoneDoesNotEndTheProgram_LinuxOnly) {
    unsigned long id = open("MorvForge requestor");
    ASSERT_NE(id, 0u);
    run("xdotool type --delay 40 'copied'");
    run("xdotool key ctrl+c");
    ASSERT_TRUE(eventually([&] { return run("timeout 2 xclip -selection clipboard -o 2>/dev/null") == "copied"; }));

    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(d, gone);
    for (const char* target : {"UTF8_STRING", "TARGETS", "STRING", "NO_SUCH_TARGET"}) {
        XEvent e{};
        e.xselectionrequest.type = SelectionRequest;
        e.xselectionrequest.owner = id;
        e.xselectionrequest.requestor = gone;
        e.xselectionrequest.selection = XInternAtom(d, "CLIPBOARD", False);
        e.xselectionrequest.target = XInternAtom(d, target, False);
        e.xselectionrequest.property = XInternAtom(d, "GONE", False);
        e.xselectionrequest.time = CurrentTime;
        XSendEvent(d, id, False, NoEventMask, &e);
    }
    XSync(d, False);
    XCloseDisplay(d);

    EXPECT_EQ(field(id), "copied") << "the window still takes clicks";
    EXPECT_EQ(run("timeout 2 xclip -selection clipboard -o 2>/dev/null"), "copied") << "and serves the copy";
}
#else
TEST(WindowX11Clipboard, ARequestorThatIsGoneDoesNotEndTheProgram_LinuxOnly) { GTEST_SKIP() << "the Xlib host is Linux's"; }
TEST(WindowX11Clipboard, AClipboardManagerIsHandedTheCopyWhenTheWindowCloses_LinuxOnly) {
    GTEST_SKIP() << "the Xlib host is Linux's";
}
TEST(WindowX11Clipboard, APasteOverTheLimitOrInPiecesLeavesTheFieldAsItWas_LinuxOnly) {
    GTEST_SKIP() << "the Xlib host is Linux's";
}
#endif
