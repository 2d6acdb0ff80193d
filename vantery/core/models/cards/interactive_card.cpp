/*
 * Turns a card's JSON object into typed values and derives reduced copies from them. The readers
 * here report nothing: a missing or mistyped key becomes an empty string, an empty optional, false
 * or a default, so validateCard has to accept the document before build runs. Readers for
 * elements, inputs and actions pick a variant by the entry's "type", and build keeps the
 * document's order. Derived copies trim the typed fields but keep the original document, which is
 * what equality compares.
 */
#include "vantery/core/models/cards/interactive_card.h"

#include <QtCore/QJsonArray>
#include <cmath>

#include "vantery/core/models/cards/card_json.h"
#include "vantery/core/models/cards/card_validation.h"

namespace vantery {

namespace {

constexpr int maxDescriptionLength = 2000;

// Keeps absent apart from empty: "" yields a set optional holding an empty string, while a number
// or a missing key yields nullopt.
std::optional<QString> optionalText(const QJsonObject &object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Drops the fraction toward zero, so 3.9 reads as 3 and -3.9 as -3; a numeric string such as "3"
// counts as absent.
std::optional<int> optionalWhole(const QJsonObject &object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional<int>(int(std::trunc(value.toDouble()))) : std::nullopt;
}

// Compares strictly with the JSON boolean: 1 and "true" both read as false.
bool isTrue(const QJsonObject &object, QLatin1String key) { return object.value(key) == QJsonValue(true); }

QString textOf(const QJsonObject &object, QLatin1String key) { return object.value(key).toString(); }

// Only apps send agent and feedback cards; only members send polls.
CardSource sourceOf(const QJsonValue &source, bool fromApp) {
    if (!fromApp) {
        return parseCardSource(source);
    }
    // Words outside the four below end as app, so a document that says "poll" under an app id gets
    // CardSource::app. A source that is not a string reads as an empty word and ends there too.
    const QString word = source.toString();
    if (word == QLatin1String("feedback")) {
        return CardSource::feedback;
    }
    if (word == QLatin1String("agent_plan")) {
        return CardSource::agentPlan;
    }
    if (word == QLatin1String("agent_approval")) {
        return CardSource::agentApproval;
    }
    if (word == QLatin1String("agent_handoff")) {
        return CardSource::agentHandoff;
    }
    return CardSource::app;
}

CardBodyElement bodyElement(const QJsonObject &element) {
    const QString type = textOf(element, QLatin1String("type"));
    if (type == QLatin1String("text")) {
        return CardTextElement{textOf(element, QLatin1String("text"))};
    }
    if (type == QLatin1String("context")) {
        return CardContextElement{textOf(element, QLatin1String("text"))};
    }
    if (type == QLatin1String("facts")) {
        CardFactsElement facts;
        for (const QJsonValue &item : element.value(QLatin1String("items")).toArray()) {
            const QJsonObject fact = item.toObject();
            facts.facts.append(CardFact{textOf(fact, QLatin1String("label")), textOf(fact, QLatin1String("value"))});
        }
        return facts;
    }
    // Whatever was not matched above lands here, not just dividers, so a new body type needs its
    // own branch or it would silently turn into a divider.
    return CardDividerElement{};
}

// The shared fields come first, then "type" picks which alternative of details is filled, the one
// choice(), textInput() and dateInput() test for. The last branch reads any other type as a date.
CardInput input(const QJsonObject &object) {
    CardInput input;
    input.id = textOf(object, QLatin1String("id"));
    input.label = textOf(object, QLatin1String("label"));
    input.required = isTrue(object, QLatin1String("required"));
    const QString type = textOf(object, QLatin1String("type"));
    if (type == QLatin1String("choice")) {
        CardChoiceInput choice;
        for (const QJsonValue &value : object.value(QLatin1String("options")).toArray()) {
            const QJsonObject option = value.toObject();
            const QJsonValue description = option.value(QLatin1String("description"));
            // A description that breaks the text rules is dropped, never an error.
            choice.options.append(CardChoiceOption{
                textOf(option, QLatin1String("id")), textOf(option, QLatin1String("label")),
                card_rules::textOk(description, maxDescriptionLength, true) ? std::optional(description.toString())
                                                                            : std::nullopt});
        }
        choice.multiple = isTrue(object, QLatin1String("multiple"));
        choice.min = optionalWhole(object, QLatin1String("min"));
        choice.max = optionalWhole(object, QLatin1String("max"));
        input.details = choice;
    } else if (type == QLatin1String("text_input")) {
        CardTextInput text;
        text.placeholder = optionalText(object, QLatin1String("placeholder"));
        text.multiline = isTrue(object, QLatin1String("multiline"));
        // An absent limit becomes 2000, the default CardTextInput also declares, so the two should
        // change together.
        text.maxLength = optionalWhole(object, QLatin1String("max_length")).value_or(2000);
        input.details = text;
    } else {
        input.details =
            CardDateInput{optionalText(object, QLatin1String("min")), optionalText(object, QLatin1String("max"))};
    }
    return input;
}

CardButtonStyle buttonStyle(const QJsonValue &style) {
    if (style == QJsonValue(QStringLiteral("primary"))) {
        return CardButtonStyle::primary;
    }
    if (style == QJsonValue(QStringLiteral("danger"))) {
        return CardButtonStyle::danger;
    }
    return CardButtonStyle::standard;
}

CardAction action(const QJsonObject &object) {
    const QString type = textOf(object, QLatin1String("type"));
    if (type == QLatin1String("button")) {
        CardButtonAction button;
        button.id = textOf(object, QLatin1String("id"));
        button.label = textOf(object, QLatin1String("label"));
        button.style = buttonStyle(object.value(QLatin1String("style")));
        if (const QJsonValue confirm = object.value(QLatin1String("confirm")); confirm.isObject()) {
            const QJsonObject question = confirm.toObject();
            button.confirm =
                CardConfirm{textOf(question, QLatin1String("title")), textOf(question, QLatin1String("text")),
                            optionalText(question, QLatin1String("yes")), optionalText(question, QLatin1String("no"))};
        }
        // A set value, even an empty string, marks the button as handled by the client:
        // takesAnswers skips it and withoutFeedbackActions removes it.
        button.action = optionalText(object, QLatin1String("action"));
        return button;
    }
    if (type == QLatin1String("link")) {
        return CardLinkAction{textOf(object, QLatin1String("label")), textOf(object, QLatin1String("url"))};
    }
    return CardSubmitAction{optionalText(object, QLatin1String("label"))};
}

}  // namespace

QString toString(CardButtonStyle style) {
    switch (style) {
        case CardButtonStyle::standard:
            return QStringLiteral("CardButtonStyle.standard");
        case CardButtonStyle::primary:
            return QStringLiteral("CardButtonStyle.primary");
        case CardButtonStyle::danger:
            return QStringLiteral("CardButtonStyle.danger");
    }
    return {};
}

InteractiveCard InteractiveCard::build(const QJsonObject &document, bool fromApp) {
    InteractiveCard card;
    card.json_ = document;
    card.source_ = sourceOf(document.value(QLatin1String("source")), fromApp);
    if (const QJsonValue header = document.value(QLatin1String("header")); header.isObject()) {
        card.header_ = CardHeader{textOf(header.toObject(), QLatin1String("title")),
                                  optionalText(header.toObject(), QLatin1String("subtitle"))};
    }
    for (const QJsonValue &element : document.value(QLatin1String("body")).toArray()) {
        // Entries that are not objects are skipped; converted to empty objects instead, they would
        // come out of bodyElement as dividers.
        if (element.isObject()) {
            card.body_.append(bodyElement(element.toObject()));
        }
    }
    for (const QJsonValue &value : document.value(QLatin1String("inputs")).toArray()) {
        if (value.isObject()) {
            card.inputs_.append(input(value.toObject()));
        }
    }
    for (const QJsonValue &value : document.value(QLatin1String("actions")).toArray()) {
        if (value.isObject()) {
            card.actions_.append(action(value.toObject()));
        }
    }
    // Has to follow the source and the inputs, since both are passed on; run earlier, a form would
    // be announced as a card without inputs.
    card.responses_ = CardResponses::from(document.value(QLatin1String("responses")).toObject(), card.source_,
                                          !card.inputs_.isEmpty());
    return card;
}

// Inputs and submit stay, so a form still takes answers after this, while a card with two buttons
// and a link keeps just the link.
InteractiveCard InteractiveCard::withoutAgentPlanActions() const {
    InteractiveCard copy = *this;
    copy.source_ = CardSource::app;
    copy.plainText_ = true;
    copy.actions_.removeIf([](const CardAction &a) { return std::holds_alternative<CardButtonAction>(a); });
    return copy;
}

// Clearing the inputs as well as the buttons matters: isForm looks at inputs_ alone, so a copy
// that kept them would still count as taking answers.
InteractiveCard InteractiveCard::withoutAgentActions() const {
    InteractiveCard copy = *this;
    copy.source_ = CardSource::app;
    copy.plainText_ = true;
    copy.inputs_.clear();
    copy.actions_.removeIf([](const CardAction &a) { return !std::holds_alternative<CardLinkAction>(a); });
    return copy;
}

InteractiveCard InteractiveCard::withoutFeedbackActions() const {
    InteractiveCard copy = *this;
    copy.source_ = CardSource::app;
    copy.actions_.removeIf([](const CardAction &a) {
        const auto *button = std::get_if<CardButtonAction>(&a);
        // Tests that an action is present, not what it says. For links and submits the pointer is
        // null, so they stay, as do buttons that send an answer.
        return button && button->action.has_value();
    });
    return copy;
}

InteractiveCard InteractiveCard::withOnlyFeedbackActions() const {
    InteractiveCard copy = *this;
    copy.source_ = CardSource::app;
    copy.inputs_.clear();
    copy.actions_.removeIf([](const CardAction &a) {
        if (std::holds_alternative<CardLinkAction>(a)) return false;
        const auto *button = std::get_if<CardButtonAction>(&a);
        // A null button here means a submit, which has no inputs left to send. An optional without
        // a value never equals a word, so buttons that send an answer go too.
        return !button || !(button->action == QLatin1String("feedback.bug") ||
                            button->action == QLatin1String("feedback.feature"));
    });
    return copy;
}

// One button without a client action is enough when there are no inputs. A card with a
// "feedback.bug" button and a link gives false; adding a button without an action makes it true.
bool InteractiveCard::takesAnswers() const {
    if (isForm()) {
        return true;
    }
    for (const CardAction &action : actions_) {
        if (const auto *button = std::get_if<CardButtonAction>(&action); button && !button->action) {
            return true;
        }
    }
    return false;
}

// A derived copy equals the card it came from even with fewer actions, because json_ is never
// trimmed. Code that must tell them apart has to compare the other fields.
bool InteractiveCard::operator==(const InteractiveCard &other) const { return jsonEquals(json_, other.json_); }

}  // namespace vantery
