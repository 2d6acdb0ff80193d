#include "vantery/features/work_item/application/item_thread.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include "vantery/features/messages/data/message_store_test_support.h"

namespace vantery::work {
namespace {

using messages::test_support::StoreDevice;

const QString kItem = QStringLiteral("f9900000-0000-4000-8000-000000000077");

std::shared_ptr<messages::LocalMessageRepository> shared(StoreDevice &d) {
    return std::shared_ptr<messages::LocalMessageRepository>(d.store.get(), [](messages::LocalMessageRepository *) {});
}

TEST(ItemThread, AWindowOfTheNewestCommentsOldestFirstAndWhetherMoreExist) {
    StoreDevice d;
    for (int i = 0; i < 51; ++i) d.row(QStringLiteral("c-%1").arg(i, 2, 10, QLatin1Char('0')), 1000 + i, QStringLiteral("text"), kItem);
    d.row(QStringLiteral("elsewhere"), 5000);  // a top-level message is no comment
    ItemThreadData data = test::await(readItemThread(shared(d), kItem, kItemThreadWindow));
    ASSERT_EQ(data.comments.size(), 50);
    EXPECT_TRUE(data.moreExists);
    EXPECT_EQ(data.comments.first().id, QStringLiteral("c-01"));  // the oldest is left out
    EXPECT_EQ(data.comments.last().id, QStringLiteral("c-50"));
    // One click more shows all 51 from the device.
    data = test::await(readItemThread(shared(d), kItem, kItemThreadWindow + kItemThreadMore));
    EXPECT_EQ(data.comments.size(), 51);
    EXPECT_FALSE(data.moreExists);
}

TEST(ItemThread, TheFirstCommentIsAReplyToTheItemInTheProjectsChannelAlsoOffline) {
    StoreDevice d;
    ItemThreadSource source(shared(d), kItem, test::kGeneralId);
    ASSERT_TRUE(test::processUntil([&] { return source.data().has_value(); }));
    EXPECT_TRUE(source.data()->comments.isEmpty());
    MessageDraft draft;
    draft.body = QStringLiteral("First look");
    draft.parentId = kItem;
    test::await(d.store->send(test::kGeneralId, draft, messages::test_support::newUuid()));
    ASSERT_TRUE(test::processUntil([&] { return source.data() && source.data()->comments.size() == 1; }));
    const Message &m = source.data()->comments.first();
    EXPECT_EQ(m.parentId, kItem);
    EXPECT_EQ(m.conversationId, test::kGeneralId);
    EXPECT_EQ(d.outboxCount(), 1);  // queued while the queue is offline
}

}  // namespace
}  // namespace vantery::work
