/*
 * Checks the card schema rules by feeding small JSON documents to the validator and comparing the
 * outcome with an expected first error or with no error. Most tests fill a table of cases through
 * valid() and fails(); expectAll() parses each document text and hands it to expectOutcome(),
 * which calls validateCard(). The builder functions splice JSON fragments into an otherwise valid
 * card, so that one rule at a time decides the result. Limits are tested on both sides, the last
 * accepted value and the first refused one. The later tests call the link, date, time and number
 * helpers directly.
 */
#include "vantery/core/models/cards/card_validation.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>

#include "vantery/core/models/cards/card_json.h"
#include "vantery/core/models/cards/card_test_json.h"

namespace vantery {
namespace {

using test::json;

// The expected outcome of one document: valid, or the single first error.
struct Case {
    // Printed when an expectation fails; the tables run in a loop, so without it a failure would
    // not tell which row it belongs to.
    QString name;
    // JSON source text, parsed by expectAll(). The link test leaves it empty and passes its parsed
    // document to expectOutcome() separately.
    QString document;
    QString path;     // ignored when valid
    QString message;  // empty: the document is valid
    // Rows for a wrong version or an undefined element type have to name their kind, because the
    // kind is part of the comparison.
    CardErrorKind kind = CardErrorKind::invalid;
};

// Leaves path and message empty; the empty message is the mark that makes expectOutcome() expect
// an empty error list.
Case valid(const QString &name, const QString &document) { return {name, document, {}, {}}; }

// The message must not be empty: expectOutcome() would take such a row for a valid document and
// ignore its path and kind.
Case fails(const QString &name, const QString &document, const QString &path, const QString &message,
           CardErrorKind kind = CardErrorKind::invalid) {
    return {name, document, path, message, kind};
}

// Takes the document apart from the case, so that a caller can supply one it has built itself;
// c.document is not read here.
void expectOutcome(const Case &c, const QJsonValue &document) {
    // No known size is passed, so the size rule has to work from the document itself.
    const QList<CardError> errors = validateCard(document);
    if (c.message.isEmpty()) {
        EXPECT_TRUE(errors.isEmpty()) << c.name.toStdString() << ": " << errors.value(0).toString().toStdString();
        return;
    }
    // The exact count holds the validator to stopping at its first failed rule. A failed ASSERT
    // returns from this function alone, so first() below is never called on an empty list and
    // expectAll() still goes on to the next row.
    ASSERT_EQ(errors.size(), 1) << c.name.toStdString();
    // The defaulted operator== compares path, kind and message together, so a changed wording
    // fails the test as well. The parentheses around the braced CardError are required: the
    // preprocessor would otherwise split the macro arguments at its commas.
    EXPECT_EQ(errors.first(), (CardError{c.path, c.kind, c.message}))
        << c.name.toStdString() << ": " << errors.first().toString().toStdString() << " "
        << toString(errors.first().kind).toStdString();
}

void expectAll(const QList<Case> &cases) {
    for (const Case &c : cases) {
        expectOutcome(c, json(c.document));
    }
}

// Callers repeat a piece that ends in a comma and a space, then chop two characters, as a trailing
// comma is not valid JSON.
QString repeated(const QString &piece, int times) { return piece.repeated(times); }

// A card with one text input and its submit, plus the given actions and extra top-level keys.
QString form(const QString &inputs, const QString &actions = QStringLiteral(R"({"type": "submit"})")) {
    // Both arguments are the inside of a JSON list, so several elements are passed joined by
    // commas. The default action is a submit because a card with inputs is refused without one; a
    // test of an input rule would otherwise need to add it each time.
    return QStringLiteral(R"({"v": 1, "header": {"title": "T"}, "inputs": [)") + inputs +
           QStringLiteral(R"(], "actions": [)") + actions + QStringLiteral("]}");
}

// Builds options with the ids o1, o2 and so on, which are distinct within the choice. Two options
// is the smallest accepted number, so the default passes the count rule. The extra text follows
// the options list and has to begin with a comma.
QString choice(const QString &extra, int options = 2, const QString &id = QStringLiteral("c")) {
    QStringList list;
    for (int i = 1; i <= options; ++i) {
        // One arg() call replaces both places marked %1, so option 2 becomes id "o2" with the
        // label "Option 2".
        list << QStringLiteral(R"({"id": "o%1", "label": "Option %1"})").arg(i);
    }
    // The three-argument arg() fills its places in a single pass, so a percent sign inside an
    // inserted text is not taken for another place marker.
    return QStringLiteral(R"({"type": "choice", "id": "%1", "label": "Pick", "options": [%2]%3})")
        .arg(id, list.join(QStringLiteral(", ")), extra);
}

// The card has no header, so the body alone has to satisfy the rule that a card needs one of the
// two. An empty argument gives an empty list, which doesn't count as a body.
QString withBody(const QString &elements) {
    return QStringLiteral(R"({"v": 1, "body": [)") + elements + QStringLiteral("]}");
}

// Extra follows the closed actions list and so has to begin with a comma; the responses tests use
// it to add a top-level key. The header is there to keep the card valid without a body.
QString withActions(const QString &actions, const QString &extra = QString()) {
    // The parts are joined with + and not with arg(), because the actions may hold a link address
    // with a percent escape. In "/%20ok~" a further arg() would read %20 as a place marker and
    // overwrite it.
    return QStringLiteral(R"({"v": 1, "header": {"title": "T"}, "actions": [)") + actions + QStringLiteral("]") +
           extra + QStringLiteral("}");
}

// Extra is placed inside the button object after the label, so it begins with a comma, as in the
// confirm and style cases.
QString button(const QString &id, const QString &extra = QString()) {
    return QStringLiteral(R"({"type": "button", "id": "%1", "label": "Go"%2})").arg(id, extra);
}

QString link(const QString &url) {
    // The address goes into JSON source text without escaping, so a caller has to write it as
    // JSON: a backslash is doubled there, and doubled once more in the C++ literal.
    return QStringLiteral(R"({"type": "link", "label": "Open", "url": "%1"})").arg(url);
}

// Shared by the header title, the subtitle and the input placeholder, which have the same limit of
// 150 and the same message.
const QString textRule150 = QStringLiteral("must be 1 to 150 characters, without control characters");

TEST(ValidateCard, DocumentShapeVersionAndFirstError) {
    // The required version depends on the source: 2 for agent_plan and feedback, 1 for poll and
    // for a card without a source. A key that is present with null is not the same as an absent
    // one, so "actions": null fails as not being a list. The rows with several faults fix the rule
    // order: with v 3, an empty title and a body of 1, the error is the one at v.
    expectAll({
        fails("a list", "[]", "", "a card is an object"),
        fails("a text", "\"card\"", "", "a card is an object"),
        valid("header only", R"({"v": 1, "header": {"title": "Hello"}})"),
        valid("body only", R"({"v": 1, "body": [{"type": "divider"}]})"),
        valid("v written 1.0", R"({"v": 1.0, "header": {"title": "Hello"}})"),
        valid("unknown keys anywhere", R"({"v": 1, "template": "x", "header": {"title": "H", "icon": 3}})"),
        fails("no v", R"({"header": {"title": "H"}})", "v", "must be 1", CardErrorKind::version),
        fails("v as text", R"({"v": "1", "header": {"title": "H"}})", "v", "must be 1", CardErrorKind::version),
        fails("app card v 2", R"({"v": 2, "header": {"title": "H"}})", "v", "must be 1", CardErrorKind::version),
        fails("agent card v 1", R"({"v": 1, "source": "agent_plan", "header": {"title": "H"}})", "v", "must be 2",
              CardErrorKind::version),
        valid("feedback card v 2", R"({"v": 2, "source": "feedback", "header": {"title": "H"}})"),
        valid("poll source is v 1", R"({"v": 1, "source": "poll", "header": {"title": "H"}})"),
        fails("neither header nor body", R"({"v": 1})", "", "the card needs a header or a body"),
        fails("empty body and no header", R"({"v": 1, "body": []})", "", "the card needs a header or a body"),
        fails("header not an object", R"({"v": 1, "header": "H"})", "header", "must be an object"),
        fails("header without title", R"({"v": 1, "header": {}})", "header.title", textRule150),
        fails("empty subtitle", R"({"v": 1, "header": {"title": "H", "subtitle": ""}})", "header.subtitle",
              textRule150),
        fails("body not a list", R"({"v": 1, "body": {}})", "body", "must be a list"),
        fails("inputs not a list", R"({"v": 1, "header": {"title": "H"}, "inputs": 3})", "inputs", "must be a list"),
        fails("actions not a list", R"({"v": 1, "header": {"title": "H"}, "actions": null})", "actions",
              "must be a list"),
        fails("action not an object", withActions("1"), "actions[0]", "must be an object"),
        // Several faults: only the first rule in order is reported.
        fails("bad version and bad header", R"({"v": 3, "header": {"title": ""}, "body": 1})", "v", "must be 1",
              CardErrorKind::version),
        fails("bad header before bad body", R"({"v": 1, "header": {"title": ""}, "body": 1})", "header.title",
              textRule150),
        fails("body before inputs", R"({"v": 1, "body": [{"type": "text"}], "inputs": [1]})", "body[0].text",
              "must be 1 to 2000 characters, without control characters"),
        fails("second body element", withBody(R"({"type": "divider"}, {"type": "text", "text": "\t"})"), "body[1].text",
              "must be 1 to 2000 characters, without control characters"),
    });
}

TEST(ValidateCard, ErrorTextForm) {
    // This title is empty, so the error has both a path and a message, and the joined form with
    // its colon can be checked.
    const QList<CardError> errors = validateCard(json(R"({"v": 1, "header": {"title": ""}})"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().toString(), QStringLiteral("header.title: ") + textRule150);
    EXPECT_EQ(toString(CardErrorKind::unknownType), QStringLiteral("CardErrorKind.unknownType"));
}

// Measures how much room the smallest padded card leaves and then fills it exactly, so the test
// doesn't depend on a hand-counted document size.
TEST(ValidateCard, SizeLimitCountsUtf8Bytes) {
    // The pad key is unknown to the schema and therefore ignored by the other rules; it can grow
    // to thousands of letters without breaking a text limit. It is present from the start, so its
    // name and quotes are already part of the base size.
    const QString base = QStringLiteral(R"({"v": 1, "header": {"title": "H"}, "pad": ""})");
    const qsizetype baseBytes = compactJsonBytes(json(base).toObject());
    const auto padded = [&](const QString &letter, qsizetype count) {
        // Parses the base again on each call, so the cards don't share changes; insert() then
        // replaces the empty pad.
        QJsonObject card = json(base).toObject();
        card.insert(QStringLiteral("pad"), letter.repeated(count));
        return card;
    };
    const qsizetype room = 16384 - baseBytes;
    // Confirms that one "a" costs one byte and the card sits right at the limit. If this did not
    // hold, the accepted and refused cards below would not be neighbours, and the test stops here.
    ASSERT_EQ(compactJsonBytes(padded(QStringLiteral("a"), room)), 16384);
    EXPECT_TRUE(validateCard(padded(QStringLiteral("a"), room)).isEmpty());
    const QList<CardError> over = validateCard(padded(QStringLiteral("a"), room + 1));
    ASSERT_EQ(over.size(), 1);
    EXPECT_EQ(over.first(),
              (CardError{QString(), CardErrorKind::invalid, QStringLiteral("the card is over 16384 bytes")}));

    // Two bytes per letter: half as many letters fit, although the text is shorter in UTF-16 units too.
    EXPECT_TRUE(validateCard(padded(QStringLiteral("é"), room / 2)).isEmpty());
    // The division rounds down, so room / 2 letters fit for an even or odd room, and one more
    // exceeds it in both cases. With a room of 16345, for example, 8172 letters take 16344 bytes
    // and 8173 take 16346. Counting characters instead of bytes would let this card pass.
    EXPECT_EQ(validateCard(padded(QStringLiteral("é"), room / 2 + 1)).size(), 1);

    // The size rule comes before every other rule, including the version.
    QJsonObject tooBig = padded(QStringLiteral("a"), room + 1);
    // Version 3 alone would give an error at v, so the message shows which of the two rules ran
    // first.
    tooBig.insert(QStringLiteral("v"), 3);
    // value(0) returns a default CardError when the list is empty, so a missing error shows up as
    // a failed comparison and not as an access past the end.
    EXPECT_EQ(validateCard(tooBig).value(0).message, QStringLiteral("the card is over 16384 bytes"));
}

TEST(ValidateCard, ElementCount) {
    const QString divider = QStringLiteral(R"({"type": "divider"}, )");
    // Each piece ends in a comma and a space; chopping two characters removes the last separator.
    const auto dividers = [&](int n) { return repeated(divider, n).chopped(2); };
    // Starts by closing the body list and ends inside the open actions list, after the submit and
    // its comma. The caller has to add at least one more action and the closing bracket and brace.
    const QString formTail = QStringLiteral(
        R"(], "inputs": [{"type": "text_input", "id": "t", "label": "L"}], "actions": [{"type": "submit"}, )");
    const QString threeLinks =
        QStringList{link("https://a.example"), link("https://b.example"), link("https://c.example")}.join(
            QStringLiteral(", "));
    // Body elements, inputs and actions share one limit: 20 + 1 + 1 + 3 makes 25 and passes, 21 +
    // 1 + 1 + 3 makes 26 and fails. The second case breaks no limit of a single list, and the
    // error has an empty path because it concerns the card as a whole.
    expectAll({
        valid("25 body elements", withBody(dividers(25))),
        fails("26 body elements", withBody(dividers(26)), "", "the card has more than 25 elements"),
        valid("links and submit count: 20 + 1 + 1 + 3",
              QStringLiteral(R"({"v": 1, "body": [)") + dividers(20) + formTail + threeLinks + "]}"),
        fails("links and submit count: 21 + 1 + 1 + 3",
              QStringLiteral(R"({"v": 1, "body": [)") + dividers(21) + formTail + threeLinks + "]}", "",
              "the card has more than 25 elements"),
    });
}

TEST(ValidateCard, TextRules) {
    const QString errorText = QStringLiteral("must be 1 to 2000 characters, without control characters");
    const QString title150 = QStringLiteral("a").repeated(150);
    // Each of these characters takes two UTF-16 units, so the text has a QString size of 300 but
    // 150 code points. It passes just because the limit counts code points.
    const QString emoji150 = QStringLiteral("😀").repeated(150);
    expectAll({
        valid("title of 150", QStringLiteral(R"({"v": 1, "header": {"title": "%1"}})").arg(title150)),
        fails("title of 151", QStringLiteral(R"({"v": 1, "header": {"title": "%1a"}})").arg(title150), "header.title",
              textRule150),
        valid("150 characters outside the basic plane",
              QStringLiteral(R"({"v": 1, "header": {"title": "%1"}})").arg(emoji150)),
        fails("151 characters outside the basic plane",
              QStringLiteral(R"({"v": 1, "header": {"title": "%1😀"}})").arg(emoji150), "header.title", textRule150),
        valid("text with line feeds", withBody(R"({"type": "text", "text": "one\ntwo\n"})")),
        fails("text with a tab", withBody(R"({"type": "text", "text": "one\ttwo"})"), "body[0].text", errorText),
        fails("text with a carriage return", withBody(R"({"type": "text", "text": "one\r\ntwo"})"), "body[0].text",
              errorText),
        fails("text of spaces and line feeds", withBody(R"({"type": "text", "text": " \n "})"), "body[0].text",
              errorText),
        fails("text with a C1 control", withBody(R"({"type": "text", "text": "a\u0085b"})"), "body[0].text", errorText),
        fails("text with DEL", withBody(R"({"type": "text", "text": "a\u007fb"})"), "body[0].text", errorText),
        fails("text that is a number", withBody(R"({"type": "text", "text": 5})"), "body[0].text", errorText),
        valid("text of 2000", withBody(QStringLiteral(R"({"type": "text", "text": "%1"})").arg(QString(2000, 'x')))),
        fails("text of 2001", withBody(QStringLiteral(R"({"type": "text", "text": "%1"})").arg(QString(2001, 'x'))),
              "body[0].text", errorText),
        fails("context of 301", withBody(QStringLiteral(R"({"type": "context", "text": "%1"})").arg(QString(301, 'x'))),
              "body[0].text", "must be 1 to 300 characters, without control characters"),
        fails("single-line title with a line feed", R"({"v": 1, "header": {"title": "a\nb"}})", "header.title",
              textRule150),
        fails("title of spaces", R"({"v": 1, "header": {"title": "   "}})", "header.title", textRule150),
    });
    // A lone surrogate is no character.
    QJsonObject card = json(R"({"v": 1, "header": {"title": "x"}})").toObject();
    // The surrogate is put into the object as a QString, so the validator gets it without a JSON
    // text being parsed first. insert() replaces the whole header, which leaves the title as the
    // one fault.
    card.insert(QStringLiteral("header"), QJsonObject{{QStringLiteral("title"), QString(QChar(0xd800))}});
    EXPECT_EQ(validateCard(card).value(0).path, QStringLiteral("header.title"));
}

TEST(ValidateCard, Facts) {
    const QString facts = QStringLiteral(R"({"type": "facts", "items": [%1]})");
    const QString item = QStringLiteral(R"({"label": "L", "value": "V"})");
    // The count is checked at the path of the list, the content at the path of the single item. A
    // wrong second item is reported as items[1], since the first one passed. A missing value gives
    // the same message as a text that breaks the rule.
    expectAll({
        valid("one fact", withBody(facts.arg(item))),
        valid("ten facts", withBody(facts.arg(repeated(item + ", ", 10).chopped(2)))),
        fails("eleven facts", withBody(facts.arg(repeated(item + ", ", 11).chopped(2))), "body[0].items",
              "must be 1 to 10 facts"),
        fails("no facts", withBody(facts.arg(QString())), "body[0].items", "must be 1 to 10 facts"),
        fails("fact not an object", withBody(facts.arg(item + ", 3")), "body[0].items[1]", "must be an object"),
        fails("label of 41",
              withBody(facts.arg(QStringLiteral(R"({"label": "%1", "value": "V"})").arg(QString(41, 'x')))),
              "body[0].items[0].label", "must be 1 to 40 characters, without control characters"),
        fails("value missing", withBody(facts.arg(R"({"label": "L"})")), "body[0].items[0].value",
              "must be 1 to 200 characters, without control characters"),
    });
}

// Separates two outcomes for a type. A name the schema doesn't define, such as "carousel", gives
// the kind unknownType. A name it knows from another list, such as a button in the body, gives
// invalid with its own message; a missing type or one that is not a text is treated the same way.
TEST(ValidateCard, ElementTypes) {
    const QString unknown = QStringLiteral("an element type this version doesn't know");
    const QString misplaced = QStringLiteral("not an element that goes here");
    expectAll({
        fails("undefined type in body", withBody(R"({"type": "carousel"})"), "body[0].type", unknown,
              CardErrorKind::unknownType),
        fails("button in body", withBody(R"({"type": "button"})"), "body[0].type", misplaced),
        fails("type as a number", withBody(R"({"type": 3})"), "body[0].type", misplaced),
        fails("no type", withBody("{}"), "body[0].type", misplaced),
        fails("body element not an object", withBody("[]"), "body[0]", "must be an object"),
        fails("undefined input type", form(R"({"type": "slider"})"), "inputs[0].type", unknown,
              CardErrorKind::unknownType),
        fails("divider as input", form(R"({"type": "divider"})"), "inputs[0].type", misplaced),
        fails("input not an object", form("\"x\""), "inputs[0]", "must be an object"),
        fails("undefined action type", withActions(R"({"type": "menu"})"), "actions[0].type", unknown,
              CardErrorKind::unknownType),
        fails("text as action", withActions(R"({"type": "text"})"), "actions[0].type", misplaced),
    });
}

TEST(ValidateCard, Inputs) {
    // The first place takes the id and the second takes extra keys, which begin with a comma.
    // Tests of the id rule pass an empty second argument.
    const QString textInput = QStringLiteral(R"({"type": "text_input", "id": "%1", "label": "L"%2})");
    const QString dateInput = QStringLiteral(R"({"type": "date", "id": "d", "label": "When"%1})");
    const QString idMessage = QStringLiteral("must match [a-z0-9_]{1,40}");
    // Option ids have to be unique within their choice alone: two choices may both use o1 and o2,
    // whereas two inputs with one id are an error.
    const QString optionId = QStringLiteral("must match [a-z0-9_]{1,40} and be unique in the choice");
    // Limits are checked against each other, and the path tells which one failed. With 2 options,
    // min 3 fails at min; with 4 options, min 3 and max 2, the error is at max, since 2 is below
    // min though within the options. The date 2024-02-29 is a real day but fails as max when min
    // is 2024-03-01. The id "name" with a final line feed guards against a pattern whose end
    // anchor tolerates one. A faulty option description is no error.
    expectAll({
        valid("text input", form(textInput.arg("t", R"(, "placeholder": "P", "multiline": true, "max_length": 10)"))),
        valid("id of 40", form(textInput.arg(QString(40, 'a'), ""))),
        fails("id of 41", form(textInput.arg(QString(41, 'a'), "")), "inputs[0].id", idMessage),
        fails("id with a capital", form(textInput.arg("Name", "")), "inputs[0].id", idMessage),
        fails("id with a final line feed", form(textInput.arg("name\\n", "")), "inputs[0].id", idMessage),
        fails("id with a hyphen", form(textInput.arg("a-b", "")), "inputs[0].id", idMessage),
        fails("max_length 0", form(textInput.arg("t", R"(, "max_length": 0)")), "inputs[0].max_length",
              "must be 1 to 2000"),
        fails("max_length 2001", form(textInput.arg("t", R"(, "max_length": 2001)")), "inputs[0].max_length",
              "must be 1 to 2000"),
        fails("max_length 1.5", form(textInput.arg("t", R"(, "max_length": 1.5)")), "inputs[0].max_length",
              "must be 1 to 2000"),
        valid("max_length 3.0", form(textInput.arg("t", R"(, "max_length": 3.0)"))),
        fails("multiline as text", form(textInput.arg("t", R"(, "multiline": "yes")")), "inputs[0].multiline",
              "must be true or false"),
        fails("required null", form(textInput.arg("t", R"(, "required": null)")), "inputs[0].required",
              "must be true or false"),
        fails("placeholder empty", form(textInput.arg("t", R"(, "placeholder": "")")), "inputs[0].placeholder",
              textRule150),
        fails("two inputs with one id", form(textInput.arg("t", "") + ", " + textInput.arg("t", "")), "inputs[1].id",
              "duplicate id \"t\""),
        valid("options of two choices share ids", form(choice("", 2, "a") + ", " + choice("", 2, "b"))),

        valid("choice", form(choice(""))),
        valid("min 0 with multiple", form(choice(R"(, "multiple": true, "min": 0)"))),
        valid("min and max", form(choice(R"(, "multiple": true, "min": 1, "max": 3)", 3))),
        valid("min equals max", form(choice(R"(, "multiple": true, "min": 2, "max": 2)", 3))),
        fails("min without multiple", form(choice(R"(, "min": 1)")), "inputs[0].min",
              "needs multiple: true, and at most the options"),
        fails("min over the options", form(choice(R"(, "multiple": true, "min": 3)")), "inputs[0].min",
              "needs multiple: true, and at most the options"),
        fails("max below min", form(choice(R"(, "multiple": true, "min": 3, "max": 2)", 4)), "inputs[0].max",
              "needs multiple: true, at least min, at most the options"),
        fails("max 0", form(choice(R"(, "multiple": true, "max": 0)")), "inputs[0].max",
              "needs multiple: true, at least min, at most the options"),
        fails("max with multiple false", form(choice(R"(, "multiple": false, "max": 1)")), "inputs[0].max",
              "needs multiple: true, at least min, at most the options"),
        valid("ten options", form(choice("", 10))),
        fails("eleven options", form(choice("", 11)), "inputs[0].options", "must be 2 to 10 options"),
        fails("one option", form(choice("", 1)), "inputs[0].options", "must be 2 to 10 options"),
        fails(
            "duplicate option id",
            form(
                R"({"type": "choice", "id": "c", "label": "L", "options": [{"id": "a", "label": "A"}, {"id": "a", "label": "B"}]})"),
            "inputs[0].options[1].id", optionId),
        fails(
            "option label of 81",
            form(
                QStringLiteral(
                    R"({"type": "choice", "id": "c", "label": "L", "options": [{"id": "a", "label": "A"}, {"id": "b", "label": "%1"}]})")
                    .arg(QString(81, 'x'))),
            "inputs[0].options[1].label", "must be 1 to 80 characters, without control characters"),
        valid(
            "bad option description is no error",
            form(
                R"({"type": "choice", "id": "c", "label": "L", "options": [{"id": "a", "label": "A", "description": "\t"}, {"id": "b", "label": "B"}]})")),
        fails("multiple as number", form(choice(R"(, "multiple": 1)")), "inputs[0].multiple", "must be true or false"),

        valid("date bounds", form(dateInput.arg(R"(, "min": "2024-01-01", "max": "2024-02-29")"))),
        valid("date max equals min", form(dateInput.arg(R"(, "min": "2024-01-01", "max": "2024-01-01")"))),
        fails("date min not a date", form(dateInput.arg(R"(, "min": "2023-02-29")")), "inputs[0].min",
              "must be a date, YYYY-MM-DD"),
        fails("date max before min", form(dateInput.arg(R"(, "min": "2024-03-01", "max": "2024-02-29")")),
              "inputs[0].max", "must be a date, YYYY-MM-DD, not before min"),
        fails("date max as number", form(dateInput.arg(R"(, "max": 20240101)")), "inputs[0].max",
              "must be a date, YYYY-MM-DD, not before min"),
    });
}

TEST(ValidateCard, ActionsAndForms) {
    const QString textInput = QStringLiteral(R"({"type": "text_input", "id": "t", "label": "L"})");
    // The \n is a JSON escape, so the confirm text has two lines and the valid case shows that a
    // line feed is accepted there.
    const QString confirm =
        QStringLiteral(R"(, "confirm": {"title": "Sure?", "text": "Line\nline", "yes": "Yes", "no": "No"})");
    // Inputs and buttons draw on one set of ids, so a button named like an input is the duplicate,
    // being read later. Too many buttons or links are reported at the first one over the limit:
    // actions[5] for the sixth button, actions[3] for the fourth link. A missing submit has no
    // element to point at, so its path is "actions", even when that key is absent. An unknown
    // style and a numeric action on a button are accepted.
    expectAll({
        valid("buttons with confirm, style and action",
              withActions(button("a", confirm) + ", " + button("b", R"(, "style": "fancy", "action": 7)"))),
        fails("confirm not an object", withActions(button("a", R"(, "confirm": true)")), "actions[0].confirm",
              "must be an object"),
        fails("confirm without text", withActions(button("a", R"(, "confirm": {"title": "T"})")),
              "actions[0].confirm.text", "must be 1 to 300 characters, without control characters"),
        fails(
            "confirm yes too long",
            withActions(button(
                "a", QStringLiteral(R"(, "confirm": {"title": "T", "text": "x", "yes": "%1"})").arg(QString(31, 'y')))),
            "actions[0].confirm.yes", "must be 1 to 30 characters, without control characters"),
        fails("button label of 31",
              withActions(QStringLiteral(R"({"type": "button", "id": "a", "label": "%1"})").arg(QString(31, 'x'))),
              "actions[0].label", "must be 1 to 30 characters, without control characters"),
        fails("button id missing", withActions(R"({"type": "button", "label": "Go"})"), "actions[0].id",
              "must match [a-z0-9_]{1,40}"),
        fails("two buttons with one id", withActions(button("a") + ", " + button("a")), "actions[1].id",
              "duplicate id \"a\""),
        fails("button with an input's id", form(textInput, R"({"type": "submit"}, )" + button("t")), "actions[1].id",
              "duplicate id \"t\""),
        valid("five buttons",
              withActions(QStringList{button("a"), button("b"), button("c"), button("d"), button("e")}.join(", "))),
        fails("six buttons",
              withActions(
                  QStringList{button("a"), button("b"), button("c"), button("d"), button("e"), button("f")}.join(", ")),
              "actions[5]", "at most 5 buttons"),
        fails("four links",
              withActions(QStringList{link("https://a.example"), link("https://b.example"), link("https://c.example"),
                                      link("https://d.example")}
                              .join(", ")),
              "actions[3]", "at most 3 links"),
        fails("form with a button", form(textInput, R"({"type": "submit"}, )" + button("b")), "actions[1]",
              "a card with inputs has no buttons; use submit"),
        fails("form with two submits", form(textInput, R"({"type": "submit"}, {"type": "submit", "label": "Again"})"),
              "actions[1]", "only one submit"),
        fails("submit without inputs", withActions(R"({"type": "submit"})"), "actions[0]", "submit needs inputs"),
        fails("form without submit", form(textInput, link("https://a.example")), "actions",
              "a card with inputs needs one submit"),
        fails("form without actions",
              R"({"v": 1, "header": {"title": "T"}, "inputs": [{"type": "text_input", "id": "t", "label": "L"}]})",
              "actions", "a card with inputs needs one submit"),
        fails("submit label empty", form(textInput, R"({"type": "submit", "label": ""})"), "actions[0].label",
              "must be 1 to 30 characters, without control characters"),
    });
}

TEST(ValidateCard, LinkAddresses) {
    const QString bad = QStringLiteral("must be an https URL with a public host name");
    const QString longPath = QStringLiteral("https://example.com/") + QString(2000 - 20, 'a');
    ASSERT_EQ(longPath.size(), 2000);
    // The numeric rows turn on the last label of the host: "example.123" and "example.0x1f" are
    // refused, because URL parsers may read a host with such an ending as an IPv4 address, while
    // "123.example" is accepted. The scheme must be in lower case, though the host may have
    // capitals. A port of 65535 passes and 99999 doesn't.
    struct Url {
        QString url;
        bool ok;
    } const urls[] = {
        {"https://example.com", true},
        {"https://sub.example.co.uk/path?q=1#top", true},
        {"https://example.com:8443/x", true},
        {"https://example.com:65535", true},
        {"https://example.com:123456", false},
        {"https://a-b.example.com/%20ok~", true},
        {"http://example.com", false},
        {"HTTPS://example.com", false},
        {"https://localhost", false},
        {"https://localhost/x", false},
        {"https://192.168.0.1", false},
        {"https://192.168.0.1:80/x", false},
        {"https://example.0x1f", false},
        {"https://example.0x", false},
        {"https://example.123", false},
        {"https://123.example", true},
        {"https://-a.example.com", false},
        {"https://a-.example.com", false},
        {"https://example.com/a b", false},
        {"https://example.com/é", false},
        {"https://user@example.com", false},
        {"https://example.com.", false},
        // The host that opens must be the host checked: no backslash, no character outside RFC 3986,
        // no port above 65535, no trailing line feed.
        // (written as JSON: "\\\\" is one backslash)
        {"https://a.bc\\\\@127.0.0.1:8080/", false},
        {"https://a.bc/\\\\@127.0.0.1/", false},
        {"https://example.com:99999/", false},
        {"https://example.com/x\\n", false},
        {"https://example.com/{x}", false},
        {"https://example.com/a^b", false},
        {"https://Example.COM/Path", true},
        {"https://example.com/a@y!$&'()*+,;=:~?q=/?#f", true},
        {"https://example.com/[x]", false},
        {longPath, true},
        {longPath + "a", false},
    };
    for (const Url &u : urls) {
        // The case serves just for its name and expected error, so its document stays empty; the
        // card to check is built from the address and passed as the second argument. The address
        // is also the name, which makes a failed row easy to find.
        expectOutcome(u.ok ? valid(u.url, {}) : fails(u.url, {}, QStringLiteral("actions[0].url"), bad),
                      json(withActions(link(u.url))));
    }
    // A url that is a number gives the same message as a text that breaks the link rule, so a
    // caller can't tell the two apart by the message.
    expectAll({
        fails("link label missing", withActions(R"({"type": "link", "url": "https://example.com"})"),
              "actions[0].label", "must be 1 to 30 characters, without control characters"),
        fails("url not a text", withActions(R"({"type": "link", "label": "L", "url": 1})"), "actions[0].url", bad),
    });
}

TEST(ValidateCard, LinksOpenTheHostTheyShow) {
    const std::optional<QUrl> url = cardLinkUrl(QStringLiteral("https://Docs.Example.com:8443/a?b=1#c"));
    // Stops the test when the address is refused, because reading through an empty optional below
    // would be undefined behaviour.
    ASSERT_TRUE(url);
    // QUrl turns the host into lower case, so the link rule has to accept a parsed host that
    // differs from the written one in case alone.
    EXPECT_EQ(url->host(), QStringLiteral("docs.example.com"));
    EXPECT_EQ(url->port(), 8443);
    // Some URL parsers treat a backslash as a slash and find the host a.bc, while others take the
    // part before the @ as user information and find 127.0.0.1. Refusing the address avoids
    // showing one host and opening another. This is a plain C++ string, so two backslashes stand
    // for one here, unlike in the table above.
    EXPECT_FALSE(cardLinkUrl(QStringLiteral("https://a.bc\\@127.0.0.1:8080/")));
    EXPECT_FALSE(cardLinkUrl(QStringLiteral("https://a.bc/\\@127.0.0.1/")));
    // The final character is a real line feed, passed directly without JSON in between.
    EXPECT_FALSE(cardLinkUrl(QStringLiteral("https://example.com/x\n")));
}

TEST(ValidateCard, Responses) {
    const QString textInput = QStringLiteral(R"({"type": "text_input", "id": "t", "label": "L"})");
    // Takes the raw JSON value of the responses key, so a list can be given where an object is
    // expected. The form around it is valid, with one input and one submit.
    const auto formWith = [&](const QString &responses) {
        return QStringLiteral(R"({"v": 1, "header": {"title": "T"}, "inputs": [)") + textInput +
               QStringLiteral(R"(], "actions": [{"type": "submit"}], "responses": )") + responses + QStringLiteral("}");
    };
    // The settings are optional, so an empty object passes on a card with buttons, yet even an
    // empty object fails on a card with links alone. Names are matched exactly: "Shared" and
    // "onClose" are refused, as is null. The last row writes visibility first but expects the
    // error at mode, because the order of the rules decides and not the order in the text.
    expectAll({
        valid(
            "all settings",
            formWith(
                R"({"mode": "changeable", "visibility": "anonymous", "results": "on_close", "closes_at": "2030-01-01T00:00:00.123456Z", "guests": false, "confirm": true})")),
        valid("empty responses on buttons", withActions(button("a"), R"(, "responses": {})")),
        fails("links only with responses", withActions(link("https://example.com"), R"(, "responses": {})"),
              "responses", "responses need buttons or inputs"),
        valid("links only without responses", withActions(link("https://example.com"))),
        fails("not an object", formWith("[]"), "responses", "must be an object"),
        fails("mode", formWith(R"({"mode": "twice"})"), "responses.mode", "must be one of once, changeable"),
        fails("visibility", formWith(R"({"visibility": "Shared"})"), "responses.visibility",
              "must be one of shared, private, anonymous"),
        fails("results", formWith(R"({"results": "onClose"})"), "responses.results",
              "must be one of live, on_close, hidden"),
        fails("results null", formWith(R"({"results": null})"), "responses.results",
              "must be one of live, on_close, hidden"),
        fails("closes_at with an offset", formWith(R"({"closes_at": "2030-01-01T00:00:00+01:00"})"),
              "responses.closes_at", "must be a UTC time, YYYY-MM-DDTHH:MM:SSZ"),
        fails("guests", formWith(R"({"guests": "no"})"), "responses.guests", "must be true or false"),
        fails("confirm", formWith(R"({"confirm": 1})"), "responses.confirm", "must be true or false"),
        fails("mode before visibility", formWith(R"({"visibility": "x", "mode": "x"})"), "responses.mode",
              "must be one of once, changeable"),
    });
}

TEST(CardDates, CalendarRules) {
    struct Date {
        // Holds a JSON value and not a text, so that a number and null can be tested too; both
        // have to be refused without being converted.
        QJsonValue value;
        bool ok;
    } const dates[] = {
        {"2024-02-29", true},  {"2023-02-29", false}, {"2000-02-29", true},   {"1900-02-29", false},
        {"2023-04-30", true},  {"2023-04-31", false}, {"2023-12-31", true},   {"2023-13-01", false},
        {"2023-00-10", false}, {"2023-01-00", false}, {"1000-01-01", true},   {"0999-01-01", false},
        {"999-01-01", false},  {"2023-1-01", false},  {"2023-01-01 ", false}, {"2023-01-01\n", false},
        {20230101, false},     {QJsonValue(), false},
    };
    // The leap year rows cover the century rule: 2000 is divisible by 400 and has a 29 February,
    // 1900 is not and has none. Year 0999 has the right shape but lies before year 1000. A
    // trailing space or line feed is refused, so the text has to match from end to end.
    for (const Date &d : dates) {
        // toString() gives an empty text for a value that is not a string, so the number and the
        // null row would both be printed without a name.
        EXPECT_EQ(isCardDate(d.value), d.ok) << d.value.toString().toStdString();
    }
}

TEST(CardTimes, UtcTimesOnly) {
    struct Time {
        QJsonValue value;
        bool ok;
    } const times[] = {
        {"2024-02-29T23:59:59Z", true},
        {"2024-02-29T23:59:59.5Z", true},
        {"2024-02-29T23:59:59.123456Z", true},
        {"2024-02-29T23:59:59.1234567Z", false},
        {"2024-02-29T23:59:59.Z", false},
        {"2024-02-29T23:59:60Z", false},
        {"2024-02-29T24:00:00Z", false},
        {"2024-02-29T23:60:00Z", false},
        {"2023-02-29T12:00:00Z", false},
        {"2024-02-29T12:00:00+00:00", false},
        {"2024-02-29T12:00:00z", false},
        {"2024-02-29 12:00:00Z", false},
        {"2024-02-29T12:00Z", false},
        {"0999-01-01T00:00:00Z", false},
        {1, false},
    };
    // "+00:00" names the same instant as "Z" but is refused, as is a lower-case z: there is one
    // accepted spelling. A second of 60 is refused, so leap seconds can't be expressed. A dot
    // needs 1 to 6 digits after it.
    for (const Time &t : times) {
        EXPECT_EQ(isCardTime(t.value), t.ok) << t.value.toString().toStdString();
    }
    // The digits are a decimal fraction, so .5 means 500 milliseconds and not 5. An empty optional
    // compares unequal to a time, so a failed parse shows up as a failed expectation.
    EXPECT_EQ(parseCardTime(QStringLiteral("2024-02-29T23:59:59.5Z")),
              QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 500), Qt::UTC));
    // The fraction is cut after the third digit and not rounded: .123999 gives 123 milliseconds,
    // where rounding would give 124.
    EXPECT_EQ(parseCardTime(QStringLiteral("2024-02-29T23:59:59.123999Z")),
              QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 123), Qt::UTC));
    // QDateTime equality compares instants, so a result held in local time could pass the two
    // checks above; the time spec is therefore checked by itself.
    EXPECT_EQ(parseCardTime(QStringLiteral("2024-01-02T03:04:05Z"))->timeSpec(), Qt::UTC);
}

TEST(CardRules, CodePointsAndWholeNumbers) {
    // The text has 4 UTF-16 units, as the middle character takes two, but 3 code points.
    EXPECT_EQ(codePoints(QStringLiteral("a😀é")), 3);
    EXPECT_EQ(codePoints(QString(QChar(0xdc00)) + QChar(0xd800)), 2);  // two lone halves in the wrong order
    // Both ends of the range 0 to 10 are included. The text "3" and the value true are refused, so
    // nothing is converted to a number before the check.
    struct Number {
        QJsonValue value;
        bool ok;
    } const numbers[] = {{3, true},   {3.0, true}, {0, true},    {10, true},    {2.5, false},
                         {-1, false}, {11, false}, {"3", false}, {true, false}, {QJsonValue(), false}};
    for (const Number &n : numbers) {
        EXPECT_EQ(card_rules::intOk(n.value, 0, 10), n.ok) << n.value.toDouble();
    }
}

}  // namespace
}  // namespace vantery
