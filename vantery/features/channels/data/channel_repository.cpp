/*
 * Sends each channel change to the backend as one named procedure and turns a failure into an
 * exception that carries localized text. The online wrapper stands in front of that: it checks the
 * connection, awaits the remote change, then awaits a refresh, in this order. A failed change
 * leaves the wrapper before the refresh is started. A failed refresh is only logged, so it does
 * not turn a change the backend has accepted into an error for the caller.
 */
#include "vantery/features/channels/data/channel_repository.h"

#include <QtCore/QJsonArray>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/supabase/procedure_call.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/conversations/data/conversation_repository.h"
#include "vantery/features/conversations/data/saved_channel_fields.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::channels {

namespace {
using Texts = const AppLocalizations &;

// The original exception travels along as the cause, so the localized text does not replace what
// the backend reported.
AppException textError(const std::optional<QString> &code, LocalizedText text, std::exception_ptr cause) {
    return AppException(std::nullopt, std::move(text), false, code, std::move(cause));
}

// An absent value becomes an explicit JSON null and the key stays in the object. An empty string
// is a different case and is sent as an empty string.
QJsonValue orNull(const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null); }

// Keyed by the message of the backend's error, not by its code. Several reasons share one text,
// for example channel_not_found and channel_dm. The values are functions, so the language is
// chosen when the text is asked for and not when the table is built.
const QHash<QString, LocalizedText> &reasonTexts() {
    // Built once, on the first failure that needs it, and then shared by later calls.
    static const QHash<QString, LocalizedText> table{
        {QStringLiteral("channel_last_manager"), [](Texts l) { return l.conversationsErrorLastManager(); }},
        {QStringLiteral("channel_last_member"), [](Texts l) { return l.conversationsErrorLastMember(); }},
        {QStringLiteral("channel_not_allowed"), [](Texts l) { return l.conversationsErrorNotAllowed(); }},
        {QStringLiteral("not_allowed"), [](Texts l) { return l.conversationsErrorNotAllowed(); }},
        {QStringLiteral("channel_archived"), [](Texts l) { return l.conversationsErrorArchived(); }},
        {QStringLiteral("channel_org_wide"), [](Texts l) { return l.conversationsErrorOrgWide(); }},
        {QStringLiteral("channel_not_found"), [](Texts l) { return l.conversationsErrorChannelGone(); }},
        {QStringLiteral("channel_dm"), [](Texts l) { return l.conversationsErrorChannelGone(); }},
        {QStringLiteral("channel_not_member"), [](Texts l) { return l.conversationsErrorNotMember(); }},
        {QStringLiteral("channel_guest_manager"), [](Texts l) { return l.conversationsErrorGuestManager(); }},
        {QStringLiteral("channel_has_project"), [](Texts l) { return l.conversationsErrorHasProject(); }},
        {QStringLiteral("channel_name_mismatch"), [](Texts l) { return l.conversationsErrorNameMismatch(); }},
        {QStringLiteral("channel_name_invalid"), [](Texts l) { return l.conversationsChannelNameEmpty(); }},
        {QStringLiteral("channel_too_many"), [](Texts l) { return l.conversationsErrorTooMany(); }},
        {QStringLiteral("channel_not_org_member"), [](Texts l) { return l.conversationsErrorNotOrgMember(); }},
        {QStringLiteral("channel_private"), [](Texts l) { return l.conversationsErrorPrivate(); }},
    };
    return table;
}
}  // namespace

// Rethrows the stored exception to sort it by type. An AppException comes back as it is, so an
// error that already has its user text is not wrapped a second time. A backend error is tried by
// code, then by message; whatever matches neither falls through to the general conversion at the
// end.
AppException mapChannelError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e;
    } catch (const PostgrestException &e) {
        // 23505 is PostgreSQL's code for a unique violation. It has to be recognised by code,
        // because the database words that message itself and it would not be found among the
        // reasons below.
        if (e.code == QStringLiteral("23505")) {
            return textError(e.code, [](Texts l) { return l.conversationsErrorChannelNameTaken(); }, error);
        }
        // The whole message must equal a key, with case. The text channel_archived is found, while
        // a sentence that merely contains it is not.
        if (const auto it = reasonTexts().constFind(e.message); it != reasonTexts().constEnd()) {
            return textError(e.code, *it, error);
        }
    } catch (...) {
    }
    // Reached by exceptions of other types, which the empty handler above swallows, and by backend
    // errors with no known reason.
    return *AppException::from(error);
}

// The common path of all procedures in this class, so each of them reports failures through
// mapChannelError. The mapper has to hand back an exception_ptr, hence the mapped value is packed
// into a new one.
QCoro::Task<QJsonValue> SupabaseChannelRepository::call(QString procedure, QJsonObject params) {
    return callProcedure(_client, std::move(procedure), std::move(params),
                         [](const std::exception_ptr &e) { return std::make_exception_ptr(mapChannelError(e)); });
}

// Both fields go out on every call, even when only one was given: a new name without a description
// sends the name and a null p_description.
QCoro::Task<void> SupabaseChannelRepository::update(QString conversationId, std::optional<QString> name,
                                                    std::optional<QString> description) {
    QJsonObject p{{QStringLiteral("p_conversation_id"), conversationId},
                  {QStringLiteral("p_name"), orNull(name)},
                  {QStringLiteral("p_description"), orNull(description)}};
    // The task is held in a named local, so it lives in this coroutine's frame until the await has
    // finished. The other calls follow the same pattern.
    auto run = call(QStringLiteral("update_channel"), std::move(p));
    co_await std::move(run);
}

// The backend takes the visibility as a word, so true is sent as "private" and false as "public".
QCoro::Task<void> SupabaseChannelRepository::setPrivate(QString conversationId, bool isPrivate) {
    QJsonObject p{{QStringLiteral("p_conversation_id"), conversationId},
                  {QStringLiteral("p_visibility"), isPrivate ? QStringLiteral("private") : QStringLiteral("public")}};
    auto run = call(QStringLiteral("set_channel_visibility"), std::move(p));
    co_await std::move(run);
}

QCoro::Task<void> SupabaseChannelRepository::setOrgWide(QString conversationId, bool orgWide) {
    QJsonObject p{{QStringLiteral("p_conversation_id"), conversationId}, {QStringLiteral("p_org_wide"), orgWide}};
    auto run = call(QStringLiteral("set_channel_org_wide"), std::move(p));
    co_await std::move(run);
}

QCoro::Task<void> SupabaseChannelRepository::setArchived(QString conversationId, bool archived) {
    QJsonObject p{{QStringLiteral("p_conversation_id"), conversationId}, {QStringLiteral("p_archived"), archived}};
    auto run = call(QStringLiteral("set_channel_archived"), std::move(p));
    co_await std::move(run);
}

// The typed name is passed on unchanged and is not compared here. When the backend answers with
// channel_name_mismatch, the table above supplies the text.
QCoro::Task<void> SupabaseChannelRepository::remove(QString conversationId, QString confirmName) {
    QJsonObject p{{QStringLiteral("p_conversation_id"), conversationId}, {QStringLiteral("p_confirm_name"), confirmName}};
    auto run = call(QStringLiteral("delete_channel"), std::move(p));
    co_await std::move(run);
}

QCoro::Task<void> SupabaseChannelRepository::leave(QString conversationId) {
    QJsonObject p{{QStringLiteral("p_conversation_id"), conversationId}};
    auto run = call(QStringLiteral("leave_channel"), std::move(p));
    co_await std::move(run);
}

// The result is the list the backend answers with, not the list that was asked for, so callers
// should count the returned ids.
QCoro::Task<QStringList> SupabaseChannelRepository::addMembers(QString conversationId, QStringList userIds) {
    QJsonObject p{{QStringLiteral("p_conversation_id"), conversationId},
                  {QStringLiteral("p_user_ids"), QJsonArray::fromStringList(userIds)}};
    auto run = call(QStringLiteral("add_channel_members"), std::move(p));
    const QJsonValue answer = co_await std::move(run);
    QStringList added;
    // An answer that is no array, such as null, gives an empty list and no error. Inside an array
    // only strings count: ["u1", null, "u2"] gives u1 and u2.
    if (answer.isArray()) {
        for (const QJsonValue &v : answer.toArray()) {
            if (v.isString()) added << v.toString();
        }
    }
    co_return added;
}

QCoro::Task<void> SupabaseChannelRepository::removeMember(QString conversationId, QString userId) {
    QJsonObject p{{QStringLiteral("p_conversation_id"), conversationId}, {QStringLiteral("p_user_id"), userId}};
    auto run = call(QStringLiteral("remove_channel_member"), std::move(p));
    co_await std::move(run);
}

// One procedure both grants and withdraws the manager role, depending on the flag.
QCoro::Task<void> SupabaseChannelRepository::setManager(QString conversationId, QString userId, bool manager) {
    QJsonObject p{{QStringLiteral("p_conversation_id"), conversationId},
                  {QStringLiteral("p_user_id"), userId},
                  {QStringLiteral("p_manager"), manager}};
    auto run = call(QStringLiteral("set_channel_manager"), std::move(p));
    co_await std::move(run);
}

// Only a definite offline state refuses. With no connectivity function set, or in any other state,
// the change is attempted. The callers are coroutines, so the exception reaches their caller when
// the task is awaited.
void OnlineChannelRepository::requireOnline() const {
    if (_connectivity && _connectivity() == ConnectivityState::offline) throw conversations::needsConnectionError();
}

// Runs after the backend has accepted a change, so nothing may escape from here: the caller would
// take it for a failed change and might repeat it. Without a callback it finishes at once.
QCoro::Task<void> OnlineChannelRepository::refreshed(QString conversationId, bool mine) {
    if (!_afterChange) co_return;
    try {
        // Both the call and the await stay inside the try, because the callback can throw while
        // being called as well as later, while its task runs.
        auto refresh = _afterChange(conversationId, mine);
        co_await std::move(refresh);
    } catch (...) {
        logSafe(QStringLiteral("channels: refresh after a change"), std::current_exception());
    }
}

QCoro::Task<void> OnlineChannelRepository::update(QString conversationId, std::optional<QString> name,
                                                  std::optional<QString> description) {
    requireOnline();
    // The arguments are passed as copies and not moved, because they are needed again once the
    // backend has answered.
    auto run = _remote->update(conversationId, name, description);
    co_await std::move(run);
    // Shown as saved even where the refresh below cannot be stored (a full disk).
    conversations::savedChannelFields().saved(conversationId, name, description);
    // Comes after the fields are recorded as saved, so the new name and description are already
    // known while the refresh is still running.
    auto refresh = refreshed(conversationId, true);
    co_await std::move(refresh);
}

QCoro::Task<void> OnlineChannelRepository::setPrivate(QString conversationId, bool isPrivate) {
    requireOnline();
    auto run = _remote->setPrivate(conversationId, isPrivate);
    co_await std::move(run);
    auto refresh = refreshed(conversationId, true);
    co_await std::move(refresh);
}

QCoro::Task<void> OnlineChannelRepository::setOrgWide(QString conversationId, bool orgWide) {
    requireOnline();
    auto run = _remote->setOrgWide(conversationId, orgWide);
    co_await std::move(run);
    auto refresh = refreshed(conversationId, true);
    co_await std::move(refresh);
}

QCoro::Task<void> OnlineChannelRepository::setArchived(QString conversationId, bool archived) {
    requireOnline();
    auto run = _remote->setArchived(conversationId, archived);
    co_await std::move(run);
    auto refresh = refreshed(conversationId, true);
    co_await std::move(refresh);
}

QCoro::Task<void> OnlineChannelRepository::remove(QString conversationId, QString confirmName) {
    requireOnline();
    auto run = _remote->remove(conversationId, confirmName);
    co_await std::move(run);
    // Reached only once the backend has deleted the channel. A refusal throws at the await above
    // and no refresh is started.
    auto refresh = refreshed(conversationId, false);
    co_await std::move(refresh);
}

QCoro::Task<void> OnlineChannelRepository::leave(QString conversationId) {
    requireOnline();
    auto run = _remote->leave(conversationId);
    co_await std::move(run);
    auto refresh = refreshed(conversationId, false);
    co_await std::move(refresh);
}

QCoro::Task<QStringList> OnlineChannelRepository::addMembers(QString conversationId, QStringList userIds) {
    requireOnline();
    auto run = _remote->addMembers(conversationId, userIds);
    // Kept across the refresh, so the caller gets the added ids even when the refresh fails and is
    // merely logged.
    QStringList added = co_await std::move(run);
    auto refresh = refreshed(conversationId, true);
    co_await std::move(refresh);
    co_return added;
}

QCoro::Task<void> OnlineChannelRepository::removeMember(QString conversationId, QString userId) {
    requireOnline();
    auto run = _remote->removeMember(conversationId, userId);
    co_await std::move(run);
    // The user id is not compared with the signed-in user, so a removal counts as a change to a
    // channel that stays. The member row's actions leave out removal for the user's own entry.
    auto refresh = refreshed(conversationId, true);
    co_await std::move(refresh);
}

QCoro::Task<void> OnlineChannelRepository::setManager(QString conversationId, QString userId, bool manager) {
    requireOnline();
    auto run = _remote->setManager(conversationId, userId, manager);
    co_await std::move(run);
    // Losing the manager role does not end the membership, so the channel is refreshed as one the
    // user still has.
    auto refresh = refreshed(conversationId, true);
    co_await std::move(refresh);
}

}  // namespace vantery::channels
