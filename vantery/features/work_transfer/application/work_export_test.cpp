// An organisation-wide export's server read: pages of 200 until the last page or 5,000 items,
// the first 5,000 in the server's order, a stop between pages, and a failing page.

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/task_helpers.h"
#include "vantery/features/work_transfer/application/work_export.h"

using namespace vantery;
using namespace vantery::work;
using namespace vantery::work_transfer;

namespace {

// `total` matching items served `pageSize` at a time (the server may answer fewer than asked),
// the cursor being the offset; page `failAt` (1-based) throws.
struct FakeServer {
    int total = 0;
    int pageSize = 200;
    int failAt = 0;
    QList<int> asked;  // the limit of each request
    QList<std::optional<QString>> cursors;

    WorkExportPageFetch fetch() {
        return [this](std::optional<QString> cursor, int limit) -> QCoro::Task<WorkQueryPage> {
            asked.append(limit);
            cursors.append(cursor);
            if (failAt && asked.size() == failAt) throw std::runtime_error("page failed");
            const int from = cursor ? cursor->toInt() : 0;
            WorkQueryPage page;
            for (int i = from; i < total && page.items.size() < std::min(limit, pageSize); ++i) {
                WorkItemSummary item;
                item.id = QStringLiteral("i%1").arg(i);
                page.items.append(item);
            }
            const int next = from + int(page.items.size());
            if (next < total) page.nextCursor = QString::number(next);
            co_return page;
        };
    }
};

TEST(WorkExportServerRead, PagesOf200UpTo5000InTheServersOrder) {
    struct Case {
        int total;
        int pageSize;
        int pages;
        int kept;
    };
    for (const Case c : {Case{0, 200, 1, 0}, Case{200, 200, 1, 200}, Case{250, 200, 2, 250}, Case{5000, 200, 25, 5000},
                         Case{5100, 200, 25, 5000}, Case{12000, 200, 25, 5000},
                         // A server answering 150 a page: the 34th page passes 5,000 and is cut.
                         Case{5100, 150, 34, 5000}}) {
        FakeServer server{c.total, c.pageSize};
        QList<int> heard;
        auto reading = gatherServerItems(server.fetch(), [] { return false; }, [&heard](int n) { heard.append(n); });
        const std::optional<QList<WorkItemSummary>> items = test::await(std::move(reading));
        ASSERT_TRUE(items) << c.total;
        EXPECT_EQ(items->size(), c.kept) << c.total << "/" << c.pageSize;
        EXPECT_EQ(server.asked.size(), c.pages) << c.total << "/" << c.pageSize;
        EXPECT_TRUE(std::all_of(server.asked.begin(), server.asked.end(), [](int l) { return l == 200; }));
        EXPECT_FALSE(server.cursors.first()) << "the first page has no cursor";
        if (server.cursors.size() > 1) {
            EXPECT_EQ(server.cursors.at(1), QString::number(c.pageSize));
        }
        if (c.kept) {
            EXPECT_EQ(items->first().id, "i0");
            EXPECT_EQ(items->last().id, QStringLiteral("i%1").arg(c.kept - 1));
        }
        EXPECT_EQ(heard.size(), c.pages);
        EXPECT_EQ(heard.last(), c.kept);
    }
}

TEST(WorkExportServerRead, AStopBetweenPagesAsksNoMoreAndAFailedPageFailsTheRead) {
    FakeServer server{1000, 200};
    int pages = 0;
    auto stopped = gatherServerItems(server.fetch(), [&pages] { return pages >= 2; }, [&pages](int) { ++pages; });
    EXPECT_FALSE(test::await(std::move(stopped)));
    EXPECT_EQ(server.asked.size(), 2);

    FakeServer failing{1000, 200, 3};
    auto reading = gatherServerItems(failing.fetch(), {}, {});
    EXPECT_THROW(test::await(std::move(reading)), std::runtime_error);
    EXPECT_EQ(failing.asked.size(), 3);

    // A page that claims a next cursor but brings nothing ends the read instead of looping.
    int calls = 0;
    WorkExportPageFetch stuck = [&calls](std::optional<QString>, int) -> QCoro::Task<WorkQueryPage> {
        ++calls;
        co_return WorkQueryPage{{}, QStringLiteral("0")};
    };
    auto loop = gatherServerItems(stuck, {}, {});
    const auto none = test::await(std::move(loop));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_EQ(calls, 1);
}

}  // namespace
