#pragma once

// The device's search of messages and pages over the full-text indexes the local schema keeps
// (messages_fts, pages_fts): hits with matching words marked, best first. Works offline.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <optional>

#include "vantery/core/search/work_search.h"

namespace vantery::search {

struct LocalHit {
    QString id;
    QString conversationId;
    QString snippet;                  // U+E000/U+E001 around matches
    std::optional<QString> title;     // pages only, marked
    std::optional<QString> parentId;  // thread root of a message, parent page
    std::optional<QString> senderId;
    std::optional<QString> appId;
    QDateTime createdAt;                 // messages only (UTC)
    std::optional<QDateTime> updatedAt;  // pages only
    bool pending = false;                // the device copy has changes not yet synced
    friend bool operator==(const LocalHit &, const LocalHit &) = default;
};

class SqlLocalSearch {
public:
    static constexpr int kMessageLimit = 30;
    static constexpr int kPageLimit = 20;
    static constexpr int kWholeBodyUpTo = 300;
    // The plain text of a message body (markdown markers gone).
    using PlainText = std::function<QString(const QString &body)>;

    SqlLocalSearch(SearchSelect select, PlainText plainText);
    // Text messages not deleted, of one conversation or all; at most 30. No terms: nothing,
    // without a statement.
    QCoro::Task<QList<LocalHit>> messages(QString text, std::optional<QString> conversationId = std::nullopt) const;
    // Pages, a title match weighing 2.5 times a body match; at most 20.
    QCoro::Task<QList<LocalHit>> pages(QString text) const;

private:
    SearchSelect _select;
    PlainText _plainText;
};

}  // namespace vantery::search
