#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <array>
#include <optional>

namespace vantery {

// The places each shell branch went through, newest last, so a screen can lead back to
// the one it came from. Coming again to a place already on a branch's stack drops what
// lies above it (the root of a section is never "back" from itself).
class BranchHistory {
public:
    static constexpr int kBranches = 6;
    static constexpr int kDepth = 30;

    // Records the branch's place on screen.
    void visit(int branch, const QString &location);
    bool canGoBack(int branch) const;
    // Drops the branch's top place and answers the one now on top (none at the bottom).
    std::optional<QString> back(int branch);
    // Drops the branch's top place when it is `location`: a place that handed on to another is
    // no way back.
    bool forget(int branch, const QString &location);
    const QStringList &places(int branch) const { return _stacks[branch]; }
    // Another organisation or user: no place of before leads back.
    void clear();

private:
    std::array<QStringList, kBranches> _stacks;
};

}  // namespace vantery
