/*
 * Runs the page repository against a test backend and checks what callers get back: typed
 * outcomes, user-facing error texts and the requests that go out. Tests seed or change rows behind
 * the repository's back through org.backend, call the repository as Bob, await the task, then
 * compare the answer with the stored row or the recorded request. Version numbers tie the steps
 * within a test together, so the order of the writes matters. One test needs no backend and feeds
 * errors straight into mapPageWriteError.
 */
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "vantery/features/pages/data/page_test_support.h"
#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/supabase/postgrest_query.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/features/pages/data/page_repository.h"

namespace vantery::pages {
namespace {

using namespace page_test;

// googletest builds a new fixture for each test, so every test gets its own signed-in org and its
// own repository. Bob is the writer throughout; rows made by Alice or placed in the board channel
// are there to run into his limits.
class PageRepositoryTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so org.client is ready to be read here. The
    // lambda keeps a raw pointer, which is why repo is declared after org: members are destroyed
    // in reverse order, and the repository lets go first.
    PageRepositoryTest() {
        SupabaseClient *client = org.client.get();
        repo = std::make_shared<SupabasePageRepository>([client] { return client; });
    }
    test::SignedInOrg org{test::bobEmail(), QStringLiteral("bob-pass-1"), test::kBobId};
    std::shared_ptr<SupabasePageRepository> repo;
};

TEST_F(PageRepositoryTest, ConditionalUpdateGivesSavedConflictGoneOrRefusal) {
    // The padded title comes back as "Plans", so the blanks are gone by the time the page is
    // returned.
    const WikiPage created = test::await(
        repo->createPage(std::nullopt, test::kGeneralId, std::nullopt, 3, QStringLiteral("  Plans  ")));
    EXPECT_EQ(created.summary.title.written(), QStringLiteral("Plans"));
    EXPECT_EQ(created.summary.version, 1);
    EXPECT_EQ(created.summary.createdBy, test::kBobId);
    // A page made without content sends an empty string as body, neither null nor a missing key.
    // QJsonObject::keys() is sorted, so comparing the whole list also proves that no further
    // field, such as the creator, is sent by the device.
    const QJsonObject sent = org.bodiesTo("POST", QStringLiteral("/rest/v1/pages")).last();
    EXPECT_EQ(sent.value(QLatin1String("body")), QJsonValue(QString()));
    EXPECT_EQ(sent.keys(), (QStringList{QStringLiteral("body"), QStringLiteral("conversation_id"),
                                        QStringLiteral("parent_id"), QStringLiteral("position"), QStringLiteral("title")}));

    const QString id = created.id();
    // The row is at version 1 and the call names version 1, so the write goes through and the
    // version becomes 2.
    const SaveOutcome saved = test::await(
        repo->updateIfVersion(id, 1, QJsonObject{{QStringLiteral("body"), QStringLiteral("first")}}));
    ASSERT_TRUE(std::holds_alternative<PageSaved>(saved));
    EXPECT_EQ(std::get<PageSaved>(saved).page.summary.version, 2);

    // Naming version 1 again is now out of date. The conflict must carry the server's page with
    // "first", because a caller needs that text to merge.
    const SaveOutcome stale = test::await(
        repo->updateIfVersion(id, 1, QJsonObject{{QStringLiteral("body"), QStringLiteral("late")}}));
    ASSERT_TRUE(std::holds_alternative<PageConflict>(stale));
    EXPECT_EQ(std::get<PageConflict>(stale).page.body.markdown, QStringLiteral("first"));

    // The channel archived: the row stays as it was at the same version.
    org.backend.world().update(QStringLiteral("conversations"), test::kGeneralId,
                               QJsonObject{{QStringLiteral("is_archived"), true}});
    // Version 2 is the current one, so a stale version can't explain the failure. A refusal
    // arrives as an exception, unlike a conflict or a missing page, which are ordinary outcomes.
    const AppException refused =
        failureOf(repo->updateIfVersion(id, 2, QJsonObject{{QStringLiteral("body"), QStringLiteral("no")}}));
    EXPECT_EQ(refused.code(), QStringLiteral("not_allowed"));
    EXPECT_EQ(refused.message(), QStringLiteral("You can't edit this page."));
    EXPECT_FALSE(refused.isServer());

    // With the row removed the same call gives PageGone, which keeps a deleted page apart from a
    // refused one.
    org.backend.world().remove(QStringLiteral("pages"), id);
    const SaveOutcome gone = test::await(
        repo->updateIfVersion(id, 2, QJsonObject{{QStringLiteral("body"), QStringLiteral("x")}}));
    EXPECT_TRUE(std::holds_alternative<PageGone>(gone));
    // A malformed id reads as "no such page" and doesn't throw.
    EXPECT_FALSE(test::await(repo->fetchPage(QStringLiteral("not-a-uuid"))).has_value());
}

TEST_F(PageRepositoryTest, TheServersRefusalsBecomePageTexts) {
    // Page 2 sits under page 1, which the cycle check below relies on. Page 3 lives in the board
    // channel, which Bob can't see.
    seedPage(org.backend, pageId(1), QStringLiteral("Parent"));
    seedPage(org.backend, pageId(2), QStringLiteral("Child"), pageId(1));
    seedPage(org.backend, pageId(3), QStringLiteral("Board page"), std::nullopt, test::kAliceId, test::kBoardId);
    struct Case {
        const char *what;
        std::function<QCoro::Task<WikiPage>()> write;
        const char *text;
    };
    QString emoji;
    for (int i = 0; i < 200; ++i) {
        emoji += QString::fromUtf8("\xf0\x9f\x98\x80");
    }
    // Only title, body and parent vary; channel and position stay fixed, so a failure comes from
    // the value under test.
    const auto create = [this](QString title, QString body, std::optional<QString> parent = std::nullopt) {
        return repo->createPage(PageContent{body}, test::kGeneralId, parent, 0, title);
    };
    // 201 characters is one past the limit of 200.
    EXPECT_EQ(failureOf(create(QString(201, QLatin1Char('t')), QString())).message(),
              QStringLiteral("A page title needs 1 to 200 characters."));
    // The text is replaced by a readable one, but the server's code survives the mapping;
    // PageSaveHandler decides by that code.
    EXPECT_EQ(failureOf(create(QString(201, QLatin1Char('t')), QString())).code(), QStringLiteral("23514"));
    EXPECT_EQ(failureOf(create(QStringLiteral("T"), QStringLiteral("![x](https://a.example/p.png)"))).message(),
              QStringLiteral("Images must be uploaded to the page, not linked from a web address. Remove the linked "
                             "image and use Insert image instead."));
    // 1048577 is 1024 * 1024 + 1, and each 'b' is one byte in UTF-8, so the body is a single byte
    // past 1 MiB.
    EXPECT_EQ(failureOf(create(QStringLiteral("T"), QString(1048577, QLatin1Char('b')))).message(),
              QStringLiteral("This page is too long to save. Split it into subpages."));
    // A parent or a channel out of the writer's sight is answered as one that is not there.
    const QString madeUp = QStringLiteral("eeeeeeee-eeee-4eee-8eee-0000000009ff");
    // The two messages are compared with each other, not with a fixed text: a difference would
    // tell the writer that the hidden page exists.
    EXPECT_EQ(failureOf(create(QStringLiteral("T"), QString(), pageId(3))).message(),
              failureOf(create(QStringLiteral("T"), QString(), madeUp)).message());
    EXPECT_EQ(failureOf(repo->createPage(std::nullopt, test::kBoardId, std::nullopt, 0, QStringLiteral("T"))).message(),
              failureOf(repo->createPage(std::nullopt, madeUp, std::nullopt, 0, QStringLiteral("T"))).message());
    // The server counts characters: 200 emoji are a valid title there, 400 units on the device.
    EXPECT_EQ(test::await(create(emoji, QString())).summary.title.written(), emoji);

    // movePage gives a SaveOutcome, while the helper is used here with tasks of WikiPage, so a
    // small coroutine awaits the move and returns an empty page that is not reached when the move
    // throws. Page 1 is asked to go under page 2, its own child.
    const AppException cycle = failureOf(
        [this]() -> QCoro::Task<WikiPage> {
            const SaveOutcome moved = co_await repo->movePage(pageId(1), 1, pageId(2), 0);
            Q_UNUSED(moved);
            co_return WikiPage{};
        }());
    EXPECT_EQ(cycle.message(), QStringLiteral("A page can't move under one of its own subpages."));

    // Nested deeper than 32 levels.
    QString parent = pageId(1);
    // Page 1 is level 1 and the loop adds levels 2 to 32, each under the one before. The page
    // created afterwards would be level 33.
    for (int depth = 2; depth <= 32; ++depth) {
        parent = seedPage(org.backend, pageId(100 + depth), QStringLiteral("Level"), parent).value(QLatin1String("id")).toString();
    }
    EXPECT_EQ(failureOf(create(QStringLiteral("Too deep"), QString(), parent)).message(),
              QStringLiteral("Pages can be nested at most 32 levels deep."));
}

TEST(PageWriteErrors, CheckViolationsAreReadInTheTablesOrder) {
    struct Case {
        const char *code;
        const char *message;
        const char *text;  // nullptr: the generic mapping
    };
    // Several messages match more than one rule, which pins the order. The first names both the
    // title and the body check and must give the body text; the second names the title check and
    // the nesting limit and must give the title text. For 42501 the message plays no part.
    const Case cases[] = {
        {"23514", "violates \"pages_title_check\" and \"pages_body_size\"",
         "This page is too long to save. Split it into subpages."},
        {"23514", "pages_title_check, nested at most", "A page title needs 1 to 200 characters."},
        {"23514", "pages_body_no_image_urls", nullptr},
        {"23514", "same channel and own ancestor", "A page can only move within its own channel."},
        {"23514", "pages can only belong to channels", "Pages can only be added to channels."},
        {"42501", "anything", "You can't edit pages in this channel."},
        {"23514", "some other check", nullptr},
    };
    for (const Case &c : cases) {
        const AppException e = mapPageWriteError(std::make_exception_ptr(
            PostgrestException(QString::fromUtf8(c.message), QString::fromUtf8(c.code))));
        if (c.text) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.text)) << c.message;
            EXPECT_EQ(e.code(), QString::fromUtf8(c.code));
            EXPECT_FALSE(e.isServer());
        } else if (QByteArray(c.message) == "pages_body_no_image_urls") {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Images must be uploaded")));
        } else {
            // An unknown check must not fall into the title rule; which other text it gets is left
            // open.
            EXPECT_NE(e.message(), QStringLiteral("A page title needs 1 to 200 characters."));
        }
    }
}

TEST_F(PageRepositoryTest, DeleteReorderAndSearch) {
    seedPage(org.backend, pageId(1), QStringLiteral("Alice's"));
    seedPage(org.backend, pageId(2), QStringLiteral("Under"), pageId(1), test::kBobId);
    // Page 1 isn't Bob's, and he is refused even though the page below it is his own.
    const AppException refused = failureOf(repo->deletePage(pageId(1)));
    EXPECT_EQ(refused.code(), QStringLiteral("42501"));
    EXPECT_EQ(refused.message(), QStringLiteral("Only the page's creator or an admin can delete it."));

    // The table's own delete policy is the procedure's: nothing of Alice's goes through REST.
    PostgrestQuery direct = org.client->from(QStringLiteral("pages"));
    // A delete that a row policy filters out answers with an empty list and no error, so the row
    // itself is looked up as well.
    direct.remove().eq(QStringLiteral("id"), pageId(1)).select(QStringLiteral("id"));
    EXPECT_TRUE(test::await(direct.execute()).toArray().isEmpty());
    EXPECT_TRUE(org.backend.world().row(QStringLiteral("pages"), pageId(1)).has_value());

    // The chain is now page 1, page 2, "Mine". Removing page 2 must hang "Mine" under page 1 and
    // not delete it too.
    const WikiPage mine = test::await(repo->createPage(std::nullopt, test::kGeneralId, pageId(2), 0, QStringLiteral("Mine")));
    test::await(repo->deletePage(pageId(2)));
    EXPECT_EQ(org.backend.world().row(QStringLiteral("pages"), mine.id())->value(QLatin1String("parent_id")),
              QJsonValue(pageId(1)));  // the child moved up
    test::await(repo->deletePage(pageId(2)));  // gone already: fine

    seedPage(org.backend, pageId(3), QStringLiteral("Second root"));
    // The answer maps page ids to new positions: page 3 takes 0 and pushes page 1 to 1.
    const QHash<QString, qint64> positions = test::await(repo->reorderPage(pageId(3), 0));
    EXPECT_EQ(positions.value(pageId(3)), 0);
    EXPECT_EQ(positions.value(pageId(1)), 1);
    EXPECT_EQ(failureOf(repo->reorderPage(pageId(2), 0)).message(), QStringLiteral("This page no longer exists."));

    // A query of punctuation alone must give no hits without a request, so the number of requests
    // is taken before and compared after.
    const qsizetype before = org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/search_pages")).size();
    EXPECT_TRUE(test::await(repo->search(test::kOrgId, QStringLiteral("?!"))).isEmpty());
    EXPECT_EQ(org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/search_pages")).size(), before);
    const QList<PageSearchHit> hits = test::await(repo->search(test::kOrgId, QStringLiteral("second")));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits.first().id, pageId(3));
    // The query is lower case, yet the marked segment keeps the title's own spelling, "Second".
    EXPECT_TRUE(std::any_of(hits.first().title.segments.begin(), hits.first().title.segments.end(),
                            [](const HighlightedText::Segment &r) { return r.match && r.text == QStringLiteral("Second"); }));
    EXPECT_EQ(org.bodiesTo("POST", QStringLiteral("/rest/v1/rpc/search_pages")).last().value(QLatin1String("p_limit")),
              QJsonValue(20));
}

// The list and the page are shown straight from the answer: a title an older service let in
// whole is read cut to the service's limit, the body whole.
TEST_F(PageRepositoryTest, ATitlePastTheServicesLimitIsReadCut) {
    const QString huge = QString(10 * 1024 * 1024, QLatin1Char('t'));
    seedPage(org.backend, pageId(1), QStringLiteral("short"));
    // The row is seeded with a short title and then overwritten in the backend's data, so the long
    // one doesn't pass through the repository's own write path.
    org.backend.world().update(QStringLiteral("pages"), pageId(1),
                               QJsonObject{{QStringLiteral("title"), huge}, {QStringLiteral("body"), huge}}, true);
    const QList<PageSummary> all = test::await(repo->fetchSummaries(test::kOrgId));
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().title.written(), huge.left(200));
    const std::optional<WikiPage> page = test::await(repo->fetchPage(pageId(1)));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->summary.title.written(), huge.left(200));
    EXPECT_EQ(page->body.markdown.size(), huge.size());
}

TEST_F(PageRepositoryTest, TheListIsReadPastTheServersRowCap) {
    // With at most 1000 rows per answer, 1500 pages can't arrive in one request.
    org.backend.rest().setMaxRows(1000);
    for (int i = 0; i < 1500; ++i) {
        seedPage(org.backend, pageId(i), QStringLiteral("Page %1").arg(i));
    }
    const QList<PageSummary> all = test::await(repo->fetchSummaries(test::kOrgId));
    EXPECT_EQ(all.size(), 1500);
    // The count alone would also be met by a list with some pages twice and others missing; 1500
    // distinct ids rule that out.
    QSet<QString> ids;
    for (const PageSummary &s : all) {
        ids.insert(s.id);
    }
    EXPECT_EQ(ids.size(), 1500);
}

}  // namespace
}  // namespace vantery::pages
