/*
 * Checks where an opened item ends up, with a recording host standing in for the real card view
 * and a lambda for the router. The opener tests cover the width limit, the missing host, the
 * missing router and nested hosts. Two further tests cover neighbouring contracts: that a route
 * extra stays with its own navigation, and that unbound planning actions finish without waiting.
 * The widgets are never shown; their sizes are set by hand.
 */
#include "vantery/features/work/application/item_opener.h"

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/router.h"
#include "vantery/features/work/application/planning_actions.h"
#include "tests/support/task_helpers.h"

namespace vantery::work {
namespace {

struct Opened {
    QString itemId;
    std::optional<QString> channelId;
    std::optional<QString> commentId;
    bool fromOverlay = false;
};

class RecordingHost final : public ItemOverlayHost {
public:
    using ItemOverlayHost::ItemOverlayHost;
    // Matches the card widget itself, not its descendants, which is enough because the test opens
    // from exactly that widget.
    bool isInOverlay(const QWidget *context) const override { return context == card; }
    void open(const QString &itemId, const std::optional<QString> &channelId, const std::optional<QString> &commentId,
              bool fromOverlay) override {
        opened.push_back({itemId, channelId, commentId, fromOverlay});
    }
    const QWidget *card = nullptr;
    std::vector<Opened> opened;
};

TEST(ItemLocation, ChannelAndCommentShapeTheLocation) {
    EXPECT_EQ(itemLocation(QStringLiteral("i1")), QStringLiteral("/work/items/i1"));
    EXPECT_EQ(itemLocation(QStringLiteral("i1"), QStringLiteral("c1")), QStringLiteral("/conversations/c1/items/i1"));
    // The space in the comment id shows that query values are encoded: "m 1" becomes "m+1".
    EXPECT_EQ(itemLocation(QStringLiteral("i1"), std::nullopt, QStringLiteral("m 1")),
              QStringLiteral("/work/items/i1?comment=m+1"));
}

TEST(AppItemOpener, OpensInAHostWithRoomElseFullScreen) {
    QWidget screen;
    auto *list = new QWidget(&screen);
    auto *card = new QWidget(&screen);
    // The host is a child of the screen, which is both how `maybeOf` finds it and what deletes it.
    auto *host = new RecordingHost(&screen);
    host->card = card;
    std::vector<std::pair<QString, QString>> pushed;
    AppItemOpener opener([&](const QString &location, const QString &extra) { pushed.emplace_back(location, extra); });

    // One pixel under `kItemCardMinWidth`, so a host is found but does not fit; the next block
    // uses exactly 840 to pin the limit as inclusive.
    screen.resize(839, 600);
    opener.open(list, QStringLiteral("i1"), QStringLiteral("c1"), QStringLiteral("m1"));
    // ASSERT rather than EXPECT, because the lines below index into the vector and must not run
    // when it is empty.
    ASSERT_EQ(pushed.size(), 1u) << "839 px has no room for a card";
    EXPECT_EQ(pushed[0].first, QStringLiteral("/conversations/c1/items/i1?comment=m1"));
    EXPECT_EQ(pushed[0].second, QStringLiteral("item-full-screen"));
    EXPECT_TRUE(host->opened.empty());

    screen.resize(840, 600);
    opener.open(list, QStringLiteral("i2"));
    opener.open(card, QStringLiteral("i3"), QStringLiteral("c1"));
    ASSERT_EQ(host->opened.size(), 2u);
    EXPECT_EQ(host->opened[0].itemId, QStringLiteral("i2"));
    EXPECT_FALSE(host->opened[0].fromOverlay);
    EXPECT_EQ(host->opened[1].channelId, QStringLiteral("c1"));
    EXPECT_TRUE(host->opened[1].fromOverlay) << "an item opened from a card stacks over it";
    // Still the single push from the narrow case: an open that a host takes must not also
    // navigate.
    EXPECT_EQ(pushed.size(), 1u);

    // No host above the widget: the full-screen route; no router: nothing happens.
    QWidget lone;
    opener.open(&lone, QStringLiteral("i4"));
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[1].first, QStringLiteral("/work/items/i4"));
    AppItemOpener noRouter({});
    // With an empty push function and no host, the opener must return quietly; calling an empty
    // std::function would throw.
    noRouter.open(&lone, QStringLiteral("i5"));
    EXPECT_EQ(pushed.size(), 2u);
}

TEST(AppItemOpener, TheNearestHostWins) {
    QWidget screen;
    auto *outer = new RecordingHost(&screen);
    auto *panel = new QWidget(&screen);
    auto *inner = new RecordingHost(panel);
    auto *row = new QWidget(panel);
    // Both owners are wider than 840, so either host could take the card and only nearness
    // decides. From `row` the walk finds nothing on the row itself, then `inner` on the panel, and
    // never gets as far as the screen.
    screen.resize(1200, 800);
    panel->resize(900, 800);
    EXPECT_EQ(ItemOverlayHost::maybeOf(row), inner);
    AppItemOpener opener({});
    opener.open(row, QStringLiteral("i1"));
    EXPECT_EQ(inner->opened.size(), 1u);
    EXPECT_TRUE(outer->opened.empty());
}

TEST(RouterExtra, TravelsWithItsNavigationToTheRedirects) {
    std::vector<std::optional<QString>> seen;
    RouteNode item{QStringLiteral("/work/items/:itemId"), QStringLiteral("WorkItemScreen")};
    // The redirect serves as a probe: it notes the extra it was given and returns nothing, so the
    // navigation goes ahead unchanged.
    item.redirect = [&seen](const RouteMatch &match) -> std::optional<QString> {
        seen.push_back(match.extra);
        return std::nullopt;
    };
    Router router({item, RouteNode{QStringLiteral("/work"), QStringLiteral("Work")}}, {}, QStringLiteral("/work"));
    router.go(QStringLiteral("/work/items/i1"), kItemFullScreenExtra);
    EXPECT_EQ(router.currentMatch().extra, kItemFullScreenExtra);
    router.refresh();
    router.go(QStringLiteral("/work/items/i2"));
    // One redirect call for each of the first go, the refresh and the second go. The last carries
    // no extra, which shows that the earlier one does not leak into later navigations.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], kItemFullScreenExtra);
    EXPECT_EQ(seen[1], kItemFullScreenExtra) << "a refresh keeps the navigation's extra";
    EXPECT_EQ(seen[2], std::nullopt);
}

// Sets the flag once the wrapped task has finished. `done` must outlive the returned task, as the
// coroutine writes through it.
QCoro::Task<void> markDone(QCoro::Task<void> task, bool *done) {
    co_await std::move(task);
    *done = true;
}

// Unbound, a request says so in the log and completes without waiting for any dialog.
TEST(PlanningActions, UnboundActionsCompleteAtOnce) {
    ProviderContainer container;
    std::shared_ptr<PlanningActions> actions = container.read(planningActionsProvider);
    QStringList logged;
    setLogSink([&logged](const QString &line) { logged.append(line); });
    bool started = false, completed = false;
    auto starting = markDone(actions->startSprint(nullptr, QStringLiteral("s1")), &started);
    auto completing = markDone(actions->completeSprint(nullptr, QStringLiteral("s1")), &completed);
    // The sink refers to the local `logged`, so it is removed as soon as the calls are made and
    // before the list goes out of scope.
    setLogSink(nullptr);
    // Done before any event was processed: nothing waited.
    EXPECT_TRUE(started);
    EXPECT_TRUE(completed);
    EXPECT_EQ(logged.count(QStringLiteral("planning: no sprint dialogs bound")), 2);
    test::await(std::move(starting));
    test::await(std::move(completing));
}

}  // namespace
}  // namespace vantery::work
