/*
 * Tests how policies are resolved, how choices are saved and followed, how disk usage is measured
 * and how the organisation's limit is read. The databases are opened in memory with their real
 * schemas, so the SQL under test is really executed. Tests that need a database open their own,
 * which keeps rows of one test out of the next. Tasks are awaited in place, while the watch test
 * has to process events until a value arrives.
 */
#include "vantery/core/local_db/retention/storage_policy.h"

#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/retention/storage_choices.h"
#include "vantery/core/local_db/retention/usage.h"
#include "vantery/core/local_db/schema/files_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/schema/user_database.h"

namespace vantery::local_db {
namespace {

using test::await;

constexpr qint64 MiB = 1024 * 1024;

// Awaits ensureOpen before handing the database out, so tests can use it at once.
template <class Db>
std::shared_ptr<Db> memoryDb() {
    auto db = std::make_shared<Db>(await(openMemoryExecutor()));
    await(db->ensureOpen());
    return db;
}

StorageChoices days(std::optional<qint64> d) {
    StorageChoices c;
    c.historyDays = d;
    return c;
}

TEST(StoragePolicyTest, ResolvesChoicesAndTheOrganisationLimit) {
    StorageChoices keepNothing;
    keepNothing.keepOnDevice = false;
    StorageChoices huge;
    // 100 GiB is above the maximum of 5 GiB and -5 is below the minimum of 0, so the caps are
    // clamped from both sides.
    huge.totalCapBytes = 100 * 1024 * MiB;
    huge.filesCapBytes = -5;
    struct Case {
        const char *name;
        StorageChoices choices;
        std::optional<qint64> orgLimit;
        qint64 history;
        std::optional<qint64> orgMaxDays;
        bool inMemory;
    };
    // Pairs a stored choice and a limit with the expected history, kept limit and memory flag. In
    // the case of limit 3, 7 days pass the clamp and the limit then lowers them to 3. With limit 0
    // the history stays at 90 and only the flag turns on.
    const std::vector<Case> cases{
        {"nothing stored", {}, std::nullopt, 90, std::nullopt, false},
        {"3 days stored", days(3), std::nullopt, 7, std::nullopt, false},
        {"1000 days stored", days(1000), std::nullopt, 365, std::nullopt, false},
        {"limit 30 under 90", {}, 30, 30, 30, false},
        {"limit 120 over 90", {}, 120, 90, 120, false},
        {"limit 3 under the minimum", days(7), 3, 3, 3, false},
        {"limit 0", {}, 0, 90, 0, true},
        {"negative limit", {}, -4, 90, 0, true},
        {"limit 400", {}, 400, 90, 365, false},
        {"keep nothing", keepNothing, 30, 30, 30, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StoragePolicy p = StoragePolicy::resolve(c.choices, c.orgLimit);
        EXPECT_EQ(p.historyDays, c.history);
        EXPECT_EQ(p.orgMaxDays, c.orgMaxDays);
        EXPECT_EQ(p.inMemoryOnly, c.inMemory);
    }
    const StoragePolicy defaults = StoragePolicy::resolve({}, std::nullopt);
    EXPECT_EQ(defaults.totalCapBytes, 1024 * MiB);
    EXPECT_EQ(defaults.filesCapBytes, 500 * MiB);
    const StoragePolicy clamped = StoragePolicy::resolve(huge, std::nullopt);
    EXPECT_EQ(clamped.totalCapBytes, 5LL * 1024 * MiB);
    EXPECT_EQ(clamped.filesCapBytes, 0);
    EXPECT_EQ(toString(defaults), QStringLiteral("StoragePolicy(historyDays: 90, totalCapBytes: 1073741824, "
                                                 "filesCapBytes: 524288000, orgMaxDays: null, inMemoryOnly: false)"));
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);
    EXPECT_EQ(defaults.historyCutoffMicros(now), now.addDays(-90).toMSecsSinceEpoch() * 1000);
}

TEST(StorageChoicesTest, SavingChecksRangesAndStoresNulls) {
    auto userDb = memoryDb<UserDatabase>();
    EXPECT_EQ(await(readStorageChoices(*userDb)), StorageChoices{}) << "no row: the default choices";
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

    StorageChoices tooSmall;
    // 100 MiB is 104,857,600 bytes, below the minimum of 262,144,000, which is 250 MiB.
    tooSmall.totalCapBytes = 100 * MiB;
    try {
        await(saveStorageChoices(*userDb, tooSmall, now));
        ADD_FAILURE() << "100 MiB was accepted";
    } catch (const StorageChoiceRangeError &e) {
        EXPECT_EQ(e.name, QStringLiteral("totalCapBytes"));
        EXPECT_EQ(e.value, 100 * MiB);
        EXPECT_EQ(e.min, 262'144'000);
        EXPECT_EQ(e.max, 5'368'709'120);
    }
    EXPECT_EQ(std::get<qint64>(
                  await(userDb->customSelect(QStringLiteral("SELECT count(*) FROM device_settings"))).rows[0][0]),
              0)
        << "nothing written";
    StorageChoices badDays = days(6);
    badDays.totalCapBytes = 1;  // days are checked first
    // The inner catch checks the field name and throws again, because EXPECT_THROW itself looks
    // only at the type.
    EXPECT_THROW(
        {
            try {
                await(saveStorageChoices(*userDb, badDays, now));
            } catch (const StorageChoiceRangeError &e) {
                EXPECT_EQ(e.name, QStringLiteral("historyDays"));
                throw;
            }
        },
        StorageChoiceRangeError);

    // The empty function keeps the 30 days. 2048 MiB lies within the range of the total cap, and a
    // files cap of 0 is the lowest accepted value, which must come back as 0 and not as none.
    StorageChoices chosen = days(30).copyWith(
        {}, false, [] { return std::optional<qint64>(2048 * MiB); }, [] { return std::optional<qint64>(0); });
    await(saveStorageChoices(*userDb, chosen, now));
    EXPECT_EQ(await(readStorageChoices(*userDb)), chosen);
    const auto stamp = await(userDb->customSelect(QStringLiteral("SELECT updated_at FROM device_settings")));
    EXPECT_EQ(std::get<qint64>(stamp.rows[0][0]), 1'700'000'000'000'000);

    // Functions that return none clear the numbers and true restores the flag, so nothing differs
    // from the defaults.
    const StorageChoices cleared =
        chosen.copyWith([] { return std::optional<qint64>(); }, true, [] { return std::optional<qint64>(); },
                        [] { return std::optional<qint64>(); });
    EXPECT_EQ(cleared, StorageChoices{});
    // Saves over the existing row, so 30 days, 2048 MiB and 0 must all be replaced by NULL for the
    // two policies to match.
    await(saveStorageChoices(*userDb, cleared, now));
    EXPECT_EQ(StoragePolicy::resolve(await(readStorageChoices(*userDb)), std::nullopt),
              StoragePolicy::resolve({}, std::nullopt));
}

TEST(StorageChoicesTest, TheWatchFollowsTheRowAndDropsRepeats) {
    auto userDb = memoryDb<UserDatabase>();
    auto watch = watchStorageChoices(userDb);
    int changes = 0;
    QObject::connect(watch.get(), &ControllerBase::changed, [&] { ++changes; });
    // The value arrives asynchronously, and an empty table still yields one: the default choices.
    ASSERT_TRUE(test::processUntil([&] { return !watch->state().isLoading(); }));
    EXPECT_EQ(*watch->state().value, StorageChoices{});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    await(saveStorageChoices(*userDb, days(30), now));
    ASSERT_TRUE(test::processUntil([&] { return watch->state().value == days(30); }));
    // Taken only now, so that the first load and the change to 30 days stay out of the comparison.
    const int seen = changes;
    // Only updated_at differs, and the watch's select does not read it, so the mapped value is
    // equal although the row was written again.
    await(saveStorageChoices(*userDb, days(30), now.addSecs(5)));
    test::drainEvents();
    EXPECT_EQ(changes, seen) << "an equal value is dropped";
}

TEST(LocalDataUsageTest, MeasuresUsedPagesAndFullFiles) {
    auto orgDb = memoryDb<OrgDatabase>();
    auto filesDb = memoryDb<FilesDatabase>();
    await(filesDb->customStatement(
        QStringLiteral("INSERT INTO file_entries (file_id, variant, size, complete, last_used_at, created_at) VALUES "
                       "('a', 'full', 1000, 1, 1, 1), ('b', 'full', 500, 0, 1, 1), ('a', 'thumbnail', 70, 1, 1, 1)")));
    // Without a user database its share is 0. Full files count whether complete or not, 1000 + 500
    // = 1500, and the thumbnail of 70 stays out of that sum.
    const LocalDataUsage usage = await(measureLocalDataUsage(*filesDb, *orgDb, nullptr));
    EXPECT_EQ(usage.user, 0);
    EXPECT_EQ(usage.fullFiles, 1500);
    EXPECT_GT(usage.org, 0);
    EXPECT_EQ(usage.org, await(databaseBytes(*orgDb)));
    EXPECT_EQ(usage.thumbnailBytes(), std::max<qint64>(usage.files - 1500, 0));
    // When full files add up to more than the measured file bytes, the thumbnail share stops at 0
    // instead of going negative.
    EXPECT_EQ((LocalDataUsage{0, 100, 0, 400}).thumbnailBytes(), 0);

    // Deleted rows stop counting before any vacuum.
    await(orgDb->customStatement(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO drafts (conversation_id, root_id, body, updated_at) SELECT 'c' || i, '', hex(randomblob(200)), 1 "
        "FROM n")));
    // 2000 drafts with 400 hex characters each come to about 800,000 bytes, enough to fill many
    // pages that the delete then frees.
    const qint64 full = await(databaseBytes(*orgDb));
    await(orgDb->customStatement(QStringLiteral("DELETE FROM drafts")));
    EXPECT_LT(await(databaseBytes(*orgDb)), full);
}

TEST(StoragePolicyTest, ReadsTheOrganisationLimit) {
    auto orgDb = memoryDb<OrgDatabase>();
    EXPECT_EQ(await(readOrgMaxDays(*orgDb, QStringLiteral("o"))), std::nullopt);
    await(orgDb->customStatement(QStringLiteral("INSERT INTO org (id, offline_max_days) VALUES ('o', 3)")));
    EXPECT_EQ(await(readOrgMaxDays(*orgDb, QStringLiteral("o"))), 3);
    // The row of `o` gives `p` no limit, since the lookup is by id.
    EXPECT_EQ(await(readOrgMaxDays(*orgDb, QStringLiteral("p"))), std::nullopt);
    auto userDb = memoryDb<UserDatabase>();
    await(saveStorageChoices(*userDb, days(7), QDateTime::currentDateTimeUtc()));
    // The limit of 3 wins over the 7 days stored and, without a user database, over the default of
    // 90.
    EXPECT_EQ(await(loadStoragePolicy(*orgDb, QStringLiteral("o"), userDb.get())).historyDays, 3);
    EXPECT_EQ(await(loadStoragePolicy(*orgDb, QStringLiteral("o"), nullptr)).historyDays, 3);
}

}  // namespace
}  // namespace vantery::local_db
