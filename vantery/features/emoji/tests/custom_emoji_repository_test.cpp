/*
 * Runs the custom emoji repository against a fake backend and a local database, and checks that
 * its changes show up in both. A call goes to the backend first, its result is mirrored into the
 * local tables, and the catalog and policy controllers follow those tables. Picture bytes take a
 * separate path, through a recording client for signed links. Failures are checked by the text a
 * user would read.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/recording_signed_links.h"
#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/writes/mirror_writes.h"
#include "vantery/core/supabase/http_client.h"
#include "vantery/features/emoji/application/custom_emoji_state.h"
#include "vantery/features/emoji/data/custom_emoji_repository.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::test {
namespace {

using FakeUploads = test::RecordingSignedLinks;

// Adds emoji helpers to the organisation fixture, which brings the fake backend, the provider
// container and the clock.
struct EmojiRepositoryTest : OrgsFixture {
    std::shared_ptr<FakeUploads> uploads = std::make_shared<FakeUploads>();

    void SetUp() override {
        OrgsFixture::SetUp();
        // The override captures its own shared pointer, so it does not depend on the fixture's
        // member.
        auto u = uploads;
        // The override has to be in `extra` before rebuild(), and everything that uses the
        // container comes after that.
        extra.push_back(
            customEmojiUploadHttpProvider.overrideWith([u](Ref &) -> std::shared_ptr<SignedLinkClient> { return u; }));
        rebuild();
        addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
        addProfile(kAnnId, QStringLiteral("Ann"));
        signIn(kAnnEmail, kAnnPassword);
        // The local database needs its own row for the organisation. It gets only an id and a
        // name, so the emoji policy is left unset.
        await(db()->customStatement(QStringLiteral("INSERT INTO org (id, name) VALUES (?1, 'A')"), {kOrgA}));
    }
    // Looks the database up in the current container on each call, so nothing from before
    // rebuild() is kept.
    std::shared_ptr<local_db::OrgDatabase> db() { return container->read(local_db::orgDbProvider(kOrgA)); }
    std::shared_ptr<CustomEmojiRepository> repo() { return container->read(customEmojiRepositoryProvider(kOrgA)); }
    // The local row of an emoji: name, retired_at, purged_at, still_key.
    std::vector<local_db::SqlValue> local(const QString &id) {
        // An unknown id gives an empty vector, so index the result only for a row known to exist.
        // Times come back as qint64 and nulls as nullptr_t.
        const local_db::SqlResultSet rs = await(db()->customSelect(
            QStringLiteral("SELECT name, retired_at, purged_at, still_key FROM custom_emoji WHERE id = ?1"), {id}));
        return rs.rows.empty() ? std::vector<local_db::SqlValue>{} : rs.rows.front();
    }
    // Puts the same emoji on both sides without going through the repository. The backend insert
    // comes first because the local copy takes over the id in the row it returns.
    QString seedEmoji(const QString &name, const QJsonValue &retiredAt = QJsonValue::Null) {
        const QJsonObject row = backend.world().insert(
            QStringLiteral("custom_emoji"),
            QJsonObject{{QStringLiteral("org_id"), kOrgA}, {QStringLiteral("name"), name},
                        {QStringLiteral("animated"), false}, {QStringLiteral("still_key"), QStringLiteral("k/") + name},
                        {QStringLiteral("created_by"), kAnnId}, {QStringLiteral("retired_at"), retiredAt},
                        {QStringLiteral("purged_at"), QJsonValue::Null}});
        QJsonObject local = row;
        local.insert(QStringLiteral("created_at"), QStringLiteral("2024-01-01T00:00:00Z"));
        await(local_db::upsertRows(*db(), QStringLiteral("custom_emoji"), {local}, QDateTime::currentDateTimeUtc()));
        return row.value(QLatin1String("id")).toString();
    }
};

TEST_F(EmojiRepositoryTest, UploadPutsThePictureAndMirrorsTheRow) {
    // The content type is passed along separately, so filler bytes do for a picture here.
    const QByteArray png(64, 'x');
    const QJsonObject row = await(repo()->upload(png, QStringLiteral("image/png"), QStringLiteral("party"), kOrgA));
    ASSERT_EQ(uploads->puts.size(), 1);
    EXPECT_EQ(uploads->puts.first().method, QByteArray("PUT"));
    EXPECT_EQ(uploads->puts.first().body, png);
    // The upload has to be sent in the name of the signed-in user.
    EXPECT_EQ(uploads->puts.first().header("x-upload-owner"), kAnnId.toUtf8());
    const QString id = row.value(QLatin1String("id")).toString();
    ASSERT_FALSE(local(id).empty());
    EXPECT_EQ(std::get<QString>(local(id)[0]), QStringLiteral("party"));

    // The catalog follows the table.
    const ProviderSubscription keep = container->listen<std::shared_ptr<CustomEmojiCatalogController>>(
        customEmojiCatalogStreamProvider(kOrgA), [](const std::shared_ptr<CustomEmojiCatalogController> &) {});
    // `keep` stays subscribed while the controller is in use. Its state is empty until the table
    // has been read, so the condition tests it before looking up a name.
    auto stream = container->read(customEmojiCatalogStreamProvider(kOrgA));
    ASSERT_TRUE(processUntil([&] { return stream->state() && stream->state()->activeNamed(QStringLiteral("party")); }));

    // A refused PUT fails the upload and writes nothing.
    uploads->status = 403;
    // FAIL() ends the test by returning, so the handler below only sees an exception that came
    // from the repository.
    try {
        await(repo()->upload(png, QStringLiteral("image/png"), QStringLiteral("second"), kOrgA));
        FAIL() << "the upload went through";
    } catch (const AppException &e) {
        EXPECT_EQ(e.messageIn(englishL10n()), QStringLiteral("The upload didn't go through. Try again."));
    }
}

TEST_F(EmojiRepositoryTest, BackendProblemsReadAsTheirTexts) {
    seedEmoji(QStringLiteral("taken"));
    const QString other = seedEmoji(QStringLiteral("other"));
    try {
        await(repo()->rename(other, QStringLiteral("taken")));
        FAIL() << "renamed onto a taken name";
    } catch (const AppException &e) {
        EXPECT_EQ(e.messageIn(englishL10n()), QStringLiteral("An emoji already has that name."));
        // The text is for the user; the code lets callers tell this problem from others whatever
        // the language.
        EXPECT_EQ(e.code(), QStringLiteral("emoji_name_taken"));
    }
    // The local name must not change when the backend refuses the rename, or the two sides would
    // disagree.
    EXPECT_EQ(std::get<QString>(local(other)[0]), QStringLiteral("other"));
    try {
        await(repo()->upload(QByteArray(2000000, 'x'), QStringLiteral("image/png"), QStringLiteral("big"), kOrgA));
        FAIL() << "a too large file went up";
    } catch (const AppException &e) {
        EXPECT_EQ(e.messageIn(englishL10n()), QStringLiteral("The image is over 1 MB."));
    }
    // An empty list is answered without a request, so the count before and after must match.
    const qsizetype before = requestCount();
    EXPECT_TRUE(await(repo()->urls({})).isEmpty());
    EXPECT_EQ(requestCount(), before);
}

TEST_F(EmojiRepositoryTest, RenameRetireAndPurgeMirrorAtOnce) {
    const QString id = seedEmoji(QStringLiteral("old_name"));
    await(repo()->rename(id, QStringLiteral("new_name")));
    EXPECT_EQ(std::get<QString>(local(id)[0]), QStringLiteral("new_name"));

    // Purging an emoji retired earlier keeps its retirement time.
    await(repo()->retire(id));
    const qint64 retiredAt = std::get<qint64>(local(id)[1]);
    // Moving the clock makes a mistake visible: a purge that wrote the retirement time again would
    // store a value seven days later.
    time->setNow(time->now().addDays(7));
    await(repo()->purge(id));
    EXPECT_EQ(std::get<qint64>(local(id)[1]), retiredAt);
    EXPECT_GT(std::get<qint64>(local(id)[2]), retiredAt);
    // Purging also clears the picture's key, while the row itself stays.
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(local(id)[3]));

    // Purging an active one sets both to one instant.
    const QString active = seedEmoji(QStringLiteral("active"));
    await(repo()->purge(active));
    // Comparing the two columns is enough, since an emoji that was never retired has no earlier
    // time to keep.
    EXPECT_EQ(std::get<qint64>(local(active)[1]), std::get<qint64>(local(active)[2]));
    EXPECT_FALSE(backend.world().row(QStringLiteral("custom_emoji"), active)->value(QLatin1String("purged_at")).isNull());
}

TEST_F(EmojiRepositoryTest, PolicyIsWrittenAndFollowed) {
    const ProviderSubscription keep = container->listen<std::shared_ptr<EmojiPolicyController>>(
        emojiPolicyRowProvider(kOrgA), [](const std::shared_ptr<EmojiPolicyController> &) {});
    auto policy = container->read(emojiPolicyRowProvider(kOrgA));
    // No policy has been set yet, and this reads as members. Waiting for it first keeps the
    // initial load out of the count of changes below.
    ASSERT_TRUE(processUntil([&] { return policy->state() == EmojiPolicy::members; }));
    int changes = 0;
    QObject::connect(policy.get(), &ControllerBase::changed, [&] { ++changes; });
    await(repo()->setPolicy(kOrgA, EmojiPolicy::admins));
    ASSERT_TRUE(processUntil([&] { return policy->state() == EmojiPolicy::admins; }));
    EXPECT_EQ(backend.world().row(QStringLiteral("orgs"), kOrgA)->value(QLatin1String("emoji_policy")),
              QStringLiteral("admins"));
    // Lets any further notice arrive before counting: one write must tell the listeners exactly
    // once.
    drainEvents();
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace vantery::test
