#pragma once

// What the presenter's keymap does with a key pressed now, as her X server will do it: the
// keymap's own actions at her group and level, not the key's meaning on a US keyboard. Her
// options turn keys into other modifiers and into actions that end the server, move her pointer,
// switch her layout or lock her keyboard: those never come from the viewer.

#include <cstdint>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace vantery::remote_input {

struct KeyJudgement {
    bool allowed = false;
    // The real modifier mask the keys set on her server (with the presenter's own).
    unsigned modifiers = 0;
    // The symbol the last key types at its group and level.
    unsigned long symbol = 0;
};

class PresenterKeymap {
public:
    explicit PresenterKeymap(Display *d);
    ~PresenterKeymap();
    PresenterKeymap(const PresenterKeymap &) = delete;
    PresenterKeymap &operator=(const PresenterKeymap &) = delete;

    // Whether the display has the keyboard extension: without it nothing is judged, and nothing pressed.
    bool usable() const { return _usable; }

    // Reads a change of the keymap the server told of since the last look (a round trip: call
    // it inside a server grab, so that no change comes between it and the press it is for).
    void refresh();
    // Notes a change of the keymap among the connection's events; whether it was one.
    bool noteEvent(XEvent &e);
    // Goes up with every change of the keymap seen, ours too.
    std::uint64_t generation() const { return _generation; }

    // Pressing `keycodes` in this order from her keyboard's state now: each one's action at the
    // group and level the ones before it and her own keys make. Refused when any of them does
    // more than set a modifier the viewer may hold or type a symbol.
    // `setAside`: controls the presses are made without (the caller turns them off around them).
    KeyJudgement judge(const std::vector<int> &keycodes, unsigned setAside = 0);

    // The symbol a key types in the first group at the first level; 0 for none.
    unsigned long symbolAt(int keycode) const;

    // The real masks of her NumLock and of her locks (Lock and NumLock), as this keymap binds them.
    unsigned lockMasks() const { return _lockMasks; }
    // Her keyboard's locked modifiers and locked group now.
    struct Locks {
        unsigned modifiers = 0;
        int group = 0;
        bool operator==(const Locks &) const = default;
    };
    Locks locks();

private:
    void fetch();

    Display *_d;
    bool _usable = false;
    int _eventBase = 0;
    void *_desc = nullptr;  // XkbDescPtr
    std::uint64_t _generation = 0;
    bool _changed = false;
    unsigned _lockMasks = 0;
};

}  // namespace vantery::remote_input
