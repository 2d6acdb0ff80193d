/*
 * Runs NotificationClearer and OpenWorkItems without any real notification being shown. A subclass
 * records the ids that reach close(), so a test notes some notifications as shown, clears by
 * target or by read position, and compares the recorded list. The OpenWorkItems test registers two
 * owners and watches how the set of visible ids follows them.
 */
#include <gtest/gtest.h>


#include "vantery/core/notifications/notification_clearer.h"
#include "vantery/core/notifications/open_work_items.h"

namespace vantery {
namespace {

class RecordingClearer final : public NotificationClearer {
public:
    // Not reset between steps, so each later expectation also sees the ids closed earlier in the
    // same test.
    QList<quint32> closed;

protected:
    void close(quint32 id) override { closed.append(id); }
};

TEST(NotificationClearer, ClosesOnlyTheTargetsNotificationsAndOnlyOnce) {
    RecordingClearer clearer;
    clearer.noteShown(ClearTarget::workItem(QStringLiteral("ABC")), 7);
    clearer.noteShown(ClearTarget::workItem(QStringLiteral("abc")), 9);
    clearer.noteShown(ClearTarget::workItem(QStringLiteral("other")), 11);
    clearer.noteShown(ClearTarget::conversation(QStringLiteral("abc")), 13);
    // Nothing delivered for a target: nothing to close.
    clearer.clearRead(ClearTarget::workItem(QStringLiteral("none")));
    EXPECT_TRUE(clearer.closed.isEmpty());
    // Ids compare in lower case; a conversation with the same id is another target.
    clearer.clearRead(ClearTarget::workItem(QStringLiteral("Abc")));
    EXPECT_EQ(clearer.closed, (QList<quint32>{7, 9}));
    clearer.clearRead(ClearTarget::workItem(QStringLiteral("abc")));
    // The first clear forgot 7 and 9 as it closed them, so the repeat adds nothing.
    EXPECT_EQ(clearer.closed.size(), 2);
    EXPECT_EQ(clearer.delivered(ClearTarget::conversation(QStringLiteral("ABC"))), QList<quint32>{13});
}

// A read position from elsewhere clears only what it covers; the shown times are bounded.
TEST(NotificationClearer, ClearsUpToAReadPositionAndForgetsTheOldestShownTimes) {
    RecordingClearer clearer;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1'000'000, Qt::UTC);
    const ClearTarget dm = ClearTarget::conversation(QStringLiteral("dm"));
    clearer.noteShown(dm, 1, at);
    clearer.noteShown(dm, 2, at.addSecs(10));
    clearer.noteShown(dm, 3, at.addSecs(5));  // an older one keeps the newest time
    EXPECT_EQ(clearer.shownSentAt(dm), at.addSecs(10));
    // One second short of the newest shown time (10 s), so nothing closes, not even id 1, which
    // was sent at 0 s: a target clears as a whole or not at all.
    clearer.clearReadUpTo(dm, at.addSecs(9));
    EXPECT_TRUE(clearer.closed.isEmpty());
    clearer.clearReadUpTo(dm, at.addSecs(10));
    EXPECT_EQ(clearer.closed, (QList<quint32>{1, 2, 3}));
    EXPECT_FALSE(clearer.shownSentAt(dm));
    // Nothing shown with a time: any read position clears.
    clearer.noteShown(ClearTarget::thread(QStringLiteral("root")), 4);
    // The second argument does not keep this target from matching the one noted without it.
    clearer.clearReadUpTo(ClearTarget::thread(QStringLiteral("root"), QStringLiteral("any")), at);
    EXPECT_EQ(clearer.closed.last(), 4u);

    // Runs to kShownCap inclusive, which is one target more than the cap, so only the first one
    // noted loses its time.
    for (int i = 0; i <= NotificationClearer::kShownCap; ++i)
        clearer.noteShown(ClearTarget::workItem(QString::number(i)), quint32(100 + i), at);
    EXPECT_FALSE(clearer.shownSentAt(ClearTarget::workItem(QStringLiteral("0"))));
    EXPECT_TRUE(clearer.shownSentAt(ClearTarget::workItem(QStringLiteral("1"))));
    EXPECT_TRUE(clearer.shownSentAt(ClearTarget::workItem(QString::number(NotificationClearer::kShownCap))));
}

TEST(OpenWorkItems, EachHostShowsOneItemUntilItForgetsIt) {
    OpenWorkItems items;
    // Only the addresses count: they are the keys that tell the two hosts apart.
    int card = 0, screen = 0;
    items.registerItem(&card, QStringLiteral("ID-1"));
    items.registerItem(&screen, QStringLiteral("id-2"));
    EXPECT_EQ(items.visibleIds(), (QSet<QString>{QStringLiteral("id-1"), QStringLiteral("id-2")}));
    items.registerItem(&card, QStringLiteral("id-3"));
    items.registerItem(&screen, std::nullopt);
    EXPECT_EQ(items.visibleIds(), QSet<QString>{QStringLiteral("id-3")});
    items.unregisterItem(&card);
    EXPECT_TRUE(items.visibleIds().isEmpty());
}

}  // namespace
}  // namespace vantery
