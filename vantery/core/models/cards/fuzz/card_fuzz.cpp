// libFuzzer target over the card document and card state: any bytes are decoded as JSON the way
// the app decodes what the server sends, and read as a card (with and without an app id) and as a
// state. Nothing may crash or throw, validation gives at most one error, a card is supported
// exactly when it validates, with the limits a supported card promises, and never when it nests
// deeper than 1024 levels. An input whose first byte has its high bit set is first put inside
// that many hundred levels of arrays under a card's own key, so every run reaches depths far past
// the limit without inputs of that size.

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vantery/core/models/cards/card_json.h"
#include "vantery/core/models/cards/card_state.h"
#include "vantery/core/models/cards/card_validation.h"
#include "vantery/core/models/cards/interactive_card.h"
#include "vantery/core/models/cards/message_card.h"
#include "vantery/core/models/json/json_bounds.h"

namespace {

using namespace vantery;

[[noreturn]] void fail(const char *what, const QByteArray &input) {
    std::fprintf(stderr, "card property broken: %s\ninput: %s\n", what, input.constData());
    std::abort();
}

void checkSupported(const InteractiveCard &card, const QByteArray &input) {
    int buttons = 0, links = 0, submits = 0;
    for (const CardAction &a : card.actions()) {
        buttons += std::holds_alternative<CardButtonAction>(a);
        links += std::holds_alternative<CardLinkAction>(a);
        submits += std::holds_alternative<CardSubmitAction>(a);
        if (const auto *l = std::get_if<CardLinkAction>(&a); l && !cardLinkUrl(l->url)) fail("a link that does not open", input);
    }
    if (buttons > 5 || links > 3) fail("too many buttons or links", input);
    if (card.isForm() && (submits != 1 || buttons != 0)) fail("a form without one submit, or with buttons", input);
    if (card.body().size() + card.inputs().size() + card.actions().size() > 25) fail("over 25 elements", input);
    if (!card.header() && card.body().isEmpty() && !card.json().contains(QLatin1String("header"))) {
        fail("neither header nor body", input);
    }
    if (card.header() && !card_rules::textOk(card.header()->title, 150)) fail("a header title that fails the text rule", input);
    for (const CardInput &i : card.inputs()) {
        if (const CardChoiceInput *c = i.choice()) {
            QSet<QString> ids;
            for (const CardChoiceOption &o : c->options) ids.insert(o.id);
            if (ids.size() != c->options.size()) fail("repeated option ids", input);
            const int n = int(c->options.size());
            if (c->min && c->max && *c->min > *c->max) fail("min above max", input);
            if ((c->max && *c->max > n) || (c->min && *c->min > n)) fail("bounds above the options", input);
        }
    }
}

// The input, or for a first byte with its high bit set the rest of it nested that deep in a card.
QByteArray textOf(const uint8_t *data, size_t size) {
    if (size == 0 || !(data[0] & 0x80)) return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype levels = qsizetype(data[0] & 0x7f) * 200 + 1;
    return QByteArray(R"({"v":1,"header":{"title":"Deep"},"extra":)") + QByteArray(levels, '[') +
           QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)) + QByteArray(levels, ']') + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = textOf(data, size);
    try {
        // As a page of rows and as a single answer, the way the server's answers are decoded.
        const std::optional<QJsonValue> page = parseServerJson(QByteArray(R"([{"card":)") + input + "}]");
        const std::optional<QJsonValue> decoded = parseServerJson(input);
        // Text that is not JSON is no card at all; the app reads it as malformed.
        if (!decoded) return 0;
        if (!page || page->toArray().size() != 1) fail("a value read alone but not in a page", input);
        const QJsonValue value = *decoded;
        const bool deep = !jsonWithin(value, kMaxJsonDepth);
        if (deep != !jsonTextWithin(input.toStdString(), kMaxJsonDepth))
            fail("the text and the value nest apart", input);
        for (const QJsonValue &card : {value, page->toArray().first().toObject().value(QLatin1String("card"))}) {
            if (deep && MessageCard::fromJson(card).kind() == MessageCard::Kind::supported) {
                fail("a card past 1024 levels shown as a card", input);
            }
        }
        const QList<CardError> errors = validateCard(value);
        if (errors.size() > 1) fail("more than one error", input);
        for (const std::optional<QString> &app : {std::optional<QString>(), std::optional<QString>(QStringLiteral("app"))}) {
            const MessageCard card = MessageCard::fromJson(value, app);
            if (value.isNull() || value.isUndefined()) continue;
            if ((card.kind() == MessageCard::Kind::supported) != errors.isEmpty()) fail("supported though invalid", input);
            if (card.card()) checkSupported(*card.card(), input);
            const auto display = card.display(CardState::fromJson(value));
            if (!display) fail("a card without display", input);
            if (!(card == card)) fail("a card unequal to itself", input);
        }
        const QList<CardError> stateErrors = validateCardState(value);
        if (stateErrors.size() > 1) fail("more than one state error", input);
        if (CardState::fromJson(value).has_value() != stateErrors.isEmpty() && !value.isNull()) {
            fail("a state read though invalid", input);
        }
        // Reading the same text twice gives equal values with equal hashes (walks that recurse, so
        // only within the bound the app keeps).
        if (!deep) {
            const QJsonValue again = parseServerJson(input).value_or(QJsonValue());
            if (!jsonEquals(value, again) || jsonHash(value) != jsonHash(again))
                fail("equality and hash disagree", input);
        }
    } catch (...) {
        fail("an exception escaped", input);
    }
    return 0;
}
