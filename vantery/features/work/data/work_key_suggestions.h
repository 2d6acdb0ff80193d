#pragma once

// Work items and initiatives offered while a key or a "#" search is typed in the composer: from
// the backend's work search while online, from the organisation database otherwise.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/chat/work_keys.h"
#include "vantery/core/models/work/work_enums.h"

namespace vantery::local_db {
class DatabaseSession;
}

namespace vantery::work {

class WorkRemote;

struct WorkKeySuggestion {
    QString id;
    QString key;  // what picking inserts: "ENG-7"
    QString title;
    bool isInitiative = false;
    std::optional<WorkStatusCategory> category;
    friend bool operator==(const WorkKeySuggestion &a, const WorkKeySuggestion &b) {
        return a.id == b.id && a.key == b.key && a.title == b.title;
    }
};

struct WorkKeySuggestions {
    QList<WorkKeySuggestion> items;        // at most 8
    QList<WorkKeySuggestion> initiatives;  // at most 8
    bool fromDevice = false;
    bool isEmpty() const { return items.isEmpty() && initiatives.isEmpty(); }
    QList<WorkKeySuggestion> all() const { return items + initiatives; }
    friend bool operator==(const WorkKeySuggestions &, const WorkKeySuggestions &) = default;
};

// The number part (the whole text of a "#" query, the text after the first "-" of a key) when
// it is 1 to 9 digits without a leading zero.
std::optional<qint64> workKeyQueryNumber(const WorkKeyQuery &query);

// The organisation's current initiative prefix on the device, if any.
QCoro::Task<std::optional<QString>> initiativePrefixOnDevice(local_db::DatabaseSession &db);
QCoro::Task<WorkKeySuggestions> suggestWorkKeysFromDevice(local_db::DatabaseSession &db, WorkKeyQuery query,
                                                          std::optional<QString> projectId);
QCoro::Task<WorkKeySuggestions> suggestWorkKeysFromServer(WorkRemote &remote, QString orgId, WorkKeyQuery query,
                                                          std::optional<QString> initiativePrefix,
                                                          std::optional<QString> projectId);

}  // namespace vantery::work
