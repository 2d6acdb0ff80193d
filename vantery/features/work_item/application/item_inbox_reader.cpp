#include "vantery/features/work_item/application/item_inbox_reader.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {

InboxEvent parseInboxEvent(const QString &text) {
    static const QHash<QString, InboxEvent> events{
        {QStringLiteral("assigned"), InboxEvent::assigned},
        {QStringLiteral("status_changed"), InboxEvent::statusChanged},
        {QStringLiteral("assignee_changed"), InboxEvent::assigneeChanged},
        {QStringLiteral("due_changed"), InboxEvent::dueChanged},
        {QStringLiteral("due_soon"), InboxEvent::dueSoon},
        {QStringLiteral("overdue"), InboxEvent::overdue},
        {QStringLiteral("feedback_new"), InboxEvent::feedbackNew},
        {QStringLiteral("agent_needs_waiting"), InboxEvent::agentNeedsWaiting},
        {QStringLiteral("agent_handoff"), InboxEvent::agentHandoff},
        {QStringLiteral("mentioned"), InboxEvent::mentioned},
        {QStringLiteral("thread_reply"), InboxEvent::threadReply},
        {QStringLiteral("agent_waiting"), InboxEvent::agentWaiting},
        {QStringLiteral("sprint_ending"), InboxEvent::sprintEnding},
        {QStringLiteral("member_left"), InboxEvent::memberLeft},
        {QStringLiteral("channel_added"), InboxEvent::channelAdded},
        {QStringLiteral("channel_removed"), InboxEvent::channelRemoved},
        {QStringLiteral("bulk_changed"), InboxEvent::bulkChanged},
        {QStringLiteral("token_expiring"), InboxEvent::tokenExpiring},
        {QStringLiteral("app_paused"), InboxEvent::appPaused},
        {QStringLiteral("app_token_suspended"), InboxEvent::appTokenSuspended},
        {QStringLiteral("app_outbox_full"), InboxEvent::appOutboxFull},
        {QStringLiteral("agent_request_waiting"), InboxEvent::agentRequestWaiting},
    };
    return events.value(text, InboxEvent::unknown);
}

std::optional<QString> inboxEntryMessageId(const InboxEntry &entry) {
    if (!entry.detail.is_object()) return std::nullopt;
    const auto it = entry.detail.find("message_id");
    if (it == entry.detail.end() || !it->is_string()) return std::nullopt;
    const QString id = QString::fromStdString(it->get<std::string>());
    if (id.isEmpty()) return std::nullopt;
    return id.toLower();
}

ItemInboxReadRule itemInboxReadRule(const InboxEntry &entry) {
    switch (entry.event) {
    case InboxEvent::agentWaiting: return ItemInboxReadRule::untilAnswered;
    case InboxEvent::mentioned: return inboxEntryMessageId(entry) ? ItemInboxReadRule::thread : ItemInboxReadRule::item;
    case InboxEvent::threadReply: return ItemInboxReadRule::thread;
    case InboxEvent::assigned:
    case InboxEvent::statusChanged:
    case InboxEvent::assigneeChanged:
    case InboxEvent::dueChanged:
    case InboxEvent::dueSoon:
    case InboxEvent::overdue:
    case InboxEvent::feedbackNew:
    case InboxEvent::agentNeedsWaiting:
    case InboxEvent::agentHandoff:
    case InboxEvent::unknown: return ItemInboxReadRule::item;
    default: return ItemInboxReadRule::never;
    }
}

bool ItemThreadShown::shows(const InboxEntry &entry) const {
    if (const std::optional<QString> id = inboxEntryMessageId(entry); id && ids.contains(*id)) return true;
    return entry.createdAt <= newest;
}

// ---- the device's inbox ----

LocalWorkInboxRepository::LocalWorkInboxRepository(std::shared_ptr<local_db::OrgDatabase> db,
                                                   std::function<std::shared_ptr<WorkRemote>()> remote, QString userId,
                                                   std::function<void()> requestPull)
    : _db(std::move(db)), _remote(std::move(remote)), _userId(std::move(userId)), _requestPull(std::move(requestPull)) {}

std::unique_ptr<QObject> LocalWorkInboxRepository::watchItemUnread(const QString &itemId,
                                                                   std::function<void(const QList<InboxEntry> &)> onList) {
    if (!_db) {
        onList({});
        return std::make_unique<QObject>();
    }
    auto watch = std::make_unique<WorkQueryWatch>(
        *_db,
        QStringLiteral("SELECT id, event, detail, created_at FROM work_inbox "
                       "WHERE work_item_id = ? AND user_id = ? AND read_at IS NULL ORDER BY created_at, id"),
        local_db::SqlArgs{itemId, _userId}, QSet<QString>{QStringLiteral("work_inbox")});
    WorkQueryWatch *w = watch.get();
    QObject::connect(w, &WorkWatchBase::changed, w, [w, onList] {
        QList<InboxEntry> list;
        for (const WorkRow &row : w->rows()) {
            InboxEntry e;
            e.id = QString::fromStdString(row.value("id", std::string()));
            e.event = parseInboxEvent(QString::fromStdString(row.value("event", std::string())));
            const Json &detail = row.contains("detail") ? row["detail"] : Json();
            if (detail.is_string()) e.detail = Json::parse(detail.get<std::string>(), nullptr, false);
            else if (detail.is_object()) e.detail = detail;
            if (e.detail.is_discarded() || !e.detail.is_object()) e.detail = Json::object();
            e.createdAt = row.value("created_at", Json()).is_number() ? row["created_at"].get<qint64>() : 0;
            list.push_back(std::move(e));
        }
        onList(list);
    });
    QObject::connect(w, &WorkWatchBase::failed, w,
                     [] { logSafe(QStringLiteral("work: an open item's inbox entries not read")); });
    return watch;
}

QCoro::Task<void> LocalWorkInboxRepository::markRead(QStringList ids) {
    const std::shared_ptr<WorkRemote> remote = _remote ? _remote() : nullptr;
    if (!remote) throw WorkNeedsConnection();
    auto marking = remote->markInboxRead(std::move(ids));
    co_await std::move(marking);
    if (_requestPull) _requestPull();
}

const Provider<std::shared_ptr<WorkInboxRepository>> workInboxRepositoryProvider(
    QStringLiteral("workInboxRepositoryProvider"), [](Ref &ref) -> std::shared_ptr<WorkInboxRepository> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        const std::optional<QString> userId = ref.watch(currentUserIdProvider);
        if (!orgId || !userId) return nullptr;
        ProviderContainer *container = &ref.container();
        auto remote = [container] { return container->read(workRemoteProvider); };
        auto pull = [container] {
            if (const auto engine = container->read(sync::currentOrgSyncProvider)) {
                auto pulling = engine->pullNow(QStringLiteral("work"));
                Q_UNUSED(pulling);
            }
        };
        return std::make_shared<LocalWorkInboxRepository>(ref.watch(local_db::orgDbProvider(*orgId)), remote, *userId, pull);
    });

// ---- the reader ----

ItemInboxReader::ItemInboxReader(QString itemId, Deps deps, QObject *parent)
    : QObject(parent), _itemId(std::move(itemId)), _deps(std::move(deps)) {}

ItemInboxReader::~ItemInboxReader() { dispose(); }

void ItemInboxReader::start() {
    if (*_disposed || _watch || !_deps.repository) return;
    QPointer<ItemInboxReader> self(this);
    _watch = _deps.repository->watchItemUnread(_itemId, [self](const QList<InboxEntry> &list) {
        if (self) self->setEntries(list);
    });
}

void ItemInboxReader::dispose() {
    if (*_disposed) return;
    *_disposed = true;
    _timer.reset();
    _watch.reset();
}

void ItemInboxReader::setItemPresent(bool present) {
    if (present == _present) return;
    _present = present;
    if (present) scheduleCheck(true);
}

void ItemInboxReader::threadShowing(const ItemThreadShown &shown) {
    if (_shown == shown) return;
    const bool first = !_shown.has_value();
    _shown = shown;
    scheduleCheck(first);
}

void ItemInboxReader::threadAway() { _shown.reset(); }

void ItemInboxReader::setEntries(const QList<InboxEntry> &entries) {
    const bool first = !_entries.has_value();
    QSet<QString> listed;
    for (const InboxEntry &e : entries) listed.insert(e.id);
    _marked.intersect(listed);
    _entries = entries;
    scheduleCheck(first);
}

void ItemInboxReader::scheduleCheck(bool now) {
    if (*_disposed) return;
    if (now) {
        _timer.reset();
        check();
        return;
    }
    if (_timer && _timer->isActive()) return;
    std::shared_ptr<TimerFactory> timers = _deps.timers ? _deps.timers : systemTimerFactory();
    QPointer<ItemInboxReader> self(this);
    _timer = timers->oneShot(std::chrono::seconds(1), [self] {
        if (self) self->check();
    });
}

QStringList ItemInboxReader::due() const {
    QStringList out;
    if (!_entries || !_present) return out;
    QSet<QString> waiting;
    bool waitingRead = false;
    for (const InboxEntry &e : *_entries) {
        if (_marked.contains(e.id)) continue;
        switch (itemInboxReadRule(e)) {
        case ItemInboxReadRule::item: out << e.id; break;
        case ItemInboxReadRule::thread:
            if (_shown && _shown->shows(e)) out << e.id;
            break;
        case ItemInboxReadRule::untilAnswered: {
            const std::optional<QString> id = inboxEntryMessageId(e);
            if (!_shown || !id || !_shown->ids.contains(*id)) break;
            if (!waitingRead) {
                for (const QString &w : _deps.waitingCards ? _deps.waitingCards() : QSet<QString>{}) waiting.insert(w.toLower());
                waitingRead = true;
            }
            if (!waiting.contains(*id)) out << e.id;
            break;
        }
        case ItemInboxReadRule::never: break;
        }
    }
    return out;
}

void ItemInboxReader::check() {
    if (*_disposed) return;
    ++_checks;
    if (_inFlight) {
        _askedDuringMarking = true;
        return;
    }
    if (_deps.offline && _deps.offline()) return;
    const QStringList ids = due();
    if (ids.isEmpty()) return;
    _inFlight = true;
    for (const QString &id : ids) _marked.insert(id);
    auto marking = mark(QPointer<ItemInboxReader>(this), _deps.repository, ids, _disposed, _deps.cleanUp);
    Q_UNUSED(marking);
}

QCoro::Task<void> ItemInboxReader::mark(QPointer<ItemInboxReader> self, std::shared_ptr<WorkInboxRepository> repository,
                                        QStringList ids, std::shared_ptr<bool> disposed, std::function<void()> cleanUp) {
    bool ok = false;
    try {
        auto marking = repository->markRead(ids);
        co_await std::move(marking);
        ok = true;
    } catch (...) {
        logSafe(QStringLiteral("work: an open item's inbox entries not marked read"));
    }
    if (ok && !*disposed && cleanUp) cleanUp();
    if (!self) co_return;
    if (!ok)
        for (const QString &id : ids) self->_marked.remove(id);
    self->_inFlight = false;
    if (self->_askedDuringMarking && !*disposed) {
        self->_askedDuringMarking = false;
        self->scheduleCheck(false);
    }
}

}  // namespace vantery::work
