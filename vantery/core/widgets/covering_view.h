#pragma once

// A view shown over others (a thread's page over its conversation, an item's sheet over a list,
// a pane over the pane it replaces): while it shows, what it covers is really out of reach, not
// just drawn over, and the focus is inside it. A reader hears only what is in front, and neither
// its actions nor the keys reach what lies behind. When the view goes, what it covered comes
// back and the focus returns to where it was.

#include <QtCore/QList>
#include <functional>

class QWidget;

namespace vantery {

enum class CoverKind {
    // What lies under the view is hidden: a page in place of another.
    hides,
    // What lies under stays in sight (a dimmed screen under a sheet) but is disabled: the view is
    // modal for the mouse, the keys and a reader's actions alike.
    modal,
};

struct CoverOptions {
    CoverKind kind = CoverKind::hides;
    // What the view covers; none: its siblings stacked under it that it overlaps (that it holds
    // whole, for `hides`), taken each time it shows.
    std::function<QList<QWidget *>()> covered;
    // Where the focus goes when it is outside the view once shown; none (or null): the view's
    // first control in the Tab order, else the view itself when it takes the focus.
    std::function<QWidget *()> focus;
};

// Makes `cover` a covering view for as long as it lives, each time it shows. Idempotent per
// widget: a second call replaces the options.
void makeCover(QWidget *cover, CoverOptions options = {});
bool isCover(const QWidget *widget);

// The widgets of `root`'s window that lie whole under a shown sibling stacked above them (a
// cover made by hand) and are still live: shown and enabled, or holding the focus. Empty when
// every view that covers another keeps what it covers out of reach. Overlays that let the mouse
// through (focus rings, toasts' areas) cover nothing, and paint that lets it through and holds no
// control (a pane's gap under its handle) is nothing to cover.
QList<QWidget *> liveUnderCovers(QWidget *root);

}  // namespace vantery
