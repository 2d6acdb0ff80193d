#pragma once

#include <QCoroTask>
#include <QtCore/QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class SupabaseClient;

// The user's server setting that holds pushes to the phone while they are active on a computer.
class PhoneHoldRepository {
public:
    virtual ~PhoneHoldRepository() = default;
    // True unless the user's row says exactly false (no row holds too).
    virtual QCoro::Task<bool> fetch(QString userId) = 0;
    virtual QCoro::Task<void> set(QString userId, bool hold) = 0;
};

class SupabasePhoneHoldRepository final : public PhoneHoldRepository {
public:
    explicit SupabasePhoneHoldRepository(std::function<SupabaseClient *()> client) : _client(std::move(client)) {}
    QCoro::Task<bool> fetch(QString userId) override;
    QCoro::Task<void> set(QString userId, bool hold) override;

private:
    std::function<SupabaseClient *()> _client;
};

class PhoneHoldController : public Controller<AsyncValue<bool>> {
    Q_OBJECT
public:
    PhoneHoldController(std::shared_ptr<PhoneHoldRepository> repo, std::optional<QString> userId);
    // Shown at once; the old value returns when the write fails, and the error is passed on.
    QCoro::Task<void> set(bool hold);
    static QCoro::Task<void> load(QPointer<PhoneHoldController> self);

private:
    std::shared_ptr<PhoneHoldRepository> _repo;
    std::optional<QString> _userId;
};

extern const Provider<std::shared_ptr<PhoneHoldRepository>> phoneHoldRepositoryProvider;
// Fetched for the signed-in user when first watched, again after it was released or discarded.
extern const Provider<std::shared_ptr<PhoneHoldController>> phoneHoldProvider;

}  // namespace vantery
