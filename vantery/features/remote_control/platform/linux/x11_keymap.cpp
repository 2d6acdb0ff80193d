#include "vantery/features/remote_control/platform/linux/x11_keymap.h"

// clang-format off: Xlib's macros (KeyPress, None, Bool) must come after every other header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

namespace vantery::remote_input {

namespace {

XkbDescPtr descOf(void *p) { return static_cast<XkbDescPtr>(p); }

unsigned realModsOf(XkbDescPtr xkb, const XkbModAction &a, int keycode) {
    if (a.flags & XkbSA_UseModMapMods) return xkb->map->modmap[keycode];
    unsigned mods = a.mask | a.real_mods;
    const unsigned vmods = XkbModActionVMods(&a);
    for (int i = 0; i < XkbNumVirtualMods && xkb->server; ++i)
        if (vmods & (1u << i)) mods |= xkb->server->vmods[i];
    return mods & 0xFF;
}

}  // namespace

PresenterKeymap::PresenterKeymap(Display *d) : _d(d) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &_eventBase, &error, &major, &minor)) return;
    const unsigned events = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
    XkbSelectEvents(d, XkbUseCoreKbd, events, events);
    fetch();
}

PresenterKeymap::~PresenterKeymap() {
    if (_desc) XkbFreeKeyboard(descOf(_desc), 0, True);
}

void PresenterKeymap::fetch() {
    if (_desc) XkbFreeKeyboard(descOf(_desc), 0, True);
    _desc = XkbGetMap(_d, XkbAllClientInfoMask | XkbAllServerInfoMask, XkbUseCoreKbd);
    _usable = _desc != nullptr;
    if (_usable && XkbGetControls(_d, XkbAllControlsMask, descOf(_desc)) != Success) _usable = false;
    _lockMasks = LockMask | XkbKeysymToModifiers(_d, XK_Num_Lock);
    ++_generation;
    _changed = false;
}

bool PresenterKeymap::noteEvent(XEvent &e) {
    const bool change =
        e.type == MappingNotify || (_eventBase && e.type == _eventBase &&
                                    (reinterpret_cast<XkbEvent &>(e).any.xkb_type == XkbMapNotify ||
                                     reinterpret_cast<XkbEvent &>(e).any.xkb_type == XkbNewKeyboardNotify));
    if (!change) return false;
    if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
    _changed = true;
    return true;
}

void PresenterKeymap::refresh() {
    XSync(_d, False);
    XEvent e;
    const auto isChange = [](Display *, XEvent *e, XPointer self) -> Bool {
        const auto *keymap = reinterpret_cast<const PresenterKeymap *>(self);
        return e->type == MappingNotify || (keymap->_eventBase && e->type == keymap->_eventBase);
    };
    while (XCheckIfEvent(_d, &e, isChange, reinterpret_cast<XPointer>(this))) noteEvent(e);
    if (_changed || !_desc) fetch();
}

unsigned long PresenterKeymap::symbolAt(int keycode) const {
    XkbDescPtr xkb = descOf(_desc);
    if (!xkb || keycode < xkb->min_key_code || keycode > xkb->max_key_code || XkbKeyNumGroups(xkb, keycode) == 0)
        return NoSymbol;
    return XkbKeySymEntry(xkb, keycode, 0, 0);
}

PresenterKeymap::Locks PresenterKeymap::locks() {
    XkbStateRec state{};
    if (XkbGetState(_d, XkbUseCoreKbd, &state) != Success) return {0xFF, -1};
    return {state.locked_mods, state.locked_group};
}

KeyJudgement PresenterKeymap::judge(const std::vector<int> &keycodes, unsigned setAside) {
    KeyJudgement out;
    XkbDescPtr xkb = descOf(_desc);
    XkbStateRec state{};
    if (!_usable || !xkb || XkbGetState(_d, XkbUseCoreKbd, &state) != Success) return out;
    // The controls change without a map change (her own Shift+NumLock, an accessibility panel).
    if (XkbGetControls(_d, XkbControlsEnabledMask, xkb) != Success || !xkb->ctrls) return out;
    const unsigned enabled = xkb->ctrls->enabled_ctrls & ~setAside;
    unsigned mods = state.mods;
    const int group = state.group;
    for (int keycode : keycodes) {
        if (keycode < xkb->min_key_code || keycode > xkb->max_key_code) return out;
        // A key that locks itself down, or stands in for another key, changes her keyboard's state.
        if (xkb->server && (xkb->server->behaviors[keycode].type & XkbKB_OpMask) != XkbKB_Default) return out;
        const int groups = XkbKeyNumGroups(xkb, keycode);
        out.symbol = NoSymbol;
        if (groups == 0) continue;  // nothing bound: the server does nothing with it
        int g = group;
        if (g >= groups) {
            const unsigned info = XkbKeyGroupInfo(xkb, keycode);
            switch (XkbOutOfRangeGroupAction(info)) {
                case XkbRedirectIntoRange:
                    g = XkbOutOfRangeGroupNumber(info);
                    if (g >= groups) g = 0;
                    break;
                case XkbClampIntoRange:
                    g = groups - 1;
                    break;
                default:
                    g %= groups;
                    break;
            }
        }
        const XkbKeyTypePtr type = XkbKeyKeyType(xkb, keycode, g);
        int level = 0;
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec &entry = type->map[i];
            if (entry.active && (mods & type->mods.mask) == entry.mods.mask) {
                level = entry.level;
                break;
            }
        }
        out.symbol = XkbKeySymEntry(xkb, keycode, level, g);
        XkbAction action{};
        action.type = XkbSA_NoAction;
        if (XkbKeyHasActions(xkb, keycode)) action = *XkbKeyActionEntry(xkb, keycode, level, g);
        // The server's own reading: pointer actions do nothing without Mouse Keys, a modifier
        // latches under Sticky Keys.
        if (XkbIsPtrAction(&action) && !(enabled & XkbMouseKeysMask)) action.type = XkbSA_NoAction;
        if (action.type == XkbSA_SetMods && (enabled & XkbStickyKeysMask)) return out;
        switch (action.type) {
            case XkbSA_NoAction:
                break;
            case XkbSA_SetMods: {
                const unsigned set = realModsOf(xkb, action.mods, keycode);
                if (set & _lockMasks) return out;
                // Released alone, a modifier that clears locks unlocks the same modifier of hers.
                if ((action.mods.flags & XkbSA_ClearLocks) && (set & state.locked_mods)) return out;
                out.modifiers |= set;
                mods |= set;
                break;
            }
            default:
                // Ends, moves, switches, latches or locks something: the server, her pointer,
                // her group, her controls, another screen or device.
                return out;
        }
    }
    out.allowed = true;
    return out;
}

}  // namespace vantery::remote_input
