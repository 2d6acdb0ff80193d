#include "vantery/features/work/data/work_search.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>

#include "tests/support/stand_in_backend/faults.h"
#include "vantery/features/work/data/work_test_fixture.h"

namespace vantery::work {
namespace {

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
        out << h.id + (h.onDevice ? QStringLiteral("*") : QString());
    }
    return out;
}

TEST(WorkSearchMerge, StrongServerHitsThenLocalEditsThenTheRest) {
    const QList<WorkSearchHit> device{hit("edited", 0, true, "local title"), hit("synced", 0),
                                      hit("edited-only", 0, true)};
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
            words.removeAll(QStringLiteral("the"));
            return words;
        };
        d.deviceHits = [](QString) -> QCoro::Task<QList<WorkSearchHit>> {
            co_return QList<WorkSearchHit>{hit("local", 0, true)};
        };
        d.remote = [this] { return std::static_pointer_cast<WorkRemote>(remote); };
        d.offline = [this] { return offline; };
        return d;
    }
    QList<WorkSearchResults> run(const QString &text) {
        QList<WorkSearchResults> out;
        LocalWorkSearchRepository search(searchDeps());
        test::await(search.search(text, [&out](const WorkSearchResults &r) {
            out.push_back(r);
            return true;
        }));
        return out;
    }
    int serverCalls() {
        return int(org.backend.transport().requestsTo("POST", QStringLiteral("/rest/v1/rpc/search_work_items")).size());
    }
};

TEST_F(WorkSearchTest, DeviceFirstThenMergedAndDeviceOnlyWhenTheServerCannotAnswer) {
    org.backend.rpcs().add(QStringLiteral("search_work_items"),
                           {QStringLiteral("p_org_id"), QStringLiteral("p_query"), QStringLiteral("p_filter"),
                            QStringLiteral("p_limit"), QStringLiteral("p_project_id"), QStringLiteral("p_now")},
                           [](test::RpcCall &) {
                               return QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("s1")},
                                                                        {QStringLiteral("score"), 990}}});
                           });
    const auto stopWords = run(QStringLiteral("the"));
    ASSERT_EQ(stopWords.size(), 1);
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
    EXPECT_EQ(serverCalls(), 1);

    offline = false;
    org.backend.faults().add("POST", QStringLiteral("/rest/v1/rpc/search_work_items"), test::Fault::failWith(500));
    const auto failed = run(QStringLiteral("plan"));
    ASSERT_EQ(failed.size(), 2);
    EXPECT_TRUE(failed[1].deviceOnly && failed[1].complete);
    EXPECT_EQ(ids(failed[1].hits), QStringList({"local"}));
}

}  // namespace
}  // namespace vantery::work
