/*
 * Declares the contract for administering an organisation's apps as coroutine methods, and the one
 * class here that fulfils it through a Supabase client. A caller co_awaits a task and gets either
 * a record from apps_admin_records.h or an exception thrown out of the await. List-wide calls take
 * an organisation id, calls on one app take its app id, and revoking or resuming a token takes the
 * token's own id. The implementation's only field is the callback that hands it the client.
 */
#pragma once

// The organisation's bot apps, administered online: every call goes to the backend's apps
// procedures (and the "app-events" function); nothing is stored on the device. Failures come out
// as AppsException when the backend names an apps code, else as AppException.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <functional>
#include <optional>

#include "vantery/features/apps/domain/apps_admin_records.h"

namespace vantery {
// A forward declaration is enough, since this header names only a pointer to the client; users of
// the repository don't pull in the client's header.
class SupabaseClient;
}

namespace vantery::apps {

// Arguments are taken by value on purpose: a coroutine can resume after the caller's temporaries
// are gone, so a reference parameter could dangle past the first suspension. Keep this for new
// methods.
class AppsAdminRepository {
public:
    // Virtual, so that deleting an implementation through this interface also destroys what the
    // implementation holds.
    virtual ~AppsAdminRepository() = default;
    // AppsAdminOverview::fromJson drops rows of kind "agent", so the record's app list holds the
    // remaining apps, with platform apps in a list of their own.
    virtual QCoro::Task<AppsAdminOverview> overview(QString orgId) = 0;
    virtual QCoro::Task<bool> setEnabled(QString orgId, bool enabled) = 0;
    // The organisation's feedback app on or off: true when it is active afterwards.
    virtual QCoro::Task<bool> setFeedback(QString orgId, bool enabled) = 0;
    virtual QCoro::Task<QList<AppNameConflict>> nameConflicts(QString orgId) = 0;
    virtual QCoro::Task<AdminApp> create(QString orgId, AppDraft draft) = 0;
    virtual QCoro::Task<AdminApp> update(QString appId, QString name, QString description) = 0;
    // Scopes and events travel as wire names such as "messages:read"; scopeWires and eventWires
    // turn the typed sets into such lists.
    virtual QCoro::Task<AppScopesSaved> setScopes(QString appId, QStringList scopes, QStringList events) = 0;
    virtual QCoro::Task<AppPrivateChannels> privateChannels(QString appId) = 0;
    virtual QCoro::Task<AdminApp> setDelivery(QString appId, AppDelivery delivery) = 0;
    virtual QCoro::Task<AdminApp> setChannelPolicy(QString appId, AppChannelPolicy policy) = 0;
    virtual QCoro::Task<AdminApp> setDisabled(QString appId, bool disabled) = 0;
    virtual QCoro::Task<AdminApp> resume(QString appId) = 0;
    // The number of channels the app was removed from.
    virtual QCoro::Task<int> remove(QString appId) = 0;
    virtual QCoro::Task<QList<AppToken>> tokens(QString appId) = 0;
    // The ShownSecret carries the readable secret; its toString prints the id instead, so text
    // output of the object doesn't reveal it.
    virtual QCoro::Task<ShownSecret> createToken(QString appId) = 0;
    virtual QCoro::Task<ShownSecret> rotateToken(QString appId, int overlapHours) = 0;
    // Takes AppToken::id, not the app's id. The task has no value, so an exception is the only
    // sign of failure.
    virtual QCoro::Task<void> revokeToken(QString tokenId) = 0;
    virtual QCoro::Task<void> resumeToken(QString tokenId) = 0;
    virtual QCoro::Task<ShownSecret> createSigningSecret(QString appId) = 0;
    virtual QCoro::Task<ShownSecret> rotateSigningSecret(QString appId, int overlapHours) = 0;
    // A failed check can arrive as a value: look at `verified` and `error` of the result even when
    // the await doesn't throw.
    virtual QCoro::Task<AppVerifyResult> verifyUrl(QString appId, QString url) = 0;
    // 50 a page, newest first; `status` none for every status.
    virtual QCoro::Task<AppDeliveriesPage> deliveries(QString appId, std::optional<AppLogCursor> cursor,
                                                      std::optional<AppEventStatus> status) = 0;
    // Returns nothing to redraw the row with; AppDeliveryEvent::resent() makes the matching local
    // copy of the event.
    virtual QCoro::Task<void> resendEvent(QString appId, QString eventId) = 0;
    // The app's API calls, 50 a page, in the server's order.
    virtual QCoro::Task<AppCallsPage> calls(QString appId, std::optional<AppLogCursor> cursor) = 0;
    virtual QCoro::Task<bool> addToChannel(QString conversationId, QString appId) = 0;
    virtual QCoro::Task<bool> removeFromChannel(QString conversationId, QString appId) = 0;
};

class SupabaseAppsAdminRepository final : public AppsAdminRepository {
public:
    // Takes a callback rather than a client pointer, so the client needn't exist yet when the
    // repository is built.
    explicit SupabaseAppsAdminRepository(std::function<SupabaseClient *()> client) : _client(std::move(client)) {}

    QCoro::Task<AppsAdminOverview> overview(QString orgId) override;
    QCoro::Task<bool> setEnabled(QString orgId, bool enabled) override;
    QCoro::Task<bool> setFeedback(QString orgId, bool enabled) override;
    QCoro::Task<QList<AppNameConflict>> nameConflicts(QString orgId) override;
    QCoro::Task<AdminApp> create(QString orgId, AppDraft draft) override;
    QCoro::Task<AdminApp> update(QString appId, QString name, QString description) override;
    QCoro::Task<AppScopesSaved> setScopes(QString appId, QStringList scopes, QStringList events) override;
    QCoro::Task<AppPrivateChannels> privateChannels(QString appId) override;
    QCoro::Task<AdminApp> setDelivery(QString appId, AppDelivery delivery) override;
    QCoro::Task<AdminApp> setChannelPolicy(QString appId, AppChannelPolicy policy) override;
    QCoro::Task<AdminApp> setDisabled(QString appId, bool disabled) override;
    QCoro::Task<AdminApp> resume(QString appId) override;
    QCoro::Task<int> remove(QString appId) override;
    QCoro::Task<QList<AppToken>> tokens(QString appId) override;
    QCoro::Task<ShownSecret> createToken(QString appId) override;
    QCoro::Task<ShownSecret> rotateToken(QString appId, int overlapHours) override;
    QCoro::Task<void> revokeToken(QString tokenId) override;
    QCoro::Task<void> resumeToken(QString tokenId) override;
    QCoro::Task<ShownSecret> createSigningSecret(QString appId) override;
    QCoro::Task<ShownSecret> rotateSigningSecret(QString appId, int overlapHours) override;
    QCoro::Task<AppVerifyResult> verifyUrl(QString appId, QString url) override;
    QCoro::Task<AppDeliveriesPage> deliveries(QString appId, std::optional<AppLogCursor> cursor,
                                              std::optional<AppEventStatus> status) override;
    QCoro::Task<void> resendEvent(QString appId, QString eventId) override;
    QCoro::Task<AppCallsPage> calls(QString appId, std::optional<AppLogCursor> cursor) override;
    QCoro::Task<bool> addToChannel(QString conversationId, QString appId) override;
    QCoro::Task<bool> removeFromChannel(QString conversationId, QString appId) override;

private:
    // Yields the answer as a raw JSON object, for the record types' fromJson functions to read.
    QCoro::Task<QJsonObject> rpc(QString procedure, QJsonObject params);
    // Same arguments as rpc, but yields an AdminApp, the result type shared by create, update and
    // the setting calls.
    QCoro::Task<AdminApp> item(QString procedure, QJsonObject params);
    // Returns a raw pointer, which carries no ownership. Calling an empty std::function throws
    // std::bad_function_call, so a callback has to be supplied.
    std::function<SupabaseClient *()> _client;
};

// A token answer as shown once: "token", its "id", and the latest end of the "previous" tokens.
ShownSecret shownTokenOf(const QJsonObject &answer);

}  // namespace vantery::apps
