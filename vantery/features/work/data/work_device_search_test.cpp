// The device half of work search over Bob's organisation database: items by key (current and
// earlier keys) and by text, and initiatives by their key and their words.

#include <gtest/gtest.h>

#include "vantery/core/search/search_query.h"
#include "vantery/features/work/data/local_work_search.h"
#include "vantery/features/work/data/work_test_fixture.h"

namespace vantery::work {
namespace {

using test::await;

// Seeds one database with an earlier project key, an initiative prefix and three initiatives, then
// runs both device searches over it. ABC is a former key of the fixture's project, and only the
// third initiative is archived.
class WorkDeviceSearchTest : public WorkDataTest {
protected:
    WorkDeviceSearchTest() {
        org.exec(QStringLiteral("INSERT INTO project_keys (id, key, kind, project_id, is_current) VALUES "
                                "('k1', 'ABC', 'project', ?, 0), ('k2', 'INIT', 'initiative', NULL, 1)"),
                 {kProjectId});
        // All three have the status 'active', so `archived_at` alone sets the archived one apart:
        // 5 for ini3, null for the others.
        for (const auto &[id, number, name, description, archived] :
             std::vector<std::tuple<const char *, int, const char *, const char *, bool>>{
                 {"ini1", 1, "Launch plan", "Everything for the launch", false},
                 {"ini2", 2, "Hiring", "A *plan* for hiring", false},
                 {"ini3", 3, "Old roadmap", "", true}}) {
            org.exec(QStringLiteral("INSERT INTO initiatives (id, number, name, description, status, archived_at, "
                                    "updated_at, local_state) VALUES (?, ?, ?, ?, 'active', ?, 1, 'synced')"),
                     {QString::fromLatin1(id), qint64(number), QString::fromUtf8(name), QString::fromUtf8(description),
                      archived ? local_db::SqlValue(qint64(5)) : local_db::SqlValue(nullptr)});
        }
        items = std::make_shared<const search::SqlLocalWorkSearch>(searchSelectOf(org.db));
        initiatives = std::make_shared<const LocalInitiativeSearch>(org.db);
    }
    // Joins id and score so that one string comparison checks both. QString::number writes 1000.0
    // as "1000", hence the "@1000" in the expectations.
    QStringList hits(const QString &text) {
        QStringList out;
        for (const WorkSearchHit &h : await(deviceWorkHits(items, initiatives, text))) {
            out << h.id + QLatin1Char('@') + QString::number(h.score);
        }
        return out;
    }
    std::shared_ptr<const search::SqlLocalWorkSearch> items;
    std::shared_ptr<const LocalInitiativeSearch> initiatives;
};

// The number is set directly to 12, so the same item must answer to the earlier key ABC and the
// current key ENG, with or without the hash and in either case.
TEST_F(WorkDeviceSearchTest, KeysFindItemsUnderEarlierKeysAndInitiativesAfterThem) {
    const QString twelve = create(QStringLiteral("Twelve"));
    org.exec(QStringLiteral("UPDATE work_items SET number = 12 WHERE id = ?"), {twelve});
    // This title holds the words of the key query but the item has another number, so only the
    // text search can find it.
    const QString other = create(QStringLiteral("Notes on abc 12"));
    for (const char *query : {"#ABC-12", "abc-12", "ENG-12"}) {
        const QStringList found = hits(QString::fromLatin1(query));
        ASSERT_FALSE(found.isEmpty()) << query;
        EXPECT_EQ(found.front(), twelve + QStringLiteral("@1000")) << query;
        // A key match must not be listed twice at the key score.
        EXPECT_EQ(found.count(twelve + QStringLiteral("@1000")), 1) << query;
    }
    EXPECT_TRUE(hits(QStringLiteral("#ABC-12")).join(QLatin1Char(' ')).contains(other));
    // An initiative key, archived or not, follows the key-matched items at 1000.
    EXPECT_EQ(hits(QStringLiteral("INIT-3")).value(0), QStringLiteral("ini3@1000"));
    // The description of ini1 contains "the", so an empty result shows that such words are not
    // searched for.
    EXPECT_TRUE(hits(QStringLiteral("the of")).isEmpty());
    // A one-letter key is no key query: only the text "12" is searched.
    EXPECT_FALSE(hits(QStringLiteral("A-12")).join(QLatin1Char(' ')).contains(QStringLiteral("@1000")));
}

TEST_F(WorkDeviceSearchTest, InitiativeWordsScoreNameOverDescription) {
    const search::SearchQuery plan = search::SearchQuery::parse(QStringLiteral("plan"));
    const QList<WorkSearchHit> found = await(initiatives->byText(plan));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].id, "ini1");
    EXPECT_EQ(found[0].score, 2.5);
    EXPECT_EQ(found[0].key, "INIT");
    // The snippet comes from the description, so a match in the name alone leaves it unset.
    EXPECT_FALSE(found[0].snippet) << "no description word matched";
    EXPECT_EQ(found[1].id, "ini2");
    EXPECT_EQ(found[1].score, 1.0);
    ASSERT_TRUE(found[1].snippet);
    EXPECT_TRUE(found[1].snippet->contains(search::kMatchStart));
    // The current prefix is a name word of every live initiative.
    EXPECT_EQ(await(initiatives->byText(search::SearchQuery::parse(QStringLiteral("init")))).size(), 2);
    // The archived ini3 is found by its number although none of its words match "plan"; the text
    // search above leaves it out, finding two of the three.
    const auto archived = await(initiatives->byKey(QStringLiteral("INIT"), 3, plan));
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->score, 1000.0);
    // Number 3 exists, but ENG is a project key and not the initiative prefix, so nothing is
    // found.
    EXPECT_FALSE(await(initiatives->byKey(QStringLiteral("ENG"), 3, plan)));
}

TEST_F(WorkDeviceSearchTest, TheRepositoryAnswersOfflineAndWithoutAnOrganisation) {
    // The item is created but never replayed to the server, which is why its hit is expected to be
    // pending below.
    create(QStringLiteral("Quarterly planning"));
    WorkSearchDeps deps;
    deps.orgId = test::kOrgId;
    deps.terms = [](const QString &text) { return search::SearchQuery::parse(text).terms(); };
    // The lambda takes copies of the shared pointers, so it keeps both searches alive without
    // capturing the fixture.
    auto itemSearch = items;
    auto initiativeSearch = initiatives;
    deps.deviceHits = [itemSearch, initiativeSearch](QString text) {
        return deviceWorkHits(itemSearch, initiativeSearch, std::move(text));
    };
    deps.remote = [this] { return std::shared_ptr<WorkRemote>(remote); };
    deps.offline = [] { return true; };
    LocalWorkSearchRepository repository(deps);
    QList<WorkSearchResults> seen;
    await(repository.search(QStringLiteral("planning"), [&](const WorkSearchResults &r) {
        seen.push_back(r);
        return true;
    }));
    // Offline, the device's answer is also the last one: a single callback, marked both complete
    // and device-only.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].complete && seen[0].deviceOnly);
    ASSERT_FALSE(seen[0].hits.isEmpty());
    EXPECT_TRUE(seen[0].hits.front().onDevice);
    EXPECT_TRUE(seen[0].hits.front().pending);
    // Emptied so that the next size check counts only the callbacks of the second search.
    seen.clear();
    await(LocalWorkSearchRepository::noWorkSearch()->search(QStringLiteral("planning"), [&](const WorkSearchResults &r) {
        seen.push_back(r);
        return true;
    }));
    ASSERT_EQ(seen.size(), 1);
    // Without an organisation the search still calls back once, with an empty hit list, so a
    // caller waiting for an answer gets one.
    EXPECT_EQ(seen[0], (WorkSearchResults{{}, true, false}));
}

}  // namespace
}  // namespace vantery::work
