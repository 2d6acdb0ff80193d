/*
 * Keeps one stack of locations per branch, without duplicates and at most kDepth long; in these
 * methods an out-of-range branch changes nothing and answers none or false.
 */
#include "vantery/features/home/domain/branch_history.h"

namespace vantery {

void BranchHistory::visit(int branch, const QString &location) {
    if (branch < 0 || branch >= kBranches) return;
    QStringList &stack = _stacks[branch];
    const qsizetype at = stack.lastIndexOf(location);
    // With A, B, C on the stack, coming to A leaves just A.
    if (at >= 0) {
        stack.resize(at + 1);
        return;
    }
    // At 30 places the oldest gives way to the new one.
    stack.append(location);
    while (stack.size() > kDepth) stack.removeFirst();
}

bool BranchHistory::canGoBack(int branch) const {
    return branch >= 0 && branch < kBranches && _stacks[branch].size() > 1;
}

std::optional<QString> BranchHistory::back(int branch) {
    if (!canGoBack(branch)) return std::nullopt;
    QStringList &stack = _stacks[branch];
    stack.removeLast();
    return stack.last();
}

bool BranchHistory::forget(int branch, const QString &location) {
    // Unlike back(), this may empty the stack.
    if (branch < 0 || branch >= kBranches || _stacks[branch].isEmpty() || _stacks[branch].last() != location)
        return false;
    _stacks[branch].removeLast();
    return true;
}

void BranchHistory::clear() {
    for (QStringList &stack : _stacks) stack.clear();
}

}  // namespace vantery
