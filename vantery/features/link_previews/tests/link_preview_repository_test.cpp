/*
 * Runs the link preview repositories against an in-process test backend and checks both the
 * requests they send and how they read the answers. The fixture seeds one organisation with two
 * members and one conversation, signs Ann in, and builds both repositories on the same client.
 * Tests then seed rows or replace a backend answer, await a repository call, and look at the
 * result, the last request or the stored row. Removal is also followed into the local database,
 * where the returned list is written to the message.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

#include "tests/support/task_helpers.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/link_previews/data/link_preview_repository.h"
#include "vantery/features/link_previews/data/link_preview_settings_repository.h"
#include "vantery/features/orgs/tests/orgs_test_support.h"

namespace vantery::test {
namespace {

const QString kMessage = QStringLiteral("d0000000-0000-4000-8000-000000000001");
const QString kConversation = QStringLiteral("c0000000-0000-4000-8000-000000000001");
const QString kImageKey = QStringLiteral("1a000000-0000-4000-8000-000000000001");
const QString kIconKey = QStringLiteral("1c000000-0000-4000-8000-000000000002");

// Each test starts with Ann as owner and signed in, and Ben as a plain member. The base class has
// to be set up first, because the seeding, the sign-in and the repositories use what it provides.
struct LinkPreviewRepositoryTest : OrgsFixture {
    std::unique_ptr<SupabaseLinkPreviewRepository> repo;
    std::unique_ptr<SupabaseLinkPreviewSettingsRepository> settings;

    void SetUp() override {
        OrgsFixture::SetUp();
        addOrg(kOrgA, QStringLiteral("A"), kAnnId, QStringLiteral("owner"));
        addOrg(kOrgA, QStringLiteral("A"), kBenId, QStringLiteral("member"));
        backend.world().insert(QStringLiteral("conversations"),
                               QJsonObject{{QStringLiteral("id"), kConversation}, {QStringLiteral("org_id"), kOrgA},
                                           {QStringLiteral("kind"), QStringLiteral("channel")},
                                           {QStringLiteral("visibility"), QStringLiteral("public")}});
        backend.world().insert(QStringLiteral("conversation_members"),
                               QJsonObject{{QStringLiteral("conversation_id"), kConversation},
                                           {QStringLiteral("user_id"), kAnnId}});
        signIn(kAnnEmail, kAnnPassword);
        // The language comes from a callback and not from a fixed value. The header check in the
        // first test expects the fr given here.
        repo = std::make_unique<SupabaseLinkPreviewRepository>(client.get(), [] { return QStringLiteral("fr"); });
        settings = std::make_unique<SupabaseLinkPreviewSettingsRepository>(client.get());
    }
    // Messages are not part of the common setup, because each test needs its own previews on the
    // row. The id is fixed, so a test can seed it once.
    void seedMessage(const QJsonArray &previews) {
        backend.world().insert(QStringLiteral("messages"),
                               QJsonObject{{QStringLiteral("id"), kMessage}, {QStringLiteral("org_id"), kOrgA},
                                           {QStringLiteral("conversation_id"), kConversation},
                                           {QStringLiteral("sender_id"), kAnnId}, {QStringLiteral("body"), QStringLiteral("x")},
                                           {QStringLiteral("link_previews"), previews}});
    }
    // Refers to the newest request recorded, so it has to be read straight after the call under
    // test, before another one is sent. At least one request must have been made.
    const StandInRequest &last() { return backend.transport().requests().last(); }
};

TEST_F(LinkPreviewRepositoryTest, FunctionCallsSendTheirBodiesWithTheLanguageAndReadTheirAnswers) {
    const QList<ComposerLinkPreview> previews =
        await(repo->preview(kConversation, {QStringLiteral("https://a.org/x"), QStringLiteral("nope")}));
    EXPECT_EQ(last().path, QStringLiteral("/functions/v1/link-preview"));
    EXPECT_EQ(last().header("accept-language"), QByteArray("fr"));
    // The body is compared byte for byte. This is stable because QJsonObject keeps its keys
    // sorted, so action comes before conversation_id and urls.
    EXPECT_EQ(last().body,
              QByteArray(R"({"action":"preview","conversation_id":"c0000000-0000-4000-8000-000000000001","urls":["https://a.org/x","nope"]})"));
    ASSERT_EQ(previews.size(), 2);
    EXPECT_EQ(previews[0].status, ComposerPreviewStatus::ok);
    EXPECT_EQ(previews[0].card->url, QStringLiteral("https://a.org/x"));
    EXPECT_EQ(previews[0].card->domain, QStringLiteral("a.org"));
    // An address that cannot be previewed still gets an entry, with status none, so the answers
    // line up with the addresses that were asked.
    EXPECT_EQ(previews[1].status, ComposerPreviewStatus::none);

    seedMessage(QJsonArray{QJsonObject{{QStringLiteral("url"), QStringLiteral("https://a.org")},
                                       {QStringLiteral("domain"), QStringLiteral("a.org")},
                                       {QStringLiteral("image_key"), kImageKey},
                                       {QStringLiteral("icon_key"), kIconKey}}});
    // The message row holds only the two keys. Their addresses live in a table of their own, and
    // the images call has to bring the two together.
    for (const QString &key : {kImageKey, kIconKey}) {
        backend.world().insert(
            QStringLiteral("link_preview_images"),
            QJsonObject{{QStringLiteral("id"), key},
                        {QStringLiteral("url"), QStringLiteral("https://img.test/%1?sig=1").arg(key)}});
    }
    const QHash<QString, QUrl> links = await(repo->imageLinks({kMessage}));
    EXPECT_EQ(last().body, QByteArray(R"({"action":"images","message_ids":["d0000000-0000-4000-8000-000000000001"]})"));
    EXPECT_EQ(links.value(kImageKey), QUrl(QStringLiteral("https://img.test/%1?sig=1").arg(kImageKey)));
    EXPECT_TRUE(links.contains(kIconKey));

    // Empty id lists send nothing.
    const qsizetype before = requestCount();
    EXPECT_TRUE(await(repo->imageLinks({})).isEmpty());
    EXPECT_TRUE(await(repo->gitHubCards({})).isEmpty());
    EXPECT_EQ(requestCount(), before);
}

TEST_F(LinkPreviewRepositoryTest, MalformedEntriesAreSkippedAndABadShapeFails) {
    // All three actions share one path, so the handler tells them apart by the action in the body.
    // Each answer mixes broken entries with one usable one.
    backend.transport().on(QByteArray("POST"), QStringLiteral("/functions/v1/link-preview"), [](const StandInRequest &r) {
        const QString action = r.json().value(QLatin1String("action")).toString();
        QJsonObject answer;
        if (action == QLatin1String("preview")) {
            // Of the three entries, the number is no object and the second has no url, so both are
            // dropped. The third is kept because it has a url, but without a card its status falls
            // from ok to none.
            answer.insert(QStringLiteral("previews"),
                          QJsonArray{3, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}},
                                     QJsonObject{{QStringLiteral("url"), QStringLiteral("https://a.org")},
                                                 {QStringLiteral("status"), QStringLiteral("ok")}}});
        } else if (action == QLatin1String("images")) {
            // Only c has an object with a text url. The entry a is a bare number and the url of b
            // is a number, so neither reaches the result.
            answer.insert(QStringLiteral("links"),
                          QJsonObject{{QStringLiteral("a"), 1},
                                      {QStringLiteral("b"), QJsonObject{{QStringLiteral("url"), 2}}},
                                      {QStringLiteral("c"), QJsonObject{{QStringLiteral("url"), QStringLiteral("https://i/c")}}}});
        } else {
            answer.insert(QStringLiteral("cards"),
                          QJsonObject{{QStringLiteral("m1"), 5},
                                      {QStringLiteral("m2"), QJsonObject{{QStringLiteral("https://gh/x/pull/1"),
                                                                          QJsonObject{{QStringLiteral("kind"), QStringLiteral("github")},
                                                                                      {QStringLiteral("state"), QStringLiteral("merged")}}},
                                                                         {QStringLiteral("bad"), 1}}}});
        }
        return StandInReply::json(200, answer);
    });
    const auto previews = await(repo->preview(kConversation, {QStringLiteral("https://a.org")}));
    ASSERT_EQ(previews.size(), 1);
    EXPECT_EQ(previews[0].status, ComposerPreviewStatus::none);  // "ok" without a card
    EXPECT_EQ(await(repo->imageLinks({QStringLiteral("m")})).keys(), QList<QString>{QStringLiteral("c")});
    const GitHubCards cards = await(repo->gitHubCards({QStringLiteral("m1"), QStringLiteral("m2")}));
    EXPECT_FALSE(cards.contains(QStringLiteral("m1")));
    const LinkPreview fresh = cards.value(QStringLiteral("m2")).value(QStringLiteral("https://gh/x/pull/1"));
    // The card in the answer carries no url of its own, so it takes the key under which it was
    // listed.
    EXPECT_EQ(fresh.url, QStringLiteral("https://gh/x/pull/1"));
    EXPECT_EQ(fresh.state, GitHubState::merged);

    // Takes over the same route from the handler above. Here the list itself is a number and not
    // just one of its entries, so there is nothing to skip and the whole call fails.
    backend.transport().on(QByteArray("POST"), QStringLiteral("/functions/v1/link-preview"), [](const StandInRequest &) {
        return StandInReply::json(200, QJsonObject{{QStringLiteral("previews"), 1}});
    });
    EXPECT_THROW(await(repo->preview(kConversation, {QStringLiteral("https://a.org")})), AppException);
}

TEST_F(LinkPreviewRepositoryTest, RemovalReturnsTheListAndANullAnswerClearsTheLocalColumn) {
    seedMessage(QJsonArray{QJsonObject{{QStringLiteral("url"), QStringLiteral("https://a.org")},
                                       {QStringLiteral("domain"), QStringLiteral("a.org")}}});
    const auto after = await(repo->remove(kMessage, QStringLiteral("https://a.org")));
    EXPECT_EQ(last().body,
              QByteArray(R"({"p_message_id":"d0000000-0000-4000-8000-000000000001","p_url":"https://a.org"})"));
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 1);
    // A removed preview stays in the list with a flag instead of disappearing, which is why the
    // size is still 1.
    EXPECT_TRUE(after->first().removed);

    // Makes the backend function answer null from here on, which the repository reports as an
    // empty optional and not as an empty list.
    backend.rpcs().add(QStringLiteral("remove_link_preview"), {QStringLiteral("p_message_id"), QStringLiteral("p_url")},
                       [](RpcCall &) { return QJsonValue(QJsonValue::Null); });
    const auto cleared = await(repo->remove(kMessage, QStringLiteral("https://a.org")));
    EXPECT_FALSE(cleared);

    auto db = container->read(local_db::orgDbProvider(kOrgA));
    // The row has to exist before the writes below, since the column is read back from the first
    // row found. It starts with a preview that is not removed, so the first write makes a visible
    // change.
    await(db->customStatement(
        QStringLiteral("INSERT INTO messages (id, conversation_id, sender_id, body, created_at, link_previews) "
                       "VALUES (?1, ?2, ?3, 'x', 1, '[{\"url\":\"https://a.org\"}]')"),
        {kMessage, kConversation, kAnnId}));
    await(writeMessageLinkPreviews(db, kMessage, after));
    // Queries again on each call, so it shows the state after the latest write. The value is a
    // variant: std::get throws unless it holds text, and nullptr_t stands for SQL NULL.
    auto column = [&] {
        return await(db->customSelect(QStringLiteral("SELECT link_previews FROM messages WHERE id = ?1"), {kMessage}))
            .rows.front()
            .at(0);
    };
    // The stored text is compared exactly, so the order of the fields counts, and removed is
    // written only after url.
    EXPECT_EQ(std::get<QString>(column()), QStringLiteral(R"([{"url":"https://a.org","removed":true}])"));
    await(writeMessageLinkPreviews(db, kMessage, cleared));
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(column()));
}

TEST_F(LinkPreviewRepositoryTest, TheUsersSwitchIsStoredEvenWithoutASettingsRow) {
    // With no settings row the answer is true, so previews are on until the user turns them off.
    EXPECT_TRUE(await(settings->fetchShow(kAnnId)));
    await(settings->setShow(kAnnId, false));  // no row yet: the upsert makes one
    EXPECT_FALSE(await(settings->fetchShow(kAnnId)));
    // The row exists by now, so this second write has to update it where the first one had to
    // create it.
    await(settings->setShow(kAnnId, true));
    EXPECT_TRUE(await(settings->fetchShow(kAnnId)));
}

TEST_F(LinkPreviewRepositoryTest, OrganisationSettingsAndTheirRefusals) {
    const auto fetched = await(settings->fetchOrg(kOrgA));
    EXPECT_TRUE(fetched.enabled);
    EXPECT_TRUE(fetched.embedsEnabled);
    EXPECT_TRUE(fetched.blockedDomains.isEmpty());
    await(settings->setOrgEmbedsEnabled(kOrgA, false));
    EXPECT_FALSE(await(settings->fetchOrg(kOrgA)).embedsEnabled);
    EXPECT_EQ(await(settings->setBlocklist(kOrgA, {QStringLiteral("https://www.Example.com/x")})),
              QStringList{QStringLiteral("example.com")});
    try {
        await(settings->setBlocklist(kOrgA, {QStringLiteral("bad_host.com")}));
        // Reached only if the call did not throw. FAIL ends the test at once, and without it a
        // missing refusal would pass unnoticed.
        FAIL();
    } catch (const AppException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("invalid_blocked_domain"));
        EXPECT_EQ(e.message(), QStringLiteral("Enter a domain name, like example.com."));
    }
    // An update that the row rules answer with no row is refused as "forbidden".
    try {
        // No organisation has this id, so the update matches no row. The repository must not take
        // that for success.
        await(settings->setOrgEnabled(QStringLiteral("ffffffff-0000-4000-8000-00000000000f"), false));
        FAIL();
    } catch (const AppException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("forbidden"));
        EXPECT_EQ(e.message(), QStringLiteral("You do not have permission to do that."));
    }
}

}  // namespace
}  // namespace vantery::test
