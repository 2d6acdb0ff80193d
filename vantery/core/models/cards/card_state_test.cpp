/*
 * Checks validateCardState, CardState::fromJson and isCardClosed on JSON written as text. The main
 * table pairs a state with the first error it must give, so it pins the order of the rules as well
 * as the rules, and it asks fromJson to agree with the validator on each row. The size limit, the
 * typed reading, equality and the closing time have tests of their own. The closing test uses a
 * fixed moment instead of the clock, so its edge cases don't depend on when it runs.
 */
#include "vantery/core/models/cards/card_state.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include "vantery/core/models/cards/card_responses.h"
#include "vantery/core/models/cards/card_test_json.h"

namespace vantery {
namespace {

using test::json;

// Its letters matter: the upper-case row turns them into capitals and expects a refusal, which an
// id of digits alone could not show.
const char *const userId = "0b7c6a2e-1f3d-4e5a-9b8c-7d6e5f4a3b2c";

// Padded to two digits, so id(3) is k03 and the keys sort in the order of their numbers; id(25) is
// then the last of 26 keys.
QString id(int i) { return QStringLiteral("k%1").arg(i, 2, 10, QLatin1Char('0')); }

// A "counts" object of n tallies, each keyed k00, k01, ...
QString counts(int n, const QString &last = QStringLiteral("1")) {
    // Only the final entry takes the last argument, as raw JSON text: counts(2, "-1") gives
    // {"counts": {"k00": 1, "k01": -1}}.
    QStringList entries;
    for (int i = 0; i < n; ++i) {
        entries << QStringLiteral("\"%1\": %2").arg(id(i), i == n - 1 ? last : QStringLiteral("1"));
    }
    return QStringLiteral("{\"counts\": {") + entries.join(QStringLiteral(", ")) + QStringLiteral("}}");
}

// Rows with two faults show which rule runs first: with closed_at 1 and an extra key, the extra
// key is the one reported. A new rule needs a row of this kind if its place in the order matters.
TEST(ValidateCardState, RulesInOrder) {
    struct Case {
        QString name;
        QString state;
        // Empty when the error is about the whole value and not one field.
        QString path;
        QString message;  // empty: valid
        // Rows that leave this out expect the invalid kind; only the unknown field rows name
        // another.
        CardErrorKind kind = CardErrorKind::invalid;
    };
    // Also the answer to an inner key that is no id: counts.pick.O1 gives this message, while a
    // bad key directly under counts gives "must be an id".
    const QString whole = QStringLiteral("must be a whole number from 0");
    // Reported at closed_by whichever of the two is missing.
    const QString together = QStringLiteral("closed_at and closed_by come together");
    // Null counts as absent for closed_at and closed_by only; for counts and respondents it is an
    // error. The limit of 10^15 is below 2^53, so a double still tells 1000000000000000 (accepted)
    // from 1000000000000001 (refused).
    const Case cases[] = {
        {"empty", "{}", "", ""},
        {"empty counts", R"({"counts": {}})", "", ""},
        {"closed by a user", QStringLiteral(R"({"closed_at": "2030-01-01T00:00:00Z", "closed_by": "%1"})").arg(userId),
         "", ""},
        {"closed by time", R"({"closed_at": "2030-01-01T00:00:00.5Z", "closed_by": "time", "respondents": 3})", "", ""},
        {"nulls count as absent", R"({"closed_at": null, "closed_by": null})", "", ""},
        {"tallies", R"({"counts": {"yes": 3.0, "pick": {"o1": 0, "o2": 1000000000000000}}, "respondents": 0})", "", ""},
        {"not an object", "[]", "", "a card state is an object"},
        {"extra key", R"({"respondents": 1, "votes": 2})", "votes", "unknown field", CardErrorKind::unknownField},
        {"extra key before bad values", R"({"closed_at": 1, "extra": 1})", "extra", "unknown field",
         CardErrorKind::unknownField},
        {"closed_at with an offset", R"({"closed_at": "2030-01-01T00:00:00+00:00", "closed_by": "app"})", "closed_at",
         "must be a UTC time"},
        {"closed_by upper case",
         QStringLiteral(R"({"closed_at": "2030-01-01T00:00:00Z", "closed_by": "%1"})")
             .arg(QString::fromLatin1(userId).toUpper()),
         "closed_by", "must be a user id, app or time"},
        {"closed_by a number", R"({"closed_at": "2030-01-01T00:00:00Z", "closed_by": 1})", "closed_by",
         "must be a user id, app or time"},
        {"closed_at alone", R"({"closed_at": "2030-01-01T00:00:00Z"})", "closed_by", together},
        {"closed_by alone", R"({"closed_by": "app"})", "closed_by", together},
        {"closed_by with a null closed_at", R"({"closed_at": null, "closed_by": "time"})", "closed_by", together},
        {"counts a list", R"({"counts": []})", "counts", "must be an object"},
        {"counts null", R"({"counts": null})", "counts", "must be an object"},
        {"count 2.5", R"({"counts": {"a": 2.5}})", "counts.a", whole},
        {"count -1", R"({"counts": {"a": -1}})", "counts.a", whole},
        {"count a text", R"({"counts": {"a": "1"}})", "counts.a", whole},
        {"count over 10^15", R"({"counts": {"a": 1000000000000001}})", "counts.a", whole},
        {"count key with a capital", R"({"counts": {"Yes": 1}})", "counts.Yes", "must be an id"},
        {"inner key with a capital", R"({"counts": {"pick": {"O1": 1}}})", "counts.pick.O1", whole},
        {"inner count 0.5", R"({"counts": {"pick": {"o1": 0.5}}})", "counts.pick.o1", whole},
        {"eleven option counts",
         R"({"counts": {"pick": {"a": 1, "b": 1, "c": 1, "d": 1, "e": 1, "f": 1, "g": 1, "h": 1, "i": 1, "j": 1, "k": 1}}})",
         "counts.pick", "at most 10 options"},
        {"respondents 1.5", R"({"respondents": 1.5})", "respondents", whole},
        {"respondents null", R"({"respondents": null})", "respondents", whole},
        {"respondents 10^15", R"({"respondents": 1000000000000000})", "", ""},
        {"25 count keys", counts(25), "", ""},
        {"26 count keys", counts(26), "counts", "at most 25 keys"},
        // Each entry's own rules come before the count of keys.
        {"26 count keys, the last one bad", counts(26, QStringLiteral("-1")), QStringLiteral("counts.") + id(25),
         whole},
    };
    for (const Case &c : cases) {
        const QList<CardError> errors = validateCardState(json(c.state));
        if (c.message.isEmpty()) {
            // value(0) gives a default error when the list is empty, where first() would read out
            // of range.
            EXPECT_TRUE(errors.isEmpty()) << c.name.toStdString() << ": " << errors.value(0).toString().toStdString();
            EXPECT_TRUE(CardState::fromJson(json(c.state))) << c.name.toStdString();
            continue;
        }
        // An assertion, not an expectation: first() below needs an entry, so a wrong count ends
        // the test here.
        ASSERT_EQ(errors.size(), 1) << c.name.toStdString();
        // The parentheses keep the commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ(errors.first(), (CardError{c.path, c.kind, c.message}))
            << c.name.toStdString() << ": " << errors.first().toString().toStdString();
        // A refused value must give no state at all, not a partly filled one.
        EXPECT_FALSE(CardState::fromJson(json(c.state))) << c.name.toStdString();
    }
}

// The entries stay at the limits of the other rules, 25 keys and 10 options, so that only the size
// can be at fault.
TEST(ValidateCardState, SizeIsTheLastRule) {
    // 25 inputs of 10 options with long ids: every entry is valid, the whole is far over 4096 bytes.
    QJsonObject countsObject;
    for (int i = 0; i < 25; ++i) {
        QJsonObject options;
        for (int j = 0; j < 10; ++j) {
            // Nine characters and thirty more make an id of 39, just inside the 40 allowed. Each
            // option takes over 40 bytes with its quotes and count, so 250 of them pass 10000
            // bytes.
            options.insert(QStringLiteral("option_%1_").arg(j) + QString(30, 'x'), 1);
        }
        countsObject.insert(QStringLiteral("input_%1_").arg(i, 2, 10, QLatin1Char('0')) + QString(30, 'x'), options);
    }
    QJsonObject state{{QStringLiteral("counts"), countsObject}};
    EXPECT_EQ(validateCardState(state),
              (QList<CardError>{{QString(), CardErrorKind::invalid, QStringLiteral("the state is over 4096 bytes")}}));
    // The state is still too large, but now has a bad field as well; the field must be reported
    // first.
    state.insert(QStringLiteral("respondents"), -1);
    EXPECT_EQ(validateCardState(state).value(0).path, QStringLiteral("respondents"));
}

TEST(CardStateFromJson, ReadsTalliesAndClosing) {
    const auto state = CardState::fromJson(json(
        QStringLiteral(
            R"({"closed_at": "2030-05-06T07:08:09.25Z", "closed_by": "%1", "counts": {"yes": 3.0, "no": 0, "pick": {"o1": 2, "o2": 5}}, "respondents": 7})")
            .arg(userId)));
    // The lines below dereference the state, so the test has to stop here if there is none.
    ASSERT_TRUE(state);
    // The fraction .25 is 250 ms, not 25.
    EXPECT_EQ(state->closedAt, QDateTime(QDate(2030, 5, 6), QTime(7, 8, 9, 250), Qt::UTC));
    EXPECT_EQ(state->closedBy, QString::fromLatin1(userId));
    // A plain number lands here and a nested object in optionCounts, so "pick" must not appear. A
    // tally of 0 keeps its entry.
    EXPECT_EQ(state->counts, (QMap<QString, qint64>{{QStringLiteral("yes"), 3}, {QStringLiteral("no"), 0}}));
    EXPECT_EQ(state->optionCounts,
              (QMap<QString, QMap<QString, qint64>>{
                  {QStringLiteral("pick"), {{QStringLiteral("o1"), 2}, {QStringLiteral("o2"), 5}}}}));
    EXPECT_EQ(state->respondents, 7);

    // Every field may be absent: the optionals stay empty and the numbers are 0.
    const auto empty = CardState::fromJson(json("{}"));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->closedAt);
    EXPECT_FALSE(empty->closedBy);
    EXPECT_TRUE(empty->counts.isEmpty());
    EXPECT_TRUE(empty->optionCounts.isEmpty());
    EXPECT_EQ(empty->respondents, 0);

    // Too large for 32 bits, so a narrowing anywhere on the way would show.
    const auto large = CardState::fromJson(json(R"({"respondents": 1000000000000000})"));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->respondents, 1000000000000000LL);
}

TEST(CardStateFromJson, NoStateForNonObjects) {
    for (const char *value : {"null", "[]", "\"closed\"", "3", "true"}) {
        EXPECT_FALSE(CardState::fromJson(json(value))) << value;
    }
    // Undefined can't be written as JSON text, so it is built directly; it is what QJsonObject
    // gives for a missing key.
    EXPECT_FALSE(CardState::fromJson(QJsonValue(QJsonValue::Undefined)));
}

TEST(CardStateFromJson, EqualByValue) {
    // Neither the order of the keys nor writing 2 as 2.0 makes a difference. The bare dereference
    // relies on both texts being valid states.
    EXPECT_EQ(*CardState::fromJson(json(R"({"respondents": 1, "counts": {"a": 2}})")),
              *CardState::fromJson(json(R"({"counts": {"a": 2.0}, "respondents": 1.0})")));
    EXPECT_NE(*CardState::fromJson(json(R"({"respondents": 1})")), *CardState::fromJson(json(R"({"respondents": 2})")));
}

// Either source is enough to close a card: the state's closed_at or the closing time in its
// responses. The state may be missing altogether.
TEST(IsCardClosed, ByStateOrByClosingTime) {
    const QDateTime now(QDate(2030, 1, 1), QTime(12, 0, 0), Qt::UTC);
    const auto closedState = CardState::fromJson(json(R"({"closed_at": "2030-01-01T11:00:00Z", "closed_by": "app"})"));
    const auto openState = CardState::fromJson(json(R"({"respondents": 2})"));
    CardResponses noClosingTime;
    CardResponses closedASecondAgo;
    closedASecondAgo.closesAt = now.addSecs(-1);
    CardResponses closingNow;
    // The boundary belongs to the closed side: at the closing time itself the card is closed, one
    // second before it is still open.
    closingNow.closesAt = now;
    CardResponses closingInASecond;
    closingInASecond.closesAt = now.addSecs(1);
    struct Case {
        const char *name;
        CardResponses responses;
        std::optional<CardState> state;
        bool closed;
    } const cases[] = {
        {"open", noClosingTime, std::nullopt, false},
        {"open with tallies", noClosingTime, openState, false},
        {"closed by the server", noClosingTime, closedState, true},
        {"closing time a second ago, state not yet closed", closedASecondAgo, openState, true},
        {"closing time a second ago, no state", closedASecondAgo, std::nullopt, true},
        {"closing time now", closingNow, std::nullopt, true},
        {"closing in a second", closingInASecond, openState, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isCardClosed(c.responses, c.state, now), c.closed) << c.name;
    }
}

}  // namespace
}  // namespace vantery
