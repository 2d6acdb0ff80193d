/*
 * Checks which message rows become waiting cards, how the list of hidden ids is read, bounded and
 * written, and who may close a poll and until when. Poll cards are made the way a sent poll is: a
 * payload goes through pollCard, is dumped to text and parsed back, so the code under test reads a
 * real document and not a hand-written imitation. One fixed instant, kNow, serves both as the time
 * the polls are made and as the base of the times passed in as the present, which makes closing
 * times exact to the second.
 */
#include "vantery/features/polls/domain/awaiting_cards.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>

#include "vantery/core/models/chat/message.h"
#include "vantery/features/polls/domain/poll_draft.h"
#include "vantery/features/polls/domain/poll_rules.h"

// Stands in the global namespace because GoogleTest finds PrintTo by argument-dependent lookup and
// QString is declared there. With it a failed comparison shows the text itself.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace vantery::polls {
namespace {

const QDateTime kNow(QDate(2030, 5, 5), QTime(12, 0), Qt::UTC);

// The delay counts from kNow, so a negative one gives a poll that is already over: -1 closes it at
// 11:59:59, one second before the present.
QJsonValue poll(bool guests = true, std::optional<qint64> closesInSeconds = std::nullopt) {
    messages::CreatePollPayload p;
    p.question = QStringLiteral("Lunch?");
    p.options = {QStringLiteral("Tea"), QStringLiteral("Coffee")};
    p.guests = guests;
    p.closesIn = closesInSeconds;
    return QJsonDocument::fromJson(QByteArray::fromStdString(pollCard(p, kNow).dump())).object();
}

// The card has no header, hence no title of its own, and it asks through a button instead of an
// input. The source member is left out entirely unless one is given.
QJsonValue appQuestion(const char *source = nullptr) {
    QJsonObject card{{"v", 1},
                     {"body", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Ship it?"}}}},
                     {"actions", QJsonArray{QJsonObject{{"type", "button"}, {"id", "yes"}, {"label", "Yes"}}}}};
    if (source) {
        card.insert("source", source);
    }
    return card;
}

// The body is built from the id, so a test can tell whether a card's title came from its own row's
// body.
AwaitingRow row(QString id, QJsonValue card, std::optional<QString> appId = std::nullopt) {
    return AwaitingRow{id, QStringLiteral("c1"), kNow.addSecs(-60), QStringLiteral("body of ") + id, card, appId};
}

QStringList ids(const QList<AwaitingCard> &cards) {
    QStringList out;
    for (const AwaitingCard &c : cards) {
        out << c.id;
    }
    return out;
}

TEST(AwaitingFrom, KeepsMembersPollsAndAppQuestionsThatStillTakeAnswers) {
    const QList<AwaitingRow> rows{
        row("poll", poll()),
        row("app-poll", poll(), QStringLiteral("app1")),           // read as the app's own question
        row("app", appQuestion(), QStringLiteral("app1")),         // titled by its body
        row("member-app-card", appQuestion()),                     // a member cannot send an app card
        row("feedback", appQuestion("feedback"), QStringLiteral("app1")),
        row("plan", appQuestion("agent_plan"), QStringLiteral("app1")),
        row("bad-json", QJsonValue(QJsonValue::Undefined)),
        row("closed", poll(true, -1)),
        row("open-until-later", poll(true, 60)),
    };
    const QList<AwaitingCard> cards = awaitingFrom(rows, false, kNow);
    // The expected ids also fix the order, which is that of the rows and not of the closing times.
    EXPECT_EQ(ids(cards), (QStringList{"poll", "app-poll", "app", "open-until-later"}));
    EXPECT_EQ(cards.at(0).title, QStringLiteral("Lunch?"));
    EXPECT_EQ(cards.at(2).title, QStringLiteral("body of app"));
    EXPECT_EQ(cards.at(2).appId, QStringLiteral("app1"));
    // Only "open-until-later" has a closing time among the kept cards; the cards without one do
    // not take part.
    EXPECT_EQ(earliestClosing(cards), kNow.addSecs(60));
}

TEST(AwaitingFrom, GuestsSeeOnlyCardsThatAdmitGuestsAndClosingIsStrict) {
    const QList<AwaitingRow> rows{row("open", poll(true)), row("members-only", poll(false))};
    EXPECT_EQ(ids(awaitingFrom(rows, true, kNow)), QStringList{"open"});
    EXPECT_EQ(ids(awaitingFrom(rows, false, kNow)), (QStringList{"open", "members-only"}));
    // At exactly its closing time a poll no longer waits.
    const QList<AwaitingRow> closing{row("p", poll(true, 60))};
    EXPECT_EQ(awaitingFrom(closing, false, kNow.addSecs(59)).size(), 1);
    EXPECT_EQ(awaitingFrom(closing, false, kNow.addSecs(60)).size(), 0);
}

TEST(HiddenAwaiting, UnreadableValuesReadAsNothingAndTheOldestIdsArePushedOut) {
    EXPECT_EQ(hiddenAwaitingFrom(std::nullopt), QStringList());
    EXPECT_EQ(hiddenAwaitingFrom(QStringLiteral("{\"a\":1}")), QStringList());
    EXPECT_EQ(hiddenAwaitingFrom(QStringLiteral("[\"a\",2]")), QStringList());
    EXPECT_EQ(hiddenAwaitingFrom(QStringLiteral("not json")), QStringList());
    EXPECT_EQ(hiddenAwaitingFrom(QStringLiteral("[\"a\",\"b\"]")), (QStringList{"a", "b"}));

    // Hiding an id again moves it and leaves no second copy, so the list stays at three.
    EXPECT_EQ(withHiddenAwaiting({"a", "b", "c"}, "a"), (QStringList{"b", "c", "a"}));
    QStringList hidden;
    // One id more than the limit of 200: adding 201 pushes out "1", the id hidden longest ago, and
    // "2" becomes the first.
    for (int i = 1; i <= 201; ++i) {
        hidden = withHiddenAwaiting(hidden, QString::number(i));
    }
    EXPECT_EQ(hidden.size(), 200);
    EXPECT_EQ(hidden.first(), QStringLiteral("2"));
    EXPECT_EQ(hidden.last(), QStringLiteral("201"));
    EXPECT_EQ(hiddenAwaitingFrom(hiddenAwaitingText(hidden)), hidden);
}

// No app id is set on the message or given to the card, which makes this a member's poll; each
// test then changes the one thing it is about.
Message pollMessage(const QString &sender, std::optional<qint64> closesIn = std::nullopt) {
    Message m;
    m.id = QStringLiteral("m1");
    m.senderId = sender;
    m.card = MessageCard::fromJson(poll(true, closesIn));
    return m;
}

TEST(CanClosePoll, OnlyTheSenderWhileTheMembersPollIsOpen) {
    const QString ann = QStringLiteral("ann");
    EXPECT_TRUE(canClosePoll(pollMessage(ann), ann, kNow.addYears(5)));  // no closing time: any time
    EXPECT_FALSE(canClosePoll(pollMessage(ann), std::nullopt, kNow));
    EXPECT_FALSE(canClosePoll(pollMessage(QStringLiteral("ben")), ann, kNow));

    Message deleted = pollMessage(ann);
    deleted.deletedAt = kNow;
    EXPECT_FALSE(canClosePoll(deleted, ann, kNow));

    Message byApp = pollMessage(ann);
    byApp.appId = QStringLiteral("app1");
    // The card is read again with the app's id, so the message and its card agree on the sender.
    byApp.card = MessageCard::fromJson(poll(), byApp.appId);
    EXPECT_FALSE(canClosePoll(byApp, ann, kNow));

    Message closed = pollMessage(ann);
    // The poll itself has no closing time, so only the closed time in its state can cause the
    // refusal.
    closed.cardState = CardState::fromJson(QJsonObject{{"closed_at", "2030-05-05T11:00:00Z"}, {"closed_by", "time"}});
    // A state that failed to parse would leave the poll open and make the next check fail for a
    // misleading reason.
    ASSERT_TRUE(closed.cardState);
    EXPECT_FALSE(canClosePoll(closed, ann, kNow));

    EXPECT_TRUE(canClosePoll(pollMessage(ann, 60), ann, kNow.addSecs(59)));
    EXPECT_FALSE(canClosePoll(pollMessage(ann, 60), ann, kNow.addSecs(60)));
}

}  // namespace
}  // namespace vantery::polls
