#include "vantery/core/local_db/lifecycle/disk_full_writes.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QtCore/QTimer>

#include "tests/support/fake_time.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/errors/sqlite_exception.h"
#include "vantery/core/local_db/lifecycle/database_opener.h"

namespace vantery::local_db {
namespace {

using namespace std::chrono_literals;

std::exception_ptr full() {
    return std::make_exception_ptr(SqliteException(13, QStringLiteral("database or disk is full")));
}

// The words a failed write's caller shows.
std::optional<ErrorTextKey> wordsOf(const std::exception_ptr &failure) {
    return AppException::from(failure)->textKey();
}
std::exception_ptr closed() { return std::make_exception_ptr(LocalDbClosed()); }
std::exception_ptr refused() {
    return std::make_exception_ptr(AppException(ErrorTextKey::DiskFull, QStringLiteral("forbidden")));
}

// The store answers each try from a script: a failure, or stored when the script has run out.
struct Store {
    QList<std::exception_ptr> answers;
    int tries = 0;
    DiskFullWrites::Attempt attempt() {
        return [this]() -> QCoro::Task<void> { return answer(this); };
    }
    static QCoro::Task<void> answer(Store *self) {
        ++self->tries;
        if (!self->answers.isEmpty()) std::rethrow_exception(self->answers.takeFirst());
        co_return;
    }
};

// A write the full disk kept out is tried every few seconds, with no view needed, until it is
// stored; meanwhile its text is held for the quit warning. A discard ends the tries; another
// failure (a store closed under it when its session ended) does not: it is the only copy.
TEST(DiskFullWrites, TriesUntilStoredWhateverTheScreenDoes) {
    struct Case {
        const char *name;
        QList<std::exception_ptr> answers;
        bool dropAfterFirst;
        int tries;  // after 30 s
        bool held;  // the text still held for the quit warning
    };
    const Case cases[] = {
        {"stored on the third try", {full(), full()}, false, 3, false},
        {"discarded by the user", {full(), full(), full()}, true, 1, false},
        {"refused once for another reason", {refused()}, false, 2, false},
        {"its store closed, then open again", {full(), closed(), closed()}, false, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto time = std::make_shared<test::FakeTime>();
        auto sends = std::make_shared<DiskFullWrites>(time);
        Store store{c.answers};
        const QString id = QStringLiteral("m-") + QString::fromLatin1(c.name);
        sends->keep(id, std::nullopt, QStringLiteral("Hello"), store.attempt());
        EXPECT_TRUE(appUnstoredWrites().texts().contains(QStringLiteral("Hello")));
        EXPECT_EQ(store.tries, 0) << "the first try waits for some space to come";
        time->advance(DiskFullWrites::kRetry);
        EXPECT_EQ(store.tries, 1);
        if (c.dropAfterFirst) sends->drop(id);
        time->advance(30s);
        EXPECT_EQ(store.tries, c.tries);
        EXPECT_FALSE(sends->keeps(id));
        EXPECT_EQ(appUnstoredWrites().texts().contains(QStringLiteral("Hello")), c.held);
        appUnstoredWrites().release(id);
    }
}

// Every kind of write goes through storeOrKeep: a full disk keeps it, counted by its kind, and
// the caller still hears of the failure; a later write of the same thing that is stored ends
// the tries of the older one, which would otherwise overwrite it once there is room.
TEST(DiskFullWrites, AWriteKeptByAFullDiskIsCountedByKindAndALaterStoreSupersedesIt) {
    auto time = std::make_shared<test::FakeTime>();
    auto writes = std::make_shared<DiskFullWrites>(time);
    Store older{{full()}};
    const QString id = QStringLiteral("work:w1:title");
    std::exception_ptr failure;
    try {
        test::await(
            storeOrKeep(writes, std::nullopt, id, UnstoredKind::workEdit, QStringLiteral("Old plan"), older.attempt()));
    } catch (...) {
        failure = std::current_exception();
    }
    // Kept: its words say it goes on by itself, where the same failure kept by nothing says
    // it was not made.
    EXPECT_EQ(wordsOf(failure), ErrorTextKey::DiskFull);
    EXPECT_TRUE(isDiskFull(failure));
    EXPECT_EQ(wordsOf(full()), ErrorTextKey::DiskFullNotSaved);
    Store unkept{{full()}};
    try {
        test::await(storeOrKeep(nullptr, std::nullopt, QStringLiteral("w2"), UnstoredKind::workEdit, QString(),
                                unkept.attempt()));
        ADD_FAILURE() << "the failure reaches the caller";
    } catch (...) {
        EXPECT_EQ(wordsOf(std::current_exception()), ErrorTextKey::DiskFullNotSaved);
    }
    EXPECT_TRUE(writes->keeps(id));
    EXPECT_EQ(writes->keptText(id), QStringLiteral("Old plan")) << "what the screen shows until it is stored";
    EXPECT_EQ(appUnstoredWrites().countsByKind()[int(UnstoredKind::workEdit)], 1);
    Store newer{};
    test::await(
        storeOrKeep(writes, std::nullopt, id, UnstoredKind::workEdit, QStringLiteral("New plan"), newer.attempt()));
    EXPECT_FALSE(writes->keeps(id));
    EXPECT_FALSE(writes->keptText(id));
    EXPECT_EQ(appUnstoredWrites().count(), 0);
    time->advance(30s);
    EXPECT_EQ(older.tries, 1) << "the superseded write is not tried again";

    // Another failure is the caller's alone: nothing is kept.
    Store refusing{{refused()}};
    EXPECT_THROW(test::await(storeOrKeep(writes, std::nullopt, QStringLiteral("c1"), UnstoredKind::comment,
                                         QStringLiteral("Hi"), refusing.attempt())),
                 AppException);
    EXPECT_FALSE(writes->keeps(QStringLiteral("c1")));
    EXPECT_FALSE(writes->keptText(QStringLiteral("c1"))) << "held for the quit warning, no longer shown as waiting";
    appUnstoredWrites().release(QStringLiteral("c1"));
}

// A kept write belongs to the account and organisation it was made in: it is tried only while
// they are the ones signed in and open, it outlives the session (signed out, back), and no other
// account sees, counts, copies or stores it: that account's sign-in lets go of it.
TEST(DiskFullWrites, AKeptWriteIsTriedCountedAndShownOnlyForItsOwnAccount) {
    auto time = std::make_shared<test::FakeTime>();
    std::optional<KeptOwner> current = KeptOwner{QStringLiteral("ann"), QStringLiteral("org1")};
    auto writes = std::make_shared<DiskFullWrites>(time, [&current] { return current; });
    writes->accountChanged(QStringLiteral("ann"));
    Store store{{full()}};
    const QString id = QStringLiteral("m-owned");
    writes->keep(id, writes->owner(), QStringLiteral("full-1"), store.attempt());
    appUnstoredWrites().hold(QStringLiteral("setting:x"), QString(), UnstoredKind::setting);
    time->advance(DiskFullWrites::kRetry);
    ASSERT_EQ(store.tries, 1);

    struct Step {
        const char *name;
        std::optional<KeptOwner> current;
        std::optional<QString> account;  // told to accountChanged when it changes
        int tries;                       // after 30 s more
        bool shown;                      // counted, its text given, kept for the one signed in
    };
    const Step steps[] = {
        {"the service ends the session", std::nullopt, std::nullopt, 1, true},
        {"Ann signs in again, another organisation open", KeptOwner{QStringLiteral("ann"), QStringLiteral("org2")},
         QStringLiteral("ann"), 1, true},
        {"Ann's organisation open again: stored", KeptOwner{QStringLiteral("ann"), QStringLiteral("org1")},
         QStringLiteral("ann"), 2, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        current = step.current;
        writes->accountChanged(step.account);
        time->advance(30s);
        EXPECT_EQ(store.tries, step.tries);
        EXPECT_EQ(writes->keeps(id), step.shown);
        EXPECT_EQ(appUnstoredWrites().count(), step.shown ? 2 : 1) << "the device's setting counts for all";
        EXPECT_EQ(appUnstoredWrites().texts().contains(QStringLiteral("full-1")), step.shown);
    }

    // Kept again, then Ben signs in on the device: nothing of Ann's is his, nor stays.
    Store again{{full()}};
    writes->keep(id, writes->owner(), QStringLiteral("full-2"), again.attempt());
    time->advance(DiskFullWrites::kRetry);
    current = std::nullopt;
    writes->accountChanged(std::nullopt);
    EXPECT_EQ(appUnstoredWrites().countOf(QStringLiteral("ann")), 1) << "what the sign-in screen warns of";
    current = KeptOwner{QStringLiteral("ben"), QStringLiteral("org1")};
    writes->accountChanged(QStringLiteral("ben"));
    time->advance(30s);
    EXPECT_EQ(again.tries, 1) << "never stored as Ben";
    EXPECT_FALSE(writes->keeps(id));
    EXPECT_FALSE(writes->keptText(id));
    EXPECT_EQ(writes->count(), 0);
    EXPECT_EQ(appUnstoredWrites().countOf(QStringLiteral("ann")), 0);
    EXPECT_EQ(appUnstoredWrites().texts(), QStringList());
    EXPECT_EQ(appUnstoredWrites().countsByKind()[int(UnstoredKind::message)], 0) << "nothing left for a kill to lose";
    appUnstoredWrites().release(QStringLiteral("setting:x"));
    appUnstoredWrites().setAccount(std::nullopt);
}

// The gate every kind of write crosses: one made in a session that has ended (a screen, an
// autosave or a timer that outlived a sign-out) reaches no store, whoever is signed in when it
// runs, and is not kept in anyone's name; only its own account and organisation store it.
TEST(DiskFullWrites, AWriteMadeUnderAnotherOwnerThanTheOneOnScreenReachesNoStore) {
    const KeptOwner ada{QStringLiteral("ada"), QStringLiteral("org1")};
    struct Case {
        const char *name;
        std::optional<KeptOwner> made;
        std::optional<KeptOwner> onScreen;
        bool tried;
    };
    const Case cases[] = {
        {"Ada's save, Ada on screen", ada, ada, true},
        {"Ada's save after her sign-out", ada, std::nullopt, false},
        {"Ada's save once Ben signed in", ada, KeptOwner{QStringLiteral("ben"), QStringLiteral("org1")}, false},
        {"Ada's save with another of her organisations open", ada,
         KeptOwner{QStringLiteral("ada"), QStringLiteral("org2")}, false},
        {"a save made while signed out, once Ada is signed in", std::nullopt, ada, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto time = std::make_shared<test::FakeTime>();
        std::optional<KeptOwner> current = c.onScreen;
        auto writes = std::make_shared<DiskFullWrites>(time, [&current] { return current; });
        Store store{{full()}};
        const QString id = QStringLiteral("page:handbook");
        bool waits = false;
        try {
            test::await(
                storeOrKeep(writes, c.made, id, UnstoredKind::page, QStringLiteral("Ada's words"), store.attempt()));
        } catch (const KeptWriteWaits &) {
            waits = true;
        } catch (...) {
        }
        EXPECT_EQ(store.tries, c.tried ? 1 : 0);
        EXPECT_EQ(waits, !c.tried);
        EXPECT_EQ(appUnstoredWrites().countsByKind()[int(UnstoredKind::page)], c.tried ? 1 : 0)
            << "kept only when tried";
        current = ada;
        time->advance(30s);
        EXPECT_EQ(store.tries, c.tried ? 2 : 0) << "its kept copy goes on for Ada only";
        writes->drop(id);
    }
}

// A screen closing as its account switches to another of its organisations saves on its way
// out: the write, given a try that reads its store anew, is held for its own organisation and
// stored there once it is back, never in the one on screen; another account's screen holds
// nothing.
TEST(DiskFullWrites, AWriteMadeInAnotherOfTheAccountsOrganisationsWaitsForItsOwn) {
    const KeptOwner ada{QStringLiteral("ada"), QStringLiteral("org1")};
    struct Case {
        const char *name;
        std::optional<KeptOwner> onScreen;
        bool held;
    };
    const Case cases[] = {
        {"another of Ada's organisations open", KeptOwner{QStringLiteral("ada"), QStringLiteral("org2")}, true},
        {"Ben signed in", KeptOwner{QStringLiteral("ben"), QStringLiteral("org1")}, false},
        {"signed out", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto time = std::make_shared<test::FakeTime>();
        std::optional<KeptOwner> current = c.onScreen;
        auto writes = std::make_shared<DiskFullWrites>(time, [&current] { return current; });
        Store first;
        Store again;
        const QString id = QStringLiteral("description:item");
        bool heldForItsOwn = false;
        bool waits = false;
        try {
            test::await(storeOrKeep(writes, ada, id, UnstoredKind::description, QStringLiteral("Ada's words"),
                                    first.attempt(), again.attempt()));
        } catch (const KeptForItsOrganisation &) {
            heldForItsOwn = true;
        } catch (const KeptWriteWaits &) {
            waits = true;
        }
        EXPECT_EQ(heldForItsOwn, c.held);
        EXPECT_EQ(waits, !c.held);
        EXPECT_EQ(first.tries, 0) << "tried on the store of the screen that outlived its organisation";
        EXPECT_EQ(appUnstoredWrites().countsByKind()[int(UnstoredKind::description)], c.held ? 1 : 0);
        time->advance(30s);
        EXPECT_EQ(again.tries, 0) << "tried while its organisation is not on screen";
        current = ada;
        time->advance(4s);
        EXPECT_EQ(again.tries, c.held ? 1 : 0);
        EXPECT_EQ(appUnstoredWrites().countsByKind()[int(UnstoredKind::description)], 0);
        writes->drop(id);
    }
}

// What a quit names as the reason a write waits: the organisations other than the one open that
// the signed-in account's kept writes were made in (tried only while that one is open).
TEST(DiskFullWrites, TheOrganisationsAKeptWriteWaitsForAreThoseBesidesTheOneOpen) {
    auto time = std::make_shared<test::FakeTime>();
    std::optional<KeptOwner> current;
    auto writes = std::make_shared<DiskFullWrites>(time, [&current] { return current; });
    const auto never = []() -> QCoro::Task<void> { throw std::runtime_error("not tried in this test"); };
    const KeptOwner annHere{QStringLiteral("ann"), QStringLiteral("org1")};
    const KeptOwner annThere{QStringLiteral("ann"), QStringLiteral("org2")};
    writes->keep(QStringLiteral("w-here"), annHere, QStringLiteral("here"), never);
    writes->keep(QStringLiteral("w-there"), annThere, QStringLiteral("there"), never);
    writes->keep(QStringLiteral("w-there-2"), annThere, QStringLiteral("there again"), never);
    writes->keep(QStringLiteral("w-ben"), KeptOwner{QStringLiteral("ben"), QStringLiteral("org3")}, QStringLiteral("b"),
                 never);
    appUnstoredWrites().setAccount(QStringLiteral("ann"));
    struct Case {
        const char *name;
        QString open;
        QStringList orgs;
        int elsewhere;
    };
    const Case cases[] = {
        {"org1 open", QStringLiteral("org1"), {QStringLiteral("org2")}, 2},
        {"org2 open", QStringLiteral("org2"), {QStringLiteral("org1")}, 1},
        {"no organisation open", QString(), {QStringLiteral("org1"), QStringLiteral("org2")}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appUnstoredWrites().orgsBesides(c.open), c.orgs) << "never Ben's organisation";
        EXPECT_EQ(appUnstoredWrites().countBesides(c.open), c.elsewhere);
    }
    for (const char *id : {"w-here", "w-there", "w-there-2", "w-ben"}) writes->drop(QString::fromLatin1(id));
    appUnstoredWrites().setAccount(std::nullopt);
}

// An organisation or account gone for the device (left, removed by an admin or by the
// service, deleted) lets go of what a full disk kept of it, never of another's: it is tried no
// more and no quit counts it; unless the user was asked first, it is named once.
TEST(DiskFullWrites, AGoneOrganisationOrAccountLetsGoOfItsKeptWrites) {
    struct Case {
        const char *name;
        QString user;
        std::optional<QString> org;
        bool told;
        QStringList left;  // the ids still kept
        int named;         // lost signals
    };
    const KeptOwner annHere{QStringLiteral("ann"), QStringLiteral("org1")};
    const KeptOwner annThere{QStringLiteral("ann"), QStringLiteral("org2")};
    const KeptOwner benHere{QStringLiteral("ben"), QStringLiteral("org1")};
    const Case cases[] = {
        {"the service removed Ann from org1",
         QStringLiteral("ann"),
         QStringLiteral("org1"),
         false,
         {QStringLiteral("ann-2"), QStringLiteral("ben-1")},
         1},
        {"Ann left org1 after its window",
         QStringLiteral("ann"),
         QStringLiteral("org1"),
         true,
         {QStringLiteral("ann-2"), QStringLiteral("ben-1")},
         0},
        {"Ann deleted her account", QStringLiteral("ann"), std::nullopt, true, {QStringLiteral("ben-1")}, 0},
        {"an organisation with nothing kept",
         QStringLiteral("ann"),
         QStringLiteral("org3"),
         false,
         {QStringLiteral("ann-1"), QStringLiteral("ann-2"), QStringLiteral("ben-1")},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto time = std::make_shared<test::FakeTime>();
        std::optional<KeptOwner> current;
        auto writes = std::make_shared<DiskFullWrites>(time, [&current] { return current; });
        Store store{{full()}};
        const std::pair<QString, KeptOwner> made[] = {{QStringLiteral("ann-1"), annHere},
                                                      {QStringLiteral("ann-2"), annThere},
                                                      {QStringLiteral("ben-1"), benHere}};
        for (const auto &[id, owner] : made) {
            current = owner;
            writes->keep(id, owner, id, store.attempt());
        }
        QList<QList<int>> named;
        const QMetaObject::Connection listening =
            QObject::connect(&appUnstoredWrites(), &UnstoredWrites::lost,
                             [&named](const QString &, const QList<int> &counts) { named.append(counts); });
        const QList<int> gone = writes->letGoOf(c.user, c.org, c.told);
        QObject::disconnect(listening);
        QStringList left;
        for (const auto &[id, owner] : made) {
            if (appUnstoredWrites().idsOf(owner.userId).contains(id)) left << id;
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(writes->count(), int(c.left.size()));
        EXPECT_EQ(named.size(), c.named);
        if (!named.isEmpty()) {
            EXPECT_EQ(named[0][int(UnstoredKind::message)], 1);
        }
        EXPECT_EQ(gone[int(UnstoredKind::message)], 3 - int(c.left.size()));
        // Ann's org1 open again: nothing let go of is tried.
        current = annHere;
        const int before = store.tries;
        time->advance(DiskFullWrites::kRetry);
        EXPECT_EQ(store.tries - before, c.left.contains(QStringLiteral("ann-1")) ? 1 : 0);
        for (const auto &[id, owner] : made) writes->drop(id);
    }
}

// A save whose try was under way when its organisation (or account) went ends as not stored:
// named once with the others then, it is not kept afterwards, so nothing counts it or names it
// again, and the quit asks about no organisation the user cannot open. Another organisation's
// ending does not stop a write from being kept.
TEST(DiskFullWrites, ASaveUnderWayWhenItsOrganisationGoesIsNotKeptAfterwards) {
    const KeptOwner ada{QStringLiteral("ada"), QStringLiteral("org1")};
    struct Case {
        const char *name;
        QString user;
        std::optional<QString> org;
        bool kept;
    };
    const Case cases[] = {
        {"its organisation deleted", QStringLiteral("ada"), QStringLiteral("org1"), false},
        {"her account deleted", QStringLiteral("ada"), std::nullopt, false},
        {"another organisation left", QStringLiteral("ada"), QStringLiteral("org2"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto time = std::make_shared<test::FakeTime>();
        std::optional<KeptOwner> current = ada;
        auto writes = std::make_shared<DiskFullWrites>(time, [&current] { return current; });
        const QString id = QStringLiteral("page:handbook");
        auto answer = std::make_shared<QTimer>();
        answer->setSingleShot(true);
        // Answers only when the test says: the try is under way meanwhile.
        answer->start(std::chrono::hours(1));
        const DiskFullWrites::Attempt slow = [answer]() -> QCoro::Task<void> {
            co_await qCoro(*answer).waitForTimeout();
            std::rethrow_exception(full());
        };
        std::exception_ptr failure;
        bool ended = false;
        auto saving = [](std::shared_ptr<DiskFullWrites> w, QString id, DiskFullWrites::Attempt a,
                         std::exception_ptr *failure, bool *ended) -> QCoro::Task<void> {
            try {
                co_await storeOrKeep(w, KeptOwner{QStringLiteral("ada"), QStringLiteral("org1")}, id,
                                     UnstoredKind::page, QStringLiteral("Ada's words"), a);
            } catch (...) {
                *failure = std::current_exception();
            }
            *ended = true;
        }(writes, id, slow, &failure, &ended);
        writes->letGoOf(c.user, c.org, false);
        answer->start(0);
        EXPECT_TRUE(test::processUntil([&ended] { return ended; }));
        ASSERT_TRUE(failure);
        EXPECT_EQ(writes->keeps(id), c.kept);
        EXPECT_EQ(appUnstoredWrites().countsByKind()[int(UnstoredKind::page)], c.kept ? 1 : 0);
        EXPECT_EQ(wordsOf(failure), c.kept ? ErrorTextKey::DiskFull : ErrorTextKey::DiskFullNotSaved)
            << "a write not kept says it was not saved";
        writes->drop(id);
    }
}

}  // namespace
}  // namespace vantery::local_db
