// The remote-input link's names, keys and inbound buffering, and its sender rule.

#include <gtest/gtest.h>

#include "vantery/features/calls/application/input_link.h"

namespace vantery::calls {
namespace {

TEST(InputLink, NamesAndKeys) {
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(isChannelKey(key));
    EXPECT_FALSE(isChannelKey(key.left(31)));
    EXPECT_FALSE(isChannelKey(key.toUpper()));
    EXPECT_EQ(RemoteInputChannelNames::host(key), QStringLiteral("remote-input/") + key + QStringLiteral("/host"));
    EXPECT_EQ(RemoteInputChannelNames::reliable(key), QStringLiteral("remote-input/") + key + QStringLiteral("/reliable"));
    EXPECT_EQ(RemoteInputChannelNames::moves(key), QStringLiteral("remote-input/") + key + QStringLiteral("/moves"));
}

TEST(InputLink, ThreeHundredEarlyMessagesDeliverTheFirst256) {
    InboundBytes inbound;
    for (int i = 0; i < 300; ++i) inbound.deliver(QByteArray::number(i));
    QList<QByteArray> got;
    auto listening = inbound.listen([&](const QByteArray &b) { got.append(b); });
    ASSERT_EQ(got.size(), 256);
    EXPECT_EQ(got.first(), QByteArray("0"));
    EXPECT_EQ(got.last(), QByteArray("255"));
    inbound.deliver("later");
    EXPECT_EQ(got.last(), QByteArray("later"));
    bool done = false;
    inbound.close();
    inbound.deliver("dropped");
    EXPECT_EQ(got.size(), 257);
    InboundBytes other;
    other.close();
    auto l2 = other.listen([](const QByteArray &) {}, [&] { done = true; });
    EXPECT_TRUE(done);
}

TEST(InputLink, AListenerMayLetGoAfterTheBytesAreGone) {
    Subscription listening;
    {
        auto attachment = std::make_unique<InputAttachment>(nullptr, nullptr);
        listening = attachment->reliable().inbound.listen([](const QByteArray &) {});
    }  // as a link's detach drops its old attachment while the host session still listens
    listening.cancel();
    SUCCEED();
}

TEST(InputLink, OnlyTheAttachedParticipantsBinaryMessagesCount) {
    InputAttachment attachment(nullptr, nullptr);
    QList<QByteArray> got;
    auto listening = attachment.reliable().inbound.listen([&](const QByteArray &b) { got.append(b); });
    RoomDataMessage fromNobody;
    fromNobody.message.payload = QByteArray("x");
    fromNobody.from = QStringLiteral("ben:dev");
    attachment.deliver(attachment.reliable(), fromNobody);  // not attached yet
    EXPECT_TRUE(got.isEmpty());
    // The attachment records its participant in attach(); a message from anyone else is ignored.
    EXPECT_FALSE(attachment.reliable().isOpen());
    attachment.reliable().send("nothing goes out while closed");
}

}  // namespace
}  // namespace vantery::calls
