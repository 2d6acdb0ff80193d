/*
 * Turns the raw parameters of a hand-off card into a typed template, and converts between targets
 * and the button ids that answer it. agentHandoffTemplateOf drives the parsing: it returns nothing
 * for a card that is not a hand-off, a fallback for a hand-off whose required parts cannot be
 * read, and otherwise a filled template. Targets are read one by one through
 * AgentHandoffTarget::fromJson, then matched against the card's buttons by the id
 * agentHandoffAnswer builds. The finished template keeps "to" unparsed, and chosen() and toLabel()
 * interpret it on request.
 */
#include "vantery/features/cards/domain/agent/agent_handoff.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <cmath>

#include "vantery/features/agents/domain/agent_capabilities.h"
#include "vantery/features/cards/domain/agent/agent_approval.h"

namespace vantery {

namespace {

// A text is split at commas and white space, while the elements of a list are taken whole: "a, b"
// gives a and b, but ["a b"] stays one entry. List elements that are not text are skipped, and a
// value of another type gives an empty list.
QStringList wordsOf(const QJsonValue &value) {
    static const QRegularExpression separator(QStringLiteral("[\\s,]+"));
    QStringList out;
    if (value.isString()) {
        for (const QString &w : value.toString().split(separator))
            if (!w.isEmpty()) out << w;
    } else if (value.isArray()) {
        for (const QJsonValue &v : value.toArray())
            if (v.isString()) out << v.toString();
    }
    return out;
}

// Accepts a whole number or a text holding one: 2.0 and "2" both give 2, while 2.5 and "x" give
// none.
std::optional<int> integerOf(const QJsonValue &v) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        // The finite and size tests come before the cast, because converting a double that does
        // not fit an int is undefined.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 1e9) return int(d);
        return std::nullopt;
    }
    if (v.isString()) {
        bool ok = false;
        const int i = v.toString().toInt(&ok);
        if (ok) return i;
    }
    return std::nullopt;
}

}  // namespace

QStringList agentCapabilitiesFrom(const QJsonValue &value) { return agents::normalizeAgentCapabilities(wordsOf(value)); }

QList<agents::AgentScope> agentScopesFrom(const QJsonValue &value) {
    QList<agents::AgentScope> out;
    // Unknown names are dropped and repeats are kept once, in the order of first mention.
    for (const QString &w : wordsOf(value))
        if (const auto s = agents::agentScopeFromWire(w); s && !out.contains(*s)) out << *s;
    return out;
}

QString agentHandoffOutcomeWire(AgentHandoffOutcome outcome) {
    switch (outcome) {
        case AgentHandoffOutcome::applied: return QStringLiteral("applied");
        case AgentHandoffOutcome::cancelled: return QStringLiteral("cancelled");
        case AgentHandoffOutcome::expired: return QStringLiteral("expired");
        case AgentHandoffOutcome::stale: return QStringLiteral("stale");
        case AgentHandoffOutcome::withdrawn: return QStringLiteral("withdrawn");
        case AgentHandoffOutcome::closed: return QStringLiteral("closed");
    }
    // Reached only for a value outside the enumerators; the result is a null string.
    return {};
}

std::optional<AgentHandoffOutcome> parseAgentHandoffOutcome(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    // Walks the enumerators by number, so closed has to stay the last one and the values
    // contiguous; an enumerator added after it would not be parsed. "stale" matches at i = 3. The
    // comparison is case sensitive.
    for (int i = 0; i <= int(AgentHandoffOutcome::closed); ++i)
        if (agentHandoffOutcomeWire(AgentHandoffOutcome(i)) == value.toString()) return AgentHandoffOutcome(i);
    return std::nullopt;
}

QString agentHandoffAnswer(int i) { return QStringLiteral("hand_") + QString::number(i); }

std::optional<int> agentHandoffTargetOf(const QString &action) {
    if (!action.startsWith(QLatin1String("hand_"))) return std::nullopt;
    bool ok = false;
    // 5 is the length of "hand_", so "hand_2" gives 2. A bare "hand_" leaves an empty text, which
    // fails the conversion and gives none.
    const int i = action.mid(5).toInt(&ok);
    if (!ok) return std::nullopt;
    return i;
}

std::optional<AgentHandoffTarget> AgentHandoffTarget::fromJson(const QJsonValue &json, int position) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    AgentHandoffTarget t;
    // The place in the list is the index unless a whole number in "i" replaces it. An "i" of 1.5
    // or "2" is ignored and the position stands, whereas an "i" of 7 is taken and then fails the 0
    // to 3 range test below.
    t.i = position;
    const QJsonValue i = o.value(QLatin1String("i"));
    if (i.isDouble() && std::isfinite(i.toDouble()) && i.toDouble() == std::trunc(i.toDouble()) && std::abs(i.toDouble()) < 1e9)
        t.i = int(i.toDouble());
    const std::optional<QString> agent = agentCardText(o.value(QLatin1String("agent")));
    if (!agent || t.i < 0 || t.i > 3) return std::nullopt;
    t.agent = *agent;
    // Any kind other than "agent", a missing one included, must have a label and may have a sid.
    // For an agent target both stay unset, even if they were sent.
    if (o.value(QLatin1String("kind")) != QJsonValue(QStringLiteral("agent"))) {
        t.label = agentCardText(o.value(QLatin1String("label")));
        if (!t.label) return std::nullopt;
        t.sid = agentCardText(o.value(QLatin1String("sid")));
    }
    t.caps = agentCapabilitiesFrom(o.value(QLatin1String("caps")));
    t.scopes = agentScopesFrom(o.value(QLatin1String("scopes")));
    return t;
}

std::optional<QString> AgentHandoffCardTemplate::toLabel() const {
    if (!to.isString()) return std::nullopt;
    // Only the success flag matters here: "2" is an index and gives no label, "Build box" is
    // returned as it is.
    bool ok = false;
    to.toString().toInt(&ok);
    if (ok) return std::nullopt;
    return to.toString();
}

// The pointer leads into targets, so it is valid only while this template lives and that list is
// unchanged.
const AgentHandoffTarget *AgentHandoffCardTemplate::chosen() const {
    // An absent "to" names no target: matching labels against nothing would pick an agent target.
    if (to.isUndefined() || to.isNull()) return nullptr;
    // An index is compared with the target's own i, not its place in the list, since parsing may
    // have dropped entries. A number that matches no target ends the search; it is not tried as a
    // label.
    if (const std::optional<int> index = integerOf(to)) {
        for (const AgentHandoffTarget &t : targets)
            if (t.i == *index) return &t;
        return nullptr;
    }
    if (!to.isString()) return nullptr;
    // An agent target has no label and an unset optional never equals a text, so only labelled
    // targets can match. The first match wins.
    for (const AgentHandoffTarget &t : targets)
        if (t.label == to.toString()) return &t;
    return nullptr;
}

QString AgentHandoffCardTemplate::projectKey() const {
    // "AB-12" gives "AB" and "A-B-3" gives "A-B". A key without a dash, or with its only dash in
    // front, is returned whole.
    const qsizetype at = item.lastIndexOf(QLatin1Char('-'));
    return at > 0 ? item.left(at) : item;
}

std::optional<AgentHandoffTemplate> agentHandoffTemplateOf(const InteractiveCard &card) {
    if (card.source() != CardSource::agentHandoff) return std::nullopt;
    // Separates two failures: while it stays false the card is not this template at all, and once
    // it is true, missing parameters lead to the fallback.
    bool named = false;
    const std::optional<QJsonObject> p = agentCardParams(card, QStringLiteral("agent_handoff"), &named);
    if (!named) return std::nullopt;
    if (!p) return AgentHandoffFallbackTemplate{};
    AgentHandoffCardTemplate t;
    const std::optional<QString> item = agentCardText(p->value(QLatin1String("item")));
    const std::optional<QString> parent = agentCardText(p->value(QLatin1String("parent")));
    t.needs = agentCapabilitiesFrom(p->value(QLatin1String("needs")));
    const QJsonValue rawOutcome = p->value(QLatin1String("outcome"));
    t.outcome = parseAgentHandoffOutcome(rawOutcome);
    QJsonValue targets = p->value(QLatin1String("targets"));
    // The list may also arrive as JSON text. Text that does not parse to an array becomes null and
    // then counts as no list.
    if (targets.isString()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(targets.toString().toUtf8(), &error);
        targets = error.error == QJsonParseError::NoError && doc.isArray() ? QJsonValue(doc.array()) : QJsonValue();
    }
    const bool list = targets.isArray();
    // An outcome that is present but unknown leads to the fallback rather than being shown as
    // still open. A missing target list is accepted only once there is an outcome.
    if (!item || !parent || t.needs.isEmpty() || (!rawOutcome.isNull() && !rawOutcome.isUndefined() && !t.outcome) ||
        (!list && !t.outcome))
        return AgentHandoffFallbackTemplate{};
    t.item = *item;
    t.parent = *parent;
    const QStringList buttons = agentCardButtonIds(card);
    t.from = agentCardText(p->value(QLatin1String("from")));
    t.fromAgent = agentCardText(p->value(QLatin1String("from_agent")));
    t.has = agentCapabilitiesFrom(p->value(QLatin1String("has")));
    if (list) {
        const QJsonArray a = targets.toArray();
        QList<AgentHandoffTarget> read;
        // Only the first four entries are looked at. The first target with a given index is kept:
        // if entry 0 says i = 1 and entry 1 has no i, both resolve to 1 and the second is dropped.
        for (int position = 0; position < std::min<int>(4, int(a.size())); ++position) {
            const std::optional<AgentHandoffTarget> target = AgentHandoffTarget::fromJson(a[position], position);
            if (!target) continue;
            bool seen = false;
            for (const AgentHandoffTarget &kept : read) seen = seen || kept.i == target->i;
            if (!seen) read << *target;
        }
        // While the card is open, a target stays only if its button is on the card, so each one
        // listed can be answered. With an outcome the buttons no longer matter.
        for (const AgentHandoffTarget &target : read)
            if (t.outcome || buttons.contains(agentHandoffAnswer(target.i))) t.targets << target;
    }
    t.to = p->contains(QLatin1String("to")) ? p->value(QLatin1String("to")) : QJsonValue(QJsonValue::Undefined);
    const QJsonValue queued = p->value(QLatin1String("queued"));
    // True, 1, "true" and "1" count as queued; everything else, a missing value included, does
    // not.
    t.queued = (queued.isBool() && queued.toBool()) || (queued.isDouble() && queued.toDouble() == 1.0) ||
               queued == QJsonValue(QStringLiteral("true")) || queued == QJsonValue(QStringLiteral("1"));
    t.reason = agentCardText(p->value(QLatin1String("reason")));
    t.cancellable = buttons.contains(QLatin1String("cancel"));
    return t;
}

}  // namespace vantery
