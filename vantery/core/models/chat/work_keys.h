#pragma once

// The work-item key being typed at the composer's caret.

#include <QtCore/QString>
#include <optional>

namespace vantery {

enum class WorkKeyTrigger { hash, key };

struct WorkKeyQuery {
    WorkKeyTrigger trigger = WorkKeyTrigger::key;
    int start = 0;  // of the replaced text
    int end = 0;    // the caret
    QString text;   // after "#", or the whole typed key
    std::optional<QString> projectKey;  // key form only
    friend bool operator==(const WorkKeyQuery &, const WorkKeyQuery &) = default;
};

std::optional<WorkKeyQuery> activeWorkKeyQuery(const QString &text, int caret, bool allowHash);

struct AppliedWorkKey {
    int caret = 0;
    QString text;
    friend bool operator==(const AppliedWorkKey &, const AppliedWorkKey &) = default;
};
// The query's text replaced by the key and one space; the caret after the space.
AppliedWorkKey applyWorkKey(const QString &text, const WorkKeyQuery &query, const QString &key);

}  // namespace vantery
