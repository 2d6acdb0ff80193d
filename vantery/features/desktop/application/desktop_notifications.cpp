/*
 * Turns inserted message rows into desktop notifications. DesktopMessageNotifier screens and
 * deduplicates the row, queues its id and lets a few reads run at once; each read goes through
 * fetchIncoming, which gathers the message and its context, and the decided payload leaves by the
 * handOver callback. PushLifecycle presents a payload through the notifier or the banner and notes
 * it with the clearer, so that a later read can close it. The free functions draw the banner and
 * judge whether an edit, delete or read has overtaken a shown notification. Objects may go while a
 * read is awaited, so the notifier's members are touched after a wait only once its alive token is
 * checked.
 */
#include "vantery/features/desktop/application/desktop_notifications.h"

#include "vantery/core/models/chat/display_text.h"

#include <QtCore/QJsonArray>
#include <QtCore/QTimer>

#include "vantery/core/local_db/mappers/service_text_limits.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/message_draft.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// A missing key, a JSON null and a value of another type all give nullopt, but an empty string is
// kept as a value, so a caller's test for presence lets "" through.
std::optional<QString> textAt(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}
// Looks at presence, not truth: false, 0 and "" count as set, and only null or a missing key does
// not.
bool isSet(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    return !v.isNull() && !v.isUndefined();
}

// Stands in for a read that is not needed. The conditional reads below must return one task type
// on both paths, and the awaits can then treat skipped and real reads alike.
QCoro::Task<QJsonValue> nothing(QJsonValue empty) { co_return empty; }

// A QCoro task starts when it is called, so the request is under way before the result is awaited.
// The query is taken by value because it must live in this coroutine's frame: the lambdas that
// build one return while the request still runs.
QCoro::Task<QJsonValue> run(PostgrestQuery query) {
    auto running = query.execute();
    co_return co_await std::move(running);
}

}  // namespace

// await-safe: its one caller (the notifier's handle) holds this; `_client` is the app's one client, never let go
QCoro::Task<std::optional<IncomingMessage>> SupabaseDesktopMessageRepository::fetchIncoming(QString messageId,
                                                                                            QString userId) {
    // This read has to finish before the others start, since its sender, parent, reply and file
    // ids decide which of them are needed and what they ask for.
    PostgrestQuery messageQuery = _client->from(QStringLiteral("messages"));
    messageQuery
        .select(
            QStringLiteral("id, org_id, conversation_id, sender_id, kind, body, code, file_id, parent_id, reply_to_id, "
                           "call_session_id, deleted_at, created_at, broadcast_of_id, broadcast_root_id, app_id, "
                           "conversations(kind, name), message_mentions(user_id), message_files(file_id)"))
        .eq(QStringLiteral("id"), messageId)
        .maybeSingle();
    auto reading = run(std::move(messageQuery));
    const QJsonValue answer = co_await std::move(reading);
    if (!answer.isObject()) co_return std::nullopt;
    const QJsonObject row = answer.toObject();
    const std::optional<QString> orgId = textAt(row, "org_id");
    const std::optional<QString> conversationId = textAt(row, "conversation_id");
    if (!orgId || !conversationId) co_return std::nullopt;
    IncomingMessage m;
    m.id = messageId;
    m.orgId = *orgId;
    m.conversationId = *conversationId;
    m.senderId = textAt(row, "sender_id");
    // The app is looked at only when there is no sender, and a row with neither is dropped on the
    // next line. The name query depends on this: without a sender it dereferences appId unchecked.
    if (!m.senderId) m.appId = textAt(row, "app_id");
    if (!m.senderId && !m.appId) co_return std::nullopt;
    m.kind = row.value(QLatin1String("kind")).toString();
    // Both broadcast ids are taken for this kind only; on a message of another kind they stay
    // empty even if the row holds them.
    const std::optional<QString> broadcastOf =
        m.kind == QLatin1String("thread_broadcast") ? textAt(row, "broadcast_of_id") : std::nullopt;
    if (m.kind == QLatin1String("thread_broadcast")) m.broadcastRootId = textAt(row, "broadcast_root_id");
    m.parentId = textAt(row, "parent_id");
    // The thread this message belongs to: its parent for a reply, else the broadcast's root. An
    // ordinary channel message has neither, and the reads that need a root are skipped.
    const std::optional<QString> root = m.parentId ? m.parentId : m.broadcastRootId;
    const std::optional<QString> replyTo = textAt(row, "reply_to_id");
    QStringList fileIds;
    const QJsonArray messageFiles = row.value(QLatin1String("message_files")).toArray();
    for (const QJsonValue &f : messageFiles) {
        if (const QString id = f.toObject().value(QLatin1String("file_id")).toString(); !id.isEmpty()) fileIds << id;
    }
    // The row's single file_id counts only when the joined rows gave no usable id: no joined rows
    // and a file_id of "f1" give the list {f1}, while joined rows with "a" and "b" give {a, b}
    // whatever file_id says.
    if (fileIds.isEmpty()) {
        if (const auto own = textAt(row, "file_id")) fileIds << *own;
    }

    // The seven context reads, started together.
    PostgrestQuery levelQuery = _client->from(QStringLiteral("conversation_user_state"));
    levelQuery.select(QStringLiteral("notify_level"))
        .eq(QStringLiteral("conversation_id"), m.conversationId)
        .eq(QStringLiteral("user_id"), userId)
        .maybeSingle();
    auto level = run(std::move(levelQuery));
    PostgrestQuery nameQuery =
        _client->from(m.senderId ? QStringLiteral("org_member_profiles") : QStringLiteral("apps"));
    if (m.senderId) {
        nameQuery.select(QStringLiteral("display_name"))
            .eq(QStringLiteral("org_id"), m.orgId)
            .eq(QStringLiteral("user_id"), *m.senderId);
    } else {
        // The alias makes an app's answer carry display_name like a member's, so the name is read
        // from the same key below.
        nameQuery.select(QStringLiteral("display_name:name")).eq(QStringLiteral("id"), *m.appId);
    }
    nameQuery.maybeSingle();
    auto name = run(std::move(nameQuery));
    QStringList related;
    if (root) related << *root;
    if (replyTo) related << *replyTo;
    // This lambda and the ones after it are plain functions called on the spot, not coroutines, so
    // capturing by reference is sound: nothing refers to the captures once the task is returned.
    auto relatedRows = [&]() {
        if (related.isEmpty()) return nothing(QJsonArray());
        PostgrestQuery q = _client->from(QStringLiteral("messages"));
        q.select(QStringLiteral("id, sender_id, deleted_at, kind, call_session_id")).in(QStringLiteral("id"), related);
        return run(std::move(q));
    }();
    auto follow = [&]() {
        if (!root) return nothing(QJsonValue());
        PostgrestQuery q = _client->from(QStringLiteral("thread_user_state"));
        q.select(QStringLiteral("following"))
            .eq(QStringLiteral("root_id"), *root)
            .eq(QStringLiteral("user_id"), userId)
            .maybeSingle();
        return run(std::move(q));
    }();
    // Only a thread reply is checked for a copy in the channel. One row answers the question, and
    // a deleted copy does not count.
    auto copies = [&]() {
        if (!m.parentId) return nothing(QJsonArray());
        PostgrestQuery q = _client->from(QStringLiteral("messages"));
        q.select(QStringLiteral("id"))
            .eq(QStringLiteral("broadcast_of_id"), m.id)
            .is(QStringLiteral("deleted_at"), QStringLiteral("null"))
            .limit(1);
        return run(std::move(q));
    }();
    // A broadcast repeats another message, so the user's mention is also looked up on the message
    // it was copied from.
    auto copiedMention = [&]() {
        if (!broadcastOf) return nothing(QJsonArray());
        PostgrestQuery q = _client->from(QStringLiteral("message_mentions"));
        q.select(QStringLiteral("user_id"))
            .eq(QStringLiteral("message_id"), *broadcastOf)
            .eq(QStringLiteral("user_id"), userId)
            .limit(1);
        return run(std::move(q));
    }();
    auto files = [&]() {
        if (fileIds.isEmpty()) return nothing(QJsonArray());
        PostgrestQuery q = _client->from(QStringLiteral("files"));
        q.select(QStringLiteral("id, content_type")).in(QStringLiteral("id"), fileIds);
        return run(std::move(q));
    }();
    // The reads are already running, so awaiting them in turn takes about as long as the slowest,
    // not their sum. A failed read throws out of its await and ends in the catch of handle.
    const QJsonValue levelRow = co_await std::move(level);
    const QJsonValue nameRow = co_await std::move(name);
    const QJsonValue relatedValue = co_await std::move(relatedRows);
    const QJsonValue followRow = co_await std::move(follow);
    const QJsonValue copyRows = co_await std::move(copies);
    const QJsonValue mentionRows = co_await std::move(copiedMention);
    const QJsonValue fileRows = co_await std::move(files);

    // Keyed by id, so a message that is both the thread's root and the one replied to is found by
    // both lookups.
    QHash<QString, QJsonObject> byId;
    for (const QJsonValue &r : relatedValue.toArray())
        byId.insert(r.toObject().value(QLatin1String("id")).toString(), r.toObject());
    std::optional<QJsonObject> rootRow;
    if (root && byId.contains(*root)) rootRow = byId.value(*root);
    static const QStringList followed{QStringLiteral("text"), QStringLiteral("system"), QStringLiteral("call"),
                                      QStringLiteral("meeting"), QStringLiteral("thread_broadcast")};
    if (rootRow) {
        const QString rootKind = rootRow->value(QLatin1String("kind")).toString();
        // Only a root known to be of another kind ends the read. One that did not come back, or
        // has no kind, does not silence the message.
        if (!rootKind.isEmpty() && !followed.contains(rootKind)) co_return std::nullopt;
    }
    if (m.kind == QLatin1String("meeting")) {
        m.callSessionId = textAt(row, "call_session_id");
    } else if (rootRow && rootRow->value(QLatin1String("kind")).toString() == QLatin1String("meeting")) {
        // A reply under a meeting takes the call session of its root, so it is tied to the same
        // call as the meeting message itself.
        m.callSessionId = textAt(*rootRow, "call_session_id");
    }
    QHash<QString, QString> types;
    for (const QJsonValue &f : fileRows.toArray()) {
        types.insert(f.toObject().value(QLatin1String("id")).toString(),
                     f.toObject().value(QLatin1String("content_type")).toString());
    }
    const MediaCount media =
        MessageMediaKey{!messageFiles.isEmpty(), fileIds}.count([&](const QString &id) -> std::optional<QString> {
            // A file whose row did not come back is reported as unknown, which is different from a
            // known file with an empty content type.
            if (!types.contains(id)) return std::nullopt;
            return types.value(id);
        });
    m.photoCount = media.photos;
    m.videoCount = media.videos;
    const QJsonObject conversation = row.value(QLatin1String("conversations")).toObject();
    m.isDm = conversation.value(QLatin1String("kind")).toString() == QLatin1String("dm");
    // Names another member wrote, cut as the mirror cuts them: the notification compares its
    // sender's name letter by letter with the app's own (10 MB took 2 s on the UI thread).
    const auto cut = [](std::optional<QString> text, const char *table, QStringView key) {
        if (text) *text = local_db::cutToCharacters(*text, local_db::serviceTextLimit(table, key));
        return text;
    };
    m.conversationName = cut(textAt(conversation, "name"), "conversations", u"name");
    // The limit is looked up under the column's own name, so an app's is keyed "name" although the
    // answer carries it as display_name.
    m.senderName = m.senderId ? cut(textAt(nameRow.toObject(), "display_name"), "members", u"display_name")
                              : cut(textAt(nameRow.toObject(), "display_name"), "apps", u"name");
    m.body = row.value(QLatin1String("body")).toString();
    m.hasFile = isSet(row, "file_id");
    m.hasCode = isSet(row, "code");
    m.deleted = isSet(row, "deleted_at");
    if (const auto created = textAt(row, "created_at")) {
        const QDateTime t = QDateTime::fromString(*created, Qt::ISODateWithMs);
        if (t.isValid()) m.createdAt = t;
    }
    // Without a saved state the text is empty and the level is all, as it is for a value not known
    // here: only "mentions" and "none" narrow it.
    const QString levelText = levelRow.toObject().value(QLatin1String("notify_level")).toString();
    m.notifyLevel = levelText == QLatin1String("mentions") ? MessageNotifyLevel::mentions
                    : levelText == QLatin1String("none")   ? MessageNotifyLevel::none
                                                           : MessageNotifyLevel::all;
    for (const QJsonValue &mention : row.value(QLatin1String("message_mentions")).toArray()) {
        if (mention.toObject().value(QLatin1String("user_id")).toString() == userId) m.mentionsMe = true;
    }
    if (!mentionRows.toArray().isEmpty()) m.mentionsMe = true;
    // Compared with true rather than converted, so a missing row, a null and a value of another
    // type all mean not following.
    m.followsThread = followRow.toObject().value(QLatin1String("following")) == QJsonValue(true);
    m.hasChannelCopy = !copyRows.toArray().isEmpty();
    // The author of the replied-to message is filled in only if that message was found and is not
    // deleted; otherwise the reply names no one.
    if (replyTo && byId.contains(*replyTo) && !isSet(byId.value(*replyTo), "deleted_at")) {
        m.repliedToSenderId = textAt(byId.value(*replyTo), "sender_id");
    }
    co_return m;
}

// await-safe: the desktop integration keeps this as long as the container (let go after the loop); `notifier` is held
QCoro::Task<void> PushLifecycle::handleForeground(PushPayload payload) {
    if (payload.kind == PushKind::callIncoming || payload.kind == PushKind::callCancel) {
        // Rings are the incoming-call coordinator's; nothing rings through here.
        co_return;
    }
    if (_d.viewing && shouldSuppress(payload, _d.viewing())) co_return;
    // If the state cannot be read, dnd stays false and the message is shown: an error here must
    // not swallow notifications.
    bool dnd = false;
    try {
        dnd = _d.dndActive && _d.dndActive();
    } catch (...) {
        logSafe(QStringLiteral("push: do not disturb unknown"), std::current_exception());
    }
    if (dnd) co_return;
    std::shared_ptr<LocalNotifier> notifier = _d.notifier;
    // The viewing state is asked when the banner is about to show, not reused from above, because
    // the user may have moved to the conversation while the system notification was being tried.
    const auto banner = [this](const PushPayload &p) {
        if (!_d.banner) return;
        if (_d.viewing && shouldSuppressBanner(p, _d.viewing())) return;
        _d.banner(p);
    };
    if (!notifier->showsSystemNotifications()) {
        banner(payload);
    } else {
        auto showing = notifier->show(payload);
        co_await std::move(showing);
        // The service failed just now (gone, or refused it): the banner carries this one.
        if (notifier->lastShowFailed() || !notifier->showsSystemNotifications()) banner(payload);
    }
    // Noted after the attempt to show, whichever way it went. A payload without a clear target is
    // not noted.
    if (_d.clearer) {
        if (const std::optional<ClearTarget> target = payload.clearTarget())
            _d.clearer->noteShown(*target, payload.notificationId(), payload.createdAt);
    }
}

void showPushBanner(const PushPayload &payload, const AppLocalizations &t, std::function<void(PushPayload)> open) {
    const std::optional<Toaster> toaster = Toaster::app();
    if (!toaster) return;
    ToastOptions options;
    options.key = QStringLiteral("push-banner");
    // Who wrote it and what: others' texts, drawn as typed. The app's own notices always have a
    // title, so one that shows nothing is never given the app's.
    QString title =
        hasVisibleText(withoutDirectionControls(payload.title)) ? payload.title : personInNotification(QString(), t);
    // The title is one elided line: the name gives way, never the member's marker after it.
    const QString marker = memberMarker(t);
    // With a marker of " (member)", "Ana (member)" becomes the title "Ana" with the marker in
    // titleKept. A title that is nothing but the marker is left whole, so the name is never empty.
    // This comes before isolatedName, whose result need not end in the marker.
    if (!marker.isEmpty() && title.endsWith(marker) && title.size() > marker.size()) {
        title.chop(marker.size());
        options.titleKept = marker;
    }
    options.title = isolatedName(title);
    options.action = ToastAction{t.searchPanelKeyOpen(),
                                 [open = std::move(open), payload] {
                                     if (open) open(payload);
                                 },
                                 QStringLiteral("push-banner-open")};
    // On one line as the desktop's own notification is: a break in a name would split the banner.
    toaster->show(isolatedName(payload.body), std::move(options));
}

// A deletion counts whether it arrives as a delete or as an update that sets deleted_at. An update
// that leaves edited_at the same in both rows withdraws nothing.
bool messageWithdrawn(const QJsonObject &newRecord, const QJsonObject &oldRecord, bool deleted) {
    if (deleted || isSet(newRecord, "deleted_at")) return true;
    // An edit: a new edit time (the old row may not carry one).
    return isSet(newRecord, "edited_at") &&
           newRecord.value(QLatin1String("edited_at")) != oldRecord.value(QLatin1String("edited_at"));
}

// The target must match first. A read at 10:00 covers a message of 10:00 but not one of 10:01; if
// either time is unknown, the read is taken to cover it.
bool readCovers(const PushPayload &shown, const ClearTarget &target, const std::optional<QDateTime> &readAt) {
    const std::optional<ClearTarget> about = shown.clearTarget();
    if (!about || !(*about == target)) return false;
    return !readAt || !shown.createdAt || !(*readAt < *shown.createdAt);
}

void PushLifecycle::open(const PushPayload &payload) {
    // Cancelled before the link is looked at, so a notification without a target is still closed
    // when opened.
    _d.notifier->cancel(payload.tag());
    if (const std::optional<PushLink> link = payload.target(); link && _d.navigate) _d.navigate(*link);
}

void DesktopMessageNotifier::onInsert(const QJsonObject &record) {
    if (!isNotificationCandidate(record, _d.userId)) return;
    const QString id = record.value(QLatin1String("id")).toString();
    if (_handledSet.contains(id)) return;
    // Remembered before the read starts, so a repeat of the same insert is dropped while the first
    // is still waiting or being read. An id stays remembered if its read fails, so the failure is
    // not tried again on a repeat.
    _handled.append(id);
    _handledSet.insert(id);
    // The list keeps the order and the set answers lookups; they must hold the same ids. The 501st
    // id pushes the oldest out of both, after which that old id would be handled again if it came
    // back.
    if (_handled.size() > kHandledCap) _handledSet.remove(_handled.takeFirst());
    _waiting.push_back(id);
    next();
}

void DesktopMessageNotifier::next() {
    // With six ids waiting and none being read, four start and two stay queued; each read that
    // ends makes room for one more.
    while (_reading < kReadsAtOnce && !_waiting.empty()) {
        QString id = std::move(_waiting.front());
        _waiting.pop_front();
        // Counted before the call, because handle runs at once up to its first wait and may even
        // finish, taking the count down again, before it returns.
        ++_reading;
        handle(std::move(id));
    }
}

QCoro::Task<void> DesktopMessageNotifier::handle(QString id) {
    // Held weakly: the notifier owns the only lasting reference, so a failed lock means it has
    // been destroyed. Its bool is not what is tested here.
    std::weak_ptr<bool> alive = _alive;
    // However the read ends, the next waiting one starts, after this turn of the loop: a read
    // that ends at once must not start the rest inside it.
    struct Done {
        DesktopMessageNotifier *self;
        std::weak_ptr<bool> alive;
        ~Done() {
            if (!alive.lock()) return;
            --self->_reading;
            // The timer has no context object to cancel it, so the token is checked again when it
            // fires: the notifier may have gone in between.
            QTimer::singleShot(0, [self = self, alive = alive] {
                if (alive.lock()) self->next();
            });
        }
    } done{this, alive};
    // The coroutine's own reference keeps the repository alive through the wait, even if the
    // notifier and its Deps are destroyed meanwhile.
    std::shared_ptr<DesktopMessageRepository> repository = _d.repository;
    std::optional<IncomingMessage> message;
    try {
        auto fetching = repository->fetchIncoming(id, _d.userId);
        message = co_await std::move(fetching);
    } catch (...) {
        if (alive.lock()) {
            logSafe(QStringLiteral("desktop: message ") + id + QStringLiteral(" not readable for a notification"),
                    std::current_exception());
        }
        co_return;
    }
    // This check must stay ahead of the lines below, which read _d again after the wait.
    if (!alive.lock() || !message) co_return;
    // Asked after the read, so the decision uses the calls and the preview setting of this moment,
    // not those of when the row arrived. Without the callbacks there are no calls and no preview.
    const QSet<QString> calls = _d.callIds ? _d.callIds() : QSet<QString>();
    const PushPreview preview = _d.preview ? _d.preview() : PushPreview::none;
    std::optional<PushPayload> payload;
    // Meetings have their own decision and wording. A refusal on either path leaves the payload
    // empty, and the message ends here without a notification.
    if (message->kind == QLatin1String("meeting")) {
        if (decideMeetingNotification(*message, calls, _d.userId))
            payload = meetingNotificationPayload(*message, preview, _d.l10n());
    } else if (const MessageNotifyDecision d = decideMessageNotification(*message, calls, _d.userId); d.notify) {
        payload = messageNotificationPayload(*message, d, preview, _d.l10n());
    }
    if (payload && _d.handOver) _d.handOver(*payload);
}

}  // namespace vantery
