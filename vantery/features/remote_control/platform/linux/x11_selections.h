#pragma once

// While the viewer controls a window, the desktop's PRIMARY and CLIPBOARD are this app's: a paste
// in the shared program (by any key, its own menus or a middle click) gets only what the program
// itself copied meanwhile, never what the presenter copied in her other programs. Hers are read
// when the grant starts and served again once it ends, until another program takes them.

#include <functional>
#include <memory>

namespace vantery::remote_input {

class SelectionHold {
public:
    virtual ~SelectionHold() = default;
    // Whether `owner` is the hold's own window, which serves nothing while it holds.
    virtual bool holds(unsigned long owner) const = 0;
    // Gives the presenter's selections back: they are served from what was read at the start.
    virtual void release() = 0;
};

// Takes both selections now; `madeByShared(owner)` tells a selection the shared program made,
// which it may keep. Null when the display cannot be reached.
std::shared_ptr<SelectionHold> holdDesktopSelections(std::function<bool(unsigned long owner)> madeByShared);

}  // namespace vantery::remote_input
