#include "vantery/core/sync/history/local_message.h"
#include "vantery/core/models/cards/card_json.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

namespace vantery::sync {
namespace {

// The stored row and the backend row of one message must give the same record; a column the
// stored path forgets would hide a GIF, a link card or an event line on screen.
TEST(LocalMessage, AStoredRowGivesTheSameRecordAsTheBackendRow) {
    const char *gif = R"({"id":"cat-1","url":"https://media.example/cat.webp","still":"https://media.example/cat.jpg","w":320,"h":240})";
    const char *previews = R"([{"url":"https://example.com/a","domain":"example.com","title":"A"}])";
    const char *event = R"({"type":"joined","actor":"u1"})";
    const char *workRefs = R"([{"id":"7f9c2a52-8a51-4d7e-9a43-0f5c0e0c6a11","key":"APP-7"}])";

    local_db::MessageRow row;
    row.id = QStringLiteral("m1");
    row.conversationId = QStringLiteral("c1");
    row.senderId = QStringLiteral("u1");
    row.kind = QStringLiteral("text");
    row.createdAt = 1'700'000'000'000'000;
    row.forwardedFromId = QStringLiteral("m0");
    row.forwardedWorkItemId = QStringLiteral("w1");
    row.viaAgent = QStringLiteral("helper");
    row.agentSessionId = QStringLiteral("s1");
    row.agentSessionLabel = QStringLiteral("Planning");
    row.gif = local_db::JsonMap::parse(gif);
    row.linkPreviews = local_db::JsonList::parse(previews);
    row.event = local_db::JsonMap::parse(event);
    row.workRefs = local_db::JsonList::parse(workRefs);

    const auto json = [](const char *text) { return QJsonDocument::fromJson(text).isArray()
                                                        ? QJsonValue(QJsonDocument::fromJson(text).array())
                                                        : QJsonValue(QJsonDocument::fromJson(text).object()); };
    QJsonObject server{{QStringLiteral("id"), QStringLiteral("m1")},
                       {QStringLiteral("conversation_id"), QStringLiteral("c1")},
                       {QStringLiteral("sender_id"), QStringLiteral("u1")},
                       {QStringLiteral("kind"), QStringLiteral("text")},
                       {QStringLiteral("body"), QString()},
                       {QStringLiteral("created_at"), QStringLiteral("2023-11-14T22:13:20Z")},
                       {QStringLiteral("forwarded_from_id"), QStringLiteral("m0")},
                       {QStringLiteral("forwarded_work_item_id"), QStringLiteral("w1")},
                       {QStringLiteral("via_agent"), QStringLiteral("helper")},
                       {QStringLiteral("agent_session_id"), QStringLiteral("s1")},
                       {QStringLiteral("agent_session_label"), QStringLiteral("Planning")},
                       {QStringLiteral("gif"), json(gif)},
                       {QStringLiteral("link_previews"), json(previews)},
                       {QStringLiteral("event"), json(event)},
                       {QStringLiteral("work_refs"), json(workRefs)}};
    const Message expected = Message::fromRow(server);
    const Message stored = messageFromRow(row);

    ASSERT_TRUE(stored.gif);
    EXPECT_EQ(stored.gif, expected.gif);
    ASSERT_TRUE(stored.linkPreviews);
    EXPECT_EQ(stored.linkPreviews, expected.linkPreviews);
    ASSERT_TRUE(stored.event);
    EXPECT_EQ(stored.event, expected.event);
    EXPECT_EQ(stored.workRefs.has_value(), expected.workRefs.has_value());
    EXPECT_EQ(stored.forwardedFromId, expected.forwardedFromId);
    EXPECT_EQ(stored.forwardedWorkItemId, expected.forwardedWorkItemId);
    EXPECT_EQ(stored.viaAgent, expected.viaAgent);
    EXPECT_EQ(stored.agentSessionId, expected.agentSessionId);
    EXPECT_EQ(stored.agentSessionLabel, expected.agentSessionLabel);
}

// A stored card is read at the size measured as it was stored: the read does not write the card
// out again to learn it. A row stored before the size was kept is measured at the read.
TEST(LocalMessage, AStoredCardIsReadAtTheSizeKeptWithIt) {
    const char *card = R"({"v":1,"header":{"title":"T"},"body":[{"type":"text","text":"Hi"}]})";
    const qsizetype bytes = compactJsonBytes(QJsonDocument::fromJson(card).object());
    local_db::MessageRow row;
    row.id = QStringLiteral("m1");
    row.conversationId = QStringLiteral("c1");
    row.kind = QStringLiteral("text");
    row.card = local_db::JsonMap::parse(card);
    const struct {
        std::optional<qint64> kept;
        MessageCard::Kind read;
    } cases[] = {
        {qint64(bytes), MessageCard::Kind::supported},
        {std::nullopt, MessageCard::Kind::supported},
        // A size past the card's limit is believed as it was measured.
        {qint64(16385), MessageCard::Kind::unsupported},
    };
    for (const auto &c : cases) {
        row.cardBytes = c.kept;
        EXPECT_EQ(messageFromRow(row).card.kind(), c.read) << c.kept.value_or(-1);
    }
}

}  // namespace
}  // namespace vantery::sync
