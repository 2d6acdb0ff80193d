/*
 * Folds the outbox queue so that superseded or cancelled entries never reach the server.
 * coalesceOutbox reads all entries in one transaction, looks up the positions of messages named by
 * read marks, and passes both to the planner, which touches no database and only fills a
 * CoalescePlan. The planner runs its passes in a fixed order over entries sorted by seq, and each
 * pass skips what an earlier one marked as removed. applyCoalescePlan then writes the plan through
 * the same transaction, which is committed only after every step is done.
 */
#include "vantery/core/outbox/coalescing.h"

#include <algorithm>

#include "vantery/core/local_db/schema/org_database.h"

namespace vantery::outbox {

using local_db::SqlArgs;

namespace {

// Queued and blocked entries may be folded. An inflight or failed one is not waiting, so most
// passes leave it alone.
bool isWaiting(const OutboxEntry &e) { return e.state == OutboxState::queued || e.state == OutboxState::blocked; }

bool isSend(OutboxOp op) { return op == OutboxOp::sendMessage || op == OutboxOp::sendMessageWithAttachment; }

bool isReaction(OutboxOp op) { return op == OutboxOp::addReaction || op == OutboxOp::removeReaction; }

// Holds the entries and the plan being built. Removal only records a seq in the plan and never
// erases from _entries, because the passes keep pointers and references into that vector. It must
// not grow, shrink or be re-sorted after construction.
class Planner {
public:
    explicit Planner(std::vector<OutboxEntry> entries) : _entries(std::move(entries)) {
        // Seq order is what makes the front of a group its oldest entry and the back its newest;
        // the passes below rely on it.
        std::sort(_entries.begin(), _entries.end(), [](const auto &a, const auto &b) { return a.seq < b.seq; });
    }

    bool removed(const OutboxEntry &e) const { return _plan.removed.count(e.seq) != 0; }
    bool waitingLive(const OutboxEntry &e) const { return !removed(e) && isWaiting(e); }

    // Marks an entry as dropped and its entity for settling. With keptSeq, entries that depended
    // on the dropped one are later moved to the kept one; without it, as when a pair cancels out,
    // no redirect is recorded.
    void remove(const OutboxEntry &e, std::optional<qint64> keptSeq = std::nullopt) {
        _plan.removed.insert(e.seq);
        _plan.toSettle.insert({e.entityTable, e.entityId});
        if (keptSeq) {
            _plan.redirects[e.seq] = *keptSeq;
        }
    }

    // Handles each waiting delete of a message. If the queue holds a send for it and no such send
    // can have landed, the whole story of the message is dropped, the delete included. Otherwise
    // the delete stays and only waiting edits and reactions go, since they would change a message
    // that is about to disappear.
    void deletedMessages() {
        for (const OutboxEntry &del : _entries) {
            if (del.op != OutboxOp::deleteMessage || !waitingLive(del)) {
                continue;
            }
            const QString &messageId = del.entityId;
            // With no send in the queue nothing shows that the message is local only, so neverSent
            // ends up false and the delete still runs.
            bool anySend = false;
            bool neverSent = true;
            for (const OutboxEntry &e : _entries) {
                if (removed(e) || !isSend(e.op) || e.entityTable != del.entityTable || e.entityId != del.entityId) {
                    continue;
                }
                anySend = true;
                // A send refused on its only try never landed; one that failed after earlier
                // tries (timeouts, lost answers) may be on the server, so its delete must run.
                const bool mayHaveLanded = e.state == OutboxState::failed
                                               ? e.attempts > 1
                                               : !(isWaiting(e) && e.attempts == 0);
                if (mayHaveLanded) {
                    neverSent = false;
                }
            }
            neverSent = neverSent && anySend;
            for (const OutboxEntry &e : _entries) {
                if (removed(e)) {
                    continue;
                }
                const bool sameRow = e.entityTable == del.entityTable && e.entityId == del.entityId;
                // A reaction entry has its own row as entity, so it is tied to the message through
                // the message_id in its payload.
                const bool onMessage = isReaction(e.op) && jsonText(e.payload, "message_id") == messageId;
                if (!sameRow && !onMessage) {
                    continue;
                }
                if (neverSent) {
                    // Failed entries go too, but an inflight one is already being processed and
                    // must keep its row. The delete itself matches sameRow and is removed here.
                    if (e.state != OutboxState::inflight) {
                        remove(e);
                    }
                } else if (isWaiting(e) && (e.op == OutboxOp::editMessage || isReaction(e.op))) {
                    remove(e);
                }
            }
            if (neverSent) {
                _plan.unconfirmedMessages.insert(messageId);
            }
        }
    }

    // Reduces a group to one entry, whose payload stays as it is. The group must be in seq order,
    // and kept must be one of its members but need not be the last.
    void keepOnly(const std::vector<const OutboxEntry *> &group, const OutboxEntry &kept) {
        std::set<qint64> members;
        for (const auto *m : group) {
            members.insert(m->seq);
        }
        // A dependency on another member would point at a removed row, so only outside ones count:
        // first the kept entry's own, else the earliest found in the group. If 2 depends on 1 and
        // 1 depends on 40, keeping 2 gives it 40. With none outside, the dependency is cleared.
        std::optional<qint64> dependsOn;
        if (kept.dependsOn && !members.count(*kept.dependsOn)) {
            dependsOn = kept.dependsOn;
        } else {
            for (const auto *m : group) {
                if (m->dependsOn && !members.count(*m->dependsOn)) {
                    dependsOn = m->dependsOn;
                    break;
                }
            }
        }
        // The earliest base describes the state before the first folded change; the kept entry's
        // own base may already include changes from members that are now dropped.
        std::optional<JsonMap> base;
        for (const auto *m : group) {
            if (m->base) {
                base = m->base;
                break;
            }
        }
        for (const auto *m : group) {
            if (m->seq != kept.seq) {
                remove(*m, kept.seq);
            }
        }
        // A rewrite replaces both columns, so it carries both values even when only one of them
        // changed.
        if (base != kept.base || dependsOn != kept.dependsOn) {
            _plan.rewrites[kept.seq] = CoalesceRewrite{base, dependsOn};
        }
    }

    // Collects entries that share a key, in seq order within a group and with groups ordered by
    // first appearance. An entry without a key is skipped, and a key with a single entry gives no
    // group, so callers can count on at least two members. The pointers refer into _entries.
    template <class Key>
    std::vector<std::vector<const OutboxEntry *>> groups(
        const std::function<std::optional<Key>(const OutboxEntry &)> &keyOf) {
        std::map<Key, std::vector<const OutboxEntry *>> byKey;
        std::vector<Key> order;
        for (const OutboxEntry &e : _entries) {
            const auto key = keyOf(e);
            if (!key) {
                continue;
            }
            auto &list = byKey[*key];
            if (list.empty()) {
                order.push_back(*key);
            }
            list.push_back(&e);
        }
        std::vector<std::vector<const OutboxEntry *>> out;
        for (const Key &k : order) {
            if (byKey[k].size() >= 2) {
                out.push_back(byKey[k]);
            }
        }
        return out;
    }

    using TripleKey = std::tuple<int, QString, QString>;

    // For these operations the newest waiting entry replaces the older ones and no payloads are
    // merged. The operation is part of the key, so an edit and a draft save on the same row are
    // never folded together.
    void lastWriterWins() {
        static const std::set<OutboxOp> ops = {OutboxOp::editMessage,        OutboxOp::savePage,
                                               OutboxOp::saveDraft,          OutboxOp::saveWorkItemDescription,
                                               OutboxOp::setWorkItemWatch,   OutboxOp::setThreadFollow,
                                               OutboxOp::setConversationPin, OutboxOp::setNotifyLevel,
                                               OutboxOp::answerCard};
        // Declared as std::function and not auto, because groups can deduce Key only from that
        // exact type and not from a bare lambda.
        std::function<std::optional<TripleKey>(const OutboxEntry &)> key =
            [&](const OutboxEntry &e) -> std::optional<TripleKey> {
            if (!waitingLive(e) || !ops.count(e.op)) {
                return std::nullopt;
            }
            return TripleKey{static_cast<int>(e.op), e.entityTable, e.entityId};
        };
        for (const auto &group : groups(key)) {
            keepOnly(group, *group.back());
        }
    }

    // Folds adds and removes of the same emoji on the same message, even when their entries name
    // different reaction rows.
    void reactions() {
        std::function<std::optional<TripleKey>(const OutboxEntry &)> key =
            [&](const OutboxEntry &e) -> std::optional<TripleKey> {
            if (!waitingLive(e) || !isReaction(e.op)) {
                return std::nullopt;
            }
            const auto messageId = jsonText(e.payload, "message_id");
            const auto custom = jsonText(e.payload, "custom_emoji_id");
            const auto emoji = jsonText(e.payload, "emoji");
            if (messageId && custom) {
                // The prefix keeps a custom emoji id apart from a plain emoji with the same text.
                // The leading 0 or 1 likewise separates keys built from a message from the
                // fallback built from the entity row.
                return TripleKey{0, *messageId, QStringLiteral("custom:") + *custom};
            }
            if (messageId && emoji) {
                return TripleKey{0, *messageId, *emoji};
            }
            return TripleKey{1, e.entityTable, e.entityId};
        };
        for (const auto &group : groups(key)) {
            const bool firstRemoves = group.front()->op == OutboxOp::removeReaction;
            const bool lastAdds = group.back()->op == OutboxOp::addReaction;
            // A member tried before may already have reached the server: cancelling the pair
            // would then leave the server in the state the user undid, so the last one runs.
            const bool neverTried =
                std::all_of(group.begin(), group.end(), [](const OutboxEntry *m) { return m->attempts == 0; });
            // True when the first and last entries are opposites: add then remove gives false ==
            // false, remove then add gives true == true. The net effect is then nothing and all
            // members go. For add, remove, add the sides differ, so the last add is kept.
            if (firstRemoves == lastAdds && neverTried) {
                for (const auto *m : group) {
                    remove(*m);
                }
            } else {
                keepOnly(group, *group.back());
            }
        }
    }

    // Keeps the furthest mark per entity, which may be an older entry: a mark at 200 queued before
    // one at 100 wins, and the later entry is dropped and redirected to it. On equal marks the
    // comparison falls back to seq, so the later one wins.
    void marks(OutboxOp op, const std::function<bool(const OutboxEntry &, const OutboxEntry &)> &below) {
        using PairKey = std::pair<QString, QString>;
        std::function<std::optional<PairKey>(const OutboxEntry &)> key =
            [&](const OutboxEntry &e) -> std::optional<PairKey> {
            if (!waitingLive(e) || e.op != op) {
                return std::nullopt;
            }
            return PairKey{e.entityTable, e.entityId};
        };
        for (const auto &group : groups(key)) {
            const OutboxEntry *choice = group.front();
            for (size_t i = 1; i < group.size(); ++i) {
                if (!below(*group[i], *choice)) {
                    choice = group[i];
                }
            }
            keepOnly(group, *choice);
        }
    }

    // Splits the patches of each work item into runs and folds each run on its own. Unlike the
    // other passes, the key also admits failed and inflight patches, because they have to be seen
    // here to act as barriers.
    void patches() {
        using PairKey = std::pair<QString, QString>;
        std::function<std::optional<PairKey>(const OutboxEntry &)> key =
            [&](const OutboxEntry &e) -> std::optional<PairKey> {
            if (removed(e) || e.op != OutboxOp::patchWorkItem) {
                return std::nullopt;
            }
            return PairKey{e.entityTable, e.entityId};
        };
        for (const auto &group : groups(key)) {
            std::vector<const OutboxEntry *> run;
            for (const auto *m : group) {
                // A patch that is not waiting, or one that sets status_id, ends the run and joins
                // none, so nothing is folded across it and the order around it is kept.
                if (removed(*m) || !isWaiting(*m) || (m->payload.is_object() && m->payload.contains("status_id"))) {
                    foldPatches(run);
                    run.clear();
                    continue;
                }
                run.push_back(m);
            }
            foldPatches(run);
        }
    }

    // Drops a patch when a later one in the run sets all the same fields. {"title"} is covered by
    // {"title","priority"}, but not the other way round. Values are not compared, and the later
    // payload is left unchanged.
    void foldPatches(const std::vector<const OutboxEntry *> &run) {
        if (run.size() < 2) {
            return;
        }
        // Working copies, because an entry that takes over an earlier patch may itself be taken
        // over later in the loop and must pass on what it has gathered.
        std::map<qint64, std::optional<JsonMap>> bases;
        std::map<qint64, std::optional<qint64>> deps;
        for (const auto *e : run) {
            bases[e->seq] = e->base;
            deps[e->seq] = e->dependsOn;
        }
        // Entries that have taken over another one and are still kept. One that is later absorbed
        // itself leaves the list, so no rewrite is planned for a row that will be deleted.
        std::vector<const OutboxEntry *> absorbing;
        const auto dropAbsorbing = [&](const OutboxEntry *e) {
            absorbing.erase(std::remove(absorbing.begin(), absorbing.end(), e), absorbing.end());
        };
        for (size_t i = 0; i < run.size(); ++i) {
            const OutboxEntry *e = run[i];
            const OutboxEntry *later = nullptr;
            // Stops at the nearest later patch that covers this one. A patch with no fields is
            // covered by whichever comes next.
            for (size_t j = i + 1; j < run.size() && !later; ++j) {
                bool covers = true;
                for (auto it = e->payload.begin(); it != e->payload.end(); ++it) {
                    if (!run[j]->payload.contains(it.key())) {
                        covers = false;
                        break;
                    }
                }
                if (covers) {
                    later = run[j];
                }
            }
            if (!later) {
                continue;
            }
            auto &laterBase = bases[later->seq];
            const auto &earlierBase = bases[e->seq];
            if (laterBase || earlierBase) {
                // The earlier base is written second so that its values win:
                // {"title":"t1","priority":1} merged with an earlier {"title":"t0"} gives title t0
                // and priority 1. Fields that only the later patch touched keep their base.
                JsonMap merged = JsonMap::object();
                if (laterBase) {
                    for (auto it = laterBase->begin(); it != laterBase->end(); ++it) {
                        merged[it.key()] = it.value();
                    }
                }
                if (earlierBase) {
                    for (auto it = earlierBase->begin(); it != earlierBase->end(); ++it) {
                        merged[it.key()] = it.value();
                    }
                }
                laterBase = merged;
            }
            if (!deps[later->seq]) {
                deps[later->seq] = deps[e->seq];
            }
            dropAbsorbing(e);
            if (std::find(absorbing.begin(), absorbing.end(), later) == absorbing.end()) {
                absorbing.push_back(later);
            }
            remove(*e, later->seq);
        }
        for (const auto *a : absorbing) {
            if (bases[a->seq] != a->base || deps[a->seq] != a->dependsOn) {
                _plan.rewrites[a->seq] = CoalesceRewrite{bases[a->seq], deps[a->seq]};
            }
        }
    }

    // Follows chains to their end, so each redirect names an entry that is kept. Patches 3, 5 and
    // 8 that each replace the title give 3 to 5 and 5 to 8, which become 3 to 8 and 5 to 8. The
    // visited set ends the walk should the redirects ever form a loop.
    void resolveRedirects() {
        std::map<qint64, qint64> resolved;
        for (const auto &[from, to] : _plan.redirects) {
            qint64 target = to;
            std::set<qint64> visited{from};
            while (true) {
                const auto next = _plan.redirects.find(target);
                if (next == _plan.redirects.end() || visited.count(target)) {
                    break;
                }
                visited.insert(target);
                target = next->second;
            }
            resolved[from] = target;
        }
        _plan.redirects = std::move(resolved);
    }

    // Deletes come first, so that edits and reactions they make pointless take no part in later
    // groups. Redirects are resolved last, once no pass can add more. The plan is moved out, so a
    // planner can run only once.
    CoalescePlan run(const PositionOf &positionOf) {
        deletedMessages();
        lastWriterWins();
        reactions();
        marks(OutboxOp::markRead,
              [&](const OutboxEntry &a, const OutboxEntry &b) { return compareMarks(a, b, positionOf) < 0; });
        marks(OutboxOp::markThreadRead,
              [](const OutboxEntry &a, const OutboxEntry &b) { return compareThreadMarks(a, b) < 0; });
        patches();
        resolveRedirects();
        return std::move(_plan);
    }

    // Orders marks by rank first: 2 for a mark without a message, which beats the rest, 1 for a
    // message with a known position, 0 for an unknown one. Known positions compare by created
    // time, then id. Seq breaks ties, so two different entries never compare equal.
    static int compareMarks(const OutboxEntry &a, const OutboxEntry &b, const PositionOf &positionOf) {
        const auto keyOf = [&](const OutboxEntry &e) -> std::tuple<int, qint64, QString> {
            const auto id = jsonText(e.payload, "message_id");
            if (!id) {
                return {2, 0, QString()};
            }
            // positionOf may be an empty function; each named message then counts as unknown.
            if (const auto pos = positionOf ? positionOf(*id) : std::nullopt) {
                return {1, pos->createdAt, pos->id};
            }
            return {0, 0, QString()};
        };
        const auto ka = keyOf(a);
        const auto kb = keyOf(b);
        if (ka != kb) {
            return ka < kb ? -1 : 1;
        }
        return a.seq < b.seq ? -1 : (a.seq > b.seq ? 1 : 0);
    }

    // Uses the same ranks, but takes the position from read_at in the payload, so no message
    // lookup is needed. A fractional read_at is cut to a whole number; a missing or non-numeric
    // one ranks lowest.
    static int compareThreadMarks(const OutboxEntry &a, const OutboxEntry &b) {
        const auto keyOf = [](const OutboxEntry &e) -> std::pair<int, qint64> {
            if (!jsonText(e.payload, "message_id")) {
                return {2, 0};
            }
            const auto it = e.payload.find("read_at");
            if (it != e.payload.end() && it->is_number()) {
                return {1, it->is_number_float() ? static_cast<qint64>(it->get<double>()) : it->get<qint64>()};
            }
            return {0, 0};
        };
        const auto ka = keyOf(a);
        const auto kb = keyOf(b);
        if (ka != kb) {
            return ka < kb ? -1 : 1;
        }
        return a.seq < b.seq ? -1 : (a.seq > b.seq ? 1 : 0);
    }

private:
    std::vector<OutboxEntry> _entries;
    CoalescePlan _plan;
};

}  // namespace

CoalescePlan planCoalescing(std::vector<OutboxEntry> entries, const PositionOf &positionOf) {
    Planner planner(std::move(entries));
    return planner.run(positionOf);
}

// The fetched_at condition protects each row by itself: a copy, reaction or message that has been
// fetched stays even when its siblings are deleted.
QCoro::Task<void> deleteUnconfirmedMessage(local_db::Transaction &transaction, QString messageId) {
    auto copies = transaction.customUpdate(
        QStringLiteral("DELETE FROM messages WHERE broadcast_of_id = ? AND fetched_at IS NULL"), {messageId});
    co_await std::move(copies);
    auto reactions = transaction.customUpdate(
        QStringLiteral("DELETE FROM reactions WHERE message_id = ? AND fetched_at IS NULL"), {messageId});
    co_await std::move(reactions);
    auto message = transaction.customUpdate(QStringLiteral("DELETE FROM messages WHERE id = ? AND fetched_at IS NULL"),
                                            {messageId});
    co_await std::move(message);
}

QCoro::Task<bool> coalesceOutbox(local_db::OrgDatabase &db) {
    auto tx = db.transaction();
    const local_db::$OutboxEntriesTable table;
    // Read through the same transaction that later applies the plan, so the plan is made from the
    // rows it will change.
    auto reading = tx->select(table, {}, {}, QStringLiteral("seq ASC"));
    const std::vector<OutboxRow> rows = co_await std::move(reading);
    // Each fold needs at least two entries. This return and the one for an empty plan leave before
    // anything is written.
    if (rows.size() < 2) {
        co_return false;
    }
    std::vector<OutboxEntry> entries = outboxEntriesOf(rows);
    // A set, so a message named by several marks takes one placeholder. Only markRead needs
    // positions; thread marks carry their own time.
    QSet<QString> markIds;
    for (const OutboxEntry &e : entries) {
        if (e.op == OutboxOp::markRead) {
            if (const auto id = jsonText(e.payload, "message_id")) {
                markIds.insert(*id);
            }
        }
    }
    QHash<QString, MessagePosition> positions;
    if (!markIds.isEmpty()) {
        SqlArgs args;
        for (const QString &id : markIds) {
            args.emplace_back(id);
        }
        const QString sql = QStringLiteral("SELECT id, created_at FROM messages WHERE id IN (") +
                            sqlPlaceholders(markIds.size()) + QLatin1Char(')');
        auto selecting = tx->customSelect(sql, std::move(args));
        const local_db::SqlResultSet found = co_await std::move(selecting);
        for (const auto &row : found.rows) {
            const QString id = std::get<QString>(row[0]);
            // A created_at that is not an integer, such as NULL, counts as 0. The message still
            // ranks above one that was not found at all.
            const qint64 created = std::holds_alternative<qint64>(row[1]) ? std::get<qint64>(row[1]) : 0;
            positions.insert(id, MessagePosition{created, id});
        }
    }
    const PositionOf positionOf = [&positions](const QString &id) -> std::optional<MessagePosition> {
        const auto it = positions.constFind(id);
        return it == positions.constEnd() ? std::nullopt : std::optional<MessagePosition>(*it);
    };
    const CoalescePlan plan = planCoalescing(std::move(entries), positionOf);
    // Checking removals is enough, because rewrites, redirects and unconfirmed messages are only
    // planned together with a removal.
    if (plan.isEmpty()) {
        co_return false;
    }
    co_await applyCoalescePlan(db, *tx, plan);
    co_await tx->commit();
    co_return true;
}

QCoro::Task<void> applyCoalescePlan(local_db::OrgDatabase &db, local_db::Transaction &tx, const CoalescePlan &plan) {
    QList<qint64> removed(plan.removed.begin(), plan.removed.end());
    auto deleting = deleteOutboxEntries(tx, removed);
    co_await std::move(deleting);
    // Rewrites must come before redirects. A rewrite may store a dependency on an entry that
    // another group removed, and the redirect below then moves it on; the other way round, the
    // rewrite would bring the old seq back.
    for (const auto &[seq, rewrite] : plan.rewrites) {
        const local_db::SqlValue base = rewrite.base
                                            ? local_db::SqlValue(local_db::JsonMapConverter::toSql(*rewrite.base))
                                            : local_db::SqlValue(nullptr);
        const local_db::SqlValue dep =
            rewrite.dependsOn ? local_db::SqlValue(*rewrite.dependsOn) : local_db::SqlValue(nullptr);
        auto writing = tx.customUpdate(QStringLiteral("UPDATE outbox SET base = ?, depends_on = ? WHERE seq = ?"),
                                       {base, dep, seq});
        co_await std::move(writing);
    }
    for (const auto &[from, to] : plan.redirects) {
        // The seq condition keeps an entry from being made to depend on itself when it had
        // depended on the entry it replaced.
        auto moving = tx.customUpdate(
            QStringLiteral("UPDATE outbox SET depends_on = ? WHERE depends_on = ? AND seq <> ?"), {to, from, to});
        co_await std::move(moving);
    }
    // await-safe: `plan` is the awaiting caller's const local, unchanged while this runs
    for (const QString &id : plan.unconfirmedMessages) {
        auto dropping = deleteUnconfirmedMessage(tx, id);
        co_await std::move(dropping);
    }
    // Settling comes last, when the queue and the message rows already have their final content
    // for this transaction.
    for (const auto &[table, id] : plan.toSettle) {
        auto settling = settleOutboxEntity(db, tx, table, id);
        co_await std::move(settling);
    }
}

}  // namespace vantery::outbox
