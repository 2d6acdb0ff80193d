#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery::local_db {

// One answer of the server to "which organisations am I a member of": when it was asked,
// when it came, and what it listed (microseconds since the epoch).
struct OrgListAnswer {
    qint64 askedAt = 0;
    qint64 answeredAt = 0;
    QSet<QString> orgIds;
};

// The last org-list answers of each user in this process. The reconciler judges a missing
// organisation by these answers alone: a pull that confirms the current organisation's
// membership is not an org-list answer and must not count as one.
class OrgListAnswers {
public:
    void record(const QString &userId, OrgListAnswer answer);
    // Whether `orgId` is missing from the latest answer and from an earlier one that had come
    // before the latest was asked, with no answer listing it in between.
    bool missingTwiceAFetchApart(const QString &userId, const QString &orgId) const;

    // Asks the service for `userId`'s list again (bound by the organisations' controller): an
    // organisation missing from one answer is judged by the next, asked for at once rather than
    // waited for (a run may make no other).
    void setAskAgain(std::function<void(const QString &userId)> ask) { _askAgain = std::move(ask); }
    void askAgain(const QString &userId) const {
        if (_askAgain) _askAgain(userId);
    }

private:
    std::function<void(const QString &)> _askAgain;
    static constexpr qsizetype kKept = 8;
    QHash<QString, QList<OrgListAnswer>> _answers;
};

// One per process.
extern const Provider<std::shared_ptr<OrgListAnswers>> orgListAnswersProvider;

}  // namespace vantery::local_db
