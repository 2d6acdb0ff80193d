#pragma once

#include <QtCore/QString>
#include <QCoroTask>

#include <memory>
#include <optional>

namespace vantery {

class PrefsStore;

// Where older versions kept the session; read only to move it into the keychain.
class LegacySessionStore {
public:
    virtual ~LegacySessionStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The old copy in the preferences.
class SharedPreferencesSessionStore final : public LegacySessionStore {
public:
    explicit SharedPreferencesSessionStore(std::shared_ptr<PrefsStore> prefs) : _prefs(std::move(prefs)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> remove(QString key) override;

private:
    std::shared_ptr<PrefsStore> _prefs;
};

}  // namespace vantery
