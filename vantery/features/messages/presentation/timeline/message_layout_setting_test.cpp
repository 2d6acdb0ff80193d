/*
 * Checks the stored form of the layout choice against an in-memory store: how texts are read, and
 * what the controller writes for each layout. The key is spelled out instead of taken from the
 * constant, so a changed key, which would lose saved choices, fails here.
 */
#include <gtest/gtest.h>

#include "tests/support/task_helpers.h"
#include "vantery/features/messages/presentation/timeline/message_layout_setting.h"

namespace vantery::timeline {
namespace {

TEST(MessageLayoutSetting, OnlyTheExactTextListSelectsTheListLayout) {
    auto store = std::make_shared<MemoryPrefsStore>();
    EXPECT_EQ(messageLayoutFromPrefs(store.get()), MessageLayout::bubbles);
    // Near misses, among them other letter cases and the empty text, must all fall back to
    // bubbles.
    for (const char *text : {"bubbles", "List", "LIST", "", "grid"}) {
        vantery::test::await(store->setString(QStringLiteral("message_layout"), QString::fromLatin1(text)));
        EXPECT_EQ(messageLayoutFromPrefs(store.get()), MessageLayout::bubbles) << text;
    }
    vantery::test::await(store->setString(QStringLiteral("message_layout"), QStringLiteral("list")));
    EXPECT_EQ(messageLayoutFromPrefs(store.get()), MessageLayout::list);
}

TEST(MessageLayoutSetting, ChoosingListWritesItAndBubblesRemovesTheKey) {
    auto store = std::make_shared<MemoryPrefsStore>();
    MessageLayoutController controller(store);
    int changes = 0;
    // Connected after construction, so only changes made by set() are counted.
    QObject::connect(&controller, &ControllerBase::changed, [&] { ++changes; });
    vantery::test::await(controller.set(MessageLayout::list));
    EXPECT_EQ(controller.state(), MessageLayout::list);
    EXPECT_EQ(store->getString(QStringLiteral("message_layout")), QStringLiteral("list"));
    vantery::test::await(controller.set(MessageLayout::bubbles));
    // The key has to be gone, not hold "bubbles".
    EXPECT_EQ(store->getString(QStringLiteral("message_layout")), std::nullopt);
    // One signal for each call to set(); the writes to the store add none.
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace vantery::timeline
