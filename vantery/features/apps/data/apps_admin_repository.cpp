/*
 * Carries out the apps admin actions as backend calls and turns the JSON replies into typed
 * values. Procedures that answer with an object go through rpc(), and those whose object is an app
 * go on through item(); the ones that answer with a list call the procedure helper directly.
 * verifyUrl() calls a backend function instead and maps its errors itself. No reply is cached, so
 * a caller that needs newer data has to ask again.
 */
#include "vantery/features/apps/data/apps_admin_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/supabase/procedure_call.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/apps/data/apps_errors.h"

namespace vantery::apps {

namespace {
const QString kApp = QStringLiteral("p_app");

// For values an answer is useless without, such as a new token. A missing key, a null or a number
// throws; an empty string is still a string and passes.
QString requiredText(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) throw AppsAnswerError("an apps answer without its value");
    return v.toString();
}

// Sends an explicit JSON null for an absent value, so the parameter is still named in the call.
QJsonValue orNull(const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null); }
}  // namespace

// Shared by creating and rotating a token. Besides the token itself it works out how long earlier
// tokens last, from the "previous" list; without that list the time stays empty.
ShownSecret shownTokenOf(const QJsonObject &answer) {
    std::optional<QDateTime> latest;
    for (const QJsonValue &p : answer.value(QLatin1String("previous")).toArray()) {
        const std::optional<QDateTime> at = appTime(p.toObject().value(QLatin1String("expires_at")));
        // Keeps the latest expiry whatever the order of the list: 10:00, 14:00 and 12:00 give
        // 14:00. Entries without a readable time are passed over.
        if (at && (!latest || *at > *latest)) latest = at;
    }
    const QJsonValue id = answer.value(QLatin1String("id"));
    // The token is required and throws when missing, while an id that isn't a string merely leaves
    // the id empty.
    return ShownSecret(requiredText(answer, "token"), id.isString() ? std::optional(id.toString()) : std::nullopt, latest);
}

QCoro::Task<QJsonObject> SupabaseAppsAdminRepository::rpc(QString procedure, QJsonObject params) {
    auto run = callProcedure(_client, std::move(procedure), std::move(params), &mapAppsError);
    const QJsonValue answer = co_await std::move(run);
    // A reply that isn't an object becomes an empty one here, without an error. Callers then see
    // missing keys, so list replies must not come through this method.
    co_return answer.toObject();
}

// For procedures that answer with the app itself, so the caller gets the app as the backend now
// has it, not as it was sent.
QCoro::Task<AdminApp> SupabaseAppsAdminRepository::item(QString procedure, QJsonObject params) {
    auto run = rpc(std::move(procedure), std::move(params));
    const QJsonObject answer = co_await std::move(run);
    co_return AdminApp::fromJson(answer);
}

QCoro::Task<AppsAdminOverview> SupabaseAppsAdminRepository::overview(QString orgId) {
    auto run = rpc(QStringLiteral("org_apps_admin"), {{QStringLiteral("p_org"), orgId}});
    const QJsonObject answer = co_await std::move(run);
    co_return AppsAdminOverview::fromJson(answer);
}

QCoro::Task<bool> SupabaseAppsAdminRepository::setEnabled(QString orgId, bool enabled) {
    auto run = rpc(QStringLiteral("set_org_apps"), {{QStringLiteral("p_org"), orgId}, {QStringLiteral("p_enabled"), enabled}});
    const QJsonObject answer = co_await std::move(run);
    // This is the state the backend reports, not whether the call worked: switching off and being
    // answered {"enabled": false} gives false. A failed call throws.
    co_return answer.value(QLatin1String("enabled")) == QJsonValue(true);
}

QCoro::Task<bool> SupabaseAppsAdminRepository::setFeedback(QString orgId, bool enabled) {
    auto run = rpc(QStringLiteral("set_org_feedback"), {{QStringLiteral("p_org"), orgId}, {QStringLiteral("p_enabled"), enabled}});
    const QJsonObject answer = co_await std::move(run);
    // As in setEnabled(), the result is the resulting state, but read from a status text: only
    // "active" gives true.
    co_return answer.value(QLatin1String("status")) == QJsonValue(QStringLiteral("active"));
}

QCoro::Task<QList<AppNameConflict>> SupabaseAppsAdminRepository::nameConflicts(QString orgId) {
    // Skips rpc() because the answer is an array, which rpc() would turn into an empty object and
    // so into no conflicts.
    auto run = callProcedure(_client, QStringLiteral("app_name_conflicts"), {{QStringLiteral("p_org"), orgId}}, &mapAppsError);
    const QJsonValue answer = co_await std::move(run);
    QList<AppNameConflict> out;
    for (const QJsonValue &c : answer.toArray()) out << AppNameConflict::fromJson(c.toObject());
    co_return out;
}

// Not a coroutine itself: it builds the parameters and returns the task of item(), which takes
// them by value, so nothing refers to the draft afterwards. The scopes are completed by
// withAlwaysScopes() before they become wire names, so the app is created with those even if the
// draft lacks them.
QCoro::Task<AdminApp> SupabaseAppsAdminRepository::create(QString orgId, AppDraft draft) {
    return item(QStringLiteral("create_app"),
                {{QStringLiteral("p_org"), orgId},
                 {QStringLiteral("p_name"), draft.name.trimmed()},
                 {QStringLiteral("p_description"), draft.description.trimmed()},
                 {QStringLiteral("p_scopes"), QJsonArray::fromStringList(scopeWires(withAlwaysScopes(draft.scopes)))},
                 {QStringLiteral("p_events"), QJsonArray::fromStringList(eventWires(draft.events))},
                 {QStringLiteral("p_channel_policy"), appChannelPolicyWire(draft.channelPolicy)},
                 {QStringLiteral("p_delivery"), appDeliveryWire(draft.delivery)}});
}

QCoro::Task<AdminApp> SupabaseAppsAdminRepository::update(QString appId, QString name, QString description) {
    return item(QStringLiteral("update_app"),
                {{kApp, appId}, {QStringLiteral("p_name"), name}, {QStringLiteral("p_description"), description}});
}

QCoro::Task<AppScopesSaved> SupabaseAppsAdminRepository::setScopes(QString appId, QStringList scopes, QStringList events) {
    auto run = rpc(QStringLiteral("set_app_scopes"), {{kApp, appId},
                                                      {QStringLiteral("p_scopes"), QJsonArray::fromStringList(scopes)},
                                                      {QStringLiteral("p_events"), QJsonArray::fromStringList(events)}});
    const QJsonObject answer = co_await std::move(run);
    // One answer is read twice: its own fields give the saved app, and two further keys in the
    // same object give the private channels.
    co_return AppScopesSaved{AdminApp::fromJson(answer),
                             AppPrivateChannels::fromJson(answer, "private_channels", "private_channels_others")};
}

QCoro::Task<AppPrivateChannels> SupabaseAppsAdminRepository::privateChannels(QString appId) {
    auto run = rpc(QStringLiteral("app_private_channels"), {{kApp, appId}});
    const QJsonObject answer = co_await std::move(run);
    // The same type as in setScopes(), but under shorter keys, because here the whole answer is
    // about channels. The keys have to match the procedure called.
    co_return AppPrivateChannels::fromJson(answer, "channels", "others");
}

QCoro::Task<AdminApp> SupabaseAppsAdminRepository::setDelivery(QString appId, AppDelivery delivery) {
    return item(QStringLiteral("set_app_delivery"), {{kApp, appId}, {QStringLiteral("p_delivery"), appDeliveryWire(delivery)}});
}

QCoro::Task<AdminApp> SupabaseAppsAdminRepository::setChannelPolicy(QString appId, AppChannelPolicy policy) {
    return item(QStringLiteral("set_app_channel_policy"),
                {{kApp, appId}, {QStringLiteral("p_policy"), appChannelPolicyWire(policy)}});
}

QCoro::Task<AdminApp> SupabaseAppsAdminRepository::setDisabled(QString appId, bool disabled) {
    return item(QStringLiteral("set_app_disabled"), {{kApp, appId}, {QStringLiteral("p_disabled"), disabled}});
}

QCoro::Task<AdminApp> SupabaseAppsAdminRepository::resume(QString appId) {
    return item(QStringLiteral("resume_app"), {{kApp, appId}});
}

QCoro::Task<int> SupabaseAppsAdminRepository::remove(QString appId) {
    auto run = rpc(QStringLiteral("delete_app"), {{kApp, appId}});
    const QJsonObject answer = co_await std::move(run);
    const QJsonValue channels = answer.value(QLatin1String("channels"));
    // Qt reports every JSON number as a double, so 3 arrives as 3.0 and gives 3. A missing or
    // non-numeric count gives 0, which therefore doesn't prove that no channel was affected.
    co_return channels.isDouble() ? int(channels.toDouble()) : 0;
}

QCoro::Task<QList<AppToken>> SupabaseAppsAdminRepository::tokens(QString appId) {
    // Another array answer, so it goes round rpc() as nameConflicts() does.
    auto run = callProcedure(_client, QStringLiteral("app_tokens_admin"), {{kApp, appId}}, &mapAppsError);
    const QJsonValue answer = co_await std::move(run);
    QList<AppToken> out;
    for (const QJsonValue &t : answer.toArray()) out << AppToken::fromJson(t.toObject());
    co_return out;
}

QCoro::Task<ShownSecret> SupabaseAppsAdminRepository::createToken(QString appId) {
    auto run = rpc(QStringLiteral("create_app_token"), {{kApp, appId}});
    const QJsonObject answer = co_await std::move(run);
    co_return shownTokenOf(answer);
}

QCoro::Task<ShownSecret> SupabaseAppsAdminRepository::rotateToken(QString appId, int overlapHours) {
    // The overlap is only passed on; how long the earlier tokens really last is read back from the
    // answer by shownTokenOf().
    auto run = rpc(QStringLiteral("rotate_app_token"), {{kApp, appId}, {QStringLiteral("p_overlap_hours"), overlapHours}});
    const QJsonObject answer = co_await std::move(run);
    co_return shownTokenOf(answer);
}

QCoro::Task<void> SupabaseAppsAdminRepository::revokeToken(QString tokenId) {
    auto run = rpc(QStringLiteral("revoke_app_token"), {{QStringLiteral("p_token"), tokenId}});
    // The answer holds nothing the caller needs, but awaiting it is what makes a failed call throw
    // here.
    co_await std::move(run);
}

QCoro::Task<void> SupabaseAppsAdminRepository::resumeToken(QString tokenId) {
    auto run = rpc(QStringLiteral("resume_app_token"), {{QStringLiteral("p_token"), tokenId}});
    co_await std::move(run);
}

QCoro::Task<ShownSecret> SupabaseAppsAdminRepository::createSigningSecret(QString appId) {
    auto run = rpc(QStringLiteral("create_app_signing_secret"), {{kApp, appId}});
    const QJsonObject answer = co_await std::move(run);
    // A signing secret is returned without an id, and a first one has no earlier secret whose end
    // could be shown.
    co_return ShownSecret(requiredText(answer, "secret"), std::nullopt, std::nullopt);
}

QCoro::Task<ShownSecret> SupabaseAppsAdminRepository::rotateSigningSecret(QString appId, int overlapHours) {
    auto run = rpc(QStringLiteral("rotate_app_signing_secret"),
                   {{kApp, appId}, {QStringLiteral("p_overlap_hours"), overlapHours}});
    const QJsonObject answer = co_await std::move(run);
    // The end of the previous secret comes as a single time, unlike the list that a token answer
    // carries. Without a readable time it stays empty, but a missing secret throws.
    co_return ShownSecret(requiredText(answer, "secret"), std::nullopt, appTime(answer.value(QLatin1String("previous_until"))));
}

// The one call here to a backend function instead of a procedure, so it does by hand what the
// helper does for the others: get the client and map errors.
QCoro::Task<AppVerifyResult> SupabaseAppsAdminRepository::verifyUrl(QString appId, QString url) {
    QJsonValue answer;
    try {
        SupabaseClient *client = _client();
        // Thrown inside the try, so a missing client passes through mapAppsError like a failed
        // call.
        if (!client) throw AppException(ErrorTextKey::Generic, QStringLiteral("no_client"));
        auto run = client->invokeFunction(QStringLiteral("app-events"), QJsonObject{{QStringLiteral("action"), QStringLiteral("verify_url")},
                                                                                   {QStringLiteral("app_id"), appId},
                                                                                   {QStringLiteral("url"), url}});
        answer = co_await std::move(run);
    } catch (...) {
        // Callers can thus handle errors from this call in the same way as those from the
        // procedures.
        std::rethrow_exception(mapAppsError(std::current_exception()));
    }
    co_return AppVerifyResult::fromJson(answer.toObject());
}

QCoro::Task<AppDeliveriesPage> SupabaseAppsAdminRepository::deliveries(QString appId, std::optional<AppLogCursor> cursor,
                                                                       std::optional<AppEventStatus> status) {
    // Asks for one page of at most 50 entries. Without a cursor both "before" values are null,
    // which asks for the first page; with one, both come from the same cursor and have to stay
    // together. A null status means no filter.
    auto run = rpc(QStringLiteral("app_deliveries"),
                   {{kApp, appId},
                    {QStringLiteral("p_before"), orNull(cursor ? std::optional(cursor->before) : std::nullopt)},
                    {QStringLiteral("p_before_id"), orNull(cursor ? std::optional(cursor->beforeId) : std::nullopt)},
                    {QStringLiteral("p_limit"), 50},
                    {QStringLiteral("p_status"), orNull(status ? std::optional(appEventStatusWire(*status)) : std::nullopt)}});
    const QJsonObject answer = co_await std::move(run);
    co_return AppDeliveriesPage::fromJson(answer);
}

QCoro::Task<AppCallsPage> SupabaseAppsAdminRepository::calls(QString appId, std::optional<AppLogCursor> cursor) {
    // Pages as deliveries() does, but this procedure names its time parameter "p_before_at" rather
    // than "p_before", so the two lists can't be swapped.
    auto run = rpc(QStringLiteral("app_calls_admin"),
                   {{kApp, appId},
                    {QStringLiteral("p_before_at"), orNull(cursor ? std::optional(cursor->before) : std::nullopt)},
                    {QStringLiteral("p_before_id"), orNull(cursor ? std::optional(cursor->beforeId) : std::nullopt)},
                    {QStringLiteral("p_limit"), 50}});
    const QJsonObject answer = co_await std::move(run);
    co_return AppCallsPage::fromJson(answer);
}

QCoro::Task<void> SupabaseAppsAdminRepository::resendEvent(QString appId, QString eventId) {
    auto run = rpc(QStringLiteral("resend_app_event"), {{kApp, appId}, {QStringLiteral("p_event_id"), eventId}});
    co_await std::move(run);
}

QCoro::Task<bool> SupabaseAppsAdminRepository::addToChannel(QString conversationId, QString appId) {
    auto run = rpc(QStringLiteral("add_app_to_channel"),
                   {{QStringLiteral("p_conversation_id"), conversationId}, {QStringLiteral("p_app_id"), appId}});
    const QJsonObject answer = co_await std::move(run);
    // A reply without a JSON true under "added" gives false, while a failed call throws, so false
    // means that no addition was reported, not that an error occurred.
    co_return answer.value(QLatin1String("added")) == QJsonValue(true);
}

QCoro::Task<bool> SupabaseAppsAdminRepository::removeFromChannel(QString conversationId, QString appId) {
    auto run = rpc(QStringLiteral("remove_app_from_channel"),
                   {{QStringLiteral("p_conversation_id"), conversationId}, {QStringLiteral("p_app_id"), appId}});
    const QJsonObject answer = co_await std::move(run);
    // Read in the same way as in addToChannel(), under its own key "removed".
    co_return answer.value(QLatin1String("removed")) == QJsonValue(true);
}

}  // namespace vantery::apps
