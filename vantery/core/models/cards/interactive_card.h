#pragma once

// The model of a card document that passed validation. Every list keeps the document's order.

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>
#include <variant>

#include "vantery/core/models/cards/message_card.h"

namespace vantery {

enum class CardButtonStyle { standard, primary, danger };

QString toString(CardButtonStyle style);

struct CardHeader {
    QString title;
    std::optional<QString> subtitle;
    bool operator==(const CardHeader &) const = default;
};

struct CardTextElement {
    QString text;  // multi-line
    bool operator==(const CardTextElement &) const = default;
};

// Secondary, smaller text.
struct CardContextElement {
    QString text;  // multi-line
    bool operator==(const CardContextElement &) const = default;
};

struct CardFact {
    QString label;
    QString value;
    bool operator==(const CardFact &) const = default;
};

struct CardFactsElement {
    QList<CardFact> facts;
    bool operator==(const CardFactsElement &) const = default;
};

struct CardDividerElement {
    bool operator==(const CardDividerElement &) const = default;
};

using CardBodyElement = std::variant<CardTextElement, CardContextElement, CardFactsElement, CardDividerElement>;

struct CardChoiceOption {
    QString id;
    QString label;
    std::optional<QString> description;
    bool operator==(const CardChoiceOption &) const = default;
};

struct CardChoiceInput {
    QList<CardChoiceOption> options;
    bool multiple = false;
    std::optional<int> min;
    std::optional<int> max;
    bool operator==(const CardChoiceInput &) const = default;
};

struct CardTextInput {
    std::optional<QString> placeholder;
    bool multiline = false;
    int maxLength = 2000;
    bool operator==(const CardTextInput &) const = default;
};

// Bounds are dates written "YYYY-MM-DD".
struct CardDateInput {
    std::optional<QString> min;
    std::optional<QString> max;
    bool operator==(const CardDateInput &) const = default;
};

// An input of a form: the fields every input has, and those of its kind.
struct CardInput {
    QString id;
    QString label;
    bool required = false;
    std::variant<CardChoiceInput, CardTextInput, CardDateInput> details;

    const CardChoiceInput *choice() const { return std::get_if<CardChoiceInput>(&details); }
    const CardTextInput *textInput() const { return std::get_if<CardTextInput>(&details); }
    const CardDateInput *dateInput() const { return std::get_if<CardDateInput>(&details); }
    bool operator==(const CardInput &) const = default;
};

// The question asked before a button's answer is sent.
struct CardConfirm {
    QString title;
    QString text;
    std::optional<QString> yes;
    std::optional<QString> no;
    bool operator==(const CardConfirm &) const = default;
};

struct CardButtonAction {
    QString id;
    QString label;
    CardButtonStyle style = CardButtonStyle::standard;
    std::optional<CardConfirm> confirm;
    // Handled by the client itself (such as "feedback.bug"); such a button sends no answer.
    std::optional<QString> action;
    bool operator==(const CardButtonAction &) const = default;
};

struct CardLinkAction {
    QString label;
    QString url;
    bool operator==(const CardLinkAction &) const = default;
};

// Sends a form's inputs.
struct CardSubmitAction {
    std::optional<QString> label;
    bool operator==(const CardSubmitAction &) const = default;
};

using CardAction = std::variant<CardButtonAction, CardLinkAction, CardSubmitAction>;

// A validated card document.
class InteractiveCard {
public:
    // Reads a document that passed validateCard; fromApp when the message carrying it has an app id.
    static InteractiveCard build(const QJsonObject &document, bool fromApp);

    // The whole document, also the keys this model does not read.
    const QJsonObject &json() const { return json_; }
    CardSource source() const { return source_; }
    const std::optional<CardHeader> &header() const { return header_; }
    const QList<CardBodyElement> &body() const { return body_; }
    const QList<CardInput> &inputs() const { return inputs_; }
    const QList<CardAction> &actions() const { return actions_; }
    // True only on derived copies whose text and context elements show as plain text.
    bool plainText() const { return plainText_; }

    bool isForm() const { return !inputs_.isEmpty(); }
    // A form, or a card with a button that sends an answer (one without a client action).
    bool takesAnswers() const;
    // The card's answer settings.
    CardResponses responses() const { return responses_; }

    // Copies that keep the document, header, body and answer settings, with the source app:
    // inputs kept and only links and submit left, as plain text;
    InteractiveCard withoutAgentPlanActions() const;
    // no inputs and only links, as plain text;
    InteractiveCard withoutAgentActions() const;
    // inputs kept and every button with a client action removed.
    InteractiveCard withoutFeedbackActions() const;
    // The fallback of a feedback card: header, body and links, and of its buttons only those that
    // open the feedback sheet ("feedback.bug", "feedback.feature"); no inputs.
    InteractiveCard withOnlyFeedbackActions() const;

    // Equal documents, whatever the other fields.
    bool operator==(const InteractiveCard &other) const;

private:
    QJsonObject json_;
    CardSource source_ = CardSource::app;
    std::optional<CardHeader> header_;
    QList<CardBodyElement> body_;
    QList<CardInput> inputs_;
    QList<CardAction> actions_;
    CardResponses responses_;
    bool plainText_ = false;
};

}  // namespace vantery
