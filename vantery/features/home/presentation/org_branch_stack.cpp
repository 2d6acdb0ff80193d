#include "vantery/features/home/presentation/org_branch_stack.h"

namespace vantery {

namespace {
constexpr int kSettings = 3;
}

OrgBranchStack::OrgBranchStack(BranchOrg branchOrg, QWidget *parent)
    : QStackedWidget(parent), _branchOrg(std::move(branchOrg)) {
    setObjectName(QStringLiteral("org-branch-stack"));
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

void OrgBranchStack::setScreen(int branch, QWidget *screen) {
    Slot &slot = _slots[branch];
    if (slot.screen == screen) return;
    if (slot.screen) {
        slot.box->removeWidget(slot.screen);
        slot.screen->deleteLater();
    }
    slot.screen = screen;
    if (screen) slot.box->addWidget(screen);
    refresh();
}

void OrgBranchStack::setCurrentBranch(int branch) {
    _current = branch;
    setCurrentIndex(branch);
    refresh();
}

void OrgBranchStack::setCurrentOrg(std::optional<QString> orgId) {
    _org = std::move(orgId);
    refresh();
}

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

}  // namespace vantery
