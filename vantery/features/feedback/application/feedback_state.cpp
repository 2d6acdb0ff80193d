/*
 * Feeds the feedback screens from the local database, the outbox and the device's preferences, and
 * sends their reports. Database state arrives through queries that push rows into controllers,
 * which publish only real changes; the providers for the current organisation watch those
 * controllers and answer with an empty value when nothing can be read. Drafts go the other way,
 * from the sheet into memory and then to the preferences. A send builds one payload, tries the
 * remote when online, and falls back to the outbox with that same payload, where the pending
 * list's query picks it up. The remaining functions choose texts and prefill a report from a
 * message.
 */
#include "vantery/features/feedback/application/feedback_state.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSysInfo>
#include <QtCore/QUrl>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/query_executor.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/apps/app_directory.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/prefs/account_prefs.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/data/local_query.h"
#include "vantery/features/work_item/application/feedback_texts.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::feedback {

namespace {

// Nothing is converted: NULL, a number or any other non-text value gives none, so the caller picks
// the default.
std::optional<QString> textOf(const local_db::SqlValue &v) {
    if (const auto *s = std::get_if<QString>(&v)) return *s;
    return std::nullopt;
}

// Keeps a followed query alive as long as the provider's value.
template <class T, class C>
void follow(Ref &ref, const std::shared_ptr<C> &controller, LocalQuery<T> query) {
    // The callback holds only a weak pointer, so the query can't keep its controller alive, and a
    // late result after the controller is gone is dropped.
    QPointer<C> guard(controller.get());
    // The shared wrapper makes the dispose lambda copyable, which a lambda capturing the
    // unique_ptr itself would not be.
    auto holder = std::make_shared<std::unique_ptr<QObject>>(query.follow(
        [guard](const T &value) {
            if (guard) guard->set(value);
        },
        [](std::exception_ptr error) { logSafe(QStringLiteral("feedback: reading the local store"), error); }));
    // Destroying the followed object ends the query. Without this the holder would die at the end
    // of this function and take the query with it.
    ref.onDispose([holder] { holder->reset(); });
}

}  // namespace

// ---- drafts -----------------------------------------------------------------------------------

namespace {

// Only the base name: the full key also takes the user and the organisation, so two accounts on
// one device don't share drafts.
const AccountPref kFeedbackDrafts("feedback.drafts");

// The reverse of wireOf, found by trying the given values. A value left out of the caller's list
// reads as unknown, so a new kind or source must also be added to the lists in decodedDrafts, or
// its stored drafts are skipped.
template <class E>
std::optional<E> enumOfWire(const QString &wire, std::initializer_list<E> values) {
    for (E v : values)
        if (wireOf(v) == wire) return v;
    return std::nullopt;
}

// Writes one object per draft under its draft key. Attachments and the pending entry id are left
// out, so they last only as long as the process. No drafts at all gives exactly "{}", which
// storeDrafts relies on.
QString encodedDrafts(const QHash<QString, FeedbackKeptDraft> &drafts) {
    QJsonObject all;
    for (auto it = drafts.constBegin(); it != drafts.constEnd(); ++it) {
        const FeedbackDraft &d = it->draft;
        QJsonObject o{{QStringLiteral("id"), d.id},           {QStringLiteral("kind"), wireOf(d.kind)},
                      {QStringLiteral("title"), d.title},     {QStringLiteral("description"), d.description},
                      {QStringLiteral("steps"), d.steps},     {QStringLiteral("source"), wireOf(d.source)}};
        // Optional fields are left out rather than written empty, so that a missing source message
        // is read back as none and not as an empty id.
        if (d.severity) o.insert(QStringLiteral("severity"), wireOf(*d.severity));
        if (d.sourceMessageId) o.insert(QStringLiteral("message"), *d.sourceMessageId);
        all.insert(it.key(), o);
    }
    return QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
}

// What a device file holds is checked as it is read: an entry of unknown kind or source is skipped.
QHash<QString, FeedbackKeptDraft> decodedDrafts(const QString &text) {
    QHash<QString, FeedbackKeptDraft> out;
    // Text that isn't a JSON object gives an empty object here without throwing, so a damaged
    // value starts the user with no drafts.
    const QJsonObject all = QJsonDocument::fromJson(text.toUtf8()).object();
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        const QJsonObject o = it->toObject();
        const auto kind = enumOfWire(o.value(QStringLiteral("kind")).toString(), {FeedbackKind::bug, FeedbackKind::feature});
        const auto source = enumOfWire(o.value(QStringLiteral("source")).toString(),
                                       {FeedbackSource::form, FeedbackSource::mention, FeedbackSource::settings});
        const QString id = o.value(QStringLiteral("id")).toString();
        if (!kind || !source || id.isEmpty()) continue;
        std::optional<QString> message;
        if (o.value(QStringLiteral("message")).isString()) message = o.value(QStringLiteral("message")).toString();
        // The stored id is taken over instead of a new one being made, so a draft restored after a
        // restart is still the same report.
        FeedbackDraft d = FeedbackDraft::fresh(id, *kind, *source, message);
        d = d.copyWith(o.value(QStringLiteral("title")).toString(), o.value(QStringLiteral("description")).toString(),
                       o.value(QStringLiteral("steps")).toString(),
                       severityFromWire(o.value(QStringLiteral("severity")).toString()));
        // The key is worked out again from the fields. An entry filed under any other key would
        // not be found by the sheet that looks for it, nor removed by sent(), so it is dropped.
        if (feedbackDraftKey(d.source, d.kind, d.sourceMessageId) != it.key()) continue;
        out.insert(it.key(), FeedbackKeptDraft{d, {}, std::nullopt});
    }
    return out;
}

// The arguments are taken by value because the caller doesn't wait: the coroutine's frame has to
// own them until the write ends.
QCoro::Task<void> storeDrafts(std::shared_ptr<PrefsStore> store, QString key, QString text) {
    try {
        // "{}" is the compact form of no drafts, so the key is removed instead of an empty object
        // being kept.
        if (text == QStringLiteral("{}")) {
            co_await store->remove(key);
        } else {
            co_await store->setString(key, text);
        }
    } catch (...) {
        // Nobody awaits this task, so an error has to end here. The drafts in memory are not
        // affected by a failed write.
        logSafe(QStringLiteral("feedback: keeping the report drafts on the device"), std::current_exception());
    }
}

}  // namespace

FeedbackDrafts::FeedbackDrafts(std::shared_ptr<PrefsStore> store, QString storeKey)
    : _store(std::move(store)), _storeKey(std::move(storeKey)) {
    // Without a store or a key nothing is read, and store() returns early on the same test, so the
    // object works in memory only.
    if (!_store || _storeKey.isEmpty()) return;
    if (const std::optional<QString> text = _store->getString(_storeKey)) setState(decodedDrafts(*text));
}

// Writes the whole map, not just the changed draft, and returns before the write has finished.
void FeedbackDrafts::store() {
    if (!_store || _storeKey.isEmpty()) return;
    auto storing = storeDrafts(_store, _storeKey, encodedDrafts(state()));
    Q_UNUSED(storing);
}

// The draft replaces whatever was kept under the same source, kind and source message, including
// its attachments and pending entry id, so callers must pass the full current values.
void FeedbackDrafts::keep(const FeedbackDraft &draft, const QList<FeedbackAttachment> &attachments,
                          std::optional<qint64> pendingEntryId) {
    // Works on a copy: the published state stays as it was until setState swaps in the new map.
    QHash<QString, FeedbackKeptDraft> next = state();
    next.insert(feedbackDraftKey(draft.source, draft.kind, draft.sourceMessageId),
                FeedbackKeptDraft{draft, attachments, pendingEntryId});
    setState(std::move(next));
    // Must follow setState, because store() encodes the current state; called earlier it would
    // write the previous drafts.
    store();
}

// Removes by draft key, not by id, and does nothing to the map if the key is absent. When the last
// draft goes, the stored key goes too.
void FeedbackDrafts::sent(const FeedbackDraft &draft) {
    QHash<QString, FeedbackKeptDraft> next = state();
    next.remove(feedbackDraftKey(draft.source, draft.kind, draft.sourceMessageId));
    setState(std::move(next));
    store();
}

// Returns a copy, so the caller's draft stays valid when a later keep() or sent() replaces the
// map.
std::optional<FeedbackKeptDraft> FeedbackDrafts::at(const QString &key) const {
    const auto it = state().constFind(key);
    if (it == state().constEnd()) return std::nullopt;
    return *it;
}

const Provider<std::shared_ptr<FeedbackDrafts>> feedbackDraftsProvider(
    QStringLiteral("feedbackDraftsProvider"),
    [](Ref &ref) {
        // A switch of the organisation or the user opens that one's drafts.
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        // With no organisation or no user there is no key to store under, so these drafts live in
        // memory only.
        if (!orgId || !userId) return std::make_shared<FeedbackDrafts>();
        return std::make_shared<FeedbackDrafts>(ref.watch(prefsStoreProvider), kFeedbackDrafts.key(*userId, *orgId));
    },
    // A sheet closed by Escape, Cancel or a click beside it opens again with what was written.
    ProviderLifetime::KeepAlive);

// ---- configuration ----------------------------------------------------------------------------

void FeedbackOrgRow::set(std::optional<FeedbackOrg> org) {
    // Two levels of optional: the outer one says whether a read has finished, the inner one
    // whether there is a row. A first result of "no row" therefore still gets published and ends
    // the loading state, while a second identical result is ignored.
    if (state().value && *state().value == org) return;
    setState(AsyncValue<std::optional<FeedbackOrg>>::data(std::move(org)));
}

// Columns are read by position, so their order must match the SELECT in feedbackOrgRowProvider: 0
// org_id, 1 status, 2 app_id, 3 channel_id, 4 form_message_id. The last three stay none when NULL.
std::optional<FeedbackOrg> feedbackOrgFromRows(const local_db::SqlResultSet &rows) {
    if (rows.rows.empty()) return std::nullopt;
    const auto &r = rows.rows.front();
    FeedbackOrg org;
    org.orgId = textOf(r.at(0)).value_or(QString());
    org.status = feedbackOrgStatusOf(textOf(r.at(1)).value_or(QString()));
    org.appId = textOf(r.at(2));
    org.channelId = textOf(r.at(3));
    org.formMessageId = textOf(r.at(4));
    return org;
}

const ProviderFamily<std::shared_ptr<FeedbackOrgRow>, QString> feedbackOrgRowProvider(
    QStringLiteral("feedbackOrgRowProvider"), [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<FeedbackOrgRow>();
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        // Without an open database the controller is returned still loading; the watch above
        // builds it again when the database provider changes.
        if (!db) return controller;
        follow(ref, controller,
               LocalQuery<std::optional<FeedbackOrg>>(
                   db,
                   QStringLiteral("SELECT org_id, status, app_id, channel_id, form_message_id FROM feedback_orgs "
                                  "WHERE org_id = ?1 LIMIT 1"),
                   {orgId}, {QStringLiteral("feedback_orgs")}, &feedbackOrgFromRows, true));
        return controller;
    });

const Provider<std::optional<FeedbackOrg>> feedbackOrgProvider(
    QStringLiteral("feedbackOrgProvider"), [](Ref &ref) -> std::optional<FeedbackOrg> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return std::nullopt;
        try {
            // Watching the row's controller recomputes this value with each published row. While
            // it is loading the result is none, the same as for a missing row.
            const auto state = ref.watch(feedbackOrgRowProvider(*orgId))->state();
            if (state.value) return *state.value;
        } catch (...) {
            // A failed read is logged and then counts as no configuration, which
            // feedbackBlockedText shows as unavailable.
            logSafe(QStringLiteral("feedback: reading the configuration"), std::current_exception());
        }
        return std::nullopt;
    });

// ---- queued reports ---------------------------------------------------------------------------

QList<PendingFeedback> pendingFeedbackFromRows(const local_db::SqlResultSet &rows) {
    // Columns by position again: 0 seq, 1 payload, 2 state, 3 error_code. An unreadable row is
    // skipped on its own and the rows after it are still read.
    QList<PendingFeedback> out;
    for (const auto &r : rows.rows) {
        const auto *seq = std::get_if<qint64>(&r.at(0));
        const std::optional<QString> payload = textOf(r.at(1));
        if (!seq || !payload) continue;
        // The last argument turns parse exceptions off, so a broken payload can't throw and lose
        // the whole list; fromPayload then decides whether a draft can be made of it.
        const JsonMap map = JsonMap::parse(payload->toStdString(), nullptr, false);
        std::optional<FeedbackDraft> draft = FeedbackDraft::fromPayload(map);
        if (!draft) continue;
        PendingFeedback p;
        p.seq = *seq;
        p.draft = std::move(*draft);
        p.failed = textOf(r.at(2)) == QStringLiteral("failed");
        // An error code on an entry that hasn't failed is ignored. A failed entry with a NULL code
        // keeps failed set and has no error, so readers must check both.
        if (p.failed) {
            if (const std::optional<QString> code = textOf(r.at(3))) p.error = FeedbackException::fromWire(*code);
        }
        out.append(std::move(p));
    }
    return out;
}

void PendingFeedbackList::set(QList<PendingFeedback> list) {
    // Errors are compared by their wire text. The separate has_value test tells "no error" from an
    // error whose wire text is empty, which the text comparison alone would treat as equal.
    auto same = [](const PendingFeedback &a, const PendingFeedback &b) {
        return a.seq == b.seq && a.draft == b.draft && a.failed == b.failed &&
               (a.error ? a.error->wire() : QString()) == (b.error ? b.error->wire() : QString()) &&
               a.error.has_value() == b.error.has_value();
    };
    // The sizes must be compared first: this form of std::equal reads as many elements from the
    // current state as the new list has, and would run past the end of a shorter one.
    if (list.size() == state().size() && std::equal(list.begin(), list.end(), state().begin(), same)) return;
    setState(std::move(list));
}

// The query takes entries in any state, failed ones too; pendingFeedbackFromRows tells them apart.
const ProviderFamily<std::shared_ptr<PendingFeedbackList>, QString> pendingFeedbackListProvider(
    QStringLiteral("pendingFeedbackListProvider"), [](Ref &ref, const QString &orgId) {
        auto controller = std::make_shared<PendingFeedbackList>();
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(orgId));
        if (!db) return controller;
        follow(ref, controller,
               LocalQuery<QList<PendingFeedback>>(
                   db,
                   QStringLiteral("SELECT seq, payload, state, error_code FROM outbox WHERE op = 'submitFeedback' "
                                  "ORDER BY seq"),
                   {}, {QStringLiteral("outbox")}, &pendingFeedbackFromRows, false));
        return controller;
    });

const Provider<QList<PendingFeedback>> pendingFeedbackProvider(
    QStringLiteral("pendingFeedbackProvider"), [](Ref &ref) -> QList<PendingFeedback> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return {};
        // A store that can't be read is logged and gives an empty list, so screens watching this
        // don't have to handle the error.
        try {
            return ref.watch(pendingFeedbackListProvider(*orgId))->state();
        } catch (...) {
            logSafe(QStringLiteral("feedback: reading the outbox"), std::current_exception());
        }
        return {};
    });

// ---- channel name, build, help ------------------------------------------------------------------

FeedbackChannelName::FeedbackChannelName() : Controller<QString>(QStringLiteral("vantery-feedback")) {}

// An empty name stands for "unknown": the query gives it for a missing row and for a NULL name,
// and both fall back to the default here.
void FeedbackChannelName::set(QString name) {
    if (name.isEmpty()) name = QStringLiteral("vantery-feedback");
    if (name != state()) setState(std::move(name));
}

// The controller starts with the default name, so the early returns below still hand out something
// that can be shown.
const ProviderFamily<std::shared_ptr<FeedbackChannelName>, QString> feedbackChannelNameProvider(
    QStringLiteral("feedbackChannelNameProvider"), [](Ref &ref, const QString &channelId) {
        auto controller = std::make_shared<FeedbackChannelName>();
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return controller;
        std::shared_ptr<local_db::OrgDatabase> db;
        try {
            db = ref.watch(local_db::orgDbProvider(*orgId));
        } catch (...) {
        }
        if (!db) return controller;
        follow(ref, controller,
               LocalQuery<QString>(
                   db, QStringLiteral("SELECT name FROM conversations WHERE id = ?1"), {channelId},
                   {QStringLiteral("conversations")},
                   [](const local_db::SqlResultSet &rs) {
                       return rs.rows.empty() ? QString() : textOf(rs.rows.front().at(0)).value_or(QString());
                   },
                   true));
        return controller;
    });

// Reads the name once, as it stands now. Until the query has delivered its row this is the
// default, and a later rename doesn't reach the caller; watch the provider for that.
QString feedbackChannelName(ProviderContainer &container, const QString &channelId) {
    try {
        return container.read(feedbackChannelNameProvider(channelId))->state();
    } catch (...) {
        return QStringLiteral("vantery-feedback");
    }
}

QString feedbackOsVersion(const QString &systemText) {
#ifdef Q_OS_MACOS
    // The prefix is added only if missing: "14.5" becomes "macOS 14.5", while a text that already
    // contains "macOS" is left alone.
    if (!systemText.contains(QLatin1String("macOS"))) return QStringLiteral("macOS ") + systemText;
#endif
    return systemText;
}

// Nothing is watched, since these facts can't change while the app runs. The version and build
// macros must be string literals, as QStringLiteral takes nothing else.
const Provider<FeedbackBuild> feedbackBuildProvider(QStringLiteral("feedbackBuildProvider"), [](Ref &) {
    return FeedbackBuild{QStringLiteral(VANTERY_FEEDBACK_VERSION), QStringLiteral(VANTERY_FEEDBACK_BUILD),
                         feedbackOsVersion(QSysInfo::prettyProductName())};
});

// Strict mode refuses malformed text instead of repairing it. Empty text, a bare host name without
// a scheme, and plain http all give none; surrounding spaces are trimmed first.
std::optional<QString> feedbackHelpUrlOf(const QString &compiled) {
    const QUrl url(compiled.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    return url.toString();
}

const Provider<std::optional<QString>> feedbackHelpUrlProvider(QStringLiteral("feedbackHelpUrlProvider"), [](Ref &) {
    return feedbackHelpUrlOf(QStringLiteral(VANTERY_FEEDBACK_SITE));
});

// ---- texts ------------------------------------------------------------------------------------

std::optional<QString> feedbackBlockedText(const AppLocalizations &l, const std::optional<FeedbackOrg> &org,
                                           const std::optional<OrgMembership> &membership) {
    // The order of the tests matters: a guest is told about the role even where feedback is
    // switched on. After that, a usable configuration gives no text, no configuration gives
    // "unavailable", and one that isn't usable gives "off" with the organisation's name.
    const QString name = appLabel(membership ? membership->name : QString());
    if (membership && membership->role == OrgRole::guest) return l.feedbackErrorGuest(name);
    if (org && org->usable()) return std::nullopt;
    if (!org) return l.feedbackErrorUnavailable();
    return l.feedbackErrorOff(name);
}

QString feedbackErrorTextOf(const AppLocalizations &l, const FeedbackException &e,
                            const std::optional<OrgMembership> &membership) {
    // Owners count as admins for the choice of text; without a membership the user is treated as
    // neither.
    const bool admin = membership && (membership->role == OrgRole::owner || membership->role == OrgRole::admin);
    return work::feedbackErrorText(l, e.code, e.detail.value_or(QString()), admin,
                                   membership ? membership->name : QString());
}

// Accepts any exception, as FeedbackException::of turns it into one with a code. The membership is
// that of the organisation current at this call, not at the time of the send.
QString feedbackErrorFor(ProviderContainer &container, const std::exception_ptr &error, const AppLocalizations &l) {
    return feedbackErrorTextOf(l, FeedbackException::of(error), container.read(currentOrgProvider));
}

// ---- sending ----------------------------------------------------------------------------------

namespace {

QCoro::Task<FeedbackSendResult> queuePath(std::shared_ptr<outbox::Outbox> queue, JsonMap payload,
                                          std::optional<qint64> pendingEntryId) {
    if (!queue) throw FeedbackException(QStringLiteral("unexpected"));
    // The old entry goes first, so an edited report doesn't sit in the outbox twice. If the
    // discard fails, its exception leaves here and nothing new is queued.
    if (pendingEntryId) co_await queue->discard(*pendingEntryId);
    auto queuing = enqueueFeedback(*queue, std::move(payload));
    co_await std::move(queuing);
    co_return FeedbackSendResult::queued;
}

}  // namespace

QCoro::Task<FeedbackSendResult> FeedbackSender::send(FeedbackDraft draft, FeedbackDevice device, QString orgId,
                                                     std::optional<qint64> pendingEntryId) {
    ProviderContainer &c = _container;
    const std::optional<QString> current = c.read(currentOrgIdProvider);
    // The draft belongs to the organisation it was written in. If the user has switched since, the
    // send is refused before anything is submitted or queued.
    if (!current || *current != orgId) throw FeedbackException(QStringLiteral("not_allowed"));
    // Built once and used for both the submit and the queue, so a report that is queued after a
    // failed submit carries the same p_id.
    JsonMap payload = draft.toPayload(device, orgId);
    std::shared_ptr<outbox::Outbox> queue = c.read(outbox::outboxProvider(orgId));
    // Everything the send needs of the container is read before the first wait.
    std::shared_ptr<FeedbackRemote> remote = c.read(feedbackRemoteProvider);
    // Offline, the remote isn't tried at all; the result is queued, or the exception from
    // queuePath.
    if (c.read(connectivityProvider) == ConnectivityState::offline) {
        auto queued = queuePath(queue, std::move(payload), pendingEntryId);
        co_return co_await std::move(queued);
    }
    // The exception is carried out of the handler because C++ doesn't allow co_await inside a
    // catch block, and the fallback below has to wait for the queue.
    std::exception_ptr failure;
    try {
        // The payload is passed without a move, since the fallback still needs it if this fails.
        auto submitting = remote->submit(payload);
        co_await std::move(submitting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (pendingEntryId && queue) {
            // The backend has the report: a failed discard of the old copy is only logged (its
            // replay is answered by the same p_id), not reported as a failed send.
            try {
                co_await queue->discard(*pendingEntryId);
            } catch (...) {
                logSafe(QStringLiteral("feedback: discarding the queued copy"), std::current_exception());
            }
        }
        co_return FeedbackSendResult::sent;
    }
    const FeedbackException e = FeedbackException::of(failure);
    // Only transient failures are queued, as a retry can help them. Any other goes to the caller,
    // and an earlier queued copy stays in the outbox untouched.
    if (!e.isTransient()) throw e;
    auto queued = queuePath(queue, std::move(payload), pendingEntryId);
    co_return co_await std::move(queued);
}

// Has no offline path: a dismissal that fails isn't queued, and the error reaches the caller as a
// FeedbackException.
QCoro::Task<void> FeedbackSender::dismiss(QString messageId) {
    std::shared_ptr<FeedbackRemote> remote = _container.read(feedbackRemoteProvider);
    try {
        co_await remote->dismiss(messageId);
    } catch (...) {
        throw FeedbackException::of(std::current_exception());
    }
}

// The sender keeps a reference to the container, so it must not be used after the container is
// gone. It reads providers at the time of each send and watches none, so a switch of organisation
// doesn't replace it.
const Provider<std::shared_ptr<FeedbackSender>> feedbackSenderProvider(
    QStringLiteral("feedbackSenderProvider"),
    [](Ref &ref) { return std::make_shared<FeedbackSender>(ref.container()); });

// ---- mentions ---------------------------------------------------------------------------------

QStringList feedbackPhotoIds(const QJsonValue &files) {
    // For example, [{"id":"f1"},{"id":null,"file_id":"f2"},"x"] gives f1 and f2. A value that
    // isn't an array gives an empty list.
    QStringList ids;
    for (const QJsonValue &v : files.toArray()) {
        if (!v.isObject()) continue;
        const QJsonObject o = v.toObject();
        QJsonValue id = o.value(QLatin1String("id"));
        // The fallback is for a missing or null "id" only; an "id" of another type, such as a
        // number, makes the entry be skipped.
        if (id.isUndefined() || id.isNull()) id = o.value(QLatin1String("file_id"));
        if (id.isString()) ids.append(id.toString());
    }
    return ids;
}

// Reads the message first and then, if it names files, their rows in a second query. The arguments
// are by value because the coroutine uses them after its waits. Query errors are not caught here
// and reach the caller.
QCoro::Task<FeedbackPrefill> feedbackPrefillFrom(std::shared_ptr<local_db::OrgDatabase> db, QString messageId,
                                                 std::optional<QString> appId, QString userId) {
    FeedbackPrefill prefill;
    if (!db) co_return prefill;
    auto reading = db->customSelect(
        QStringLiteral("SELECT body, deleted_at, files, file_id FROM messages WHERE id = ?1"), {messageId});
    const local_db::SqlResultSet message = co_await std::move(reading);
    // deleted_at must be NULL; any value in it marks the message as deleted, and the report then
    // starts empty.
    if (message.rows.empty() || !std::holds_alternative<std::nullptr_t>(message.rows.front().at(1))) co_return prefill;
    const auto &row = message.rows.front();
    QString body = textOf(row.at(0)).value_or(QString());
    // Must run on the raw body, before messagePlainText, while the mention markup is still there.
    // With the app id a1, "[@Help](mention:a1) It crashes" becomes "It crashes"; mentions of
    // others stay. The id is escaped so that its characters match literally, and one following
    // space goes with the mention.
    if (appId) {
        const QRegularExpression mention(QStringLiteral(R"(\[@[^\]]*\]\(mention:)") +
                                             QRegularExpression::escape(*appId) + QStringLiteral(R"(\)\s?)"),
                                         QRegularExpression::CaseInsensitiveOption);
        body.remove(mention);
    }
    const QString text = cleanFeedbackText(messagePlainText(body));
    // Title and description come from the same cleaned text, so the title's words also appear in
    // the description.
    prefill.title = feedbackTitleFrom(text);
    prefill.description = firstCodePoints(text, kDescriptionMax);
    // Missing or broken JSON in the files column gives no ids, and the single file_id column is
    // still looked at.
    QStringList ids = feedbackPhotoIds(QJsonDocument::fromJson(textOf(row.at(2)).value_or(QString()).toUtf8()).array());
    if (const std::optional<QString> single = textOf(row.at(3))) ids.append(*single);
    // A file named in both columns would otherwise be attached twice and use up two places. The
    // first occurrence is kept.
    ids.removeDuplicates();
    if (ids.isEmpty()) co_return prefill;
    local_db::SqlArgs args;
    QStringList marks;
    // One mark per id, so three ids give "?,?,?"; the ids themselves are bound as arguments and
    // don't become part of the SQL text.
    for (const QString &id : ids) {
        args.emplace_back(id);
        marks.append(QStringLiteral("?"));
    }
    auto files = db->customSelect(QStringLiteral("SELECT id, status, uploaded_by, content_type, file_name, size_bytes "
                                                 "FROM files WHERE id IN (") +
                                      marks.join(QLatin1Char(',')) + QLatin1Char(')'),
                                  std::move(args));
    const local_db::SqlResultSet found = co_await std::move(files);
    // IN returns rows in no promised order, so they are looked up by id and the loop below follows
    // the message's order. The map points into found, which must stay alive and unchanged until
    // the loop ends.
    QHash<QString, const std::vector<local_db::SqlValue> *> byId;
    for (const auto &f : found.rows) byId.insert(textOf(f.at(0)).value_or(QString()), &f);
    for (const QString &id : std::as_const(ids)) {
        // Counts accepted files only, so a skipped one doesn't use up a place and a later one can
        // still fill it.
        if (prefill.attachments.size() >= kMaxAttachments) break;
        const auto *f = byId.value(id);
        if (!f) continue;
        const QString type = textOf(f->at(3)).value_or(QString());
        // A NULL status or uploader also fails these tests. The type is trimmed and lowercased
        // before the comparison, so " Video/MP4" is left out as well.
        if (textOf(f->at(1)) != QStringLiteral("ready") || textOf(f->at(2)) != userId ||
            type.trimmed().toLower().startsWith(QLatin1String("video/"))) {
            continue;
        }
        FeedbackAttachment a;
        // The key is the position among the accepted files: 0, 1, 2 and so on, unique within this
        // prefill.
        a.key = int(prefill.attachments.size());
        a.name = textOf(f->at(4)).value_or(QString());
        a.contentType = type;
        if (const auto *size = std::get_if<qint64>(&f->at(5))) a.size = *size;
        // With a file id and no upload, isReady() is true at once, so nothing has to be uploaded
        // again.
        a.fileId = id;
        prefill.attachments.append(a);
    }
    co_return prefill;
}

bool isPlatformFeedbackMessage(const Message &message, const std::optional<FeedbackOrg> &org, const AppDirectory &apps) {
    // After this test message.appId is set, so the comparison below can't match just because both
    // ids are missing.
    if (!message.appId || message.senderId) return false;
    if (org && org->appId == message.appId) return true;
    // The directory is asked when the configuration is missing or names another app, so the
    // platform's app is recognised even before the configuration has been read.
    const std::optional<OrgApp> app = apps.app(message.appId);
    return app && app->platformKind.has_value();
}

}  // namespace vantery::feedback
