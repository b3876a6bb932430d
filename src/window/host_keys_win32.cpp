/*
 * Translates Windows virtual-key codes into the toolkit's key bits and picks out the modifiers,
 * from the code alone and without any state.
 */
#include "devui/devui.h"
#include "window/host_keys.h"

// The codes taken lie between 8 and 46, the range key_down sends here.
uint32_t window_key_bit(uint32_t code) {
    switch (code) {
    case 8: return DEVUI_KEY_BACKSPACE;
    case 13: return DEVUI_KEY_ENTER;
    case 27: return DEVUI_KEY_ESCAPE;
    case 33: return DEVUI_KEY_PAGE_UP;
    case 34: return DEVUI_KEY_PAGE_DOWN;
    case 35: return DEVUI_KEY_END;
    case 36: return DEVUI_KEY_HOME;
    case 37: return DEVUI_KEY_LEFT;
    case 38: return DEVUI_KEY_UP;
    case 39: return DEVUI_KEY_RIGHT;
    case 40: return DEVUI_KEY_DOWN;
    case 46: return DEVUI_KEY_DELETE;
    default: return 0;
    }
}

// Shift, Ctrl and Alt, either side (16 to 18, 160 to 165).
bool window_is_modifier(uint32_t code) { return (code >= 16 && code <= 18) || (code >= 160 && code <= 165); }
