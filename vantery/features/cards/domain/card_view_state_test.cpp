/*
 * Checks the derived view state and the tallies against small cards written as JSON, with a fixed
 * kNow in place of the clock. The usual path is cardOf() for the card, answerOf() for the viewer's
 * answer and a CardViewInputs filled by hand, passed to CardViewState::of. The tally tests call
 * buttonTallies and choiceTallies directly with a state and a choice. A last test covers the delay
 * of the timers.
 */
#include "vantery/features/cards/domain/card_view_state.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/cards/message_card.h"

namespace vantery {
namespace view_state_test {

// Parsed inside an array so that a bare value such as 3 or "b" can be given as well as an object.
QJsonValue json(const char *text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}
QJsonValue json(const QString &text) { return json(text.toUtf8().constData()); }

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);

// The app id decides what a poll is: kPoll must be parsed and viewed with nullopt, as the default
// "app1" would make it an app's card.
MessageCard cardOf(const char *text, std::optional<QString> appId = QStringLiteral("app1")) {
    MessageCard card = MessageCard::fromJson(json(text), appId);
    EXPECT_EQ(card.kind(), MessageCard::Kind::supported) << text;
    return card;
}

// Closes exactly at kNow, so moving the clock by one second moves the card across the limit.
const char *kPoll =
    R"({"v":1,"source":"poll","header":{"title":"Lunch?"},"inputs":[{"type":"choice","id":"c","label":"Lunch?",
        "options":[{"id":"a","label":"A"},{"id":"b","label":"B"}]}],"actions":[{"type":"submit"}],
        "responses":{"closes_at":"2026-03-01T12:00:00Z"}})";
// With "confirm" a recorded answer still waits for the app's reply, and "changeable" lets the
// viewer edit it.
const char *kConfirmForm =
    R"({"v":1,"header":{"title":"Release"},"inputs":[{"type":"date","id":"d","label":"Day"}],
        "actions":[{"type":"submit"}],"responses":{"confirm":true,"mode":"changeable"}})";
// Has neither "confirm" nor a mode nor a closing time, so a recorded answer is final and the card
// stays open.
const char *kButtons =
    R"({"v":1,"header":{"title":"Deploy"},"actions":[{"type":"button","id":"go","label":"Go"},
        {"type":"button","id":"stop","label":"Stop","style":"danger"}],"responses":{"results":"live"}})";

MyCardAnswer answerOf(MyCardAnswerStatus status, const char *answer = R"({"action":"go"})",
                      std::optional<QDateTime> at = std::nullopt) {
    MyCardAnswer a;
    a.answer = json(answer).toObject();
    a.status = status;
    a.answeredAt = at;
    return a;
}

TEST(CardViewState, StatusTable) {
    struct Case {
        const char *name;
        const char *card;
        std::optional<QString> appId;
        std::optional<MyCardAnswer> mine;
        QDateTime now;
        bool offline;
        CardStatus status;
        bool closed;
    };
    const QDateTime before = kNow.addSecs(-1);
    // The same pending poll answer gives willSend offline but none online, since a poll neither
    // waits for a reply nor shows recorded. A rejected answer counts as no answer and also gives
    // none. The last two rows stand on each side of the ten-second limit, 9999 and 10000 ms, and
    // show that both pending and recorded answers wait when the card asks for confirmation.
    const std::vector<Case> cases = {
        {"poll closes exactly now", kPoll, std::nullopt, std::nullopt, kNow, false, CardStatus::closed, true},
        {"poll a second earlier", kPoll, std::nullopt, std::nullopt, before, false, CardStatus::none, false},
        {"poll pending offline", kPoll, std::nullopt, answerOf(MyCardAnswerStatus::pending), before, true,
         CardStatus::willSend, false},
        {"poll pending online", kPoll, std::nullopt, answerOf(MyCardAnswerStatus::pending), before, false,
         CardStatus::none, false},
        {"app card offline", kButtons, QStringLiteral("app1"), answerOf(MyCardAnswerStatus::recorded), kNow, true,
         CardStatus::needsConnection, false},
        {"failed online", kButtons, QStringLiteral("app1"), answerOf(MyCardAnswerStatus::failed), kNow, false,
         CardStatus::failed, false},
        {"rejected", kButtons, QStringLiteral("app1"), answerOf(MyCardAnswerStatus::rejected), kNow, false,
         CardStatus::none, false},
        {"recorded", kButtons, QStringLiteral("app1"), answerOf(MyCardAnswerStatus::recorded), kNow, false,
         CardStatus::recorded, false},
        {"confirm waiting", kConfirmForm, QStringLiteral("app1"),
         answerOf(MyCardAnswerStatus::pending, R"({"inputs":{}})", kNow.addMSecs(-9999)), kNow, false,
         CardStatus::waiting, false},
        {"confirm no reply after 10 s", kConfirmForm, QStringLiteral("app1"),
         answerOf(MyCardAnswerStatus::recorded, R"({"inputs":{}})", kNow.addMSecs(-10000)), kNow, false,
         CardStatus::noReplyYet, false},
    };
    for (const Case &c : cases) {
        // The same app id goes into the parsing here and into the inputs below, so card and view
        // agree on whether it is a poll.
        const MessageCard card = cardOf(c.card, c.appId);
        CardViewInputs in;
        in.mine = c.mine;
        in.now = c.now;
        in.appId = c.appId;
        in.offline = c.offline;
        const CardViewState s = CardViewState::of(*card.card(), in);
        // Compared as text so that a failure prints the status names instead of numbers.
        EXPECT_EQ(toString(s.status), toString(c.status)) << c.name;
        EXPECT_EQ(s.closed, c.closed) << c.name;
    }
}

TEST(CardViewState, ClosedStateWinsOverAFutureClosingTime) {
    const MessageCard card = cardOf(kPoll, std::nullopt);
    CardViewInputs in;
    // Three days before the poll's own closing time, so only the closed_at of the state can close
    // it.
    in.now = kNow.addDays(-3);
    in.state = CardState::fromJson(json(R"({"closed_at":"2026-02-01T00:00:00Z","closed_by":"app"})"));
    ASSERT_TRUE(in.state);
    EXPECT_TRUE(CardViewState::of(*card.card(), in).closed);
}

TEST(CardViewState, ChangingAnAnswer) {
    const MessageCard card = cardOf(kConfirmForm);
    CardViewInputs in;
    in.now = kNow;
    in.appId = QStringLiteral("app1");
    in.mine = answerOf(MyCardAnswerStatus::accepted, R"({"inputs":{"d":"2026-03-02"}})");
    CardViewState s = CardViewState::of(*card.card(), in);
    // An accepted answer blocks a new one until the viewer starts editing; then the two flags
    // trade places.
    EXPECT_TRUE(s.canChange);
    EXPECT_FALSE(s.canAnswer);
    in.editing = true;
    s = CardViewState::of(*card.card(), in);
    EXPECT_TRUE(s.editing);
    EXPECT_TRUE(s.canAnswer);
    EXPECT_FALSE(s.canChange);
    EXPECT_EQ(s.answeredInputs().value(QLatin1String("d")).toString(), QStringLiteral("2026-03-02"));
    // Once: never changeable.
    const MessageCard once = cardOf(kButtons);
    // in.editing is still true from above, but has no effect on a card whose answers cannot be
    // changed.
    in.mine = answerOf(MyCardAnswerStatus::recorded);
    EXPECT_FALSE(CardViewState::of(*once.card(), in).canChange);
    EXPECT_EQ(CardViewState::of(*once.card(), in).chosenAction(), QStringLiteral("go"));
}

TEST(CardViewState, ResultsShownByStateAndSetting) {
    const MessageCard card = cardOf(kButtons);
    CardViewInputs in;
    in.now = kNow;
    EXPECT_TRUE(CardViewState::of(*card.card(), in).showResults);  // live, no state yet
    in.state = CardState::fromJson(json(R"({"respondents":1})"));
    ASSERT_TRUE(in.state);
    // The setting is still "live"; the missing counts alone hide the results.
    EXPECT_FALSE(CardViewState::of(*card.card(), in).showResults);  // a state without counts
}

TEST(CardTallies, SharesOfRespondentsAndOfVotes) {
    const char *choice =
        R"({"v":1,"header":{"title":"T"},"inputs":[{"type":"choice","id":"c","label":"C","multiple":%1,
            "options":[{"id":"a","label":"A"},{"id":"b","label":"B"}]}],"actions":[{"type":"submit"}]})";
    // Four votes from two respondents, so the two ways of finding a total give different shares.
    const QJsonValue state = json(R"({"counts":{"c":{"a":1,"b":3}},"respondents":2})");
    for (const bool multiple : {true, false}) {
        // The choice text holds %1 where a JSON boolean belongs, so one card text serves both
        // runs.
        const QString text = QString::fromUtf8(choice).arg(multiple ? "true" : "false");
        const MessageCard card = MessageCard::fromJson(json(text), QStringLiteral("app1"));
        ASSERT_TRUE(card.card());
        const QList<CardTally> t = choiceTallies(card.card()->inputs().first(), CardState::fromJson(state), json(R"("b")"));
        ASSERT_EQ(t.size(), 2);
        // Several choices are measured against the 2 respondents, 1/2 and 3/2, which gives 50 and
        // 150. A single choice is measured against the 4 votes, which gives 25 and 75.
        EXPECT_EQ(t[0].share, multiple ? 50 : 25);
        EXPECT_EQ(t[1].share, multiple ? 150 : 75);
        EXPECT_TRUE(t[1].chosen);
        EXPECT_FALSE(t[0].chosen);
    }
    // 12.5 is rounded up to 13, 66.7 to 67 and 33.3 down to 33; a total of zero gives 0 without
    // dividing.
    EXPECT_EQ(cardShare(1, 8), 13);
    EXPECT_EQ(cardShare(2, 3), 67);
    EXPECT_EQ(cardShare(1, 3), 33);
    EXPECT_EQ(cardShare(5, 0), 0);
    // The number in the middle is skipped and the order of the texts is kept.
    EXPECT_EQ(chosenOptionIds(json(R"(["a",3,"b"])")), (QList<QString>{"a", "b"}));
    EXPECT_TRUE(chosenOptionIds(json("3")).isEmpty());
    const MessageCard buttons = cardOf(kButtons);
    const QList<CardTally> chips = buttonTallies(*buttons.card(), std::nullopt, QStringLiteral("stop"));
    ASSERT_EQ(chips.size(), 2);
    // Without a state only "stop" is counted, once, as the viewer's own choice. "go" therefore has
    // 0 of 1.
    EXPECT_EQ(chips[0].count, 0);
    EXPECT_EQ(chips[0].share, 0);
    EXPECT_TRUE(chips[1].chosen);
}

// The user's own answer counts before the state counts it: "Your answer" beside "No answers
// yet" and a chosen "0 · 0%" said it was not made. A state that already counts it stays as it is.
TEST(CardTallies, TheUsersOwnAnswerCountsBeforeTheStateCountsIt) {
    struct Case {
        const char *name;
        const char *state;  // nullptr: none read yet
        MyCardAnswerStatus status;
        qint64 respondents;
        qint64 chosenCount;
        int chosenShare;
    };
    // With no state, or one that counts nothing, the viewer's own answer makes 1 of 1, or 100. The
    // third state already holds it, so 2 of 3 stays and gives 67. After a failed answer there are
    // no respondents, yet the tally still shows 1, because it is handed the choice "go" without
    // the answer's status.
    const Case cases[] = {
        {"no state yet", nullptr, MyCardAnswerStatus::pending, 1, 1, 100},
        {"a state without it", R"({"counts":{},"respondents":0})", MyCardAnswerStatus::recorded, 1, 1, 100},
        {"a state counting it", R"({"counts":{"go":2,"stop":1},"respondents":3})", MyCardAnswerStatus::accepted, 3, 2,
         67},
        {"a failed answer", nullptr, MyCardAnswerStatus::failed, 0, 1, 100},
    };
    const MessageCard card = cardOf(kButtons);
    for (const Case &c : cases) {
        // Names the case in the message of each check that fails below.
        SCOPED_TRACE(c.name);
        CardViewInputs in;
        in.now = kNow;
        in.appId = QStringLiteral("app1");
        in.mine = answerOf(c.status);
        if (c.state) in.state = CardState::fromJson(json(c.state));
        const CardViewState s = CardViewState::of(*card.card(), in);
        EXPECT_EQ(s.respondents, c.respondents);
        const QList<CardTally> chips = buttonTallies(*card.card(), in.state, QStringLiteral("go"));
        // The tallies keep the order of the card's buttons, so the first one is "go".
        EXPECT_EQ(chips[0].count, c.chosenCount);
        EXPECT_EQ(chips[0].share, c.chosenShare);
    }
    const char *choice =
        R"({"v":1,"header":{"title":"T"},"inputs":[{"type":"choice","id":"c","label":"C",
            "options":[{"id":"a","label":"A"},{"id":"b","label":"B"}]}],"actions":[{"type":"submit"}]})";
    const MessageCard form = MessageCard::fromJson(json(choice), QStringLiteral("app1"));
    ASSERT_TRUE(form.card());
    // The same rule for a choice: with no state the picked "b" is the only vote and so the whole
    // total.
    const QList<CardTally> bars = choiceTallies(form.card()->inputs().first(), std::nullopt, json(R"("b")"));
    EXPECT_EQ(bars[1].count, 1);
    EXPECT_EQ(bars[1].share, 100);
    EXPECT_EQ(bars[0].count, 0);
}

TEST(CardTimers, ArmedAtMostADayAhead) {
    // Forty days are 3,456,000,000 ms, more than a signed 32-bit int holds; the delay stops at one
    // day, 86,400,000 ms.
    EXPECT_EQ(cardTimerDelay(kNow, kNow.addDays(40), 50), 24 * 60 * 60 * 1000);
    // A moment already past gives 0, not a negative delay, even with the 50 given as the third
    // argument.
    EXPECT_EQ(cardTimerDelay(kNow, kNow.addSecs(-5), 50), 0);
    // Within a day the 50 is added to the time left: 10000 and 50 make 10050.
    EXPECT_EQ(cardTimerDelay(kNow, kNow.addMSecs(10000), 50), 10050);
}

}  // namespace view_state_test
}  // namespace vantery
