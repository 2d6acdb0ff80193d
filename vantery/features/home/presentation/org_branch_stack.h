#pragma once

#include <QtWidgets/QStackedWidget>
#include <array>
#include <functional>
#include <optional>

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

    // Gives the branch its screen; the previous one is deleted.
    void setScreen(int branch, QWidget *screen);
    QWidget *screen(int branch) const { return _slots[branch].screen; }
    void setCurrentBranch(int branch);
    int currentBranch() const { return _current; }
    void setCurrentOrg(std::optional<QString> orgId);
    // Whether the branch shows its screen (else its empty box).
    bool showsScreen(int branch) const;
    // Applies the rule again (the router recorded new places).
    void refresh();

private:
    struct Slot {
        QStackedWidget *box = nullptr;
        QWidget *blank = nullptr;
        QWidget *screen = nullptr;
    };
    BranchOrg _branchOrg;
    std::array<Slot, kBranches> _slots;
    int _current = 0;
    std::optional<QString> _org;
};

}  // namespace vantery
