#pragma once

#include <QtWidgets/QStackedWidget>
#include <array>
#include <functional>
#include <optional>

#include "vantery/features/home/domain/branch_history.h"

namespace vantery {

// The home shell's branches, each keeping its own screen while another is shown. A branch
// that last showed another organisation than the current one shows an empty box instead
// of that screen, except settings while it is the branch on screen.
class OrgBranchStack : public QStackedWidget {
    Q_OBJECT
public:
    static constexpr int kBranches = 6;
    // The organisation whose place a branch last showed, or none.
    using BranchOrg = std::function<std::optional<QString>(int branch)>;

    explicit OrgBranchStack(BranchOrg branchOrg, QWidget *parent = nullptr);

    // Gives the branch its screen. Without a key the previous screens are deleted; with one,
    // the branch keeps the screen its back stack leads to (the place below the top) by key,
    // so going back shows the screen as it was left, scroll and state included. Any other
    // screen is let go when the branch records its next place.
    void setScreen(int branch, QWidget *screen, const QString &key = {});
    // The kept screen of `key`, or null.
    QWidget *keptScreen(int branch, const QString &key) const;
    QWidget *screen(int branch) const { return _slots[branch].screen; }
    // Where a branch's screens are built: a screen made elsewhere is polished again, all its
    // widgets, when it moves in.
    QWidget *screenParent(int branch) const { return _slots[branch].box; }
    void setCurrentBranch(int branch);
    int currentBranch() const { return _current; }
    void setCurrentOrg(std::optional<QString> orgId);
    // Whether the branch shows its screen (else its empty box).
    bool showsScreen(int branch) const;
    // Applies the rule again (the router recorded new places).
    void refresh();

    // The back stack of each branch: the view records every place a branch shows, and
    // app bars of the branch's screens offer a way back while there is one.
    void visit(int branch, const QString &location);
    bool canGoBack(int branch) const { return _history.canGoBack(branch); }
    // Goes to the place below the branch's top (through the function given).
    bool goBack(int branch);
    void clearHistory();
    // The screen holding `screen` was a place that handed on to another at once (a link that
    // opened its item elsewhere): its place `location` leaves the branch's back stack and the
    // screen is let go, so coming to the place again builds it anew instead of showing a screen
    // whose work is done.
    void handOff(const QWidget *screen, const QString &location);
    void setNavigate(std::function<void(const QString &)> go) { _go = std::move(go); }
    const BranchHistory &history() const { return _history; }
    // The branch holding `widget`, or none when it is outside this stack.
    std::optional<int> branchOf(const QWidget *widget) const;
    // The branch stack around `widget`, or null.
    static OrgBranchStack *enclosing(const QWidget *widget);

Q_SIGNALS:
    void historyChanged();

private:
    struct Slot {
        QStackedWidget *box = nullptr;
        QWidget *blank = nullptr;
        QWidget *screen = nullptr;
        struct Kept {
            QString key;
            QWidget *screen = nullptr;
            QString place;  // the last place it showed
        };
        QList<Kept> kept;  // most recent first
    };
    void drop(Slot &slot, QWidget *screen);
    void placeScreen(int branch, QWidget *screen, const QString &key);
    // The current branch's screen on show; null for its empty box.
    QWidget *shownScreen() const;
    // Lets go of kept screens that no way back of the branch leads to.
    void keepReachable(int branch);
    BranchOrg _branchOrg;
    std::array<Slot, kBranches> _slots;
    int _current = 0;
    std::optional<QString> _org;
    BranchHistory _history;
    std::function<void(const QString &)> _go;
};

}  // namespace vantery
