/*
 * Keeps one inner stack per branch, each holding a blank page and the branch's screens, and shows
 * one branch at a time. refresh chooses between screen and blank for every branch, from the
 * current organisation and the one the branch belongs to. Keyed screens can stay alive behind the
 * current one; visit records where each was and drops those that one step back would not reach.
 * Changes of screen or branch also carry the keyboard focus along.
 */
#include "vantery/features/home/presentation/org_branch_stack.h"

#include <algorithm>
#include <utility>

#include "vantery/core/widgets/focus_order.h"

namespace vantery {

namespace {
// The branch that, while current, shows its screen even if it belongs to another organisation.
constexpr int kSettings = 3;
}

OrgBranchStack::OrgBranchStack(BranchOrg branchOrg, QWidget *parent)
    : QStackedWidget(parent), _branchOrg(std::move(branchOrg)) {
    setObjectName(QStringLiteral("org-branch-stack"));
    // Boxes are added in branch order, so a branch number is also its index in the outer stack.
    // Each blank goes in first, which gives refresh a page to show before any screen is set.
    for (int i = 0; i < kBranches; ++i) {
        Slot &slot = _slots[i];
        slot.box = new QStackedWidget(this);
        slot.box->setObjectName(QStringLiteral("branch-%1").arg(i));
        slot.blank = new QWidget(slot.box);
        slot.blank->setObjectName(QStringLiteral("branch-blank-%1").arg(i));
        slot.box->addWidget(slot.blank);
        addWidget(slot.box);
    }
    setCurrentIndex(0);
}

void OrgBranchStack::drop(Slot &slot, QWidget *screen) {
    slot.box->removeWidget(screen);
    // Deletion waits for the event loop, because the call may come from a handler inside the
    // screen being removed.
    screen->deleteLater();
}

void OrgBranchStack::setScreen(int branch, QWidget *screen, const QString &key) {
    // The focus that was on the branch's screen goes on to the one shown in its place.
    QWidget *was = shownScreen();
    // Asked before the screens change, since removing one takes its focus away. The comparison
    // afterwards leaves the focus alone when the change was on a branch that is not shown.
    const bool takeFocus = focusWithinOrLost(this);
    placeScreen(branch, screen, key);
    if (takeFocus && shownScreen() != was) focusShownView(shownScreen());
}

QWidget *OrgBranchStack::shownScreen() const {
    QWidget *shown = _slots[_current].box->currentWidget();
    return shown == _slots[_current].blank ? nullptr : shown;
}

// Without a key the branch holds just this one screen and all kept ones go. With a key the
// previous keyed screen stays in the box, hidden, until visit finds it out of reach.
void OrgBranchStack::placeScreen(int branch, QWidget *screen, const QString &key) {
    Slot &slot = _slots[branch];
    if (key.isEmpty()) {
        for (const Slot::Kept &k : std::exchange(slot.kept, {})) {
            // The new and the current screen are skipped here because the lines below deal with
            // them; dropping the current one here too would remove it twice.
            if (k.screen == screen || k.screen == slot.screen) continue;
            drop(slot, k.screen);
        }
        if (slot.screen == screen) return;
        if (slot.screen) drop(slot, slot.screen);
        slot.screen = screen;
        if (screen) slot.box->addWidget(screen);
        refresh();
        return;
    }
    // A previous unkeyed screen is not kept.
    const bool previousKept = std::any_of(slot.kept.cbegin(), slot.kept.cend(),
                                          [&slot](const Slot::Kept &k) { return k.screen == slot.screen; });
    if (slot.screen && slot.screen != screen && !previousKept) drop(slot, slot.screen);
    QString place;
    for (qsizetype i = 0; i < slot.kept.size(); ++i) {
        // A match is either the same screen, which keeps its recorded place under the new key, or
        // another screen under the same key, which is replaced and dropped.
        if (slot.kept[i].key == key || slot.kept[i].screen == screen) {
            const Slot::Kept old = slot.kept.takeAt(i);
            if (old.screen == screen) {
                place = old.place;
            } else {
                drop(slot, old.screen);
            }
            break;
        }
    }
    slot.kept.prepend({key, screen, place});
    if (screen && slot.box->indexOf(screen) < 0) slot.box->addWidget(screen);
    slot.screen = screen;
    refresh();
}

QWidget *OrgBranchStack::keptScreen(int branch, const QString &key) const {
    for (const Slot::Kept &k : _slots[branch].kept) {
        if (k.key == key) return k.screen;
    }
    return nullptr;
}

// Keeps the current screen and the one whose place is next to last in the history. With places a,
// b, c, the screen recorded at b stays and one at a is dropped. Running backwards keeps the
// remaining indexes valid after a removal.
void OrgBranchStack::keepReachable(int branch) {
    Slot &slot = _slots[branch];
    const QStringList &places = _history.places(branch);
    const QString below = places.size() > 1 ? places.at(places.size() - 2) : QString();
    for (qsizetype i = slot.kept.size() - 1; i >= 0; --i) {
        const Slot::Kept &k = slot.kept.at(i);
        if (k.screen == slot.screen || (!below.isEmpty() && k.place == below)) continue;
        drop(slot, k.screen);
        slot.kept.removeAt(i);
    }
}

void OrgBranchStack::setCurrentBranch(int branch) {
    QWidget *was = shownScreen();
    const bool takeFocus = focusWithinOrLost(this);
    // Set before refresh, because showsScreen treats the settings branch differently when it is
    // current.
    _current = branch;
    setCurrentIndex(branch);
    refresh();
    if (takeFocus && shownScreen() != was) focusShownView(shownScreen());
}

// Screens of another organisation are only covered by their blanks, not deleted, so they reappear
// when that organisation is current again.
void OrgBranchStack::setCurrentOrg(std::optional<QString> orgId) {
    _org = std::move(orgId);
    refresh();
}

// A screen is hidden only when both organisations are known and differ. If either is missing there
// is nothing to compare, and it shows.
bool OrgBranchStack::showsScreen(int branch) const {
    if (!_org) return true;
    const std::optional<QString> shown = _branchOrg ? _branchOrg(branch) : std::nullopt;
    return !shown || *shown == *_org || (branch == _current && branch == kSettings);
}

void OrgBranchStack::refresh() {
    for (int i = 0; i < kBranches; ++i) {
        Slot &slot = _slots[i];
        slot.box->setCurrentWidget(slot.screen && showsScreen(i) ? slot.screen : slot.blank);
    }
}

void OrgBranchStack::visit(int branch, const QString &location) {
    const bool before = _history.canGoBack(branch);
    // A copy, since the history changes in the next step and the old places are compared with the
    // new ones at the end.
    const QStringList places = _history.places(branch);
    _history.visit(branch, location);
    if (branch >= 0 && branch < kBranches) {
        for (Slot::Kept &k : _slots[branch].kept) {
            // The place must be recorded before keepReachable runs, as that is what it matches
            // against the history.
            if (k.screen == _slots[branch].screen) k.place = location;
        }
        keepReachable(branch);
    }
    if (before != _history.canGoBack(branch) || places != _history.places(branch)) Q_EMIT historyChanged();
}

// Returns false when there is nowhere to go back to. Otherwise listeners hear of the change before
// the callback starts the navigation.
bool OrgBranchStack::goBack(int branch) {
    const std::optional<QString> to = _history.back(branch);
    if (!to) return false;
    Q_EMIT historyChanged();
    if (_go) _go(*to);
    return true;
}

void OrgBranchStack::handOff(const QWidget *screen, const QString &location) {
    const std::optional<int> branch = branchOf(screen);
    if (!branch) return;
    Slot &slot = _slots[*branch];
    // The branch's own screen around `screen`.
    QWidget *top = nullptr;
    // Climbs until the parent is the branch's box, so `top` ends as the page directly inside it,
    // however deep `screen` lies.
    for (const QWidget *w = screen; w && w != slot.box; w = w->parentWidget()) top = const_cast<QWidget *>(w);
    if (top) {
        // Both records of the page are cleared before it is dropped, so that refresh cannot choose
        // a widget that is about to be deleted.
        slot.kept.removeIf([top](const Slot::Kept &k) { return k.screen == top; });
        if (slot.screen == top) slot.screen = nullptr;
        drop(slot, top);
        refresh();
    }
    if (_history.forget(*branch, location)) Q_EMIT historyChanged();
}

void OrgBranchStack::clearHistory() {
    _history.clear();
    Q_EMIT historyChanged();
}

// Climbs from the widget itself and stops at this stack, so a widget outside the branch boxes
// gives no value, as does null.
std::optional<int> OrgBranchStack::branchOf(const QWidget *widget) const {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        for (int i = 0; i < kBranches; ++i) {
            if (_slots[i].box == w) return i;
        }
        if (w == this) break;
    }
    return std::nullopt;
}

OrgBranchStack *OrgBranchStack::enclosing(const QWidget *widget) {
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *stack = qobject_cast<OrgBranchStack *>(w)) return stack;
    }
    return nullptr;
}

}  // namespace vantery
