/*
 * Runs one message query over the device's copy and then, unless offline, on the server,
 * announcing each result list through changed(). startMessageSearch binds database, repository and
 * connectivity into callbacks, which the search's coroutine awaits in order. Both lists pass
 * through withItemThreads, which keeps, marks or drops replies by the kind of their root message.
 * The coroutine holds its object only through a QPointer, so deleting the object ends the search
 * at the next check. DeviceCopySince separately tracks how far back the device copy reaches.
 */
#include "vantery/features/search/application/message_search.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/connectivity/connectivity_signals.h"
#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/chat_kinds.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/realtime/targeted_fetcher.h"
#include "vantery/features/search/data/message_search_repository.h"
#include "vantery/features/work/data/local_work_search.h"

namespace vantery {

namespace {

// Ids bound per statement, to stay under the database's limit on parameters: 1200 ids become
// statements of 500, 500 and 200.
constexpr qsizetype kChunk = 500;

QString idOf(const MessageSearchHit &hit) { return hit.id; }

// Anything but text, NULL included, reads as an empty string.
QString textOf(const local_db::SqlValue &v) {
    if (const auto *s = std::get_if<QString>(&v)) return *s;
    return {};
}

}  // namespace

// An unsearchable query is finished on return: empty results, done set, no callback run and no
// changed(), so the owner has to read the value itself.
MessageSearch::MessageSearch(QString query, MessageSearchDeps deps, QObject *parent) : QObject(parent) {
    if (!isSearchableQuery(query.trimmed())) {
        MessageSearchResults none;
        none.stage = SearchStage::server;
        _value = none;
        _done = true;
        return;
    }
    // From the event loop, so that a listener connected right after construction sees every stage.
    QPointer<MessageSearch> self(this);
    // With this as context, Qt drops the queued call if the object is destroyed first.
    QMetaObject::invokeMethod(
        this, [self, deps = std::move(deps)] { run(self, deps); }, Qt::QueuedConnection);
}

// Value and done flag are set before the signal, so a slot reads the new state. A slot may also
// delete the object, so nothing here touches it afterwards.
void MessageSearch::emitValue(MessageSearchResults value, bool last) {
    _value = std::move(value);
    _done = last;
    Q_EMIT changed();
}

// Parameters are taken by value: the coroutine frame then owns the callbacks across each
// suspension, even once the object is gone.
QCoro::Task<void> MessageSearch::run(QPointer<MessageSearch> self, MessageSearchDeps deps) {
    QList<search::LocalHit> device;
    try {
        auto searching = deps.device();
        device = co_await std::move(searching);
    } catch (...) {
        // A failed device search is an empty device part.
    }
    // The object may have been destroyed during any await, so self is tested again after each one
    // before use.
    if (!self) co_return;
    const FromLocalHit<MessageSearchHit> make = MessageSearchHit::fromLocal;
    const HitId<MessageSearchHit> id = idOf;
    MessageSearchResults first;
    first.results = deviceResults(make, device);
    // Sampled once, after the device search; an unset callback counts as online.
    const bool offline = deps.offline && deps.offline();
    first.stage = offline ? SearchStage::deviceOnly : SearchStage::device;
    MessageSearchDeps local = deps;
    // Offline, roots are judged from the device's rows alone, with no fetch attempted.
    if (offline) local.fetchRoots = nullptr;
    auto threading = withItemThreads(first, local);
    MessageSearchResults shown = co_await std::move(threading);
    if (!self) co_return;
    self->emitValue(shown, offline);
    if (offline) co_return;
    MessageSearchResults last;
    try {
        auto asking = deps.server();
        const QList<MessageSearchHit> server = co_await std::move(asking);
        // Merges the raw device hits, not the filtered list already shown, so a reply dropped or
        // left unmarked earlier is judged afresh in the second pass.
        last.results = mergeSearchResults(make, id, device, server);
        last.stage = SearchStage::merged;
    } catch (...) {
        // The server's failure keeps the device's hits on screen and travels with them as the
        // error.
        last.results = first.results;
        last.stage = SearchStage::deviceOnly;
        last.error = std::current_exception();
    }
    if (!self) co_return;
    auto threadingLast = withItemThreads(last, deps);
    MessageSearchResults merged = co_await std::move(threadingLast);
    if (!self) co_return;
    self->emitValue(merged, true);
}

// Looks up the distinct parents of the hits and filters by the answer. With parents A, A, B and
// one hit without a parent, it asks for A and B; if A is a workItem and B another hidden kind,
// both A hits are kept with itemRootId A, B's is dropped, and the parentless one stays untouched.
QCoro::Task<MessageSearchResults> withItemThreads(MessageSearchResults results, MessageSearchDeps deps) {
    QStringList parents;
    QSet<QString> seen;
    for (const auto &r : results.results) {
        if (r.hit.parentId && !seen.contains(*r.hit.parentId)) {
            seen.insert(*r.hit.parentId);
            parents << *r.hit.parentId;
        }
    }
    if (parents.isEmpty() || !deps.hiddenRootKinds) co_return results;
    // Fetching comes before the kind lookup, so that the lookup can see roots that have just
    // arrived.
    if (deps.fetchRoots) {
        try {
            auto fetching = deps.fetchRoots(parents);
            co_await std::move(fetching);
        } catch (...) {
            // The device's own copy decides then.
        }
    }
    QHash<QString, MessageKind> kinds;
    try {
        auto reading = deps.hiddenRootKinds(parents);
        kinds = co_await std::move(reading);
    } catch (...) {
        // A failed lookup hides nothing: all hits are returned, unmarked.
        co_return results;
    }
    if (kinds.isEmpty()) co_return results;
    MessageSearchResults out;
    out.stage = results.stage;
    out.error = results.error;
    for (const auto &r : results.results) {
        const auto it = r.hit.parentId ? kinds.constFind(*r.hit.parentId) : kinds.constEnd();
        // No entry means no parent, a root of a chat kind, or a root the device does not hold;
        // such hits stay.
        if (it == kinds.constEnd()) {
            out.results.append(r);
        } else if (*it == MessageKind::workItem) {
            auto marked = r;
            marked.hit.itemRootId = r.hit.parentId;
            out.results.append(marked);
        }
    }
    co_return out;
}

// Returns only roots whose kind is outside the chat kinds. An id without a row is simply absent,
// just like a chat root, and an empty id list runs no statement.
QCoro::Task<QHash<QString, MessageKind>> hiddenRootKinds(std::shared_ptr<local_db::OrgDatabase> db, QStringList ids) {
    QHash<QString, MessageKind> out;
    for (qsizetype from = 0; from < ids.size(); from += kChunk) {
        const QStringList slice = ids.mid(from, kChunk);
        QStringList marks;
        local_db::SqlArgs args;
        for (const QString &id : slice) {
            marks << QStringLiteral("?");
            args.push_back(id);
        }
        // Ids are bound, one mark per argument, while the chat kinds are spliced in as SQL text. A
        // NULL kind fails NOT IN and is left out.
        QString sql = QStringLiteral("SELECT id, kind FROM messages WHERE id IN (") + marks.join(QStringLiteral(", ")) +
                      QStringLiteral(") AND kind NOT IN ") + local_db::chatKindsSql();
        auto selecting = db->customSelect(std::move(sql), std::move(args));
        const local_db::SqlResultSet rows = co_await std::move(selecting);
        for (const auto &row : rows.rows) {
            out.insert(textOf(row.at(0)), parseMessageKind(textOf(row.at(1))));
        }
    }
    co_return out;
}

// Tells connectivity how the request ended, then rethrows the same exception so that run still
// takes its failure branch. Holding call by value keeps the closure and its captured strings alive
// while the request is suspended.
QCoro::Task<QList<MessageSearchHit>> reportingOutcome(std::shared_ptr<ConnectivitySignals> signals_,
                                                      std::function<QCoro::Task<QList<MessageSearchHit>>()> call) {
    std::exception_ptr failure;
    QList<MessageSearchHit> hits;
    try {
        auto calling = call();
        hits = co_await std::move(calling);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (signals_) signals_->requestFailed(failure);
        std::rethrow_exception(failure);
    }
    if (signals_) signals_->requestSucceeded();
    co_return hits;
}

namespace {
// A free coroutine rather than a coroutine lambda: its parameters live in the frame, whereas
// captures would be reached through the closure. A null local search gives no hits.
QCoro::Task<QList<search::LocalHit>> deviceMessages(std::shared_ptr<search::SqlLocalSearch> local, QString query,
                                                   std::optional<QString> conversationId) {
    if (!local) co_return QList<search::LocalHit>();
    auto searching = local->messages(std::move(query), std::move(conversationId));
    QList<search::LocalHit> hits = co_await std::move(searching);
    co_return hits;
}

QCoro::Task<void> ensureRoots(std::shared_ptr<sync::TargetedFetcher> fetcher, QStringList ids) {
    if (!fetcher) co_return;
    auto ensuring = fetcher->ensure(QStringLiteral("messages"), std::move(ids));
    co_await std::move(ensuring);
}
}  // namespace

// Null when the organisation's database cannot be read; deviceMessages then yields an empty device
// part.
std::shared_ptr<search::SqlLocalSearch> localSearchFor(ProviderContainer &container, const QString &orgId) {
    std::shared_ptr<local_db::OrgDatabase> db;
    try {
        db = container.read(local_db::orgDbProvider(orgId));
    } catch (...) {
    }
    if (!db) return nullptr;
    return std::make_shared<search::SqlLocalSearch>(
        work::searchSelectOf(db),
        [](QString body) {
            // What the service would have kept of a longer row: a hit's snippet never walks megabytes.
            cutAtServiceLimit(body);
            return messagePlainText(body);
        });
}

// Failing to read the database or the fetcher only narrows the search, but an exception from
// reading the repository or the signals reaches the caller.
std::unique_ptr<MessageSearch> startMessageSearch(ProviderContainer &container, QString orgId, QString query,
                                                  std::optional<QString> conversationId, QObject *parent) {
    query = query.trimmed();
    std::shared_ptr<local_db::OrgDatabase> db;
    try {
        db = container.read(local_db::orgDbProvider(orgId));
    } catch (...) {
    }
    std::shared_ptr<search::SqlLocalSearch> local = localSearchFor(container, orgId);
    std::shared_ptr<MessageSearchRepository> repository = container.read(messageSearchRepositoryProvider);
    std::shared_ptr<ConnectivitySignals> signals_ = container.read(connectivitySignalsProvider);
    ProviderContainer *c = &container;
    MessageSearchDeps deps;
    deps.device = [local, query, conversationId] { return deviceMessages(local, query, conversationId); };
    // Read when called, not when the search starts. The closure holds a plain pointer, so the
    // container must outlive this check.
    deps.offline = [c] { return c->read(connectivityProvider) == ConnectivityState::offline; };
    deps.server = [repository, signals_, orgId, query, conversationId] {
        std::function<QCoro::Task<QList<MessageSearchHit>>()> call = [repository, orgId, query, conversationId] {
            return repository->search(orgId, query, conversationId);
        };
        return reportingOutcome(signals_, call);
    };
    if (db) {
        // Left unset without a database, which makes withItemThreads return its input unchanged.
        deps.hiddenRootKinds = [db](QStringList ids) { return hiddenRootKinds(db, std::move(ids)); };
    }
    std::shared_ptr<sync::TargetedFetcher> fetcher;
    try {
        fetcher = container.read(sync::targetedFetcherProvider(orgId));
    } catch (...) {
    }
    if (fetcher) deps.fetchRoots = [fetcher](QStringList ids) { return ensureRoots(fetcher, std::move(ids)); };
    return std::make_unique<MessageSearch>(query, std::move(deps), parent);
}

// Without a database the answer is known at once: a value is present, it is empty, and no signal
// follows.
DeviceCopySince::DeviceCopySince(std::shared_ptr<local_db::OrgDatabase> db, QObject *parent)
    : QObject(parent), _db(std::move(db)) {
    if (!_db) {
        _hasValue = true;
        return;
    }
    auto watch = _db->watch(QStringLiteral("SELECT (SELECT MIN(created_at) FROM messages) AS oldest, (SELECT "
                                           "last_success_at FROM sync_state WHERE id = 1) AS synced"),
                            {}, {QStringLiteral("messages"), QStringLiteral("sync_state")});
    local_db::QueryWatch *w = watch.get();
    connect(w, &local_db::QueryWatch::resultChanged, this, [this, w] {
        std::optional<QDateTime> next;
        const auto &rows = w->result().rows;
        if (!rows.empty()) {
            // Column order sets the preference: the oldest message's time, or the last sync when
            // there are no messages. NULL is not a qint64 and is passed over; two NULLs leave next
            // empty.
            for (const local_db::SqlValue &v : rows.front()) {
                if (const auto *micros = std::get_if<qint64>(&v)) {
                    // Stored microseconds become milliseconds: 1700000000123456 gives
                    // 1700000000123.
                    next = QDateTime::fromMSecsSinceEpoch(*micros / 1000, QTimeZone::utc());
                    break;
                }
            }
        }
        const bool first = !_hasValue;
        _hasValue = true;
        // The first result is announced even if empty, since it turns unknown into known; later
        // ones only when the time differs.
        if (first || next != _value) {
            _value = next;
            Q_EMIT changed();
        }
    });
    // Moving the owner leaves the watch at the same address, so the w captured above stays valid.
    _watch = std::move(watch);
}

DeviceCopySince::~DeviceCopySince() = default;

}  // namespace vantery
