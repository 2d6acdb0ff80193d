#include "vantery/features/work/data/work_search.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/stand_in_backend/faults.h"
#include "vantery/core/search/work_search.h"
#include "vantery/features/work/data/work_test_fixture.h"

namespace vantery::work {
namespace {

// The default title is "server", so a merged hit titled otherwise shows that the local copy was
// taken.
WorkSearchHit hit(const char *id, double score, bool pending = false, const char *title = "server") {
    WorkSearchHit h;
    h.id = QString::fromLatin1(id);
    h.score = score;
    h.pending = pending;
    h.title = QString::fromLatin1(title);
    return h;
}

QStringList ids(const QList<WorkSearchHit> &hits) {
    QStringList out;
    for (const WorkSearchHit &h : hits) {
        // A trailing star marks a hit flagged onDevice, which lets one list comparison check both
        // order and flag.
        out << h.id + (h.onDevice ? QStringLiteral("*") : QString());
    }
    return out;
}

TEST(WorkSearchMerge, StrongServerHitsThenLocalEditsThenTheRest) {
    const QList<WorkSearchHit> device{hit("edited", 0, true, "local title"), hit("synced", 0),
                                      hit("edited-only", 0, true)};
    // The scores probe the edges. 900 exactly counts as strong, "edited" moves up through the
    // server's 950, the second "weak" is a duplicate and is skipped, and "synced" disappears
    // because it is neither pending nor returned by the server.
    const QList<WorkSearchHit> server{hit("weak", 10), hit("edited", 950), hit("strong", 900), hit("weak", 5)};
    const QList<WorkSearchHit> merged = mergeWorkSearchHits(device, server);
    EXPECT_EQ(ids(merged), QStringList({"edited", "strong", "edited-only*", "weak"}));
    EXPECT_EQ(merged[0].title, "local title");
    EXPECT_EQ(merged[0].score, 950);
    EXPECT_EQ(initiativeStatusCategory("planned"), WorkStatusCategory::notStarted);
    EXPECT_FALSE(initiativeStatusCategory("later"));
}

class WorkSearchTest : public WorkDataTest {
protected:
    WorkSearchDeps searchDeps() {
        WorkSearchDeps d;
        d.orgId = test::kOrgId;
        d.terms = [](const QString &text) {
            QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // "the" plays the stop word: a query of that word alone yields no terms.
            words.removeAll(QStringLiteral("the"));
            return words;
        };
        d.deviceHits = [](QString) -> QCoro::Task<QList<WorkSearchHit>> {
            // The hit is pending but has onDevice false, so a star on "local" later proves that
            // the merge set the flag.
            co_return QList<WorkSearchHit>{hit("local", 0, true)};
        };
        d.remote = [this] { return std::static_pointer_cast<WorkRemote>(remote); };
        // The flag is read through the fixture at the time of the call, so a test can change it
        // between runs.
        d.offline = [this] { return offline; };
        return d;
    }
    QList<WorkSearchResults> run(const QString &text) {
        QList<WorkSearchResults> out;
        LocalWorkSearchRepository search(searchDeps());
        // The coroutine uses the local repository and the callback writes to the local list, so
        // the search has to finish before this function returns.
        test::await(search.search(text, [&out](const WorkSearchResults &r) {
            out.push_back(r);
            return true;
        }));
        return out;
    }
    // The count runs over the whole test and does not restart with a new run.
    int serverCalls() {
        return int(org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/search_work_items")).size());
    }
};

TEST_F(WorkSearchTest, DeviceFirstThenMergedAndDeviceOnlyWhenTheServerCannotAnswer) {
    org.backend.rpcs().add(QStringLiteral("search_work_items"),
                           {QStringLiteral("p_org_id"), QStringLiteral("p_query"), QStringLiteral("p_filter"),
                            QStringLiteral("p_limit"), QStringLiteral("p_project_id"), QStringLiteral("p_now")},
                           [](test::RpcCall &) {
                               // A score of 990 puts s1 in the strong band, ahead of the pending
                               // device hit.
                               return QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("s1")},
                                                                        {QStringLiteral("score"), 990}}});
                           });
    const auto stopWords = run(QStringLiteral("the"));
    ASSERT_EQ(stopWords.size(), 1);
    // One empty, complete result, and the count below shows that the server was not asked.
    EXPECT_EQ(stopWords[0], (WorkSearchResults{{}, true, false}));
    EXPECT_EQ(serverCalls(), 0);

    const auto both = run(QStringLiteral("plan"));
    ASSERT_EQ(both.size(), 2);
    EXPECT_FALSE(both[0].complete);
    EXPECT_EQ(ids(both[1].hits), QStringList({"s1", "local*"}));
    EXPECT_TRUE(both[1].complete);

    offline = true;
    const auto away = run(QStringLiteral("plan"));
    ASSERT_EQ(away.size(), 1);
    EXPECT_TRUE(away[0].deviceOnly && away[0].complete);
    // Still the one call from the online run, so the offline search sent nothing.
    EXPECT_EQ(serverCalls(), 1);

    offline = false;
    org.backend.faults().add("POST", QStringLiteral("/rest/v1/rpc/search_work_items"), test::Fault::failWith(500));
    const auto failed = run(QStringLiteral("plan"));
    ASSERT_EQ(failed.size(), 2);
    EXPECT_TRUE(failed[1].deviceOnly && failed[1].complete);
    // No star here: after a failure the device's list is passed on as it is, without going through
    // the merge that sets onDevice.
    EXPECT_EQ(ids(failed[1].hits), QStringList({"local"}));
}

// One table of typed keys for the device and the server: with or without "#", in any letter
// case, an earlier key of the project, a bare number. The exact key comes first.
TEST_F(WorkSearchTest, DeviceAndServerReadTypedKeysAlike) {
    auto &world = org.backend.world();
    // OLD is stored as a key of the same project that is no longer current, which is what the
    // "OLD-12" case relies on.
    world.insert(QStringLiteral("project_keys"), QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                                                            {QStringLiteral("key"), QStringLiteral("OLD")},
                                                            {QStringLiteral("kind"), QStringLiteral("project")},
                                                            {QStringLiteral("project_id"), kProjectId},
                                                            {QStringLiteral("is_current"), false}});
    QString twelve;
    // All four numbers start with 12, and 12 itself is not inserted first, so returning rows in
    // insertion order would fail the test.
    for (const int n : {120, 12, 129, 121}) {
        const QJsonObject row = world.insert(QStringLiteral("work_items"),
                                             QJsonObject{{QStringLiteral("org_id"), test::kOrgId},
                                                         {QStringLiteral("project_id"), kProjectId},
                                                         {QStringLiteral("number"), n},
                                                         {QStringLiteral("title"), QStringLiteral("Item %1").arg(n)}});
        if (n == 12) twelve = row.value(QLatin1String("id")).toString();
    }
    struct Case {
        const char *typed;
        std::optional<QString> deviceKey;  // what the device's key reading gives; none: a number
        qint64 number;
    };
    const Case cases[] = {
        {"ENG-12", QStringLiteral("ENG"), 12}, {"eng-12", QStringLiteral("ENG"), 12}, {"#ENG-12", QStringLiteral("ENG"), 12},
        {"#eng-12", QStringLiteral("ENG"), 12}, {"OLD-12", QStringLiteral("OLD"), 12}, {"#12", std::nullopt, 12},
        {"12", std::nullopt, 12},
    };
    for (const Case &c : cases) {
        const QString typed = QString::fromLatin1(c.typed);
        // The presence of a device key picks the parser: "#eng-12" must give the pair ENG and 12,
        // while "#12" must give the bare number 12.
        if (c.deviceKey) {
            EXPECT_EQ(search::parseWorkKeyQuery(typed), std::make_pair(*c.deviceKey, c.number)) << c.typed;
        } else {
            EXPECT_EQ(search::parseWorkNumberQuery(typed), c.number) << c.typed;
        }
        const QList<QJsonObject> hits = test::await(remote->search(test::kOrgId, typed, 30, std::nullopt));
        ASSERT_FALSE(hits.isEmpty()) << c.typed;
        EXPECT_EQ(hits.first().value(QLatin1String("id")).toString(), twelve) << c.typed;
        // The answer carries the current key, even when the old one was typed: "OLD-12" comes back
        // as ENG.
        EXPECT_EQ(hits.first().value(QLatin1String("key")).toString(), QStringLiteral("ENG")) << c.typed;
    }
    // The numbers that start with the typed digits follow, below the exact key.
    const QList<QJsonObject> prefix = test::await(remote->search(test::kOrgId, QStringLiteral("ENG-12"), 30, std::nullopt));
    // The four hits are 12, 120, 121 and 129. The strict comparison below rules out a tie between
    // the exact key and the next hit.
    ASSERT_EQ(prefix.size(), 4);
    EXPECT_GT(prefix[0].value(QLatin1String("score")).toDouble(), prefix[1].value(QLatin1String("score")).toDouble());
}

}  // namespace
}  // namespace vantery::work
