/*
 * Holds the user's sort order for the conversation list, starting from the local cache and keeping
 * it in step with the user's settings row. A change is shown at once, stored locally with a
 * pending mark, then sent; the mark is removed only after the server reports a matching row. On
 * the next start, refresh() sends a marked order and fetches only when there is no mark. The
 * coroutines hold a QPointer to the controller and shared pointers to the rest, as the controller
 * may disappear while they wait.
 */
#include "vantery/features/conversations/application/list_order_controller.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>

#include "vantery/core/errors/app_exception.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/supabase/init_supabase.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/auth/application/auth_state.h"

namespace vantery::conversations {

namespace {
// Missing or unparsable text gives the default order. Valid JSON that is not an object, such as an
// array, is passed on as a null value for fromJson to handle.
ConversationListOrder cachedOrder(const PrefsStore &prefs, const QString &userId) {
    const std::optional<QString> text = prefs.getString(listOrderPrefsKey(userId));
    if (!text) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) return {};
    return ConversationListOrder::fromJson(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue());
}

QString orderText(const ConversationListOrder &order) {
    return QString::fromUtf8(QJsonDocument(order.toJson()).toJson(QJsonDocument::Compact));
}
}  // namespace

QCoro::Task<ConversationListOrder> SupabaseListOrderSettingsRepository::fetch(QString userId) {
    // The exception is kept and thrown after the try block as an AppException, so callers see one
    // error type whatever failed.
    std::exception_ptr failure;
    QJsonValue row;
    try {
        PostgrestQuery query = _client()->from(QStringLiteral("user_settings"));
        query.select(QStringLiteral("nav_prefs")).eq(QStringLiteral("user_id"), userId).maybeSingle();
        auto run = query.execute();
        row = co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
    // A user without a settings row gives null here, which toObject() turns into an empty object,
    // so fromJson receives an undefined value.
    ConversationListOrder order = ConversationListOrder::fromJson(row.toObject().value(QLatin1String("nav_prefs")));
    co_return order;
}

// False means the request succeeded but the user has no settings row to update; a failed request
// throws instead. Callers must treat both as not saved.
QCoro::Task<bool> SupabaseListOrderSettingsRepository::save(QString userId, ConversationListOrder order) {
    std::exception_ptr failure;
    QJsonValue rows;
    try {
        PostgrestQuery query = _client()->from(QStringLiteral("user_settings"));
        // The written rows come back, so an update that matched no row is seen as such.
        query.update(QJsonObject{{QStringLiteral("nav_prefs"), order.toJson()}})
            .eq(QStringLiteral("user_id"), userId)
            .select(QStringLiteral("user_id"));
        auto run = query.execute();
        rows = co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw *AppException::from(failure);
    const bool matched = !rows.toArray().isEmpty();
    co_return matched;
}

ConversationListOrderController::ConversationListOrderController(std::optional<QString> userId,
                                                                 std::shared_ptr<PrefsStore> prefs,
                                                                 std::shared_ptr<ListOrderSettingsRepository> remote)
    : Controller<ConversationListOrder>(userId && prefs ? cachedOrder(*prefs, *userId) : ConversationListOrder()),
      _userId(std::move(userId)),
      _prefs(std::move(prefs)),
      _remote(std::move(remote)) {
    if (_userId && _prefs && _remote) {
        // Set before the call because refresh() starts running immediately and clears the flag
        // when it ends; setting it afterwards could leave it stuck at true.
        _syncing = true;
        refresh(this, *_userId, state(), _prefs, _remote);
    }
}

QCoro::Task<void> ConversationListOrderController::refresh(QPointer<ConversationListOrderController> self,
                                                          QString userId, ConversationListOrder order,
                                                          std::shared_ptr<PrefsStore> prefs,
                                                          std::shared_ptr<ListOrderSettingsRepository> remote) {
    const QString pendingKey = listOrderPendingPrefsKey(userId);
    try {
        // The mark says the local order has not reached the server yet. It must be sent and not
        // fetched over, or an older server value would replace the user's choice.
        if (prefs->getString(pendingKey)) {
            auto save = remote->save(userId, order);
            const bool matched = co_await std::move(save);
            if (matched) {
                auto clear = prefs->remove(pendingKey);
                co_await std::move(clear);
            } else {
                // The mark stays in place, so a later start tries again.
                logSafe(QStringLiteral("conversations: the list order waits for a settings row"));
            }
        } else {
            auto fetch = remote->fetch(userId);
            const ConversationListOrder fetched = co_await std::move(fetch);
            // A change made during the fetch wins.
            if (self && self->_userId == userId && !prefs->getString(pendingKey)) {
                auto remember = prefs->setString(listOrderPrefsKey(userId), orderText(fetched));
                co_await std::move(remember);
                // The controller is checked again because it may have been destroyed while the
                // cache was being written.
                if (self && self->state() != fetched) self->setState(fetched);
            }
        }
    } catch (...) {
        logSafe(QStringLiteral("conversations: the list order was not synced"), std::current_exception());
    }
    if (self) self->_syncing = false;
}

// Completes after the save attempt, or earlier when another save is already running. Does nothing
// without a user or prefs, or when the order is unchanged.
QCoro::Task<void> ConversationListOrderController::set(ConversationListOrder order) {
    if (!_userId || !_prefs || order == state()) co_return;
    const QString userId = *_userId;
    auto prefs = _prefs;
    auto remote = _remote;
    QPointer<ConversationListOrderController> self(this);
    // The state changes before any waiting, so the list is reordered without delay from disk or
    // network.
    setState(order);
    // The order is stored before the mark, so a start that finds the mark also finds the order it
    // has to send.
    auto remember = prefs->setString(listOrderPrefsKey(userId), orderText(order));
    co_await std::move(remember);
    auto mark = prefs->setString(listOrderPendingPrefsKey(userId), QStringLiteral("1"));
    co_await std::move(mark);
    if (!self) co_return;
    if (self->_sending) {
        self->_sendAgain = true;  // the running save sends this order next
        co_return;
    }
    auto sending = send(self, userId, prefs, remote);
    co_await std::move(sending);
}

// Sends the current order and repeats while newer ones have come in, so one save from here runs at
// a time. Failures are logged and not thrown, leaving the pending mark for the next start.
QCoro::Task<void> ConversationListOrderController::send(QPointer<ConversationListOrderController> self, QString userId,
                                                       std::shared_ptr<PrefsStore> prefs,
                                                       std::shared_ptr<ListOrderSettingsRepository> remote) {
    // No null check is needed yet: set() has just made one, and the coroutine runs without a break
    // up to its first wait.
    self->_sending = true;
    const QString pendingKey = listOrderPendingPrefsKey(userId);
    ConversationListOrder order = self->state();
    while (true) {
        bool matched = false;
        try {
            // A missing backend takes the same path as a failed save, so the order stays marked as
            // pending.
            if (!remote) throw std::runtime_error("no backend");
            auto save = remote->save(userId, order);
            matched = co_await std::move(save);
            if (!matched) logSafe(QStringLiteral("conversations: the list order waits for a settings row"));
        } catch (...) {
            logSafe(QStringLiteral("conversations: the list order waits for a connection"), std::current_exception());
        }
        if (!self) co_return;
        // Only the newest order matters. If A is being saved while the user picks B and then C,
        // one more save sends C; if the user goes back to A, nothing more is sent.
        if (self->_sendAgain && self->state() != order) {
            self->_sendAgain = false;
            order = self->state();
            continue;
        }
        self->_sendAgain = false;
        if (matched) {
            try {
                auto clear = prefs->remove(pendingKey);
                co_await std::move(clear);
            } catch (...) {
                logSafe(QStringLiteral("conversations: the list order waits for a connection"), std::current_exception());
            }
        }
        break;
    }
    if (self) self->_sending = false;
}

// Changes the sort of one section and leaves the other as it is, since nullopt tells copyWith to
// keep the value. The task is dropped on purpose-free terms: set() keeps running without its
// handle.
void setConversationSort(const std::shared_ptr<ConversationListOrderController> &controller, bool dms,
                         ConversationSort sort) {
    if (!controller) return;
    const ConversationListOrder next =
        dms ? controller->state().copyWith(std::nullopt, sort) : controller->state().copyWith(sort);
    controller->set(next);
}

const Provider<std::shared_ptr<ListOrderSettingsRepository>> listOrderSettingsRepositoryProvider(
    QStringLiteral("listOrderSettingsRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<ListOrderSettingsRepository> {
        ProviderContainer *c = &ref.container();
        return std::make_shared<SupabaseListOrderSettingsRepository>([c] { return c->read(supabaseClientProvider); });
    });

const Provider<std::shared_ptr<ConversationListOrderController>> conversationListOrderProvider(
    QStringLiteral("conversationListOrderProvider"),
    [](Ref &ref) {
        // A different user gets a new controller that starts from that user's own cached order.
        // Without a user it holds the default order and set() has no effect.
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        return std::make_shared<ConversationListOrderController>(userId, ref.watch(prefsStoreProvider),
                                                                 ref.watch(listOrderSettingsRepositoryProvider));
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::conversations
