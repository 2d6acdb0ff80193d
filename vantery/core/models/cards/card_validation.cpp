/*
 * Checks a card document and gives either no error or exactly the first one, with the path of the
 * value at fault. validateCard runs a fresh CardValidator, which goes through header, body,
 * inputs, actions and responses in that order; a rule that fails records its error and returns
 * false, and each caller passes the false straight up. Inputs come before actions because their
 * number and ids decide which actions are allowed, and responses come last because they need both
 * counts. The functions for dates, times, links and card_rules judge single values and keep no
 * state.
 */
#include "vantery/core/models/cards/card_validation.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTime>
#include <QtCore/QUrl>
#include <cmath>

#include "vantery/core/models/cards/card_json.h"
#include "vantery/core/models/json/json_bounds.h"

namespace vantery {

namespace {

// The error text in run() spells this number out, as it does for the limit on elements, so they
// have to change together.
constexpr qsizetype maxCardBytes = 16384;
// Body, inputs and actions share this limit; the header isn't counted.
constexpr qsizetype maxElements = 25;
// Compared with QString::size(), so in UTF-16 units; the link pattern admits ASCII alone, so for a
// link that passes these are also characters and bytes.
constexpr qsizetype maxLinkLength = 2000;

// Anchored at both ends of the text ("$" alone would also accept a final line feed), and compiled
// before the first match so that threads only ever read it.
QRegularExpression whole(const QString &pattern) {
    // anchoredPattern also puts the pattern in a group, so the anchors hold for every branch of an
    // alternation such as the one in numericLabelPattern.
    QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    expression.optimize();
    return expression;
}

const QRegularExpression &idPattern() {
    // A local static is built once, on first use, even if several threads arrive together. The
    // other patterns and the word sets here work the same way.
    static const QRegularExpression expression = whole(QStringLiteral("[a-z0-9_]{1,40}"));
    return expression;
}

const QRegularExpression &datePattern() {
    // Only the shape: 2030-13-45 matches, and parseCardDate refuses it afterwards by reading the
    // three groups by number. The first digit can't be 0, so years run from 1000 to 9999.
    static const QRegularExpression expression = whole(QStringLiteral("([1-9][0-9]{3})-([0-9]{2})-([0-9]{2})"));
    return expression;
}

const QRegularExpression &timePattern() {
    // parseCardTime reads the groups by number: 1 is the whole date, 2 to 4 are hour, minute and
    // second, 5 is the fraction with its dot. Adding a group would shift them. Only a capital Z is
    // accepted, so "+00:00" fails although it means the same moment.
    static const QRegularExpression expression =
        whole(QStringLiteral("([1-9][0-9]{3}-[0-9]{2}-[0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(\\.[0-9]{1,6})?Z"));
    return expression;
}

const QRegularExpression &urlPattern() {
    static const QRegularExpression expression = whole(
        QStringLiteral("https://[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?([.][A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+"
                       "(:[0-9]{1,5})?([/?#][!#$%&'()*+,\\-./0-9:;=?@A-Z_a-z~]*)?"));
    return expression;
}

const QRegularExpression &numericLabelPattern() {
    // "0x" with no digits after it matches too, while a label such as "1a" does not.
    static const QRegularExpression expression = whole(QStringLiteral("(?:[0-9]+|0[xX][0-9A-Fa-f]*)"));
    return expression;
}

// Expects a month from 1 to 12; any other falls into the default and gets 31, so the caller checks
// the month first.
int daysInMonth(int year, int month) {
    switch (month) {
        case 2:
            // 2000 and 2028 have 29 days, 1900 and 2030 have 28.
            return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

// A host whose last label is a number (a numeric address, or a label such as "0x1f") is no public name.
bool hostEndsInNumber(const QString &url) {
    QString host = url.mid(8);
    for (qsizetype i = 0; i < host.size(); ++i) {
        // The first of these ends the host; without the cut, a port or path would be read as part
        // of the last label.
        if (QStringView(u":/?#").contains(host.at(i))) {
            host.truncate(i);
            break;
        }
    }
    return numericLabelPattern().match(host.section(QLatin1Char('.'), -1)).hasMatch();
}

bool isLinkAddress(const QJsonValue &value) { return value.isString() && cardLinkUrl(value.toString()).has_value(); }

// Every type known in any place of a card, so that typeError can tell a misplaced element from an
// unknown one. A new type has to be added here as well as to the method that checks it.
const QSet<QString> &elementTypes() {
    static const QSet<QString> types{QStringLiteral("text"),    QStringLiteral("facts"),  QStringLiteral("context"),
                                     QStringLiteral("divider"), QStringLiteral("choice"), QStringLiteral("text_input"),
                                     QStringLiteral("date"),    QStringLiteral("button"), QStringLiteral("link"),
                                     QStringLiteral("submit")};
    return types;
}

// Sources whose cards are written in the second version of the document.
bool isVersionTwoSource(const QJsonValue &source) {
    static const QSet<QString> sources{QStringLiteral("feedback"), QStringLiteral("agent_plan"),
                                       QStringLiteral("agent_approval"), QStringLiteral("agent_handoff")};
    return source.isString() && sources.contains(source.toString());
}

// With an empty parent the key stands alone: "v", but "inputs[0].id" below an input.
QString joinPath(const QString &at, const QString &key) { return at.isEmpty() ? key : at + QLatin1Char('.') + key; }

QString indexPath(const QString &list, qsizetype index) {
    return list + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

QString duplicateMessage(const QString &id) { return QStringLiteral("duplicate id \"") + id + QLatin1Char('"'); }

// One run over one document. Every rule returns false at its first failure, which ends the run.
class CardValidator {
public:
    // Holds one entry at most, since the run ends with the first failure.
    QList<CardError> errors;

    // Meant for one call per object: the counters and ids below are never reset, so a second run
    // would see the first card's ids as duplicates.
    bool run(const QJsonValue &json);
    // The card's size if the caller has it already; it then decides the size rule in place of the
    // measured one. Set before run().
    std::optional<qsizetype> knownBytes;

private:
    // The constant false lets a rule be written as "condition || fail(...)" and returned as it is.
    bool fail(const QString &path, const QString &message, CardErrorKind kind = CardErrorKind::invalid) {
        errors.append(CardError{path, kind, message});
        return false;
    }

    // A missing key reads as Undefined, which is no string, so a required text that is absent gets
    // the same message as a wrong one.
    bool text(const QJsonObject &object, const QString &key, int max, const QString &at, bool multiline = false) {
        return card_rules::textOk(object.value(key), max, multiline) ||
               fail(joinPath(at, key), card_rules::textMessage(max));
    }

    // Only an absent key is let through. A key that is present with null is checked like any other
    // value and fails.
    bool optText(const QJsonObject &object, const QString &key, int max, const QString &at, bool multiline = false) {
        return !object.contains(key) || text(object, key, max, at, multiline);
    }

    bool boolean(const QJsonObject &object, const QString &key, const QString &at) {
        // Strictly a JSON boolean: 0, 1 and "true" are refused.
        return !object.contains(key) || object.value(key).isBool() ||
               fail(joinPath(at, key), QStringLiteral("must be true or false"));
    }

    // A "choice" in the body is known but misplaced and gives the invalid kind; a string outside
    // elementTypes() gives unknownType. A missing type, or one that is no string, counts as
    // misplaced.
    bool typeError(const QJsonValue &type, const QString &path) {
        if (type.isString() && !elementTypes().contains(type.toString())) {
            return fail(path, QStringLiteral("an element type this version doesn't know"), CardErrorKind::unknownType);
        }
        return fail(path, QStringLiteral("not an element that goes here"));
    }

    // The path always starts with "responses", so this serves the fields of that object alone.
    bool oneOf(const QJsonObject &object, const QString &key, const QStringList &words) {
        return !object.contains(key) ||
               (object.value(key).isString() && words.contains(object.value(key).toString())) ||
               fail(joinPath(QStringLiteral("responses"), key),
                    QStringLiteral("must be one of ") + words.join(QStringLiteral(", ")));
    }

    bool element(const QJsonValue &value, const QString &path);
    bool input(const QJsonValue &value, const QString &path);
    bool inputId(const QJsonObject &input, const QString &path);
    bool choice(const QJsonObject &input, const QString &path);
    bool action(const QJsonObject &action, const QString &path);
    bool responses(const QJsonValue &value);

    // Stays 0 until run() has seen the list of inputs; action() and responses() depend on it being
    // set by then.
    qsizetype inputCount_ = 0;
    int buttons_ = 0;
    int links_ = 0;
    int submits_ = 0;
    // One set for both kinds, so a button can't reuse an input's id. Ids of options are kept
    // apart, in choice().
    QSet<QString> ids_;  // of inputs and buttons
};

// Goes from the whole to the parts: shape, depth, size and version, then each section, then the
// rules that span sections. Moving a check changes which error a card with several faults reports.
bool CardValidator::run(const QJsonValue &json) {
    if (!json.isObject()) {
        return fail(QString(), QStringLiteral("a card is an object"));
    }
    const QJsonObject card = json.toObject();
    // Measured without recursion first: every rule below walks the document.
    if (!jsonWithin(json, kMaxJsonDepth)) {
        return fail(QString(), QStringLiteral("the card is nested deeper than 1024 levels"));
    }
    // Exactly 16384 bytes still pass.
    if (knownBytes.value_or(compactJsonBytes(card)) > maxCardBytes) {
        return fail(QString(), QStringLiteral("the card is over 16384 bytes"));
    }
    // A source that is missing, unknown or no string means version 1. A card from "feedback" with
    // v 1 therefore fails with "must be 2".
    const int version = isVersionTwoSource(card.value(QLatin1String("source"))) ? 2 : 1;
    const QJsonValue v = card.value(QLatin1String("v"));
    if (!v.isDouble() || v.toDouble() != version) {
        return fail(QStringLiteral("v"), QStringLiteral("must be ") + QString::number(version), CardErrorKind::version);
    }
    if (card.contains(QLatin1String("header"))) {
        const QJsonValue header = card.value(QLatin1String("header"));
        if (!header.isObject()) {
            return fail(QStringLiteral("header"), QStringLiteral("must be an object"));
        }
        const QString at = QStringLiteral("header");
        if (!text(header.toObject(), QStringLiteral("title"), 150, at) ||
            !optText(header.toObject(), QStringLiteral("subtitle"), 150, at)) {
            return false;
        }
    }
    // toArray() gives an empty list for an absent key, so the totals further down need no special
    // case. A value of the wrong type also reads as empty, which is why isArray() is asked below.
    const QJsonArray body = card.value(QLatin1String("body")).toArray();
    if (card.contains(QLatin1String("body"))) {
        if (!card.value(QLatin1String("body")).isArray()) {
            return fail(QStringLiteral("body"), QStringLiteral("must be a list"));
        }
        for (qsizetype i = 0; i < body.size(); ++i) {
            if (!element(body.at(i), indexPath(QStringLiteral("body"), i))) {
                return false;
            }
        }
    }
    const QJsonArray inputs = card.value(QLatin1String("inputs")).toArray();
    if (card.contains(QLatin1String("inputs"))) {
        if (!card.value(QLatin1String("inputs")).isArray()) {
            return fail(QStringLiteral("inputs"), QStringLiteral("must be a list"));
        }
        // Set before the loop and before any action is read: action() refuses buttons or submits
        // depending on it.
        inputCount_ = inputs.size();
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            const QString path = indexPath(QStringLiteral("inputs"), i);
            if (!input(inputs.at(i), path)) {
                return false;
            }
            // input() has just accepted this element, so it is an object with a well-formed id.
            const QString id = inputs.at(i).toObject().value(QLatin1String("id")).toString();
            // The later of two equal ids is the one reported: with "a" at 0 and 2, the path is
            // inputs[2].id.
            if (ids_.contains(id)) {
                return fail(joinPath(path, QStringLiteral("id")), duplicateMessage(id));
            }
            ids_.insert(id);
        }
    }
    const QJsonArray actions = card.value(QLatin1String("actions")).toArray();
    if (card.contains(QLatin1String("actions"))) {
        if (!card.value(QLatin1String("actions")).isArray()) {
            return fail(QStringLiteral("actions"), QStringLiteral("must be a list"));
        }
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const QString path = indexPath(QStringLiteral("actions"), i);
            // action() takes an object, so the shape is checked here; element() and input() check
            // it themselves.
            if (!actions.at(i).isObject()) {
                return fail(path, QStringLiteral("must be an object"));
            }
            if (!action(actions.at(i).toObject(), path)) {
                return false;
            }
        }
    }
    // Can only be decided once all actions are counted. The opposite case, a submit without
    // inputs, is caught in action().
    if (inputCount_ > 0 && submits_ == 0) {
        return fail(QStringLiteral("actions"), QStringLiteral("a card with inputs needs one submit"));
    }
    // 10 in the body, 10 inputs and 5 actions make 25 and pass; one more of any fails. Faults
    // inside an element are reported before this total.
    if (body.size() + inputs.size() + actions.size() > maxElements) {
        return fail(QString(), QStringLiteral("the card has more than 25 elements"));
    }
    // An empty body list counts as no body, and inputs or actions alone don't make a card.
    if (!card.contains(QLatin1String("header")) && body.isEmpty()) {
        return fail(QString(), QStringLiteral("the card needs a header or a body"));
    }
    if (card.contains(QLatin1String("responses"))) {
        return responses(card.value(QLatin1String("responses")));
    }
    return true;
}

// Accepts only what the body may hold. Types that belong among the inputs or actions fall through
// to typeError at the end.
bool CardValidator::element(const QJsonValue &value, const QString &path) {
    if (!value.isObject()) {
        return fail(path, QStringLiteral("must be an object"));
    }
    const QJsonObject element = value.toObject();
    const QJsonValue type = element.value(QLatin1String("type"));
    const QString kind = type.toString();
    if (type.isString() && kind == QLatin1String("text")) {
        // The last argument allows line feeds, which labels and titles don't get.
        return text(element, QStringLiteral("text"), 2000, path, true);
    }
    if (type.isString() && kind == QLatin1String("context")) {
        return text(element, QStringLiteral("text"), 300, path, true);
    }
    if (type.isString() && kind == QLatin1String("divider")) {
        return true;
    }
    if (type.isString() && kind == QLatin1String("facts")) {
        const QString itemsPath = joinPath(path, QStringLiteral("items"));
        const QJsonValue items = element.value(QLatin1String("items"));
        // Asks isArray() as well, although a value that is no list would read as an empty one;
        // absent, empty and too long all end in the same message.
        if (!items.isArray() || items.toArray().isEmpty() || items.toArray().size() > 10) {
            return fail(itemsPath, QStringLiteral("must be 1 to 10 facts"));
        }
        const QJsonArray list = items.toArray();
        for (qsizetype j = 0; j < list.size(); ++j) {
            const QString itemPath = indexPath(itemsPath, j);
            if (!list.at(j).isObject()) {
                return fail(itemPath, QStringLiteral("must be an object"));
            }
            if (!text(list.at(j).toObject(), QStringLiteral("label"), 40, itemPath) ||
                !text(list.at(j).toObject(), QStringLiteral("value"), 200, itemPath)) {
                return false;
            }
        }
        return true;
    }
    return typeError(type, joinPath(path, QStringLiteral("type")));
}

bool CardValidator::inputId(const QJsonObject &input, const QString &path) {
    return card_rules::idOk(input.value(QLatin1String("id"))) ||
           fail(joinPath(path, QStringLiteral("id")), QStringLiteral("must match [a-z0-9_]{1,40}"));
}

bool CardValidator::input(const QJsonValue &value, const QString &path) {
    if (!value.isObject()) {
        return fail(path, QStringLiteral("must be an object"));
    }
    const QJsonObject input = value.toObject();
    const QJsonValue type = input.value(QLatin1String("type"));
    const QString kind = type.toString();
    if (type.isString() && kind == QLatin1String("choice")) {
        return choice(input, path);
    }
    if (type.isString() && kind == QLatin1String("text_input")) {
        // The chain stops at its first failure, so the order of the calls is the order in which
        // errors are reported.
        if (!inputId(input, path) || !text(input, QStringLiteral("label"), 150, path) ||
            !optText(input, QStringLiteral("placeholder"), 150, path) ||
            !boolean(input, QStringLiteral("multiline"), path)) {
            return false;
        }
        if (input.contains(QLatin1String("max_length")) &&
            !card_rules::intOk(input.value(QLatin1String("max_length")), 1, 2000)) {
            return fail(joinPath(path, QStringLiteral("max_length")), QStringLiteral("must be 1 to 2000"));
        }
        return boolean(input, QStringLiteral("required"), path);
    }
    if (type.isString() && kind == QLatin1String("date")) {
        if (!inputId(input, path) || !text(input, QStringLiteral("label"), 150, path)) {
            return false;
        }
        const bool hasMin = input.contains(QLatin1String("min"));
        if (hasMin && !isCardDate(input.value(QLatin1String("min")))) {
            return fail(joinPath(path, QStringLiteral("min")), QStringLiteral("must be a date, YYYY-MM-DD"));
        }
        if (input.contains(QLatin1String("max"))) {
            const QJsonValue max = input.value(QLatin1String("max"));
            // The order protects the dereferences: max is parsed only after isCardDate accepted
            // it, and min was accepted above. Equal dates pass; min 2030-05-10 with max 2030-05-09
            // fails, and the error is placed at max.
            if (!isCardDate(max) || (hasMin && *parseCardDate(max.toString()) <
                                                   *parseCardDate(input.value(QLatin1String("min")).toString()))) {
                return fail(joinPath(path, QStringLiteral("max")),
                            QStringLiteral("must be a date, YYYY-MM-DD, not before min"));
            }
        }
        return boolean(input, QStringLiteral("required"), path);
    }
    return typeError(type, joinPath(path, QStringLiteral("type")));
}

bool CardValidator::choice(const QJsonObject &input, const QString &path) {
    if (!inputId(input, path) || !text(input, QStringLiteral("label"), 150, path)) {
        return false;
    }
    const QString optionsPath = joinPath(path, QStringLiteral("options"));
    const QJsonValue optionsValue = input.value(QLatin1String("options"));
    const QJsonArray options = optionsValue.toArray();
    if (!optionsValue.isArray() || options.size() < 2 || options.size() > 10) {
        return fail(optionsPath, QStringLiteral("must be 2 to 10 options"));
    }
    // Local to this choice, so two choices may both have an option "yes", and an option may share
    // its id with an input.
    QSet<QString> optionIds;
    for (qsizetype j = 0; j < options.size(); ++j) {
        const QString optionPath = indexPath(optionsPath, j);
        if (!options.at(j).isObject()) {
            return fail(optionPath, QStringLiteral("must be an object"));
        }
        const QJsonObject option = options.at(j).toObject();
        const QJsonValue id = option.value(QLatin1String("id"));
        if (!card_rules::idOk(id) || optionIds.contains(id.toString())) {
            return fail(joinPath(optionPath, QStringLiteral("id")),
                        QStringLiteral("must match [a-z0-9_]{1,40} and be unique in the choice"));
        }
        optionIds.insert(id.toString());
        if (!text(option, QStringLiteral("label"), 80, optionPath)) {
            return false;
        }
    }
    // Must come before min and max, which depend on the value of "multiple".
    if (!boolean(input, QStringLiteral("multiple"), path) || !boolean(input, QStringLiteral("required"), path)) {
        return false;
    }
    // An absent key is Undefined, which doesn't equal true, so a choice is single unless it says
    // otherwise.
    const bool multiple = input.value(QLatin1String("multiple")) == QJsonValue(true);
    const qsizetype count = options.size();
    const bool hasMin = input.contains(QLatin1String("min"));
    // With 3 options, min may be 0 to 3. Even a min of 0 is refused when the choice is single.
    if (hasMin && !(card_rules::intOk(input.value(QLatin1String("min")), 0, double(count)) && multiple)) {
        return fail(joinPath(path, QStringLiteral("min")),
                    QStringLiteral("needs multiple: true, and at most the options"));
    }
    if (input.contains(QLatin1String("max"))) {
        const QJsonValue max = input.value(QLatin1String("max"));
        // Starts from 1, not 0. By now min is known to be a whole number within the options, so
        // the two can be compared directly: min 3 with max 2 fails at max.
        if (!card_rules::intOk(max, 1, double(count)) || !multiple ||
            (hasMin && input.value(QLatin1String("min")).toDouble() > max.toDouble())) {
            return fail(joinPath(path, QStringLiteral("max")),
                        QStringLiteral("needs multiple: true, at least min, at most the options"));
        }
    }
    return true;
}

// Counts and registers as it checks, so it has to be called once per action and after the inputs.
bool CardValidator::action(const QJsonObject &action, const QString &path) {
    const QJsonValue type = action.value(QLatin1String("type"));
    const QString kind = type.toString();
    if (type.isString() && kind == QLatin1String("button")) {
        if (!card_rules::idOk(action.value(QLatin1String("id")))) {
            return fail(joinPath(path, QStringLiteral("id")), QStringLiteral("must match [a-z0-9_]{1,40}"));
        }
        if (!text(action, QStringLiteral("label"), 30, path)) {
            return false;
        }
        if (action.contains(QLatin1String("confirm"))) {
            const QString at = joinPath(path, QStringLiteral("confirm"));
            const QJsonValue confirm = action.value(QLatin1String("confirm"));
            if (!confirm.isObject()) {
                return fail(at, QStringLiteral("must be an object"));
            }
            const QJsonObject question = confirm.toObject();
            if (!text(question, QStringLiteral("title"), 100, at) ||
                !text(question, QStringLiteral("text"), 300, at, true) ||
                !optText(question, QStringLiteral("yes"), 30, at) || !optText(question, QStringLiteral("no"), 30, at)) {
                return false;
            }
        }
        const QString id = action.value(QLatin1String("id")).toString();
        // The set already holds the ids of the inputs, so a button that repeats one is reported as
        // a duplicate before the rule against buttons beside inputs is reached.
        if (ids_.contains(id)) {
            return fail(joinPath(path, QStringLiteral("id")), duplicateMessage(id));
        }
        ids_.insert(id);
        if (inputCount_ > 0) {
            return fail(path, QStringLiteral("a card with inputs has no buttons; use submit"));
        }
        // Counts first, then compares: the fifth button makes 5 and passes, the sixth makes 6 and
        // fails at its own path. Links and submits below work alike.
        return ++buttons_ <= 5 || fail(path, QStringLiteral("at most 5 buttons"));
    }
    if (type.isString() && kind == QLatin1String("link")) {
        if (!card_rules::textOk(action.value(QLatin1String("label")), 30)) {
            return fail(joinPath(path, QStringLiteral("label")), card_rules::textMessage(30));
        }
        if (!isLinkAddress(action.value(QLatin1String("url")))) {
            return fail(joinPath(path, QStringLiteral("url")),
                        QStringLiteral("must be an https URL with a public host name"));
        }
        return ++links_ <= 3 || fail(path, QStringLiteral("at most 3 links"));
    }
    if (type.isString() && kind == QLatin1String("submit")) {
        // The label is optional here, unlike that of a button or link.
        if (!optText(action, QStringLiteral("label"), 30, path)) {
            return false;
        }
        if (inputCount_ == 0) {
            return fail(path, QStringLiteral("submit needs inputs"));
        }
        return ++submits_ == 1 || fail(path, QStringLiteral("only one submit"));
    }
    return typeError(type, joinPath(path, QStringLiteral("type")));
}

// Relies on the counts left by the inputs and actions, so it can't run before them.
bool CardValidator::responses(const QJsonValue &value) {
    const QString at = QStringLiteral("responses");
    if (!value.isObject()) {
        return fail(at, QStringLiteral("must be an object"));
    }
    const QJsonObject responses = value.toObject();
    if (!oneOf(responses, QStringLiteral("mode"), {QStringLiteral("once"), QStringLiteral("changeable")}) ||
        !oneOf(responses, QStringLiteral("visibility"),
               {QStringLiteral("shared"), QStringLiteral("private"), QStringLiteral("anonymous")}) ||
        !oneOf(responses, QStringLiteral("results"),
               {QStringLiteral("live"), QStringLiteral("on_close"), QStringLiteral("hidden")})) {
        return false;
    }
    // Only the form is checked; a closing time in the past is accepted.
    if (responses.contains(QLatin1String("closes_at")) && !isCardTime(responses.value(QLatin1String("closes_at")))) {
        return fail(joinPath(at, QStringLiteral("closes_at")),
                    QStringLiteral("must be a UTC time, YYYY-MM-DDTHH:MM:SSZ"));
    }
    if (!boolean(responses, QStringLiteral("guests"), at) || !boolean(responses, QStringLiteral("confirm"), at)) {
        return false;
    }
    // Links and submits don't count as something to answer; a card with links alone can't have
    // responses.
    return inputCount_ > 0 || buttons_ > 0 || fail(at, QStringLiteral("responses need buttons or inputs"));
}

}  // namespace

QString toString(CardErrorKind kind) {
    switch (kind) {
        case CardErrorKind::invalid:
            return QStringLiteral("CardErrorKind.invalid");
        case CardErrorKind::unknownField:
            return QStringLiteral("CardErrorKind.unknownField");
        case CardErrorKind::unknownType:
            return QStringLiteral("CardErrorKind.unknownType");
        case CardErrorKind::version:
            return QStringLiteral("CardErrorKind.version");
    }
    // Reached only by a value outside the enum.
    return {};
}

QString CardError::toString() const { return path + QStringLiteral(": ") + message; }

// A new validator for every call, because its counters and ids belong to one card. The result of
// run() isn't needed: an empty list already means the card is valid.
QList<CardError> validateCard(const QJsonValue &json, std::optional<qsizetype> knownBytes) {
    CardValidator validator;
    validator.knownBytes = knownBytes;
    validator.run(json);
    return validator.errors;
}

qsizetype codePoints(const QString &text) {
    qsizetype points = 0;
    // Both counters advance once per character; the extra step inside passes over the second half
    // of a surrogate pair. A letter followed by such a pair has size 3 and gives 2. A lone half
    // counts as one.
    for (qsizetype i = 0; i < text.size(); ++i, ++points) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        }
    }
    return points;
}

std::optional<QDate> parseCardDate(const QString &text) {
    const QRegularExpressionMatch match = datePattern().match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    // The month is tested before daysInMonth is called with it. 2028-02-29 passes, 2030-02-29
    // gives nothing.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        return std::nullopt;
    }
    return QDate(year, month, day);
}

bool isCardDate(const QJsonValue &value) { return value.isString() && parseCardDate(value.toString()).has_value(); }

std::optional<QDateTime> parseCardTime(const QString &text) {
    const QRegularExpressionMatch match = timePattern().match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // The pattern took the date by shape alone, so the calendar rules still have to be applied to
    // it.
    const std::optional<QDate> date = parseCardDate(match.captured(1));
    const int hour = match.captured(2).toInt();
    const int minute = match.captured(3).toInt();
    const int second = match.captured(4).toInt();
    // A leap second, 23:59:60, is refused.
    if (!date || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    // ".5" is 500 ms; digits past the millisecond are dropped.
    const int millisecond =
        match.captured(5).isEmpty() ? 0 : (match.captured(5).mid(1) + QStringLiteral("00")).left(3).toInt();
    return QDateTime(*date, QTime(hour, minute, second, millisecond), Qt::UTC);
}

bool isCardTime(const QJsonValue &value) { return value.isString() && parseCardTime(value.toString()).has_value(); }

namespace card_rules {

bool textOk(const QJsonValue &value, int max, bool multiline) {
    if (!value.isString()) {
        return false;
    }
    // A named copy, because the pointers below look into its buffer for the whole loop.
    const QString text = value.toString();
    const char16_t *c = QStringView(text).utf16();
    const char16_t *const end = c + text.size();
    qsizetype points = 0;
    // Becomes true at the first character other than a space or line feed, so a text of blanks
    // alone fails however long it is.
    bool content = false;
    for (; c != end; ++c, ++points) {
        // Settles printable ASCII at once; the slower tests below see only the rest. A space isn't
        // included, as it mustn't count as content.
        if (*c > 0x20 && *c < 0x7f) {
            content = true;
        } else if (QChar::isHighSurrogate(*c) && c + 1 != end && QChar::isLowSurrogate(c[1])) {
            // Steps over the low half, so that the loop counts the pair as one character toward
            // max.
            ++c;
            content = true;
        } else if (QChar::isSurrogate(*c) || (*c < 0x20 && !(multiline && *c == u'\n')) || (*c >= 0x7f && *c <= 0x9f)) {
            // Ends at half a surrogate pair or a control character. A line feed passes only in
            // multiline text; a tab or carriage return fails in either mode.
            return false;
        } else if (*c != u' ' && *c != u'\n') {
            content = true;
        }
    }
    return points >= 1 && points <= max && content;
}

bool intOk(const QJsonValue &value, double min, double max) {
    if (!value.isDouble()) {
        return false;
    }
    const double number = value.toDouble();
    // Both limits are included. 3.0 is a whole number and passes, 2.5 doesn't.
    return std::isfinite(number) && std::trunc(number) == number && min <= number && number <= max;
}

bool idOk(const QString &text) { return idPattern().match(text).hasMatch(); }

// The type is asked first because toString() would turn a number into an empty string and hide
// what was wrong.
bool idOk(const QJsonValue &value) { return value.isString() && idOk(value.toString()); }

// Takes the same max as textOk, so the message can't name a different limit from the one applied.
QString textMessage(int max) {
    return QStringLiteral("must be 1 to ") + QString::number(max) +
           QStringLiteral(" characters, without control characters");
}

}  // namespace card_rules

std::optional<QUrl> cardLinkUrl(const QString &url) {
    // The order counts: the length limit bounds what the pattern has to read, and hostEndsInNumber
    // may skip eight characters only once the pattern has matched.
    if (url.size() > maxLinkLength || !urlPattern().match(url).hasMatch() || hostEndsInNumber(url)) return std::nullopt;
    // The host a browser would open must be the host the pattern read: a backslash or another
    // character outside RFC 3986 would let "https://a.bc\\@127.0.0.1/" open a different host.
    QString host = url.mid(8);
    qsizetype end = 0;
    while (end < host.size() && !QStringView(u":/?#").contains(host.at(end))) ++end;
    host.truncate(end);
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host() != host.toLower() ||
        parsed.port() > 65535 || !parsed.userInfo().isEmpty()) {
        return std::nullopt;
    }
    const QString rest = url.mid(8 + end);
    // The text goes on with a port, so QUrl must have read one too; port() is -1 when it found
    // none.
    if (rest.startsWith(QLatin1Char(':')) && parsed.port() < 0) return std::nullopt;
    return parsed;
}

}  // namespace vantery
