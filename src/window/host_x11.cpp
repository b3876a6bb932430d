// The native window on Linux: one Xlib window fed by the frame driver. It maps X events to the
// toolkit's input, answers the request bits, serves and reads the CLIPBOARD selection, and pumps
// events for the window task until the window is gone.
#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "devui/core.h"
#include "window/driver.h"
#include "window/handover.h"
#include "window/host.h"
#include "window/host_keys.h"

namespace {

enum AtomIndex {
    A_WM_PROTOCOLS, A_WM_DELETE_WINDOW, A_NET_WM_NAME, A_UTF8_STRING, A_NET_WM_ICON, A_NET_ACTIVE_WINDOW,
    A_NET_WORKAREA, A_CLIPBOARD, A_TARGETS, A_INCR, A_PASTE, A_CLIPBOARD_MANAGER, A_SAVE_TARGETS,
    A_RESOURCE_MANAGER, A_SAVE, A_COUNT
};
const char* const ATOM_NAMES[A_COUNT] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_ICON", "_NET_ACTIVE_WINDOW",
    "_NET_WORKAREA", "CLIPBOARD", "TARGETS", "INCR", "MORVFORGE_PASTE", "CLIPBOARD_MANAGER", "SAVE_TARGETS",
    "RESOURCE_MANAGER", "MORVFORGE_SAVE"};

// The host record: plain values only, so that it needs no destructor when the process ends while
// the window thread still runs.
struct x11_host {
    Display* display;
    ::Window window;
    ::Window root;
    Visual* visual;
    int depth;
    bool direct;  // the visual's masks are those of the pixel buffer (0xRRGGBB)
    int red_shift, green_shift, blue_shift;
    Atom atoms[A_COUNT];
    Cursor cursors[3];
    uint8_t shape;
    XIM im;
    XIC ic;
    GC gc;
    bool shm;  // the server takes shared-memory images
    XShmSegmentInfo segment;
    XImage* image;  // the shared-memory image, or the fallback's converted one
    uint32_t* converted;  // the fallback's buffer when the masks differ
    int image_width, image_height;
    bool alive;
    bool mapped;
    bool inside;
    bool expose;  // the server asked for the window's content
    uint32_t dpi;
    uint8_t held[32];  // keycodes down, for auto-repeat
    uint32_t modifiers;  // Shift and Ctrl as the last event left them
    char* clip;  // the text we own on CLIPBOARD (malloc'd)
    uint32_t clip_len;
};
x11_host s;
static_assert(std::is_trivially_destructible_v<x11_host>, "the host record needs no destructor");

std::atomic<bool> s_ready{false};  // a window can take wake-ups
std::atomic<int> s_wake_fd{-1};    // made once per process, never closed: a late wake finds no dead fd
bool s_locale;                     // the character type locale was taken from the environment
std::atomic<Display*> s_display{nullptr};  // the window's connection, for the error handler
XErrorHandler s_other_errors;               // the handler before ours, for other connections
bool s_errors_handled;

constexpr uint32_t CLIP_LIMIT = 65536;

// An error on the window's connection comes from a request about another client's window that
// is gone (a requestor that ended before its answer): Xlib's default handler would end the
// program for it.
int on_x_error(Display* d, XErrorEvent* e) {
    if (d == s_display.load()) return 0;
    return s_other_errors ? s_other_errors(d, e) : 0;
}

int wake_fd() {
    int fd = s_wake_fd.load();
    if (fd >= 0) return fd;
    int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int expected = -1;
    if (!s_wake_fd.compare_exchange_strong(expected, made)) {
        close(made);
        return expected;
    }
    return made;
}

bool held(unsigned code) { return (s.held[code / 8] >> (code % 8)) & 1; }
void set_held(unsigned code, bool on) {
    if (on) s.held[code / 8] |= uint8_t(1 << (code % 8));
    else s.held[code / 8] &= uint8_t(~(1 << (code % 8)));
}

// Shift and Ctrl from an event's state, with the key of the event itself (the state is the one
// before it) taken into account. Ctrl together with Alt (AltGr on some layouts) is no Ctrl.
uint32_t modifiers_of(unsigned state, KeySym key, bool down) {
    bool shift = state & ShiftMask, ctrl = state & ControlMask, alt = state & Mod1Mask;
    if (key == XK_Shift_L || key == XK_Shift_R) shift = down;
    if (key == XK_Control_L || key == XK_Control_R) ctrl = down;
    if (key == XK_Alt_L || key == XK_Alt_R) alt = down;
    return (shift ? DEVUI_KEY_SHIFT : 0) | (ctrl && !alt ? DEVUI_KEY_CTRL : 0);
}

void hold_modifiers(uint32_t mods) {
    s.modifiers = mods;
    g_window.input.keys = mods;
}

int shift_of(unsigned long mask) {
    int n = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++n;
    }
    return n;
}

uint32_t dpi_of(Display* d) {
    // The root's resources as they stand now: Xlib's copy is the one from when the display opened.
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* rm = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, 0, 1 << 16, False, XA_STRING, &type, &format,
                           &n, &after, &rm) == Success &&
        rm && format == 8) {
        XrmInitialize();
        XrmDatabase db = XrmGetStringDatabase(reinterpret_cast<const char*>(rm));
        uint32_t dpi = 0;
        if (db) {
            char* kind = nullptr;
            XrmValue v{};
            if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &kind, &v) && v.addr) {
                double f = std::atof(v.addr);
                if (f > 0) dpi = uint32_t(f + 0.5);
            }
            XrmDestroyDatabase(db);
        }
        XFree(rm);
        if (dpi) return dpi;
    } else if (rm) {
        XFree(rm);
    }
    int screen = DefaultScreen(d);
    int mm = DisplayWidthMM(d, screen);
    if (mm > 0) {
        double dpi = DisplayWidth(d, screen) * 25.4 / mm;
        if (dpi > 0) return uint32_t(dpi + 0.5);
    }
    return 96;
}

devui_size work_size() {
    devui_size size{DisplayWidth(s.display, DefaultScreen(s.display)), DisplayHeight(s.display, DefaultScreen(s.display))};
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(s.display, s.root, s.atoms[A_NET_WORKAREA], 0, 4, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) == Success &&
        data && format == 32 && n >= 4) {
        const long* v = reinterpret_cast<const long*>(data);
        if (v[2] > 0 && v[3] > 0) size = {int32_t(v[2]), int32_t(v[3])};
    }
    if (data) XFree(data);
    return size;
}

devui_size capped(devui_size size) {
    devui_size work = work_size();
    if (size.w > work.w) size.w = work.w;
    if (size.h > work.h) size.h = work.h;
    return size;
}

void set_min_size() {
    devui_size min = capped(window_scaled({480, 320}, g_window.step));
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    hints->flags = PMinSize;
    hints->min_width = min.w;
    hints->min_height = min.h;
    XSetWMNormalHints(s.display, s.window, hints);
    XFree(hints);
}

void free_image() {
    if (!s.image) return;
    if (s.shm) {
        XShmDetach(s.display, &s.segment);
        XSync(s.display, False);
        XDestroyImage(s.image);
        shmdt(s.segment.shmaddr);
    } else {
        s.image->data = nullptr;  // the pixels are the driver's or ours, never Xlib's
        XDestroyImage(s.image);
    }
    std::free(s.converted);
    s.converted = nullptr;
    s.image = nullptr;
    s.image_width = s.image_height = 0;
}

bool make_image(int w, int h) {
    if (s.image && s.image_width == w && s.image_height == h) return true;
    free_image();
    if (s.shm) {
        s.image = XShmCreateImage(s.display, s.visual, unsigned(s.depth), ZPixmap, nullptr, &s.segment, unsigned(w),
                                  unsigned(h));
        if (s.image) {
            s.segment.shmid = shmget(IPC_PRIVATE, size_t(s.image->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
            if (s.segment.shmid >= 0) {
                s.segment.shmaddr = s.image->data = static_cast<char*>(shmat(s.segment.shmid, nullptr, 0));
                s.segment.readOnly = False;
                bool attached = s.segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(s.display, &s.segment);
                XSync(s.display, False);
                shmctl(s.segment.shmid, IPC_RMID, nullptr);  // gone once both sides detach
                if (attached) {
                    s.image_width = w;
                    s.image_height = h;
                    return true;
                }
                if (s.segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(s.segment.shmaddr);
            }
            s.image->data = nullptr;
            XDestroyImage(s.image);
            s.image = nullptr;
        }
        s.shm = false;  // the fallback from now on
    }
    if (!s.direct) {
        s.converted = static_cast<uint32_t*>(std::malloc(size_t(w) * size_t(h) * 4));
        if (!s.converted) return false;
    }
    s.image = XCreateImage(s.display, s.visual, unsigned(s.depth), ZPixmap, 0, nullptr, unsigned(w), unsigned(h), 32, w * 4);
    if (!s.image) {
        std::free(s.converted);
        s.converted = nullptr;
        return false;
    }
    s.image_width = w;
    s.image_height = h;
    return true;
}

void blit() {
    if (!g_window.pixels) return;
    int w = g_window.pixels_width, h = g_window.pixels_height;
    if (!make_image(w, h)) return;
    const uint32_t* src = g_window.pixels;
    size_t n = size_t(w) * size_t(h);
    uint32_t* dst = s.shm ? reinterpret_cast<uint32_t*>(s.image->data) : s.converted;
    if (s.direct && dst) {
        std::memcpy(dst, src, n * 4);
    } else if (dst) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t p = src[i];
            dst[i] = ((p >> 16) & 0xFF) << s.red_shift | ((p >> 8) & 0xFF) << s.green_shift | (p & 0xFF) << s.blue_shift;
        }
    }
    if (s.shm) {
        XShmPutImage(s.display, s.window, s.gc, s.image, 0, 0, 0, 0, unsigned(w), unsigned(h), False);
        XSync(s.display, False);  // the segment is ours again before the next frame writes it
    } else {
        s.image->data = reinterpret_cast<char*>(dst ? dst : const_cast<uint32_t*>(src));
        XPutImage(s.display, s.window, s.gc, s.image, 0, 0, 0, 0, unsigned(w), unsigned(h));
        s.image->data = nullptr;
        XFlush(s.display);
    }
}

void update_cursor() {
    uint8_t shape = devui_cursor_shape();
    if (shape > 2) shape = 0;
    if (shape == s.shape) return;
    s.shape = shape;
    XDefineCursor(s.display, s.window, s.cursors[shape]);
}

void paint() {
    if (!s.mapped) return;
    if (window_wait() == 0) {
        window_frame();
        update_cursor();
    }
    blit();
    s.expose = false;
}

void destroy() {
    s.alive = false;
    s_ready = false;
}

void raise() {
    XMapRaised(s.display, s.window);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = s.window;
    e.xclient.message_type = s.atoms[A_NET_ACTIVE_WINDOW];
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // from an application
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(s.display, s.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(s.display);
}

void take_requests() {
    uint32_t bits = window_requests();
    if (bits & WINDOW_CLOSE) return destroy();
    if (bits & WINDOW_OPEN) raise();
    if (bits & WINDOW_REDRAW) g_window.dirty = true;
}

// ---- clipboard

void free_clip() {
    if (s.clip) {
        std::memset(s.clip, 0, s.clip_len);
        std::free(s.clip);
    }
    s.clip = nullptr;
    s.clip_len = 0;
}

// STRING is Latin-1: what it cannot hold becomes a question mark.
uint32_t latin1(const char* in, uint32_t n, char* out) {
    uint32_t o = 0;
    for (uint32_t i = 0; i < n;) {
        unsigned char c = uint8_t(in[i]);
        uint32_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + len > n) len = n - i;
        if (len == 1) out[o++] = c < 0x80 ? char(c) : '?';
        else if (len == 2 && (c & 0x1F) <= 3) out[o++] = char(((c & 0x1F) << 6) | (uint8_t(in[i + 1]) & 0x3F));
        else out[o++] = '?';
        i += len;
    }
    return o;
}

void answer_selection(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    Atom property = r.property != None ? r.property : r.target;
    reply.property = None;
    if (r.selection == s.atoms[A_CLIPBOARD] && s.clip) {
        if (r.target == s.atoms[A_TARGETS]) {
            Atom targets[3] = {s.atoms[A_TARGETS], s.atoms[A_UTF8_STRING], XA_STRING};
            XChangeProperty(s.display, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(targets), 3);
            reply.property = property;
        } else if (r.target == s.atoms[A_UTF8_STRING]) {
            XChangeProperty(s.display, r.requestor, property, s.atoms[A_UTF8_STRING], 8, PropModeReplace,
                            reinterpret_cast<unsigned char*>(s.clip), int(s.clip_len));
            reply.property = property;
        } else if (r.target == XA_STRING) {
            char* text = static_cast<char*>(std::malloc(s.clip_len ? s.clip_len : 1));
            if (text) {
                uint32_t n = latin1(s.clip, s.clip_len, text);
                XChangeProperty(s.display, r.requestor, property, XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<unsigned char*>(text), int(n));
                std::free(text);
                reply.property = property;
            }
        }
    }
    XSendEvent(s.display, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(s.display);
}

// Waits for the next event of that type for our window, at most ms milliseconds, serving
// selection requests meanwhile; other events stay queued.
bool wait_event(int type, int ms, XEvent* out) {
    double until = window_now() + ms / 1000.0;
    for (;;) {
        if (XCheckTypedWindowEvent(s.display, s.window, type, out)) return true;
        XEvent req;
        while (XCheckTypedWindowEvent(s.display, s.window, SelectionRequest, &req)) answer_selection(req.xselectionrequest);
        double left = until - window_now();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(s.display), POLLIN, 0};
        poll(&p, 1, int(left * 1000) + 1);
        XEventsQueued(s.display, QueuedAfterReading);
    }
}

void paste() {
    if (!window_editing()) return;
    if (s.clip && XGetSelectionOwner(s.display, s.atoms[A_CLIPBOARD]) == s.window) {
        window_paste({s.clip, s.clip_len});
        return;
    }
    // The property is not deleted first: deleting it is how a requestor asks an owner that sends
    // in pieces (INCR) for the next one, and an owner of a refused text may still be waiting.
    XConvertSelection(s.display, s.atoms[A_CLIPBOARD], s.atoms[A_UTF8_STRING], s.atoms[A_PASTE], s.window, CurrentTime);
    XFlush(s.display);
    XEvent e;
    if (!wait_event(SelectionNotify, 500, &e) || e.xselection.property == None) return;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    int got = XGetWindowProperty(s.display, s.window, s.atoms[A_PASTE], 0, CLIP_LIMIT / 4 + 1, False, AnyPropertyType,
                                 &type, &format, &n, &after, &data);
    // A text sent in pieces (INCR) is larger than any paste we take: refused without deleting the
    // property, so that the owner never starts sending.
    bool fits = got == Success && data && format == 8 && type != s.atoms[A_INCR] && after == 0 && n >= 1 &&
                n <= CLIP_LIMIT;
    if (fits) window_paste({reinterpret_cast<const char*>(data), n});
    if (data) XFree(data);
    if (got == Success && type != s.atoms[A_INCR]) XDeleteProperty(s.display, s.window, s.atoms[A_PASTE]);
}

// Hands the text we own to a clipboard manager, where one runs, so that it outlives the window.
void save_clipboard() {
    if (!s.clip || XGetSelectionOwner(s.display, s.atoms[A_CLIPBOARD]) != s.window) return;
    if (XGetSelectionOwner(s.display, s.atoms[A_CLIPBOARD_MANAGER]) == None) return;
    // A named property (None is the obsolete clients' way), left empty: the manager then saves
    // every target that TARGETS lists.
    XDeleteProperty(s.display, s.window, s.atoms[A_SAVE]);
    XConvertSelection(s.display, s.atoms[A_CLIPBOARD_MANAGER], s.atoms[A_SAVE_TARGETS], s.atoms[A_SAVE], s.window,
                      CurrentTime);
    XFlush(s.display);
    XEvent e;
    wait_event(SelectionNotify, 1000, &e);
}

// ---- input

void pointer(int x, int y) { window_point({x, y}); }

void button_press(const XButtonEvent& b) {
    devui_input& in = g_window.input;
    pointer(b.x, b.y);
    hold_modifiers(modifiers_of(b.state, NoSymbol, false));
    switch (b.button) {
    case Button1: in.left_down = in.left_pressed = 1; break;
    case Button2: in.middle_down = in.middle_pressed = in.other_pressed = 1; break;
    case Button3: in.right_pressed = in.other_pressed = 1; break;
    case Button4: in.wheel = 1; break;
    case Button5: in.wheel = -1; break;
    case 6:
    case 7: return;  // sideways wheel: nothing scrolls sideways
    default: in.other_pressed = 1; break;
    }
    window_pass();
}

void button_release(const XButtonEvent& b) {
    devui_input& in = g_window.input;
    pointer(b.x, b.y);
    if (b.button == Button1 && in.left_down) {
        in.left_down = 0;
        in.left_released = 1;
        window_pass();
    } else if (b.button == Button2) {
        in.middle_down = 0;
        window_pass();
    }
}

// The implicit grab is the capture: losing it while a button is held releases outside.
void capture_lost() {
    devui_input& in = g_window.input;
    if (!in.left_down && !in.middle_down) return;
    window_leave();
    in.left_released = in.left_down;
    in.left_down = in.middle_down = 0;
    window_pass();
}

void key_press(XKeyEvent& k) {
    KeySym key = XLookupKeysym(&k, 0);  // group 0, so Ctrl+C/V work on any layout
    bool repeat = held(k.keycode);
    set_held(k.keycode, true);
    hold_modifiers(modifiers_of(k.state, key, true));
    uint32_t ctrl = g_window.input.keys & DEVUI_KEY_CTRL;
    uint32_t bit = window_key_bit(uint32_t(key));
    devui_input& in = g_window.input;
    if (bit) {
        if (!(repeat && (bit == DEVUI_KEY_ENTER || bit == DEVUI_KEY_ESCAPE))) in.keys |= bit;
        in.key_event = 1;
        window_pass();
    } else if (!window_is_modifier(uint32_t(key))) {
        in.key_event = 1;
        window_pass();
        if (ctrl && key == XK_v) paste();
        else if (ctrl && key == XK_c) window_copy_field();
    }
    char text[64];
    int n = 0;
    KeySym sym = NoSymbol;
    if (s.ic) {
        Status status = 0;
        n = Xutf8LookupString(s.ic, &k, text, sizeof text - 1, &sym, &status);
        if (status != XLookupChars && status != XLookupBoth) n = 0;
    } else {
        n = XLookupString(&k, text, sizeof text - 1, &sym, nullptr);
    }
    if (n > 0 && uint8_t(text[0]) >= 0x20) window_type({text, uint64_t(n)});
}

void key_release(XKeyEvent& k) {
    set_held(k.keycode, false);
    hold_modifiers(modifiers_of(k.state, XLookupKeysym(&k, 0), false));
    g_window.dirty = true;
}

void dpi_changed() {
    uint32_t dpi = dpi_of(s.display);
    if (dpi == s.dpi) return;
    s.dpi = dpi;
    uint8_t step = window_scale_for(dpi), old = g_window.step;
    if (step == old) return;
    devui_size now{g_window.width, g_window.height};
    window_resize(now, step);
    devui_size size = capped({now.w * (step + 2) / (old + 2), now.h * (step + 2) / (old + 2)});
    set_min_size();
    XResizeWindow(s.display, s.window, unsigned(size.w), unsigned(size.h));
}

void handle(XEvent& e) {
    if (XFilterEvent(&e, None)) return;
    switch (e.type) {
    case ConfigureNotify:
        if (e.xconfigure.window == s.window) window_resize({e.xconfigure.width, e.xconfigure.height}, g_window.step);
        break;
    case Expose:
        if (e.xexpose.count == 0) s.expose = true;
        break;
    case MapNotify:
        s.mapped = true;
        g_window.dirty = true;
        break;
    case UnmapNotify: s.mapped = false; break;
    case MappingNotify:
        // A new keyboard map (another layout, a remapped key): read keys by it from now on.
        if (e.xmapping.request == MappingKeyboard || e.xmapping.request == MappingModifier) XRefreshKeyboardMapping(&e.xmapping);
        break;
    case ClientMessage:
        if (e.xclient.message_type == s.atoms[A_WM_PROTOCOLS] && Atom(e.xclient.data.l[0]) == s.atoms[A_WM_DELETE_WINDOW])
            destroy();
        break;
    case DestroyNotify:
        if (e.xdestroywindow.window == s.window) destroy();
        break;
    case ButtonPress: button_press(e.xbutton); break;
    case ButtonRelease: button_release(e.xbutton); break;
    case MotionNotify: pointer(e.xmotion.x, e.xmotion.y); break;
    case EnterNotify: s.inside = true; break;
    case LeaveNotify:
        if (e.xcrossing.mode == NotifyGrab) {
            capture_lost();
        } else if (e.xcrossing.mode == NotifyNormal) {
            s.inside = false;
            if (!g_window.input.left_down && !g_window.input.middle_down) window_leave();
        }
        break;
    case FocusIn:
        if (s.ic) XSetICFocus(s.ic);
        break;
    case FocusOut:
        if (s.ic) XUnsetICFocus(s.ic);
        std::memset(s.held, 0, sizeof s.held);
        hold_modifiers(0);
        g_window.dirty = true;
        break;
    case KeyPress: key_press(e.xkey); break;
    case KeyRelease: key_release(e.xkey); break;
    case SelectionRequest: answer_selection(e.xselectionrequest); break;
    case SelectionClear:
        if (e.xselectionclear.selection == s.atoms[A_CLIPBOARD]) free_clip();
        break;
    case PropertyNotify:
        if (e.xproperty.window == s.root && e.xproperty.atom == s.atoms[A_RESOURCE_MANAGER]) dpi_changed();
        break;
    default: break;
    }
}

void set_icon(const uint32_t* icon, uint32_t side) {
    if (!icon || side == 0) return;
    size_t n = 2 + size_t(side) * side;
    long* data = static_cast<long*>(std::malloc(n * sizeof(long)));  // format 32 is carried in longs
    if (!data) return;
    data[0] = long(side);
    data[1] = long(side);
    for (size_t i = 0; i < size_t(side) * side; ++i) data[2 + i] = long(icon[i]);
    XChangeProperty(s.display, s.window, s.atoms[A_NET_WM_ICON], XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(data), int(n));
    std::free(data);
}

void close_display() {
    save_clipboard();
    free_clip();
    free_image();
    if (s.ic) XDestroyIC(s.ic);
    if (s.im) XCloseIM(s.im);
    if (s.gc) XFreeGC(s.display, s.gc);
    for (Cursor c : s.cursors)
        if (c) XFreeCursor(s.display, c);
    if (s.window) XDestroyWindow(s.display, s.window);
    XCloseDisplay(s.display);  // its last errors still come to our handler
    s_display = nullptr;
    s = x11_host{};
}

}  // namespace

double window_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void window_wake() {
    if (!s_ready) return;
    uint64_t one = 1;
    ssize_t r = write(s_wake_fd.load(), &one, sizeof one);
    (void)r;  // a full counter wakes the window all the same
}

int window_allow_raise(int) { return 1; }  // X lets any client activate a window

const char* window_start(const char* title, const uint32_t* icon, uint32_t side) {
    s = x11_host{};
    if (window_take(WINDOW_CLOSE)) return nullptr;
    if (!s_locale) {
        // Only the character type: numbers are printed and read the same everywhere.
        std::setlocale(LC_CTYPE, "");
        XSetLocaleModifiers("");
        s_locale = true;
    }
    wake_fd();
    if (!s_errors_handled) {
        s_other_errors = XSetErrorHandler(on_x_error);
        s_errors_handled = true;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return "X refuses the display";
    s.display = d;
    int screen = DefaultScreen(d);
    s.root = RootWindow(d, screen);
    XVisualInfo vi{};
    if (!XMatchVisualInfo(d, screen, 24, TrueColor, &vi) && !XMatchVisualInfo(d, screen, 32, TrueColor, &vi)) {
        XCloseDisplay(d);
        s = x11_host{};
        return "X has no true-colour visual";
    }
    s.visual = vi.visual;
    s.depth = vi.depth;
    s.direct = vi.red_mask == 0xFF0000 && vi.green_mask == 0xFF00 && vi.blue_mask == 0xFF;
    s.red_shift = shift_of(vi.red_mask);
    s.green_shift = shift_of(vi.green_mask);
    s.blue_shift = shift_of(vi.blue_mask);
    XInternAtoms(d, const_cast<char**>(ATOM_NAMES), A_COUNT, False, s.atoms);

    s.dpi = dpi_of(d);
    uint8_t step = window_scale_for(s.dpi);
    devui_size size = capped(window_scaled({720, 480}, step));
    XSetWindowAttributes wa{};
    wa.colormap = XCreateColormap(d, s.root, s.visual, AllocNone);
    wa.background_pixmap = None;  // no erase: every pixel comes from the frame
    wa.border_pixel = 0;
    wa.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                    ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask;
    s.window = XCreateWindow(d, s.root, 0, 0, unsigned(size.w), unsigned(size.h), 0, s.depth, InputOutput, s.visual,
                             CWColormap | CWBackPixmap | CWBorderPixel | CWEventMask, &wa);
    if (!s.window) {
        XCloseDisplay(d);
        s = x11_host{};
        return "X refuses the window";
    }
    s_display = d;
    XSelectInput(d, s.root, PropertyChangeMask);  // Xft.dpi lives in the root's resources
    XStoreName(d, s.window, title);
    XChangeProperty(d, s.window, s.atoms[A_NET_WM_NAME], s.atoms[A_UTF8_STRING], 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), int(std::strlen(title)));
    XClassHint* cls = XAllocClassHint();
    if (cls) {
        cls->res_name = const_cast<char*>("morvforge");
        cls->res_class = const_cast<char*>("MorvForge");
        XSetClassHint(d, s.window, cls);
        XFree(cls);
    }
    XSetWMProtocols(d, s.window, &s.atoms[A_WM_DELETE_WINDOW], 1);
    set_icon(icon, side);
    s.cursors[0] = XCreateFontCursor(d, XC_left_ptr);
    s.cursors[1] = XCreateFontCursor(d, XC_sb_h_double_arrow);
    s.cursors[2] = XCreateFontCursor(d, XC_sb_v_double_arrow);
    XDefineCursor(d, s.window, s.cursors[0]);
    s.gc = XCreateGC(d, s.window, 0, nullptr);
    s.im = XOpenIM(d, nullptr, nullptr, nullptr);
    if (s.im) {
        s.ic = XCreateIC(s.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, s.window,
                         XNFocusWindow, s.window, nullptr);
        long im_mask = 0;
        if (s.ic && !XGetICValues(s.ic, XNFilterEvents, &im_mask, nullptr))
            XSelectInput(d, s.window, wa.event_mask | im_mask);
    }
    Bool repeat_detectable = False;
    XkbSetDetectableAutoRepeat(d, True, &repeat_detectable);
    int major, minor;
    Bool pixmaps;
    s.shm = XShmQueryVersion(d, &major, &minor, &pixmaps) && std::getenv("MORVFORGE_NO_SHM") == nullptr;

    window_open(size, step);
    set_min_size();
    s.alive = true;
    XMapRaised(d, s.window);
    XFlush(d);
    s_ready = true;
    window_send(DEVUI_SV("opened"), {nullptr, 0});
    take_requests();
    return nullptr;
}

window_event* window_next() {
    if (!s.display) return nullptr;
    int xfd = ConnectionNumber(s.display), wfd = wake_fd();
    while (s.alive) {
        if (window_event* e = window_event_take()) return e;
        while (s.alive && XPending(s.display)) {
            XEvent e;
            XNextEvent(s.display, &e);
            handle(e);
            if (window_event* q = window_event_take()) {
                // Events go out between two messages; the rest waits in Xlib's queue.
                return q;
            }
        }
        if (!s.alive) break;
        int wait = s.mapped ? window_wait() : -1;
        if (s.mapped && (wait == 0 || s.expose)) {
            paint();
            continue;
        }
        pollfd p[2] = {{xfd, POLLIN, 0}, {wfd, POLLIN, 0}};
        XFlush(s.display);
        int r = poll(p, 2, wait);
        if (r < 0 && errno != EINTR) break;
        if (p[1].revents & POLLIN) {
            uint64_t count;
            ssize_t got = read(wfd, &count, sizeof count);
            (void)got;
            take_requests();
        }
    }
    s_ready = false;
    window_close();
    close_display();
    return nullptr;
}

bool window_copy(string_view text) {
    if (!s.display || text.len < 1 || text.len > CLIP_LIMIT) return false;
    char* copy = static_cast<char*>(std::malloc(text.len));
    if (!copy) return false;
    std::memcpy(copy, text.ptr, text.len);
    free_clip();
    s.clip = copy;
    s.clip_len = uint32_t(text.len);
    XSetSelectionOwner(s.display, s.atoms[A_CLIPBOARD], s.window, CurrentTime);
    bool owned = XGetSelectionOwner(s.display, s.atoms[A_CLIPBOARD]) == s.window;
    if (!owned) free_clip();
    return owned;
}
