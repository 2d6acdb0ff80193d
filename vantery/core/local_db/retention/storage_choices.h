#pragma once

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/local_db/retention/query_value_watch.h"
#include "vantery/core/providers/provider.h"

namespace vantery::local_db {

class UserDatabase;

// The user's storage choices for this device; they apply to every organisation. The
// default value stands for "nothing stored" and for "signed out".
struct StorageChoices {
    std::optional<qint64> historyDays;
    bool keepOnDevice = true;
    std::optional<qint64> totalCapBytes;
    std::optional<qint64> filesCapBytes;

    using NumberFn = std::function<std::optional<qint64>()>;
    // A number given as a function can be set back to none; what is not given stays.
    StorageChoices copyWith(NumberFn historyDays = {}, std::optional<bool> keepOnDevice = std::nullopt,
                            NumberFn totalCapBytes = {}, NumberFn filesCapBytes = {}) const;

    friend bool operator==(const StorageChoices &, const StorageChoices &) = default;
};
size_t qHash(const StorageChoices &choices, size_t seed = 0);
QString toString(const StorageChoices &choices);

// Accepted ranges when saving, bounds inclusive.
struct StorageLimits {
    static constexpr qint64 kMinHistoryDays = 7;
    static constexpr qint64 kMaxHistoryDays = 365;
    static constexpr qint64 kDefaultHistoryDays = 90;
    static constexpr qint64 kMinTotalCapBytes = 262'144'000;
    static constexpr qint64 kMaxTotalCapBytes = 5'368'709'120;
    static constexpr qint64 kDefaultTotalCapBytes = 1'073'741'824;
    static constexpr qint64 kMinFilesCapBytes = 0;
    static constexpr qint64 kMaxFilesCapBytes = 2'147'483'648;
    static constexpr qint64 kDefaultFilesCapBytes = 524'288'000;
};

// A value out of its accepted range; `name` is the field's name.
class StorageChoiceRangeError : public std::range_error {
public:
    StorageChoiceRangeError(qint64 value_, qint64 min_, qint64 max_, QString name_);
    qint64 value;
    qint64 min;
    qint64 max;
    QString name;
};

// The stored choices, or the default ones when there is no row.
QCoro::Task<StorageChoices> readStorageChoices(UserDatabase &userDb);
// Checks the numbers (StorageChoiceRangeError for the first out of range; nothing written)
// and stores the choices with `now` as their time.
QCoro::Task<void> saveStorageChoices(UserDatabase &userDb, StorageChoices choices, QDateTime now);

using StorageChoicesWatch = QueryValueWatch<StorageChoices>;
// The stored choices, followed as they change.
std::shared_ptr<StorageChoicesWatch> watchStorageChoices(std::shared_ptr<UserDatabase> userDb);

// The signed-in user's choices; the default ones while signed out.
extern const Provider<std::shared_ptr<StorageChoicesWatch>> storageChoicesProvider;

}  // namespace vantery::local_db
