#pragma once

// The user's last five searches of an organisation, kept in its local database so that they
// follow the organisation and go with its local copy.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <functional>
#include <memory>

#include "vantery/core/providers/provider.h"

namespace vantery {

namespace local_db {
class OrgDatabase;
}

class RecentSearchStore {
public:
    static constexpr int kKept = 5;
    RecentSearchStore(std::shared_ptr<local_db::OrgDatabase> db, std::function<QDateTime()> now);
    // Moves the query to the top (one row per query in any letter case); keeps the five newest.
    // Spaces only: nothing.
    QCoro::Task<void> add(QString query);
    std::shared_ptr<local_db::OrgDatabase> database() const { return _db; }

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
    std::function<QDateTime()> _now;
};

// The stored queries, newest first, following the table.
class RecentSearches : public QObject {
    Q_OBJECT
public:
    explicit RecentSearches(std::shared_ptr<RecentSearchStore> store, QObject *parent = nullptr);
    ~RecentSearches() override;
    const QStringList &queries() const { return _queries; }

Q_SIGNALS:
    void changed();

private:
    std::unique_ptr<QObject> _watch;
    QStringList _queries;
};

// The current organisation's store; null while none is chosen.
extern const Provider<std::shared_ptr<RecentSearchStore>> recentSearchStoreProvider;
// An older version kept recent searches in the preferences: removes that leftover once.
extern const Provider<bool> legacyRecentSearchesCleanupProvider;

}  // namespace vantery
