/*
 * Recognises a card that consists purely of questions, and turns the draft values of its inputs
 * into the answer to send. AgentQuestionSet::of is strict about shape, ids and order, and the
 * other methods build on what it has checked. blank() is the common test for a missing value.
 * answer() and answerOrder() apply the same conditions, so they have to change together or the
 * order would name keys that are not in the answer.
 */
#include "vantery/features/cards/domain/agent/agent_questions.h"

#include <QtCore/QJsonArray>
#include <QtCore/QSet>

namespace vantery {

// The ids are gathered in a set and the options walked in their own order, so repeats and unknown
// ids vanish: ["b", "a"] over the options a, b gives a, b.
QList<CardChoiceOption> AgentQuestion::chosen(const QJsonValue &value) const {
    QSet<QString> picked;
    if (value.isString()) picked.insert(value.toString());
    if (value.isArray())
        for (const QJsonValue &v : value.toArray())
            if (v.isString()) picked.insert(v.toString());
    QList<CardChoiceOption> out;
    if (const CardChoiceInput *c = choice.choice())
        for (const CardChoiceOption &o : c->options)
            if (picked.contains(o.id)) out << o;
    return out;
}

std::optional<AgentQuestionSet> AgentQuestionSet::of(const InteractiveCard &card) {
    // A card whose JSON has a "source" key is refused, even if source() reports app.
    if (card.json().contains(QLatin1String("source")) || card.source() != CardSource::app) return std::nullopt;
    if (card.actions().size() != 1 || !std::holds_alternative<CardSubmitAction>(card.actions().first())) return std::nullopt;
    const QList<CardInput> &inputs = card.inputs();
    // Inputs come in pairs of choice and free text, so 8 inputs make the limit of 4 questions.
    if (inputs.isEmpty() || inputs.size() % 2 != 0 || inputs.size() > 8) return std::nullopt;
    QStringList texts;
    for (const CardBodyElement &e : card.body()) {
        const auto *t = std::get_if<CardTextElement>(&e);
        if (!t) return std::nullopt;
        texts << t->text;
    }
    const int n = int(inputs.size() / 2);
    // Two or more questions need exactly one text each. A single question may have several, which
    // are joined below with an empty line between them.
    if (texts.isEmpty() || (n >= 2 && texts.size() != n)) return std::nullopt;
    AgentQuestionSet set;
    for (int i = 0; i < n; ++i) {
        // Pairs are found by position: i = 1 reads inputs 2 and 3, which must be "q2" and
        // "q2_other".
        const CardInput &choice = inputs[2 * i];
        const CardInput &other = inputs[2 * i + 1];
        const QString id = QStringLiteral("q") + QString::number(i + 1);
        // Also ensures that choice.choice() is not null for each question of the set, which
        // answer() relies on when it dereferences it.
        if (!choice.choice() || choice.id != id || choice.choice()->options.isEmpty()) return std::nullopt;
        if (!other.textInput() || other.id != id + QStringLiteral("_other")) return std::nullopt;
        set.questions << AgentQuestion{i, n == 1 ? texts.join(QStringLiteral("\n\n")) : texts[i], choice, other};
    }
    return set;
}

bool AgentQuestionSet::blank(const QJsonValue &value) {
    if (value.isNull() || value.isUndefined()) return true;
    if (value.isString()) return value.toString().trimmed().isEmpty();
    if (value.isArray()) return value.toArray().isEmpty();
    // Numbers, booleans and objects count as filled, even 0 and false.
    return false;
}

bool AgentQuestionSet::answers(const AgentQuestion &question, const AgentQuestionValues &values) {
    // Either input is enough; a draft without an entry reads as undefined and so as blank.
    return !blank(values.value(question.choice.id, QJsonValue(QJsonValue::Undefined))) ||
           !blank(values.value(question.other.id, QJsonValue(QJsonValue::Undefined)));
}

bool AgentQuestionSet::complete(const AgentQuestionValues &values) const {
    for (const AgentQuestion &q : questions)
        if (!answers(q, values)) return false;
    return true;
}

QStringList AgentQuestionSet::answerOrder(const AgentQuestionValues &values) const {
    QStringList keys;
    for (const AgentQuestion &q : questions) {
        if (!blank(values.value(q.choice.id, QJsonValue(QJsonValue::Undefined)))) keys << q.choice.id;
        const QJsonValue other = values.value(q.other.id, QJsonValue(QJsonValue::Undefined));
        if (other.isString() && !other.toString().trimmed().isEmpty()) keys << q.other.id;
    }
    return keys;
}

QJsonObject AgentQuestionSet::answer(const AgentQuestionValues &values) const {
    QJsonObject inputs;
    for (const AgentQuestion &q : questions) {
        const QJsonValue value = values.value(q.choice.id, QJsonValue(QJsonValue::Undefined));
        if (!blank(value)) {
            // A multiple choice is sent as an array even for one pick, so "a" becomes ["a"],
            // limited to the ids of existing options.
            if (q.choice.choice()->multiple) {
                QJsonArray ids;
                for (const CardChoiceOption &o : q.chosen(value)) ids.append(o.id);
                inputs.insert(q.choice.id, ids);
            } else if (value.isArray()) {
                // A single choice drafted as a list sends its first text, so ["b", "a"] gives "b";
                // a list without any text gives null.
                QJsonValue first = QJsonValue::Null;
                for (const QJsonValue &v : value.toArray())
                    if (v.isString()) {
                        first = v;
                        break;
                    }
                inputs.insert(q.choice.id, first);
            } else {
                inputs.insert(q.choice.id, value);
            }
        }
        const QJsonValue other = values.value(q.other.id, QJsonValue(QJsonValue::Undefined));
        // Trimming serves only the test; the text is sent with its spacing as drafted.
        if (other.isString() && !other.toString().trimmed().isEmpty()) inputs.insert(q.other.id, other);
    }
    return QJsonObject{{QStringLiteral("inputs"), inputs}};
}

}  // namespace vantery
