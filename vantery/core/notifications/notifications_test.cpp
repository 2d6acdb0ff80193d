#include <gtest/gtest.h>

#include "vantery/core/notifications/notification_clearer.h"
#include "vantery/core/notifications/open_work_items.h"

namespace vantery {
namespace {

class RecordingClearer final : public NotificationClearer {
public:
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
    EXPECT_EQ(clearer.closed.size(), 2);
    EXPECT_EQ(clearer.delivered(ClearTarget::conversation(QStringLiteral("ABC"))), QList<quint32>{13});
}

TEST(OpenWorkItems, EachHostShowsOneItemUntilItForgetsIt) {
    OpenWorkItems items;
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
