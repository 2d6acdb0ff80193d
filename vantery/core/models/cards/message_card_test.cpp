/*
 * Checks how a card value travels from JSON through MessageCard::fromJson to the parsed
 * InteractiveCard, its response settings, its display and its reduced copies. Most tests are
 * tables: a row holds a document, often a sender, and the expected outcome, and a loop reads the
 * row and labels a failure with it. The sender is an optional app id, so one document can be read
 * both as an app's and as a member's, and many expectations turn on that. The tests share only
 * constants and small helpers, so they can run in any order. The later ones use oversized and
 * deeply nested values and also check whether the value stays on the card.
 */
#include "vantery/core/models/cards/message_card.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include "vantery/core/models/cards/card_json.h"
#include "vantery/core/models/cards/card_test_json.h"
#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/json/json_bounds.h"

namespace vantery {
namespace {

using test::json;

// What counts is that an id is there, not its text: another test passes "app" and still gets the
// reading for an app.
const std::optional<QString> app = QStringLiteral("app-1");
// The same as the default argument of fromJson, so a test that passes no sender reads its document
// as a member's.
const std::optional<QString> member = std::nullopt;

// The empty responses object leaves each setting to its default. The same text therefore shows the
// poll defaults when a member sends it and the plain form defaults when an app does.
const char *const poll = R"({"v": 1, "source": "poll", "header": {"title": "Lunch?"},
    "inputs": [{"type": "choice", "id": "q", "label": "Where", "options": [{"id": "o1", "label": "Here"}, {"id": "o2", "label": "There"}]}],
    "actions": [{"type": "submit"}], "responses": {}})";

// Reads a document that the test expects to be valid and hands back its interactive card by value,
// so tests of the model need not deal with MessageCard.
InteractiveCard supported(const char *document, const std::optional<QString> &appId = member) {
    const MessageCard card = MessageCard::fromJson(json(document), appId);
    if (card.kind() != MessageCard::Kind::supported) {
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns one. This records the failure, and the next line gives the caller a card to go
        // on with.
        ADD_FAILURE() << "unsupported: " << document;
        return InteractiveCard::build(QJsonObject(), false);
    }
    // card() is a bare pointer to a card that the local MessageCard holds through a shared_ptr, so
    // the result has to be a copy made before the local goes away.
    return *card.card();
}

// Checks that the three parts agree for each row: a reason comes only with an unsupported card,
// and a card pointer only with a supported one.
TEST(MessageCardFromJson, KindsAndReasons) {
    struct Case {
        const char *name;
        const char *document;
        std::optional<QString> appId;
        MessageCard::Kind kind;
        std::optional<CardUnsupportedReason> reason;
    };
    using K = MessageCard::Kind;
    using R = CardUnsupportedReason;
    // The accepted version depends on source and sender. From an app, agent_plan is supported at v
    // 2 in the next test, malformed at 1 and newer at 3, while a card without a source is already
    // newer at 2. The number 1.0 counts as 1, but the text "2" is malformed, not newer. An unknown
    // element gives unknownElement only when no earlier fault was met: with "header": 1 before it,
    // the card is malformed. A tab in an option's description does not reject the card.
    const Case cases[] = {
        {"no card", "null", member, K::none, std::nullopt},
        {"not an object", "[1]", member, K::unsupported, R::malformed},
        {"a text", "\"card\"", app, K::unsupported, R::malformed},
        {"member's card", R"({"v": 1, "header": {"title": "H"}})", member, K::supported, std::nullopt},
        {"agent card in a member's message", R"({"v": 2, "source": "agent_plan", "header": {"title": "H"}})", member,
         K::supported, std::nullopt},
        {"agent card v 3", R"({"v": 3, "source": "agent_plan", "header": {"title": "H"}})", app, K::unsupported,
         R::newerVersion},
        {"agent card v 1", R"({"v": 1, "source": "agent_plan", "header": {"title": "H"}})", app, K::unsupported,
         R::malformed},
        {"app card v 2", R"({"v": 2, "header": {"title": "H"}})", app, K::unsupported, R::newerVersion},
        {"v as text", R"({"v": "2", "header": {"title": "H"}})", app, K::unsupported, R::malformed},
        {"v 1.0", R"({"v": 1.0, "header": {"title": "H"}})", app, K::supported, std::nullopt},
        {"unknown element type", R"({"v": 1, "body": [{"type": "map"}]})", app, K::unsupported, R::unknownElement},
        {"button in body", R"({"v": 1, "body": [{"type": "button"}]})", app, K::unsupported, R::malformed},
        {"unknown type after an earlier fault", R"({"v": 1, "header": 1, "body": [{"type": "map"}]})", app,
         K::unsupported, R::malformed},
        {"bad option description", R"({"v": 1, "header": {"title": "H"},
            "inputs": [{"type": "choice", "id": "q", "label": "Q", "options": [{"id": "a", "label": "A", "description": "x\ty"}, {"id": "b", "label": "B"}]}],
            "actions": [{"type": "submit"}]})",
         member, K::supported, std::nullopt},
    };
    for (const Case &c : cases) {
        const MessageCard card = MessageCard::fromJson(json(c.document), c.appId);
        EXPECT_EQ(card.kind(), c.kind) << c.name;
        EXPECT_EQ(card.reason(), c.reason) << c.name;
        EXPECT_EQ(card.card() != nullptr, c.kind == K::supported) << c.name;
    }
    // QJsonObject::value gives Undefined for a missing key, so a message object without a card
    // must read like one whose card is null.
    EXPECT_EQ(MessageCard::fromJson(QJsonValue(QJsonValue::Undefined)).kind(), MessageCard::Kind::none);
}

// A source that its sender may not use does not reject the card: it reads as an ordinary app card,
// as does the unknown source "weather". So "feedback" at v 2 is feedback from an app but app from
// a member, and "poll" is the other way round.
TEST(MessageCardFromJson, SourceDependsOnTheSender) {
    struct Case {
        const char *source;
        int v;
        std::optional<QString> appId;
        CardSource expected;
    } const cases[] = {
        {"agent_plan", 2, member, CardSource::app},
        {"agent_plan", 2, app, CardSource::agentPlan},
        {"agent_approval", 2, app, CardSource::agentApproval},
        {"agent_handoff", 2, app, CardSource::agentHandoff},
        {"feedback", 2, app, CardSource::feedback},
        {"feedback", 2, member, CardSource::app},
        {"poll", 1, member, CardSource::poll},
        {"poll", 1, app, CardSource::app},
        {"weather", 1, app, CardSource::app},
    };
    for (const Case &c : cases) {
        // arg() fills the lowest numbered marker that is left, so the version must come first and
        // the source second: 2 and "feedback" give {"v": 2, "source": "feedback", ...}.
        const QString document =
            QStringLiteral(R"({"v": %1, "source": "%2", "header": {"title": "H"}})").arg(c.v).arg(c.source);
        const MessageCard card = MessageCard::fromJson(json(document), c.appId);
        // The next check dereferences card(), which is null for the other kinds. A failed ASSERT
        // ends the whole test, so later rows are not tried.
        ASSERT_EQ(card.kind(), MessageCard::Kind::supported) << c.source;
        EXPECT_EQ(card.card()->source(), c.expected)
            << c.source << " " << toString(card.card()->source()).toStdString();
    }
}

// One document covers both given and absent keys, so the checks below show values as written,
// values that are normalized and the defaults.
TEST(InteractiveCardModel, ReadsTheWholeDocument) {
    const InteractiveCard card =
        supported(R"({"v": 1, "template": "weekly", "header": {"title": "Plan", "subtitle": "Week 3"},
        "body": [{"type": "text", "text": "Hi\nthere"}, {"type": "context", "text": "small"}, {"type": "divider"},
                 {"type": "facts", "items": [{"label": "Owner", "value": "Ana"}, {"label": "Due", "value": "Friday"}]}],
        "inputs": [
          {"type": "choice", "id": "pick", "label": "Pick", "required": true, "multiple": true, "min": 1, "max": 2.0,
           "options": [{"id": "a", "label": "A", "description": "First\nline"}, {"id": "b", "label": "B", "description": "  "}, {"id": "c", "label": "C"}]},
          {"type": "text_input", "id": "note", "label": "Note", "placeholder": "Say", "multiline": true, "max_length": 300},
          {"type": "text_input", "id": "short", "label": "Short"},
          {"type": "date", "id": "day", "label": "Day", "min": "2024-01-01", "required": false}],
        "actions": [{"type": "submit", "label": "Send"}, {"type": "link", "label": "Docs", "url": "https://docs.example.com/a"}]})");

    EXPECT_EQ(card.header(), (CardHeader{QStringLiteral("Plan"), QStringLiteral("Week 3")}));
    // A failed size check must stop the test here, because the lines below index the list.
    ASSERT_EQ(card.body().size(), 4);
    EXPECT_EQ(card.body()[0], CardBodyElement(CardTextElement{QStringLiteral("Hi\nthere")}));
    EXPECT_EQ(card.body()[1], CardBodyElement(CardContextElement{QStringLiteral("small")}));
    EXPECT_EQ(card.body()[2], CardBodyElement(CardDividerElement{}));
    EXPECT_EQ(card.body()[3], CardBodyElement(CardFactsElement{{{QStringLiteral("Owner"), QStringLiteral("Ana")},
                                                                {QStringLiteral("Due"), QStringLiteral("Friday")}}}));

    ASSERT_EQ(card.inputs().size(), 4);
    const CardInput &pick = card.inputs()[0];
    EXPECT_EQ(pick.id, QStringLiteral("pick"));
    EXPECT_EQ(pick.label, QStringLiteral("Pick"));
    EXPECT_TRUE(pick.required);
    ASSERT_TRUE(pick.choice());
    // The options keep their order. A line break inside a description stays, but b's description
    // of two spaces counts as blank and reads as none, just like c's missing one.
    EXPECT_EQ(pick.choice()->options,
              (QList<CardChoiceOption>{{QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("First\nline")},
                                       {QStringLiteral("b"), QStringLiteral("B"), std::nullopt},
                                       {QStringLiteral("c"), QStringLiteral("C"), std::nullopt}}));
    EXPECT_TRUE(pick.choice()->multiple);
    EXPECT_EQ(pick.choice()->min, 1);
    // The document says 2.0, and a number with a zero fraction is accepted as the whole number 2.
    EXPECT_EQ(pick.choice()->max, 2);
    ASSERT_TRUE(card.inputs()[1].textInput());
    EXPECT_EQ(*card.inputs()[1].textInput(), (CardTextInput{QStringLiteral("Say"), true, 300}));
    ASSERT_TRUE(card.inputs()[2].textInput());
    // The defaults of a text input that gives only its id and label: no placeholder, a single line
    // and a maximum length of 2000.
    EXPECT_EQ(*card.inputs()[2].textInput(), (CardTextInput{std::nullopt, false, 2000}));
    // This input has no "required" key, so an absent key means optional.
    EXPECT_FALSE(card.inputs()[2].required);
    ASSERT_TRUE(card.inputs()[3].dateInput());
    // The date stays the text it came as, and the missing upper bound reads as none.
    EXPECT_EQ(*card.inputs()[3].dateInput(), (CardDateInput{QStringLiteral("2024-01-01"), std::nullopt}));

    EXPECT_EQ(
        card.actions(),
        (QList<CardAction>{CardSubmitAction{QStringLiteral("Send")},
                           CardLinkAction{QStringLiteral("Docs"), QStringLiteral("https://docs.example.com/a")}}));
    // This card has inputs and a submit action; the card in the Buttons test has neither and is no
    // form.
    EXPECT_TRUE(card.isForm());
    EXPECT_TRUE(card.takesAnswers());
    EXPECT_FALSE(card.plainText());
    // No accessor used here covers "template", but the key stays in the document, so json() holds
    // more than the parsed members show.
    EXPECT_EQ(card.json().value(QStringLiteral("template")), QJsonValue(QStringLiteral("weekly")));
}

// The four buttons differ in style, confirmation and action, so each optional part is seen both
// given and left out.
TEST(InteractiveCardModel, Buttons) {
    const InteractiveCard card = supported(R"({"v": 1, "body": [{"type": "text", "text": "Ship?"}], "actions": [
        {"type": "button", "id": "a", "label": "A", "style": "primary", "confirm": {"title": "Sure?", "text": "Really", "yes": "Go"}},
        {"type": "button", "id": "b", "label": "B", "style": "danger", "action": "feedback.bug"},
        {"type": "button", "id": "c", "label": "C", "style": "loud"},
        {"type": "button", "id": "d", "label": "D", "confirm": {"title": "T", "text": "X", "no": "Stop"}}]})");
    ASSERT_EQ(card.actions().size(), 4);
    // The confirmation gives "yes" but not "no". Each label is optional by itself, and the missing
    // one stays none with no default text put in; button d below is the opposite case.
    EXPECT_EQ(card.actions()[0],
              CardAction(CardButtonAction{
                  QStringLiteral("a"), QStringLiteral("A"), CardButtonStyle::primary,
                  CardConfirm{QStringLiteral("Sure?"), QStringLiteral("Really"), QStringLiteral("Go"), std::nullopt},
                  std::nullopt}));
    EXPECT_EQ(card.actions()[1],
              CardAction(CardButtonAction{QStringLiteral("b"), QStringLiteral("B"), CardButtonStyle::danger,
                                          std::nullopt, QStringLiteral("feedback.bug")}));
    // The style "loud" is not a known one. It falls back to the standard style, unlike an unknown
    // element type, which makes the whole card unsupported.
    EXPECT_EQ(std::get<CardButtonAction>(card.actions()[2]).style, CardButtonStyle::standard);
    EXPECT_EQ(std::get<CardButtonAction>(card.actions()[3]).confirm,
              (CardConfirm{QStringLiteral("T"), QStringLiteral("X"), std::nullopt, QStringLiteral("Stop")}));
    // A card needs no header when it has a body. With neither, as in {"v": 1} in the display test,
    // it is malformed.
    EXPECT_FALSE(card.header());
    EXPECT_FALSE(card.isForm());
}

// A card takes answers when it has at least one action that sends one. Links do not count, nor do
// buttons whose action is handled in the client.
TEST(InteractiveCardModel, TakesAnswers) {
    const QString header = QStringLiteral(R"({"v": 1, "header": {"title": "H"}, "actions": [%1]})");
    // The "feedback.bug" action is what sets this button apart from the answer button below;
    // without that key it would count as an answer.
    const QString clientButton =
        QStringLiteral(R"({"type": "button", "id": "bug", "label": "Bug", "action": "feedback.bug"})");
    const QString answerButton = QStringLiteral(R"({"type": "button", "id": "yes", "label": "Yes"})");
    const QString linkAction = QStringLiteral(R"({"type": "link", "label": "L", "url": "https://example.com"})");
    struct Case {
        QString name;
        QString document;
        bool takesAnswers;
    } const cases[] = {
        {"header only", R"({"v": 1, "header": {"title": "H"}})", false},
        {"links only", header.arg(linkAction), false},
        {"client buttons only", header.arg(clientButton), false},
        {"a client button and an answer button", header.arg(clientButton + ", " + answerButton), true},
        {"an answer button", header.arg(answerButton), true},
        {"a poll", poll, true},
    };
    for (const Case &c : cases) {
        const MessageCard card = MessageCard::fromJson(json(c.document));
        // Rows without answers must still be supported cards; otherwise there would be no card to
        // ask.
        ASSERT_TRUE(card.card()) << c.name.toStdString();
        EXPECT_EQ(card.card()->takesAnswers(), c.takesAnswers) << c.name.toStdString();
    }
}

// Absent settings depend on the source and on whether there are inputs. A member's poll is
// changeable, shared and live; other cards are once and private, with live results for a form and
// results on close for buttons.
TEST(CardResponsesDefaults, BySourceAndInputs) {
    // The marker stands right after the actions array. An empty argument leaves "responses" out
    // altogether, and any other fragment must begin with its own comma to keep the JSON valid.
    const QString buttons = QStringLiteral(
        R"({"v": 1, "header": {"title": "H"}, "actions": [{"type": "button", "id": "b", "label": "B"}]%1})");
    const QString form = QStringLiteral(
        R"({"v": 1, "header": {"title": "H"}, "inputs": [{"type": "text_input", "id": "t", "label": "L"}], "actions": [{"type": "submit"}]%1})");
    // The default arguments are themselves expectations: a card that gives none of these keys has
    // no closing time, admits guests and asks for no confirmation.
    const auto settings = [](CardResponseMode mode, CardVisibility visibility, CardResults results,
                             std::optional<QDateTime> closesAt = std::nullopt, bool guests = true,
                             bool confirm = false) {
        CardResponses r;
        r.mode = mode;
        r.visibility = visibility;
        r.results = results;
        r.closesAt = closesAt;
        r.guests = guests;
        r.confirm = confirm;
        return r;
    };
    using M = CardResponseMode;
    using V = CardVisibility;
    using R = CardResults;
    // The same poll text appears twice. From an app its source reads as app, so it gets the form
    // defaults. In the last row only two keys are given: results turns from onClose to live,
    // visibility turns to shared, and the mode keeps its default, so each key is filled in
    // separately. The closing time keeps its fraction, .678 becoming 678 milliseconds, and is in
    // UTC.
    struct Case {
        QString name;
        QString document;
        std::optional<QString> appId;
        CardResponses expected;
    } const cases[] = {
        {"buttons, no responses", buttons.arg(""), app, settings(M::once, V::private_, R::onClose)},
        {"form, no responses", form.arg(""), app, settings(M::once, V::private_, R::live)},
        {"poll", poll, member, settings(M::changeable, V::shared, R::live)},
        {"poll source from an app", poll, app, settings(M::once, V::private_, R::live)},
        {"all given",
         buttons.arg(
             R"(, "responses": {"mode": "changeable", "visibility": "anonymous", "results": "hidden", "closes_at": "2030-01-02T03:04:05.678Z", "guests": false, "confirm": true})"),
         app,
         settings(M::changeable, V::anonymous, R::hidden, QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 678), Qt::UTC),
                  false, true)},
        {"live on a button card", buttons.arg(R"(, "responses": {"results": "live", "visibility": "shared"})"), app,
         settings(M::once, V::shared, R::live)},
    };
    for (const Case &c : cases) {
        const MessageCard card = MessageCard::fromJson(json(c.document), c.appId);
        ASSERT_TRUE(card.card()) << c.name.toStdString();
        const CardResponses r = card.card()->responses();
        EXPECT_EQ(r, c.expected) << c.name.toStdString() << ": " << toString(r.mode).toStdString() << " "
                                 << toString(r.visibility).toStdString() << " " << toString(r.results).toStdString();
    }
    // An absent object reads as all keys absent.
    EXPECT_EQ(CardResponses::from(QJsonObject(), CardSource::poll, false), settings(M::changeable, V::shared, R::live));
}

// Equality goes by JSON value, not by text. The order of keys and 1 against 1.0 make no
// difference, but the order inside an array does, so [1, 2] and [2, 1] differ.
TEST(MessageCardEquality, ByKindAndDocumentValue) {
    const MessageCard a = MessageCard::fromJson(json(R"({"v": 1, "header": {"title": "H"}, "x": [1, 2]})"));
    const MessageCard b = MessageCard::fromJson(json(R"({"x": [1.0, 2], "header": {"title": "H"}, "v": 1.0})"));
    const MessageCard c = MessageCard::fromJson(json(R"({"v": 1, "header": {"title": "H"}, "x": [2, 1]})"));
    EXPECT_EQ(a, b);
    // Equal cards must hash alike, or a hash container could hold both a and b. The hash must
    // therefore ignore key order and number spelling just as the comparison does.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(*a.card(), *b.card());
    EXPECT_NE(a, c);

    // The same value read for a member and for an app: one is supported, the other not.
    const QJsonValue agent = json(R"({"v": 2, "source": "agent_plan", "header": {"title": "H"}})");
    const MessageCard asMember = MessageCard::fromJson(agent);
    const QJsonValue newer = json(R"({"v": 2, "header": {"title": "H"}})");
    const MessageCard unsupported = MessageCard::fromJson(newer);
    ASSERT_EQ(unsupported.kind(), MessageCard::Kind::unsupported);
    QJsonObject sameValue = newer.toObject();
    EXPECT_TRUE(jsonEquals(unsupported.json(), sameValue));
    // A supported card and an unsupported one differ by kind alone, whatever their documents hold.
    EXPECT_NE(asMember, MessageCard::fromJson(json("[]")));
    // A null value gives the same card as the default constructor, so code may use either for a
    // message without a card.
    EXPECT_EQ(MessageCard::fromJson(json("null")), MessageCard());
    EXPECT_EQ(unsupported.json(), newer);  // kept exactly as it came
}

// A supported card is shown with whatever state is passed in, an unsupported one becomes a
// fallback, and no card gives no display at all.
TEST(MessageCardDisplay, ShownOrFallback) {
    const auto state = CardState::fromJson(json(R"({"respondents": 2})"));
    const MessageCard supportedCard = MessageCard::fromJson(json(R"({"v": 1, "header": {"title": "H"}})"));

    const auto shownWithout = supportedCard.display(std::nullopt);
    ASSERT_TRUE(shownWithout && std::holds_alternative<CardShown>(*shownWithout));
    // The pointers are compared, not the values: the display shares the card that the message
    // holds and makes no copy.
    EXPECT_EQ(std::get<CardShown>(*shownWithout).card.get(), supportedCard.card());
    EXPECT_FALSE(std::get<CardShown>(*shownWithout).state);

    const auto shownWith = supportedCard.display(state);
    ASSERT_TRUE(shownWith && std::holds_alternative<CardShown>(*shownWith));
    EXPECT_EQ(std::get<CardShown>(*shownWith).state, state);

    // Only a newer version or an unknown element asks for an update, since a later app might read
    // those. A malformed card would stay unreadable after an update.
    struct Case {
        const char *document;
        bool needsUpdate;
    } const cases[] = {
        {R"({"v": 1})", false},                              // malformed
        {R"({"v": 2, "header": {"title": "H"}})", true},     // newer version
        {R"({"v": 1, "body": [{"type": "chart"}]})", true},  // unknown element
    };
    for (const Case &c : cases) {
        // A state is passed here as well and changes nothing: CardFallback has no place for one.
        const auto display = MessageCard::fromJson(json(c.document), app).display(state);
        ASSERT_TRUE(display && std::holds_alternative<CardFallback>(*display)) << c.document;
        EXPECT_EQ(std::get<CardFallback>(*display).needsUpdate, c.needsUpdate) << c.document;
    }
    // A state without a card shows nothing.
    EXPECT_FALSE(MessageCard::fromJson(json("null")).display(state));
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// There are two limits: past the smaller one a card is refused but its value is kept, and past 64
// KiB the value is dropped as well.
TEST(MessageCardFromJson, AValueFarOverTheLimitIsNotKept) {
    // Each 'a' takes one byte in the JSON, so the padding alone is 70 * 1024 = 71680 bytes, over
    // the 65536 of the larger limit.
    QJsonObject big{{QStringLiteral("v"), 1}, {QStringLiteral("header"), QJsonObject{{QStringLiteral("title"), QStringLiteral("T")}}},
                    {QStringLiteral("pad"), QString(70 * 1024, QLatin1Char('a'))}};
    const MessageCard card = MessageCard::fromJson(big);
    EXPECT_EQ(card.kind(), MessageCard::Kind::unsupported);
    EXPECT_EQ(card.reason(), CardUnsupportedReason::malformed);
    // A null json() does not mean that there is no card; only kind() tells this case from none.
    EXPECT_TRUE(card.json().isNull());
    // Just over the card limit: kept as it came.
    big.insert(QStringLiteral("pad"), QString(17 * 1024, QLatin1Char('a')));
    // insert() replaces the earlier padding, which leaves 17 * 1024 = 17408 bytes and a little
    // more, well under 64 KiB.
    EXPECT_TRUE(MessageCard::fromJson(big).json().isObject());
}

// The card has one button of each sort and a link: "bug" opens something in the client, "plus"
// sends an answer. Each copy is made from the same const card, so the order of the calls does not
// matter.
TEST(InteractiveCardCopies, StripWhatTheViewerMustNotUse) {
    const MessageCard card = MessageCard::fromJson(test::json(R"({"v":2,"source":"feedback","header":{"title":"T"},
        "actions":[{"type":"button","id":"bug","label":"Bug","action":"feedback.bug"},
                   {"type":"button","id":"plus","label":"+1"},
                   {"type":"link","label":"Help","url":"https://example.com/help"}]})"),
                                                   QStringLiteral("app"));
    ASSERT_TRUE(card.card());
    const InteractiveCard feedback = card.card()->withoutFeedbackActions();
    ASSERT_EQ(feedback.actions().size(), 2);
    // With "bug" gone, "plus" moves up to index 0, and the link follows it.
    EXPECT_EQ(std::get<CardButtonAction>(feedback.actions()[0]).id, QStringLiteral("plus"));
    // The copy no longer counts as a feedback card, so code that chooses by source treats it as an
    // ordinary app card.
    EXPECT_EQ(feedback.source(), CardSource::app);
    EXPECT_FALSE(feedback.plainText());
    // The feedback fallback keeps only the buttons that open the sheet, and the links.
    const InteractiveCard fallback = card.card()->withOnlyFeedbackActions();
    ASSERT_EQ(fallback.actions().size(), 2);
    EXPECT_EQ(std::get<CardButtonAction>(fallback.actions()[0]).action, QStringLiteral("feedback.bug"));
    EXPECT_TRUE(std::holds_alternative<CardLinkAction>(fallback.actions()[1]));
    EXPECT_TRUE(fallback.inputs().isEmpty());
    const InteractiveCard agent = card.card()->withoutAgentActions();
    // Both buttons go, whatever their action, and only the link is left of the three.
    ASSERT_EQ(agent.actions().size(), 1);
    EXPECT_TRUE(std::holds_alternative<CardLinkAction>(agent.actions()[0]));
    EXPECT_TRUE(agent.inputs().isEmpty());
    // Unlike the copy without feedback actions, this one is also marked as plain text.
    EXPECT_TRUE(agent.plainText());
    EXPECT_EQ(card.card()->withoutAgentPlanActions().actions().size(), 1);
}

}  // namespace
}  // namespace vantery

namespace vantery {
namespace {

// A card whose "extra" holds `levels` arrays around 1: the document nests levels + 1 deep.
QByteArray deepCard(int levels) {
    // The object itself is one level, so deepCard(2) gives "extra":[[1]] and nests 3 deep.
    // Building the text by repeating brackets needs no recursion at any depth.
    return QByteArray(R"({"v":1,"header":{"title":"Deep"},"extra":)") + QByteArray(levels, '[') + "1" +
           QByteArray(levels, ']') + "}";
}

// The depth limit is exact: 1023 arrays in the object make 1,024 levels and pass, and one more
// array fails. Odd text, such as HTML or a direction override, is no reason to refuse a card, but
// a link to a local file is.
TEST(MessageCardHostile, WhatAnyMemberCanPostReadsSafely) {
    // It stops just before the text value, so each row adds the quoted text and the closing
    // brackets. The markdown row uses the raw string delimiter j because its text contains )"
    // itself, which would end a plain raw string.
    const QByteArray header = R"({"v":1,"header":{"title":"T"},"body":[{"type":"text","text":)";
    struct Case {
        const char *what;
        QByteArray text;
        // Apart from kept because a refusal need not drop the value: the card with the file link
        // is unsupported, yet small and shallow enough to stay.
        bool supported;
        bool kept;  // the value stays on the card (it is compared and hashed on rebuilds)
    } const cases[] = {
        {"20,000 levels", deepCard(20000), false, false},
        {"1,100 levels", deepCard(1100), false, false},
        {"1,024 levels", deepCard(1023), true, true},
        {"1,025 levels", deepCard(1024), false, false},
        {"1 MiB", R"({"v":1,"header":{"title":"T"},"pad":")" + QByteArray(1 << 20, 'a') + "\"}", false, false},
        {"HTML in a text", header + R"("<img src=\"file:///etc/hosts\"><b>x</b><style>*{}</style>"}]})", true, true},
        {"a local image in markdown", header + R"j("![x](file:///home/ada/secret.png)"}]})j", true, true},
        {"a local file link",
         R"({"v":1,"header":{"title":"T"},"actions":[{"type":"link","label":"Open","url":"file:///etc/passwd"}]})",
         false, true},
        {"a direction override", header + "\"\\u202Egnp.exe\\u202C\"}]}", true, true},
    };
    for (const Case &c : cases) {
        // As a page of the server brings it, and as JSON text in the column.
        const std::optional<QJsonValue> page = parseServerJson(R"([{"id":"m","card":)" + c.text + "}]");
        // The page adds an array and an object around the card, so the parser meets 20,003 levels
        // in the first row and must still succeed. The depth limit tested here belongs to the
        // card, not to the page.
        ASSERT_TRUE(page) << c.what;
        const QJsonValue value = page->toArray().first().toObject().value(QLatin1String("card"));
        // Size, depth and links are judged alike for both senders, so a row has a single
        // expectation.
        for (const std::optional<QString> &by : {member, app}) {
            const MessageCard card = MessageCard::fromJson(value, by);
            EXPECT_EQ(card.kind() == MessageCard::Kind::supported, c.supported) << c.what;
            EXPECT_EQ(!card.json().isNull(), c.kept) << c.what;
            const auto display = card.display(std::nullopt);
            ASSERT_TRUE(display) << c.what;
            if (!c.supported) {
                // The message shows its own text instead, with no update notice.
                EXPECT_EQ(card.reason(), CardUnsupportedReason::malformed) << c.what;
                EXPECT_FALSE(std::get<CardFallback>(*display).needsUpdate) << c.what;
            }
            // Reading the value again compares whole documents, up to the 1,024 levels that are
            // kept; where the value was dropped, both sides hold null.
            EXPECT_TRUE(card == MessageCard::fromJson(value, by)) << c.what;
        }
    }
    // The texts reach the views exactly as written: the views draw them as plain text.
    const InteractiveCard html =
        supported(R"({"v":1,"header":{"title":"\u202Egnp.exe"},"body":[{"type":"text","text":"<b>x</b>"}]})");
    EXPECT_EQ(html.header()->title, QStringLiteral("\u202Egnp.exe"));
    EXPECT_EQ(std::get<CardTextElement>(html.body().first()).text, QStringLiteral("<b>x</b>"));
    // A deep value that is no object is not kept either.
    QJsonValue list(1);
    // Each pass wraps the value in one more array, so the depth grows to 20,000 in memory without
    // any parser being involved.
    for (int i = 0; i < 20000; ++i) list = QJsonArray{list};
    EXPECT_TRUE(MessageCard::fromJson(list).json().isNull());
    // A state nested too deep is no state.
    EXPECT_FALSE(
        CardState::fromJson(*parseServerJson(R"({"counts":)" + QByteArray(3000, '[') + QByteArray(3000, ']') + "}")));
}

}  // namespace
}  // namespace vantery
