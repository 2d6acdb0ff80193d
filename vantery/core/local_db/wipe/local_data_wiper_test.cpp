/*
 * Runs wipes against database files in a temporary folder, with a fake keychain and fake time, and
 * checks what goes, what stays and what the user is told. Most tests share a fixture that signs a
 * user in through a selection provider, fills databases through their own providers, calls the
 * wiper and then looks at the disk, the keychain and the surviving rows. Side services are
 * replaced by functions that append to a log, so their order can be compared exactly. The last
 * test builds its own container, because it destroys that container while a wipe is still
 * suspended.
 */
#include "vantery/core/local_db/wipe/local_data_wiper.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>

#include "tests/support/fake_time.h"
#include "tests/support/keychain/fake_keychain.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/keychain/key_store.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/local_store_test_support.h"
#include "vantery/core/local_db/open/local_db_state_error.h"
#include "vantery/core/local_db/paths/local_data_paths.h"
#include "vantery/core/local_db/paths/local_db_key_names.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/kept_ledger.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"
#include "vantery/core/local_db/wipe/kept_session.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {
namespace {

using test::await;

// U and V serve as user ids, A and B as organisation ids. File paths, key names and the expected
// log entries are all built from them, so each must stay distinct within its pair.
const QString U = QStringLiteral("0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
const QString V = QStringLiteral("1f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b");
const QString A = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString B = QStringLiteral("22222222-2222-4333-8444-555555555555");

using store_test::selectionProvider;

// Appends as soon as it is called, since a QCoro task starts eagerly, and finishes without
// suspending. The log is a raw pointer, so the list must outlive every companion that holds it;
// the entry is taken by value and lives in the coroutine frame.
QCoro::Task<void> noted(QStringList *log, QString entry) {
    log->append(entry);
    co_return;
}

// What the side services were asked to do, in order.
struct CompanionLog {
    QStringList entries;
};

// Holds one container per test over a fresh folder and keychain. Tests change the signed-in user
// and organisation with select() and reach the services through the small accessors, which read
// the container anew at each call.
class WiperTest : public ::testing::Test {
protected:
    // The member initialisers have already run when this body starts, so the folder, keychain and
    // time exist before the overrides are built from them. The root is a subfolder of the
    // temporary directory, which lets a test expect the whole root to disappear while the
    // directory itself remains.
    WiperTest() {
        const QString root = dir.filePath(QStringLiteral("localdata"));
        QStringList *log = &companionLog;
        auto companions = std::make_shared<LocalDataCompanions>();
        // An absent organisation is logged as "-", which tells a call for the whole user from a
        // call for one organisation: "cancel U A" against "cancel U -".
        companions->cancelVideoCompressions = [log](QString u, std::optional<QString> o) {
            return noted(log, QStringLiteral("cancel ") + u + QLatin1Char(' ') + o.value_or(QStringLiteral("-")));
        };
        companions->deleteTempCopies = [log](QString u, std::optional<QString> o) {
            return noted(log, QStringLiteral("temp ") + u + QLatin1Char(' ') + o.value_or(QStringLiteral("-")));
        };
        companions->deleteTempCopiesExcept = [log](std::optional<QString> keep) {
            return noted(log, QStringLiteral("temp except ") + keep.value_or(QStringLiteral("-")));
        };
        companions->deleteVideoTempLeftovers = [log] { return noted(log, QStringLiteral("video leftovers")); };
        companions->pruneFileCache = [log](QString o) { return noted(log, QStringLiteral("prune ") + o); };
        // Looks typedWriter up when the wipe calls it, not when the fixture is built, so a test
        // can set it later. With none set the step completes at once and writes nothing.
        companions->writeTyped = [this]() -> QCoro::Task<void> {
            if (typedWriter) co_await typedWriter();
        };
        // The companions must join the list before the container is made, because the list is
        // moved into it.
        std::vector<ProviderOverride> overrides = store_test::overrides(root, keychain, time);
        overrides.push_back(
            localDataCompanionsProvider.overrideWithValue(std::shared_ptr<const LocalDataCompanions>(companions)));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    // The store is closed while the container still exists, since closing works through it. Events
    // are drained last, so that whatever the teardown queued runs before the log, the keychain and
    // the folder are destroyed.
    ~WiperTest() override {
        store_test::closeStore(*container);
        container.reset();
        test::drainEvents();
    }

    // Leaving out the organisation selects none, and a null user signs out. Draining the events
    // lets reactions to the new selection run before the test goes on.
    void select(std::optional<QString> user, std::optional<QString> org = std::nullopt) {
        container->read(selectionProvider)->set(std::move(user), std::move(org));
        test::drainEvents();
    }
    std::shared_ptr<OrgDatabase> org(const QString &orgId) { return container->read(orgDbProvider(orgId)); }
    std::shared_ptr<UserDatabase> userDb() { return container->read(userDbProvider); }
    std::shared_ptr<LocalDatabases> registry() { return container->read(localDatabasesProvider); }
    std::shared_ptr<LocalDataWiper> wiper() { return container->read(localDataWiperProvider); }
    LocalDataPaths paths() const { return LocalDataPaths(dir.filePath(QStringLiteral("localdata"))); }
    // Expects a query whose first column is an integer. A result without rows throws from at(),
    // and a value of another type throws from std::get, so a wrong query fails the test instead of
    // counting as 0.
    qint64 count(GeneratedDatabase &db, const QString &sql) {
        return std::get<qint64>(await(db.customSelect(sql)).rows.at(0).at(0));
    }
    // An organisation database on disk holding one queued write, with an upload folder.
    void makeOrgOnDisk(const QString &orgId) {
        // The insert goes through the organisation's provider and the SELECT 1 through the file
        // database's, so both databases are really opened. The upload folder is always U's, so
        // call this only while U is signed in.
        auto db = org(orgId);
        await(
            db->customStatement(QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, "
                                               "created_at) VALUES ('insert', 'messages', 'm1', '{}', 5)")));
        await(container->read(filesDbProvider(orgId))->customSelect(QStringLiteral("SELECT 1")));
        QDir().mkpath(paths().outboxFilesDir(U, orgId));
        QFile upload(paths().outboxFilesDir(U, orgId) + QStringLiteral("/blob"));
        // A failed assertion here leaves only this helper, not the test that called it.
        ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    }

    // What an editor writes when the copy is about to be counted (none: nothing).
    std::function<QCoro::Task<void>()> typedWriter;
    // The directory is removed with its contents when this member is destroyed. It is declared
    // before the container, so it also outlives it.
    QTemporaryDir dir;
    std::shared_ptr<test::FakeKeychain> keychain = std::make_shared<test::FakeKeychain>();
    std::shared_ptr<test::FakeTime> time = std::make_shared<test::FakeTime>();
    // The companions keep a raw pointer to this list, so it has to stay declared before the
    // container that holds them.
    QStringList companionLog;
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(WiperTest, WipingAnOrganisationRemovesFilesKeysMembershipAndExportedRows) {
    select(U, A);
    makeOrgOnDisk(A);
    await(userDb()->customStatement(QStringLiteral("INSERT INTO memberships (org_id, name) VALUES ('") + A +
                                    QStringLiteral("', 'Acme')")));
    // One exported row for each organisation, alike in everything but org_id, so the count after
    // the wipe shows that the deletion is limited to A and does not empty the table.
    for (const QString &org : {A, B}) {
        await(userDb()->customStatement(
            QStringLiteral("INSERT INTO exported_outbox (org_id, exported_at, seq, op, entity_table, entity_id, "
                           "payload, state, attempts, created_at) VALUES (?, 1, 1, 'insert', 'messages', 'm', '{}', "
                           "'failed', 0, 1)"),
            {org}));
    }
    // Checked before the wipe, because the expectations that the file and key are gone would also
    // hold if they had never been created.
    ASSERT_TRUE(QFileInfo::exists(paths().orgDb(U, A)));
    ASSERT_TRUE(keychain->value(LocalDbKeyNames::org(U, A)));

    await(wiper()->wipeOrg(U, A));

    EXPECT_FALSE(QFileInfo::exists(paths().orgDb(U, A)));
    EXPECT_FALSE(QFileInfo::exists(paths().filesDb(U, A)));
    EXPECT_FALSE(QFileInfo::exists(paths().outboxFilesDir(U, A)));
    EXPECT_FALSE(keychain->value(LocalDbKeyNames::org(U, A)));
    EXPECT_FALSE(keychain->value(LocalDbKeyNames::files(U, A)));
    EXPECT_TRUE(keychain->value(LocalDbKeyNames::user(U))) << "the user's own key stays";
    EXPECT_TRUE(registry()->isRemoved(U, A));
    EXPECT_EQ(count(*userDb(), QStringLiteral("SELECT count(*) FROM memberships")), 0);
    const auto exported = await(userDb()->customSelect(QStringLiteral("SELECT org_id FROM exported_outbox")));
    ASSERT_EQ(exported.rows.size(), 1u) << "the organisation's exported rows go with it, another's stay";
    EXPECT_EQ(std::get<QString>(exported.rows[0][0]), B);
    // The exact list fixes the order too: compressions are cancelled first, then the temporary
    // copies go, then the video leftovers. No entry carries "-", so both per-user steps were
    // limited to A.
    EXPECT_EQ(companionLog,
              (QStringList{QStringLiteral("cancel ") + U + QLatin1Char(' ') + A,
                           QStringLiteral("temp ") + U + QLatin1Char(' ') + A, QStringLiteral("video leftovers")}));

    // Again, with everything already gone: skipped without error.
    await(wiper()->wipeOrg(U, A));
    // The repeated wipe must leave B's exported row alone as well, so the count stays at 1.
    EXPECT_EQ(count(*userDb(), QStringLiteral("SELECT count(*) FROM exported_outbox")), 1);
}

// The organisation is gone for the account (an admin removed the user, it was deleted, the
// membership lapsed): what a full disk kept of it can never be stored. The wipe lets go of those
// writes, only those, and names them once for the notice.
TEST_F(WiperTest, WipingAnOrganisationLetsGoOfWhatTheFullDiskKeptOfItAndNamesItOnce) {
    select(U, A);
    std::shared_ptr<DiskFullWrites> kept = container->read(diskFullWritesProvider);
    // Stands in for the retry of a kept write. It throws if it is ever run, so these writes cannot
    // be stored and can only leave by being dropped.
    const auto never = []() -> QCoro::Task<void> { throw std::runtime_error("not tried in this test"); };
    kept->keep(QStringLiteral("a-send"), kept->owner(), QStringLiteral("to A"), never, UnstoredKind::message);
    kept->keep(QStringLiteral("a-title"), kept->owner(), QStringLiteral("A's title"), never, UnstoredKind::workEdit);
    // The owner is read at the time of each keep, so the selection has to change before the third
    // write for it to belong to B. The first two stay owned by A although B is selected when A is
    // wiped.
    select(U, B);
    kept->keep(QStringLiteral("b-send"), kept->owner(), QStringLiteral("to B"), never, UnstoredKind::message);
    QList<std::pair<QString, QList<int>>> told;
    const QMetaObject::Connection listening = QObject::connect(
        &appUnstoredWrites(), &UnstoredWrites::lost,
        [&told](const QString &user, const QList<int> &counts) { told.append({user, counts}); });
    // Runs on every way out, including a failed ASSERT. It is declared after the list the listener
    // writes to, so the connection is cut before that list is destroyed, and the kept writes are
    // dropped so they do not linger in the application-wide record.
    const auto letGo = qScopeGuard([&] {
        QObject::disconnect(listening);
        for (const QString &id : {QStringLiteral("a-send"), QStringLiteral("a-title"), QStringLiteral("b-send")}) {
            kept->drop(id);
        }
    });

    await(wiper()->wipeOrg(U, A));
    // Two writes were let go but one signal is expected: the counts travel together in a list
    // indexed by UnstoredKind, here 1 at message and 1 at workEdit.
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].first, U);
    EXPECT_EQ(told[0].second[int(UnstoredKind::message)], 1);
    EXPECT_EQ(told[0].second[int(UnstoredKind::workEdit)], 1);
    EXPECT_FALSE(kept->keeps(QStringLiteral("a-send")));
    EXPECT_EQ(appUnstoredWrites().texts(), QStringList{QStringLiteral("to B")}) << "no longer counted by a quit";
    EXPECT_TRUE(kept->keeps(QStringLiteral("b-send"))) << "another organisation's stays";

    // The files' wipe after a removal the reconciler saw: nothing left of A to name again.
    await(wiper()->wipeOrgFiles(U, A));
    EXPECT_EQ(told.size(), 1);
}

// A removed member's copy goes with what waited in it: the signed-in account hears once how many
// of what (a send, an edit, a draft, a reply kept only here, other changes); a copy another
// account's, or an empty one, tells nothing.
TEST_F(WiperTest, WipingAnOrganisationGoneForTheAccountNamesWhatWaitedInItsCopy) {
    select(U, A);
    auto db = org(A);
    // The op alone decides the kind: two sendMessage give message 2, editMessage and saveDraft
    // give 1 each in their own kinds, and addReaction, having no kind of its own, lands in the
    // separate "other" number.
    for (const char *op : {"sendMessage", "sendMessage", "editMessage", "saveDraft", "addReaction"}) {
        await(db->customStatement(QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, created_at) "
                                                 "VALUES ('%1', 'messages', 'm1', '{}', 5)").arg(QLatin1String(op))));
    }
    // A draft with a root_id is a reply and is counted, because nothing in the outbox carries it.
    await(db->customStatement(QStringLiteral("INSERT INTO drafts (conversation_id, root_id, body, updated_at) VALUES ('c', 'r', 'a reply', 1)")));
    // needs_attention = 1 marks an edit that waits for the user and is not queued, which is what
    // makes this row count as a page.
    await(db->customStatement(QStringLiteral(
        "INSERT INTO page_drafts (page_id, conversation_id, base_version, base_title, base_body, title, body, "
        "needs_attention, attention_reason, updated_at) VALUES ('p', 'c', 1, 'T', 'b', 'T', 'kept edit', 1, 'unsaved', "
        "1)")));
    // Moves to B but stays signed in as U, so A's copy is wiped while it is not the selected
    // organisation and the notice still has to reach its account.
    select(U, B);
    QList<std::pair<QList<int>, int>> told;
    const QMetaObject::Connection listening =
        QObject::connect(&appUnstoredWrites(), &UnstoredWrites::copyLost,
                         [&told](const QString &user, const QList<int> &counts, int other) {
                             EXPECT_EQ(user, U);
                             told.append({counts, other});
                         });
    const auto done = qScopeGuard([&] { QObject::disconnect(listening); });
    await(wiper()->wipeOrgFiles(U, A));
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].first[int(UnstoredKind::message)], 2);
    EXPECT_EQ(told[0].first[int(UnstoredKind::messageEdit)], 1);
    EXPECT_EQ(told[0].first[int(UnstoredKind::draft)], 1);
    EXPECT_EQ(told[0].first[int(UnstoredKind::reply)], 1);
    EXPECT_EQ(told[0].first[int(UnstoredKind::page)], 1) << "a page edit kept by \"Keep editing\" goes with the copy";
    EXPECT_EQ(told[0].second, 1);
    EXPECT_FALSE(QFileInfo::exists(paths().orgDb(U, A))) << "the copy still goes";
    // Two wipes that must stay silent: A's copy is already gone, so nothing waits in it, and the
    // second one concerns V, who is not signed in.
    await(wiper()->wipeOrgFiles(U, A));
    await(wiper()->wipeOrgFiles(V, B));
    EXPECT_EQ(told.size(), 1);
}

// An edit still on its editor's timer when the copy goes is written first, and so named with it.
TEST_F(WiperTest, WhatAnEditorHeldOnItsTimerIsWrittenBeforeTheCopyIsCounted) {
    select(U, A);
    auto db = org(A);
    // A lambda coroutine reads its captures from the closure, not from its own frame. The closure
    // therefore has to stay in typedWriter until the wipe has been awaited, and is cleared only
    // after that.
    typedWriter = [db]() -> QCoro::Task<void> {
        auto writing = db->customStatement(QStringLiteral(
            "INSERT INTO edit_drafts (conversation_id, root_id, message_id, body, updated_at) VALUES ('c', '', 'm', "
            "'new words', 1)"));
        co_await std::move(writing);
    };
    QList<QList<int>> told;
    const QMetaObject::Connection listening =
        QObject::connect(&appUnstoredWrites(), &UnstoredWrites::copyLost,
                         [&told](const QString &, const QList<int> &counts, int) { told.append(counts); });
    const auto done = qScopeGuard([&] { QObject::disconnect(listening); });
    await(wiper()->wipeOrgFiles(U, A));
    // Clearing the function also lets go of the database handle the closure captured.
    typedWriter = nullptr;
    // The copy was empty when the wipe was asked for, so a count taken before the writer ran would
    // have found nothing and sent no signal at all.
    ASSERT_EQ(told.size(), 1) << "the edit written a moment before goes with the copy, named";
    EXPECT_EQ(told[0][int(UnstoredKind::messageEdit)], 1);
}

// The ledger counts every kind of keep by its kind, and only what nothing else holds: a draft
// going with its queued save, an emptied reply and a conversation's own draft (the account has
// it) are not counted for the copy; the conversation's count holds its own draft too (leaving
// loses it). The one statement the questions run counts the same.
TEST_F(WiperTest, TheLedgerCountsEveryKeepByItsKind) {
    select(U, A);
    auto db = org(A);
    // The conversation_id is filled in here because the same rows are counted a second time below,
    // for conversation 'c' alone.
    for (const char *op : {"sendMessage", "editMessage", "saveDraft", "addReaction"}) {
        await(db->customStatement(QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, conversation_id, "
                                                 "payload, created_at) VALUES ('%1', 'messages', 'm1', 'c', '{}', 5)")
                                      .arg(QLatin1String(op))));
    }
    // The rows come in pairs of counted and not counted: reply 'r' has text while 'r2' is empty,
    // page 'p' and item 'i' need attention while 'q' and 'j' are only queued. The draft with an
    // empty root_id is the conversation's own and is left out of the count for the copy.
    for (const char *sql : {
             "INSERT INTO edit_drafts (conversation_id, root_id, message_id, body, updated_at) VALUES ('c', '', 'm', "
             "'new words', 1)",
             "INSERT INTO drafts (conversation_id, root_id, body, updated_at) VALUES ('c', 'r', 'a reply', 1)",
             "INSERT INTO drafts (conversation_id, root_id, body, updated_at) VALUES ('c', 'r2', '', 1)",
             "INSERT INTO drafts (conversation_id, root_id, body, updated_at) VALUES ('c', '', 'the composer', 1)",
             "INSERT INTO page_drafts (page_id, conversation_id, base_version, base_title, base_body, title, body, "
             "needs_attention, attention_reason, updated_at) VALUES ('p', 'c', 1, 'T', 'b', 'T', 'kept', 1, 'unsaved', "
             "1)",
             "INSERT INTO page_drafts (page_id, conversation_id, base_version, base_title, base_body, title, body, "
             "needs_attention, updated_at) VALUES ('q', 'c', 1, 'T', 'b', 'T', 'queued', 0, 1)",
             "INSERT INTO work_drafts (item_id, base_version, description, needs_attention, updated_at) VALUES ('i', "
             "1, 'kept', 1, 1)",
             "INSERT INTO work_drafts (item_id, base_version, description, needs_attention, updated_at) VALUES ('j', "
             "1, 'queued', 0, 1)",
         }) {
        await(db->customStatement(QString::fromLatin1(sql)));
    }
    // The counting below takes the executor directly, so the database is made sure to be open
    // first.
    await(db->ensureOpen());
    const KeptCounts all = await(countKeptRows(db->executor()));
    // messageEdit is 2 because the queued editMessage and the edit_drafts row both count. draft is
    // 1 from the queued saveDraft alone. The whole comes to 1 + 2 + 1 + 1 + 1 + 1 + 0 + 1 = 8.
    const std::pair<KeptKind, int> expected[] = {
        {KeptKind::message, 1},  {KeptKind::messageEdit, 2},     {KeptKind::draft, 1}, {KeptKind::reply, 1},
        {KeptKind::pageEdit, 1}, {KeptKind::descriptionEdit, 1}, {KeptKind::field, 0}, {KeptKind::other, 1},
    };
    // The single statement returns one row with a column for each kind, and the numeric value of
    // KeptKind is the column index. Reordering the enum without the statement would make the two
    // counts disagree here.
    const SqlResultSet one = await(db->customSelect(keptCountSql()));
    ASSERT_EQ(one.rows.at(0).size(), size_t(kKeptKinds));
    for (const auto &[kind, n] : expected) {
        EXPECT_EQ(all.of(kind), n) << int(kind);
        EXPECT_EQ(std::get<qint64>(one.rows.at(0).at(size_t(kind))), n) << int(kind);
    }
    const KeptCounts here = await(countKeptRows(db->executor(), QStringLiteral("c")));
    // In 'c' both the queued saveDraft and the composer's row exist, yet they are one draft to the
    // user, so the expected number is 1 and not 2.
    EXPECT_EQ(here.of(KeptKind::draft), 1) << "the conversation's own draft goes with it, counted once";
    EXPECT_EQ(here.of(KeptKind::descriptionEdit), 0) << "an item's description is no conversation's";
    EXPECT_EQ(await(countKeptRows(db->executor(), QStringLiteral("elsewhere"))).total(), 0);
    // A copy of an older schema lacks a table: the rest still counts.
    await(db->customStatement(QStringLiteral("DROP TABLE page_drafts")));
    // Only page 'p' was counted from the dropped table, so the total falls from 8 to 7 and the
    // other kinds keep their numbers.
    EXPECT_EQ(await(countKeptRows(db->executor())).total(), all.total() - 1);
}

// Two entries belong to U and one to V. "edits.typed_fields_old." begins like a ledger preference
// but differs before the dot, so matching has to include that dot, and "gifs.saved." is no ledger
// preference although it names U.
TEST(KeptPrefs, CountsTheAccountsEntriesOfTheLedgersPreferencesOnly) {
    MemoryPrefsStore prefs;
    for (const QString &key : {QStringLiteral("edits.typed_fields.") + U + QStringLiteral(".org.profile"),
                               QStringLiteral("channels.name_draft.") + U + QStringLiteral(".org.c"),
                               QStringLiteral("edits.typed_fields.") + V + QStringLiteral(".org.profile"),
                               QStringLiteral("edits.typed_fields_old.") + U, QStringLiteral("gifs.saved.") + U}) {
        await(prefs.setString(key, QStringLiteral("x")));
    }
    EXPECT_EQ(countKeptPrefs(prefs, U), 2);
    EXPECT_EQ(countKeptPrefs(prefs, V), 1);
}

// Copies the opener set aside keep their old keys under names of their own: they belong to the
// organisation and go with it, whoever else's stay.
TEST_F(WiperTest, WipingAnOrganisationTakesItsSetAsideCopiesAndTheirKeys) {
    select(U, A);
    const QString quarantine = paths().userDir(U) + QStringLiteral("/quarantine/");
    // Lays out a set-aside copy the way the wipe has to recognise it: a folder named stamp, dash,
    // file name, holding the file and a "key-name" note that says which keychain item belongs to
    // it. The note is closed when the lambda returns, so its text is on disk before the wipe reads
    // it.
    const auto setAside = [&](const QString &org, const char *stamp, const QString &fileName, const QString &keyName) {
        const QString folder = quarantine + QLatin1String(stamp) + QLatin1Char('-') + fileName;
        QDir().mkpath(folder);
        QFile(folder + QLatin1Char('/') + fileName).open(QIODevice::WriteOnly);
        QFile note(folder + QStringLiteral("/key-name"));
        note.open(QIODevice::WriteOnly);
        note.write(keyName.toUtf8());
        keychain->put(keyName, QStringLiteral("old"));
        Q_UNUSED(org);
        return folder;
    };
    const QString orgSet = setAside(A, "20240101T000000Z", QFileInfo(paths().orgDb(U, A)).fileName(),
                                    LocalDbKeyNames::org(U, A) + QStringLiteral(".quarantine.20240101T000000Z"));
    const QString filesSet = setAside(A, "20240102T000000Z", QFileInfo(paths().filesDb(U, A)).fileName(),
                                      LocalDbKeyNames::files(U, A) + QStringLiteral(".quarantine.20240102T000000Z"));
    // B's copy has the same stamp as A's first one, so a wipe that went by the stamp and not by
    // the file name would take it too.
    const QString otherSet = setAside(B, "20240101T000000Z", QFileInfo(paths().orgDb(U, B)).fileName(),
                                      LocalDbKeyNames::org(U, B) + QStringLiteral(".quarantine.20240101T000000Z"));
    // A key whose folder went already.
    const QString stray = LocalDbKeyNames::org(U, A) + QStringLiteral(".quarantine.20230101T000000Z");
    keychain->put(stray, QStringLiteral("old"));

    await(wiper()->wipeOrgFiles(U, A));

    EXPECT_FALSE(QFileInfo::exists(orgSet));
    EXPECT_FALSE(QFileInfo::exists(filesSet));
    EXPECT_TRUE(QFileInfo::exists(otherSet));
    QStringList keysLeft;
    for (const QString &name : keychain->names()) {
        if (name.contains(QStringLiteral(".quarantine."))) {
            keysLeft << name;
        }
    }
    // Compares the whole list, so it shows at once that A's two keys and the stray one are gone
    // and that B's is still there.
    EXPECT_EQ(keysLeft, QStringList{LocalDbKeyNames::org(U, B) + QStringLiteral(".quarantine.20240101T000000Z")});
}

// A key item that cannot be read must not make the organisation unwipeable (the reconciler would
// retry for ever): the files cannot be read with it anyway, so they go unread.
TEST_F(WiperTest, AnUnreadableKeyNeitherBlocksAWipeNorAMoveIntoMemory) {
    select(U, A);
    for (const QString &org : {A, B}) {
        makeOrgOnDisk(org);
    }
    // The databases were opened with their real keys. They are closed before the keys are
    // overwritten, so that the next attempt to open them has to use the unreadable value.
    await(registry()->closeAll());
    for (const QString &org : {A, B}) {
        keychain->put(LocalDbKeyNames::org(U, org), QStringLiteral("not a key!"));
    }
    await(wiper()->wipeOrgFiles(U, A));
    EXPECT_FALSE(QFileInfo::exists(paths().orgDb(U, A)));
    EXPECT_FALSE(keychain->value(LocalDbKeyNames::org(U, A)));

    // The move would normally carry B's queued write into the in-memory database. With an
    // unreadable key it cannot read that write, but it must still complete and delete the file and
    // the key.
    await(moveOrgIntoMemory(*container, U, B));
    EXPECT_FALSE(QFileInfo::exists(paths().orgDb(U, B)));
    EXPECT_FALSE(keychain->value(LocalDbKeyNames::org(U, B)));
}

TEST_F(WiperTest, WipingAnotherUsersOrganisationLeavesTheSignedInUsersDatabaseAlone) {
    select(U, A);
    makeOrgOnDisk(A);
    // U is a member of the same organisation B that is wiped for V, so a wipe that went by the
    // organisation id alone would delete this row.
    await(userDb()->customStatement(QStringLiteral("INSERT INTO memberships (org_id) VALUES ('") + B +
                                    QStringLiteral("')")));
    // V's organisation B: a database file, its keys and upload folder.
    QDir().mkpath(paths().outboxFilesDir(V, B));
    QFile(paths().orgDb(V, B)).open(QIODevice::WriteOnly);
    keychain->put(LocalDbKeyNames::org(V, B), QStringLiteral("x"));
    keychain->put(LocalDbKeyNames::files(V, B), QStringLiteral("x"));

    await(wiper()->wipeOrg(V, B));

    EXPECT_FALSE(QFileInfo::exists(paths().orgDb(V, B)));
    EXPECT_FALSE(QFileInfo::exists(paths().outboxFilesDir(V, B)));
    EXPECT_FALSE(keychain->value(LocalDbKeyNames::org(V, B)));
    EXPECT_FALSE(keychain->value(LocalDbKeyNames::files(V, B)));
    // userDb() is U's database throughout. The membership is still there, and no row was written
    // into U's exported_outbox on V's behalf.
    EXPECT_EQ(count(*userDb(), QStringLiteral("SELECT count(*) FROM memberships")), 1);
    EXPECT_EQ(count(*userDb(), QStringLiteral("SELECT count(*) FROM exported_outbox")), 0);
    EXPECT_TRUE(QFileInfo::exists(paths().orgDb(U, A)));
}

// Someone signs in where another user's copy was kept: deleting that copy leaves the databases
// the signed-in user has open working.
TEST_F(WiperTest, WipingAnotherUserLeavesTheSignedInUsersDatabasesOpen) {
    select(U, A);
    makeOrgOnDisk(A);
    // Both handles are taken before the wipe and used again after it. Asking the providers afresh
    // could hand out reopened databases and hide that the old ones had been closed.
    const std::shared_ptr<OrgDatabase> mine = org(A);
    const std::shared_ptr<UserDatabase> myUserDb = userDb();
    QDir().mkpath(paths().outboxFilesDir(V, B));
    QFile(paths().orgDb(V, B)).open(QIODevice::WriteOnly);
    keychain->put(LocalDbKeyNames::user(V), QStringLiteral("x"));
    keychain->put(LocalDbKeyNames::org(V, B), QStringLiteral("x"));

    await(wiper()->wipeUser(V));

    EXPECT_FALSE(QFileInfo::exists(paths().userDir(V)));
    EXPECT_FALSE(keychain->value(LocalDbKeyNames::user(V)));
    EXPECT_FALSE(keychain->value(LocalDbKeyNames::org(V, B)));
    // The queued write answers through the old handle. The memberships table was never filled, so
    // its 0 only shows that the user database still takes queries.
    EXPECT_EQ(count(*mine, QStringLiteral("SELECT count(*) FROM outbox")), 1);
    EXPECT_EQ(count(*myUserDb, QStringLiteral("SELECT count(*) FROM memberships")), 0);
    EXPECT_FALSE(registry()->isUserSuspended(V)) << "the hold ends with the wipe";
}

TEST_F(WiperTest, LeftoversKeepOnlyTheGivenUser) {
    select(U, A);
    makeOrgOnDisk(A);
    QDir().mkpath(paths().userDir(V));
    keychain->put(LocalDbKeyNames::user(V), QStringLiteral("x"));
    // This key has the local databases' prefix but belongs to no user id, so it must go with the
    // leftovers. The next one lacks the prefix and must stay even when everything local is wiped.
    keychain->put(QStringLiteral("vantery.localdb.orphan"), QStringLiteral("x"));
    keychain->put(QStringLiteral("other.item"), QStringLiteral("x"));

    await(wiper()->wipeLeftovers(U));
    EXPECT_TRUE(QFileInfo::exists(paths().orgDb(U, A)));
    EXPECT_FALSE(QFileInfo::exists(paths().userDir(V)));
    EXPECT_TRUE(keychain->value(LocalDbKeyNames::user(U)));
    EXPECT_TRUE(keychain->value(LocalDbKeyNames::org(U, A)));
    EXPECT_FALSE(keychain->value(LocalDbKeyNames::user(V)));
    EXPECT_FALSE(keychain->value(QStringLiteral("vantery.localdb.orphan")));
    EXPECT_TRUE(companionLog.contains(QStringLiteral("temp except ") + U));

    // With nobody to keep, the root folder itself is expected to go, so the user is signed out and
    // the databases are closed beforehand.
    select(std::nullopt);
    await(registry()->closeAll());
    companionLog.clear();
    await(wiper()->wipeLeftovers(std::nullopt));
    EXPECT_FALSE(QFileInfo::exists(paths().root()));
    QStringList localKeys = keychain->names().filter(QStringLiteral("vantery.localdb."));
    EXPECT_TRUE(localKeys.isEmpty()) << localKeys.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(keychain->value(QStringLiteral("other.item"))) << "items of other services stay";
    EXPECT_TRUE(companionLog.contains(QStringLiteral("temp except -")));
}

TEST_F(WiperTest, PurgingAConversationDeletesItsRowsButKeepsTheConversation) {
    select(U, A);
    auto db = org(A);
    // Each table gets one row tied to 'c' and one tied to 'd'. Some ties are indirect: r1 and a1
    // name the conversation 'other' but hang on message m1 of 'c', and the draft of page p1 has no
    // conversation at all and is reached only through its page.
    await(db->customStatement(
        QStringLiteral("INSERT INTO org (id) VALUES ('") + A +
        QStringLiteral(
            "');"
            "INSERT INTO conversations (id, org_id) VALUES ('c', 'o'), ('d', 'o');"
            "INSERT INTO messages (id, conversation_id, created_at) VALUES ('m1', 'c', 1), ('m2', 'd', 1);"
            "INSERT INTO reactions (id, message_id, user_id, emoji, conversation_id) VALUES "
            "  ('r1', 'm1', 'u', 'x', 'other'), ('r2', 'm2', 'u', 'x', 'd');"
            "INSERT INTO app_reactions (id, conversation_id, message_id, app_id, emoji) VALUES "
            "  ('a1', 'other', 'm1', 'app', 'x'), ('a2', 'd', 'm2', 'app', 'x');"
            "INSERT INTO pages (id, conversation_id) VALUES ('p1', 'c'), ('p2', 'd');"
            "INSERT INTO page_drafts (page_id, conversation_id, base_version, base_title, base_body, title, body, "
            "  updated_at) VALUES ('p1', NULL, 1, '', '', '', '', 1), ('p2', 'd', 1, '', '', '', '', 1);"
            "INSERT INTO drafts (conversation_id, updated_at) VALUES ('c', 1), ('d', 1);")));

    // The organisation id is not passed in. It comes from the org row inserted above, which is why
    // that row decides whether the file cache is pruned.
    await(wiper()->purgeConversation(*db, QStringLiteral("c")));

    // Returns the first column of every row as text, in the order the query gives, so a list of
    // one id also proves that nothing else is left in the table.
    const auto ids = [&](const char *sql) {
        QStringList out;
        for (const auto &row : await(db->customSelect(QString::fromUtf8(sql))).rows) {
            out << std::get<QString>(row.at(0));
        }
        return out;
    };
    EXPECT_EQ(ids("SELECT id FROM conversations ORDER BY id"), (QStringList{"c", "d"}));
    EXPECT_EQ(ids("SELECT id FROM messages"), QStringList{"m2"});
    EXPECT_EQ(ids("SELECT id FROM reactions"), QStringList{"r2"}) << "a reaction naming another conversation goes";
    EXPECT_EQ(ids("SELECT id FROM app_reactions"), QStringList{"a2"});
    EXPECT_EQ(ids("SELECT id FROM pages"), QStringList{"p2"});
    EXPECT_EQ(ids("SELECT page_id FROM page_drafts"), QStringList{"p2"});
    EXPECT_EQ(ids("SELECT conversation_id FROM drafts"), QStringList{"d"});
    EXPECT_EQ(companionLog,
              (QStringList{QStringLiteral("prune ") + A, QStringLiteral("temp ") + U + QLatin1Char(' ') + A}));

    companionLog.clear();
    // Without the org row the purge no longer knows whose cached files to prune. The rows of 'd'
    // must still be deleted, and neither companion is called.
    await(db->customStatement(QStringLiteral("DELETE FROM org")));
    await(wiper()->purgeConversation(*db, QStringLiteral("d")));
    EXPECT_TRUE(ids("SELECT id FROM messages").isEmpty());
    EXPECT_TRUE(companionLog.isEmpty()) << "without an org row the file cache is left alone";
}

}  // namespace
}  // namespace vantery::local_db

namespace vantery::local_db {
namespace {

// Holds a companion step until the test opens it.
class Gate final : public Controller<bool> {
public:
    void open() { setState(true); }
};

// Logs before it waits, so the test can tell that the wipe has arrived. The state is checked first
// because an already opened gate would not signal again and the wait would never end. The gate is
// held by value, which keeps it alive while the coroutine is suspended.
QCoro::Task<void> through(std::shared_ptr<Gate> gate, QStringList *log, QString entry) {
    log->append(entry);
    if (!gate->state()) co_await nextSignal(gate.get(), &ControllerBase::changed);
}

// Sets the flag only when the wipe returns normally, so one that ends in an exception leaves it
// false. The wiper is held by value and so outlives the container it was read from. The caller's
// flag must outlive the task.
QCoro::Task<void> wipeUserNoting(std::shared_ptr<LocalDataWiper> wiper, bool *done) {
    co_await wiper->wipeUser(V);
    *done = true;
}

QCoro::Task<void> whenIdleNoting(std::shared_ptr<LocalDataWiper> wiper, bool *done) {
    co_await wiper->whenIdle();
    *done = true;
}

// A quit may destroy the container while a wipe waits on a side service: the wipe ends where it
// is without touching the container, the folder is either whole or gone, and a quit waiting for
// the wiper to be idle is answered.
TEST(WipeOutlivingItsContainer, EndsQuietlyAtEveryStep) {
    // "cancel" stops the wipe before any file is deleted, "temp" after the user's folder and keys
    // are gone. Whichever step is not being tested logs and passes straight through.
    for (const QString &step : {QStringLiteral("cancel"), QStringLiteral("temp")}) {
        SCOPED_TRACE(step.toStdString());
        QTemporaryDir dir;
        const LocalDataPaths paths(dir.filePath(QStringLiteral("localdata")));
        auto keychain = std::make_shared<test::FakeKeychain>();
        auto time = std::make_shared<test::FakeTime>();
        auto gate = std::make_shared<Gate>();
        QStringList log;
        QStringList *logged = &log;
        auto companions = std::make_shared<LocalDataCompanions>();
        companions->cancelVideoCompressions = [gate, logged, step](QString, std::optional<QString>) {
            return step == QStringLiteral("cancel") ? through(gate, logged, QStringLiteral("cancel"))
                                                    : noted(logged, QStringLiteral("cancel"));
        };
        companions->deleteTempCopies = [gate, logged, step](QString, std::optional<QString>) {
            return step == QStringLiteral("temp") ? through(gate, logged, QStringLiteral("temp"))
                                                  : noted(logged, QStringLiteral("temp"));
        };
        companions->deleteVideoTempLeftovers = [logged] { return noted(logged, QStringLiteral("video leftovers")); };
        std::vector<ProviderOverride> overrides = store_test::overrides(paths.root(), keychain, time);
        overrides.push_back(
            localDataCompanionsProvider.overrideWithValue(std::shared_ptr<const LocalDataCompanions>(companions)));
        auto container = std::make_unique<ProviderContainer>(std::move(overrides));
        ASSERT_TRUE(QDir().mkpath(paths.userDir(V) + QStringLiteral("/org")));
        keychain->put(LocalDbKeyNames::user(V), QStringLiteral("x"));

        std::shared_ptr<LocalDataWiper> wiper = container->read(localDataWiperProvider);
        bool wiped = false;
        bool idle = false;
        QCoro::Task<void> wiping = wipeUserNoting(wiper, &wiped);
        // Once the step is in the log, the wipe is suspended at the gate. Only from then on does
        // destroying the container test what it is meant to.
        ASSERT_TRUE(test::processUntil([&] { return log.contains(step); }));
        // Started while the wipe is under way, so it has to wait, and it must be answered although
        // the container disappears in between.
        QCoro::Task<void> waiting = whenIdleNoting(wiper, &idle);
        test::drainEvents();
        EXPECT_FALSE(idle) << "a wipe is under way";

        // The order matters: the databases are closed through the container, then the container is
        // destroyed, and only then is the gate opened, so the wipe resumes with no container left.
        await(container->read(localDatabasesProvider)->closeAll());
        container.reset();
        gate->open();
        ASSERT_TRUE(test::processUntil([&] { return wiped && idle; }));
        EXPECT_FALSE(log.contains(QStringLiteral("video leftovers"))) << "nothing after the container went";
        // Stopped before the files: all there, for the next start's checks; after: all gone.
        EXPECT_EQ(QFileInfo::exists(paths.userDir(V)), step == QStringLiteral("cancel"));
        EXPECT_EQ(keychain->value(LocalDbKeyNames::user(V)).has_value(), step == QStringLiteral("cancel"));
    }
}

}  // namespace
}  // namespace vantery::local_db
