/*
 * Runs agentCardsWaitingFrom over four hand-made rows at a fixed noon and again ten minutes later.
 * Between them the rows cover a settled approval, an open one, a question without a closing time
 * and a question in a channel thread.
 */
#include "vantery/features/cards/domain/agent_cards_waiting.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace vantery {
namespace agent_cards_waiting_test {

const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// Both app ids are "mine", so the test's callback decides on the same id that the card is parsed
// with.
AgentCardRow row(const char *id, const char *card, bool dm = true, std::optional<QString> parent = std::nullopt) {
    AgentCardRow r;
    r.id = QString::fromLatin1(id);
    r.conversationId = dm ? QStringLiteral("dm") : QStringLiteral("channel");
    r.agentAppId = QStringLiteral("mine");
    r.appId = QStringLiteral("mine");
    r.isDm = dm;
    r.parentId = std::move(parent);
    // Wrapped in an array, the text may be any JSON value. Text that does not parse leaves the
    // array empty, and at(0) then gives undefined, as the row's card field expects.
    r.card = QJsonDocument::fromJson(QByteArray("[") + card + "]").array().at(0);
    return r;
}

TEST(AgentCardsWaiting, WhatCountsAsWaiting) {
    // The null outcome still counts as one, so a1 is left out although it closes only at 12:10.
    const char *approvalNullOutcome =
        R"({"v":2,"source":"agent_approval","header":{"title":"Run?"},"actions":[{"type":"button","id":"approve","label":"Approve"}],
            "responses":{"closes_at":"2026-03-01T12:10:00Z"},"template":{"id":"approval","params":{"outcome":null}}})";
    const char *approvalOpen =
        R"({"v":2,"source":"agent_approval","header":{"title":"Run?"},"actions":[{"type":"button","id":"approve","label":"Approve"}],
            "responses":{"closes_at":"2026-03-01T12:30:00Z"},"template":{"id":"approval","params":{}}})";
    const char *questionNoClose =
        R"({"v":1,"header":{"title":"Which?"},"inputs":[{"type":"text_input","id":"q1","label":"Q"}],"actions":[{"type":"submit"}]})";
    const char *questionInThread =
        R"({"v":1,"header":{"title":"Which?"},"inputs":[{"type":"text_input","id":"q1","label":"Q"}],"actions":[{"type":"submit"}],
            "responses":{"closes_at":"2026-03-01T12:10:00Z"}})";
    const QList<AgentCardRow> rows = {row("a1", approvalNullOutcome), row("a2", approvalOpen), row("q0", questionNoClose),
                                      row("q1", questionInThread, false, QStringLiteral("root"))};
    const AgentCardsWaiting w = agentCardsWaitingFrom(rows, [](const QString &id) { return id == QLatin1String("mine"); }, kNow);
    EXPECT_EQ(w.messageIds, (QSet<QString>{"a2", "q1"}));
    EXPECT_EQ(w.questionIds, QSet<QString>{"q1"});
    EXPECT_EQ(w.threadIds, QSet<QString>{"root"});
    // q1 lies in a channel, so its conversation is not listed; "dm" comes from a2.
    EXPECT_EQ(w.dmConversationIds, QSet<QString>{"dm"});
    EXPECT_EQ(w.nextClose, QDateTime(QDate(2026, 3, 1), QTime(12, 10), Qt::UTC));
    // At its closing time a card no longer waits.
    const AgentCardsWaiting later = agentCardsWaitingFrom(rows, [](const QString &) { return true; }, kNow.addSecs(600));
    // 600 seconds after noon is 12:10, when q1 closes. a2 stays open until 12:30.
    EXPECT_EQ(later.messageIds, QSet<QString>{"a2"});
}

}  // namespace agent_cards_waiting_test
}  // namespace vantery
