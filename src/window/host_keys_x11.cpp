/*
 * Translates X keysyms into the toolkit's key bits and picks out the modifiers, from the code
 * alone and without any state.
 */
#include <X11/keysym.h>

#include "devui/devui.h"
#include "window/host_keys.h"

uint32_t window_key_bit(uint32_t code) {
    switch (code) {
    case XK_BackSpace: return DEVUI_KEY_BACKSPACE;
    case XK_Return:
    // Keypad keys have keysyms of their own, so they are listed beside the main ones and give the
    // same bit.
    case XK_KP_Enter: return DEVUI_KEY_ENTER;
    case XK_Escape: return DEVUI_KEY_ESCAPE;
    case XK_Prior:
    case XK_KP_Prior: return DEVUI_KEY_PAGE_UP;
    case XK_Next:
    case XK_KP_Next: return DEVUI_KEY_PAGE_DOWN;
    case XK_End:
    case XK_KP_End: return DEVUI_KEY_END;
    case XK_Home:
    case XK_KP_Home: return DEVUI_KEY_HOME;
    case XK_Left:
    case XK_KP_Left: return DEVUI_KEY_LEFT;
    case XK_Up:
    case XK_KP_Up: return DEVUI_KEY_UP;
    case XK_Right:
    case XK_KP_Right: return DEVUI_KEY_RIGHT;
    case XK_Down:
    case XK_KP_Down: return DEVUI_KEY_DOWN;
    case XK_Delete:
    case XK_KP_Delete: return DEVUI_KEY_DELETE;
    default: return 0;
    }
}

// The keysyms in this range are contiguous and include Control, Caps Lock, Meta, Alt and Super.
bool window_is_modifier(uint32_t code) { return code >= XK_Shift_L && code <= XK_Hyper_R; }
