/*
 * These tests drive a lookup through a fixture that takes the place of the database watch, the
 * backend and the clock. A peek is recorded when asked and then stays suspended until the gate
 * opens, so requests in flight can be counted and answered at a chosen moment. Holds and releases
 * take effect only once the event loop runs, so each step is a change, a turn, and for peeks an
 * open gate and another turn.
 */
#include "vantery/features/work/application/work_ref_lookup.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QtCore/QCoreApplication>
#include <QtCore/QTimeZone>
#include <QtTest/QSignalSpy>

#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {
namespace {

// One open() resumes the peeks waiting at that moment; a peek that starts later waits for the next
// one.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

WorkRef ref(const QString &id) { return WorkRef{QStringLiteral("ENG"), 1, id, WorkRefKind::item}; }

// Every key unreadable unless `live` names it.
struct Fixture {
    // Read when a watch is built, so it must be filled before the turn that rebuilds the query.
    QSet<QString> live;
    int watches = 0;
    QList<QStringList> asked;
    int inFlight = 0;
    int mostInFlight = 0;
    bool fail = false;
    bool offline = false;
    Gate gate;
    // Stands still unless a test moves it, so the 300 s wait never runs out by itself.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1000000, Qt::UTC);

    // The callbacks keep a pointer to the fixture, so it must be declared before the lookup and
    // outlive it.
    std::unique_ptr<WorkRefLookup> make() {
        return std::make_unique<WorkRefLookup>(
            [this](const QList<WorkRef> &refs) {
                ++watches;
                WorkRefTargets targets;
                // Each queried ref gets a target, so a missing target means the key was not in the
                // query, not that it is unreadable.
                for (const WorkRef &r : refs) {
                    WorkRefTarget t;
                    t.ref = r;
                    t.access = live.contains(r.target()) ? WorkRefAccess::live : WorkRefAccess::noAccess;
                    targets.insert(r.target(), t);
                }
                return std::make_unique<WorkTablesWatch<WorkRefTargets>>(targets);
            },
            nullptr,
            [this](QStringList keys) -> QCoro::Task<std::optional<QList<WorkRefPeek>>> {
                // Counted before the suspension, so `asked` includes batches still waiting at the
                // gate.
                asked.append(keys);
                mostInFlight = std::max(mostInFlight, ++inFlight);
                co_await qCoro(&gate, &Gate::opened);
                // Lowered ahead of the failing and offline exits, so those batches leave the count
                // too.
                --inFlight;
                if (fail) throw std::runtime_error("peeks failed");
                if (offline) co_return std::nullopt;
                QList<WorkRefPeek> out;
                for (const QString &k : keys) out.append(WorkRefPeek{k, QStringLiteral("ENG-1"), QStringLiteral("Hidden"),
                                                                  QStringLiteral("c1"), QStringLiteral("design")});
                co_return out;
            },
            [this] { return now; });
    }
};

// Several passes, because work done in one can queue more for the next.
void turn() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(WorkRefLookup, HoldsOfOneTurnShareOneQuery) {
    Fixture f;
    f.live = {QStringLiteral("a"), QStringLiteral("b")};
    auto lookup = f.make();
    // Only the addresses matter: they identify the holders.
    int first = 0, second = 0;
    lookup->hold(&first, {ref(QStringLiteral("a"))});
    lookup->hold(&second, {ref(QStringLiteral("a")), ref(QStringLiteral("b"))});
    EXPECT_FALSE(lookup->target(QStringLiteral("a")));  // unresolved until the turn ends
    turn();
    EXPECT_EQ(f.watches, 1);
    EXPECT_EQ(lookup->target(QStringLiteral("a"))->access, WorkRefAccess::live);
    // The same set again is free; releasing one holder keeps what the other shows.
    lookup->hold(&first, {ref(QStringLiteral("a"))});
    turn();
    EXPECT_EQ(f.watches, 1);
    // The merged set shrinks from a and b to a alone, which needs a second query.
    lookup->release(&second);
    turn();
    EXPECT_EQ(f.watches, 2);
    EXPECT_TRUE(lookup->target(QStringLiteral("a")));
    EXPECT_FALSE(lookup->target(QStringLiteral("b")));
    // An empty hold releases.
    lookup->hold(&first, {});
    turn();
    EXPECT_TRUE(lookup->currentKeys().isEmpty());
    EXPECT_FALSE(lookup->target(QStringLiteral("a")));
}

TEST(WorkRefLookup, UnreadableItemsArePeekedInBatchesTwoAtATime) {
    Fixture f;
    auto lookup = f.make();
    QList<WorkRef> refs;
    // Padded to three digits, k000 to k249: 250 distinct keys, split into 100, 100 and 50.
    for (int i = 0; i < 250; ++i) refs.append(ref(QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'))));
    int holder = 0;
    lookup->hold(&holder, refs);
    turn();
    ASSERT_EQ(f.asked.size(), 2);  // the third batch waits
    f.gate.open();
    turn();
    ASSERT_EQ(f.asked.size(), 3);
    f.gate.open();
    turn();
    EXPECT_EQ(f.asked[0].size(), 100);
    EXPECT_EQ(f.asked[1].size(), 100);
    EXPECT_EQ(f.asked[2].size(), 50);
    EXPECT_EQ(f.mostInFlight, 2);
    const std::optional<WorkRefTarget> joinable = lookup->target(QStringLiteral("k007"));
    ASSERT_TRUE(joinable);
    EXPECT_EQ(joinable->access, WorkRefAccess::joinable);
    EXPECT_EQ(joinable->peek->channelName, QStringLiteral("design"));

    // Not again within 300 s, even when the targets change.
    int other = 0;
    // The rebuilt query reports 251 unreadable items, but the clock has not moved, so only the new
    // key is asked.
    lookup->hold(&other, {ref(QStringLiteral("fresh"))});
    turn();
    ASSERT_EQ(f.asked.size(), 4);
    EXPECT_EQ(f.asked[3], QStringList{QStringLiteral("fresh")});
    f.gate.open();
    turn();
    f.now = f.now.addSecs(301);
    // The release changes the key set and so brings the check that finds the 250 peeks 301 s old:
    // four requests become six, then seven.
    lookup->release(&other);
    turn();
    EXPECT_EQ(f.asked.size(), 6);  // the 250 again, the third batch waiting
    f.gate.open();
    turn();
    EXPECT_EQ(f.asked.size(), 7);
}

TEST(WorkRefLookup, AFailedOrOfflineBatchIsAskedAgainAtTheNextChange) {
    for (const bool offline : {false, true}) {
        Fixture f;
        f.fail = !offline;
        f.offline = offline;
        auto lookup = f.make();
        int holder = 0, other = 0;
        lookup->hold(&holder, {ref(QStringLiteral("x"))});
        turn();
        f.gate.open();
        turn();
        // Neither outcome leaves a peek, so the target stays as the database reported it.
        EXPECT_EQ(lookup->target(QStringLiteral("x"))->access, WorkRefAccess::noAccess);
        f.fail = false;
        f.offline = false;
        // The clock is unchanged, so x comes back in this batch only because an unanswered request
        // does not start the 300 s wait.
        lookup->hold(&other, {ref(QStringLiteral("y"))});
        turn();
        ASSERT_EQ(f.asked.size(), 2) << offline;
        EXPECT_TRUE(f.asked[1].contains(QStringLiteral("x")));
        f.gate.open();
        turn();
        EXPECT_EQ(lookup->target(QStringLiteral("x"))->access, WorkRefAccess::joinable);
    }
}

TEST(WorkRefLookup, ADisposedLookupDropsLateAnswers) {
    Fixture f;
    auto lookup = f.make();
    QSignalSpy changes(lookup.get(), &WorkRefLookup::changed);
    int holder = 0;
    lookup->hold(&holder, {ref(QStringLiteral("x"))});
    turn();
    const int before = int(changes.count());
    // The peek is still suspended here, so its answer arrives after the disposal; the target
    // resolved earlier stays readable.
    lookup->dispose();
    f.gate.open();
    turn();
    EXPECT_EQ(changes.count(), before);
    EXPECT_EQ(lookup->target(QStringLiteral("x"))->access, WorkRefAccess::noAccess);
}

}  // namespace
}  // namespace vantery::work

#include "work_ref_lookup_test.moc"
