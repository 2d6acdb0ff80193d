/*
 * Turns untrusted JSON about an agent's tool request into typed values that the UI can show. Two
 * separate paths run through it: one reads the card's template into either a full or a fallback
 * form, the other reads the details object, including a suggested permission rule. Both lean on
 * the same small JSON readers, which map a wrong type to none or zero, so malformed input mostly
 * degrades instead of failing. Text in the details path also passes through one code point filter
 * that drops or spells out characters a reader would not see. The functions share no state and can
 * be called in any order.
 */
#include "vantery/features/cards/domain/agent/agent_approval.h"

#include <QtCore/QJsonArray>
#include <cmath>
#include <stdexcept>

namespace vantery {

namespace {

// Tab and LF are the only C0 controls left out of the ranges. CR, U+2028 and U+2029 need no
// special case because clean() turns them into LF before asking. The zero-width joiner and the
// variation selectors are in the set, so a joined emoji sequence comes out as its separate parts.
bool unsafeCodePoint(char32_t c) {
    return (c <= 0x8) || (c >= 0xB && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x34F || c == 0x61C ||
           c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

QString clean(const QString &text, bool visible, int *shown) {
    QString out;
    out.reserve(text.size());
    int count = 0;
    // Working in UCS-4 makes a surrogate pair one element. The tag characters from U+E0000 lie
    // above the 16-bit range and would not be recognised if the QChars were tested one by one.
    const QList<uint> points = text.toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (c == U'\r') {
            // Consumes the LF of a CR LF pair so that it gives one break: "a\r\n\r\nb" becomes
            // "a\n\nb", not four breaks.
            if (i + 1 < points.size() && points[i + 1] == U'\n') ++i;
            out += QLatin1Char('\n');
            continue;
        }
        if (c == 0x2028 || c == 0x2029) {
            out += QLatin1Char('\n');
            continue;
        }
        if (unsafeCodePoint(c)) {
            ++count;
            if (visible) {
                // Padding sets a minimum of four digits and never shortens: U+0007 is written
                // ⟨U+0007⟩, while U+E0041 keeps all five digits.
                out += QChar(0x27E8) + QStringLiteral("U+") +
                       QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')) + QChar(0x27E9);
            }
            continue;
        }
        const char32_t one[1] = {c};
        out += QString::fromUcs4(one, 1);
    }
    if (shown) *shown = count;
    return out;
}

}  // namespace

QString approvalPlainText(const QString &text) { return clean(text, false, nullptr); }
QString approvalVisibleText(const QString &text, int *shown) { return clean(text, true, shown); }

int agentCardCount(const QJsonValue &value) {
    if (!value.isDouble()) return 0;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d <= 0) return 0;
    // The upper bound is tested before the cast because converting a double outside the int range
    // is undefined behaviour. So 3.9 gives 3, 0.5 gives 0 and 1e12 gives 2147483647.
    return d >= 2147483647.0 ? 2147483647 : int(std::trunc(d));
}

std::optional<QString> agentCardText(const QJsonValue &value) {
    if (!value.isString() || value.toString().trimmed().isEmpty()) return std::nullopt;
    return value.toString();
}

// The result and the flag together tell three cases apart: none with false means another template
// or no template, none with true means the right id but params that are not an object, and a value
// means both are usable. The id must be a JSON string, since the comparison is between
// QJsonValues.
std::optional<QJsonObject> agentCardParams(const InteractiveCard &card, const QString &id, bool *isTemplate) {
    *isTemplate = false;
    const QJsonValue t = card.json().value(QLatin1String("template"));
    if (!t.isObject() || t.toObject().value(QLatin1String("id")) != QJsonValue(id)) return std::nullopt;
    *isTemplate = true;
    const QJsonValue p = t.toObject().value(QLatin1String("params"));
    if (!p.isObject()) return std::nullopt;
    return p.toObject();
}

QStringList agentCardButtonIds(const InteractiveCard &card) {
    QStringList ids;
    for (const CardAction &a : card.actions())
        if (const auto *b = std::get_if<CardButtonAction>(&a)) ids << b->id;
    return ids;
}

QString agentApprovalOutcomeWire(AgentApprovalOutcome outcome) {
    switch (outcome) {
        case AgentApprovalOutcome::approved: return QStringLiteral("approved");
        case AgentApprovalOutcome::approvedSession: return QStringLiteral("approved_session");
        case AgentApprovalOutcome::denied: return QStringLiteral("denied");
        case AgentApprovalOutcome::expired: return QStringLiteral("expired");
        case AgentApprovalOutcome::answeredElsewhere: return QStringLiteral("answered_elsewhere");
        case AgentApprovalOutcome::stale: return QStringLiteral("stale");
        case AgentApprovalOutcome::closed: return QStringLiteral("closed");
    }
    return {};
}

std::optional<AgentApprovalOutcome> parseAgentApprovalOutcome(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    // Walks the enum by number, which relies on its values running from 0 without gaps and on
    // closed being the last. An enumerator added after closed would not be parsed until this bound
    // moves. Matching is exact, so "Approved" gives none.
    for (int i = 0; i <= int(AgentApprovalOutcome::closed); ++i) {
        const auto o = AgentApprovalOutcome(i);
        if (agentApprovalOutcomeWire(o) == value.toString()) return o;
    }
    return std::nullopt;
}

bool isAgentApprovalSubagent(const QString &text) {
    if (text.isEmpty() || text.size() > 64) return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Spelled-out ASCII ranges keep out letters such as "é", which QChar::isLetter would
        // accept.
        const bool alnum = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (alnum) continue;
        // Punctuation may not lead: "a.b" passes, ".b" does not.
        if (i == 0) return false;
        if (c != QLatin1Char('_') && c != QLatin1Char('.') && c != QLatin1Char(':') && c != QLatin1Char('-')) return false;
    }
    return true;
}

bool AgentApprovalCardTemplate::shell() const {
    const QString t = tool.trimmed();
    return t == QLatin1String("Bash") || t == QLatin1String("PowerShell");
}

std::optional<AgentApprovalTemplate> agentApprovalTemplateOf(const InteractiveCard &card) {
    if (card.source() != CardSource::agentApproval) return std::nullopt;
    bool named = false;
    const std::optional<QJsonObject> p = agentCardParams(card, QStringLiteral("agent_approval"), &named);
    if (!named) return std::nullopt;
    // The card names this template but its params cannot be read, so it still counts as an
    // approval card, only without details.
    if (!p) return AgentApprovalFallbackTemplate{};
    const std::optional<QString> tool = agentCardText(p->value(QLatin1String("tool")));
    const QJsonValue rawOutcome = p->value(QLatin1String("outcome"));
    const std::optional<AgentApprovalOutcome> outcome = parseAgentApprovalOutcome(rawOutcome);
    // A null or absent outcome means the request is not settled yet. An outcome that is present
    // but unknown, such as "paused", must not be mistaken for that, so it selects the fallback.
    if (!tool || (!rawOutcome.isNull() && !rawOutcome.isUndefined() && !outcome)) return AgentApprovalFallbackTemplate{};
    AgentApprovalCardTemplate t;
    t.tool = *tool;
    t.outcome = outcome;
    // A malformed subagent name is left out without giving up the rest of the card.
    if (const std::optional<QString> s = agentCardText(p->value(QLatin1String("subagent"))); s && isAgentApprovalSubagent(*s))
        t.subagent = s;
    t.reason = agentCardText(p->value(QLatin1String("reason")));
    const QStringList buttons = agentCardButtonIds(card);
    t.hasApprove = buttons.contains(QLatin1String("approve"));
    t.hasApproveSession = buttons.contains(QLatin1String("approve_session"));
    return t;
}

// Accepts just two shapes, both limited to the session: a list of allow rules, or the switch to
// acceptEdits. Anything else gives none, so an unfamiliar suggestion is never presented as a known
// one.
std::optional<AgentApprovalRule> agentApprovalRuleFromJson(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    if (o.value(QLatin1String("destination")) != QJsonValue(QStringLiteral("session"))) return std::nullopt;
    const QString type = o.value(QLatin1String("type")).toString();
    if (type == QLatin1String("addRules")) {
        if (o.value(QLatin1String("behavior")) != QJsonValue(QStringLiteral("allow"))) return std::nullopt;
        const QJsonValue rules = o.value(QLatin1String("rules"));
        if (!rules.isArray() || rules.toArray().isEmpty() || rules.toArray().size() > 5) return std::nullopt;
        AgentApprovalAddRules out;
        for (const QJsonValue &r : rules.toArray()) {
            // One bad line rejects the whole rule. Keeping the good lines would describe something
            // other than what was suggested.
            if (!r.isObject()) return std::nullopt;
            const QJsonValue tool = r.toObject().value(QLatin1String("toolName"));
            const QJsonValue content = r.toObject().value(QLatin1String("ruleContent"));
            if (!tool.isString() || tool.toString().isEmpty()) return std::nullopt;
            AgentApprovalRuleLine line{tool.toString(), std::nullopt};
            if (content.isString()) {
                // Empty content is refused instead of being stored as none, because none widens
                // the line to every call of the tool.
                if (content.toString().isEmpty()) return std::nullopt;
                line.ruleContent = content.toString();
            } else if (!content.isNull() && !content.isUndefined()) {
                return std::nullopt;
            }
            out.rules << line;
        }
        return out;
    }
    if (type == QLatin1String("setMode") && o.value(QLatin1String("mode")) == QJsonValue(QStringLiteral("acceptEdits")))
        return AgentApprovalAcceptEdits{};
    return std::nullopt;
}

std::optional<QString> AgentApprovalDetails::command() const {
    if (fields.isEmpty()) return std::nullopt;
    // Keys were already cleaned by fromJson, so "command" with a zero-width space inside holds a
    // ⟨U+200B⟩ marker and does not match here. With duplicate keys the first one wins.
    for (const AgentApprovalField &f : fields)
        if (f.key == QLatin1String("command")) return f.value;
    return fields.first().value;
}

bool AgentApprovalDetails::cut() const {
    // Fields left out entirely count as a cut too, even when each listed value is complete.
    if (moreFields > 0) return true;
    for (const AgentApprovalField &f : fields)
        if (f.cut > 0) return true;
    return false;
}

// Equals masked() || invisible(). Masking in the description is not considered, only the fields.
bool AgentApprovalDetails::hidden() const {
    for (const AgentApprovalField &f : fields)
        if (f.masked > 0 || f.invisible > 0) return true;
    return false;
}

bool AgentApprovalDetails::masked() const {
    for (const AgentApprovalField &f : fields)
        if (f.masked > 0) return true;
    return false;
}

bool AgentApprovalDetails::invisible() const {
    for (const AgentApprovalField &f : fields)
        if (f.invisible > 0) return true;
    return false;
}

AgentApprovalDetails AgentApprovalDetails::fromJson(const QJsonObject &object) {
    AgentApprovalDetails d;
    // These two are checked for type but not stored. They are the only input that makes parsing
    // throw; other members of the wrong type are ignored or read as zero.
    for (const char *key : {"message_id", "tool_name"}) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (!v.isString() && !v.isNull() && !v.isUndefined())
            throw std::invalid_argument(std::string("approval details: ") + key + " is not text");
    }
    const QJsonValue description = object.value(QLatin1String("description"));
    // The description uses the plain form, so characters dropped from it leave no marker and no
    // count, unlike those in the fields.
    if (description.isString() && !description.toString().isEmpty()) d.description = approvalPlainText(description.toString());
    d.descriptionMasked = agentCardCount(object.value(QLatin1String("description_masked")));
    const QJsonValue fields = object.value(QLatin1String("fields"));
    if (fields.isArray()) {
        for (const QJsonValue &entry : fields.toArray()) {
            if (!entry.isObject()) continue;
            const QJsonObject e = entry.toObject();
            const QJsonValue key = e.value(QLatin1String("key"));
            const QJsonValue value = e.value(QLatin1String("value"));
            if (!key.isString() || !value.isString()) continue;
            AgentApprovalField f;
            int inKey = 0, inValue = 0;
            f.key = approvalVisibleText(key.toString(), &inKey);
            f.value = approvalVisibleText(value.toString(), &inValue);
            // Covers key and value together: one hidden character in the key and two in the value
            // give 3, so invisible() also reports a field whose key alone is affected.
            f.invisible = inKey + inValue;
            f.cut = agentCardCount(e.value(QLatin1String("cut")));
            f.masked = agentCardCount(e.value(QLatin1String("masked")));
            d.fields << f;
        }
    }
    d.moreFields = agentCardCount(object.value(QLatin1String("more_fields")));
    d.suggestion = agentApprovalRuleFromJson(object.value(QLatin1String("suggestion")));
    return d;
}

}  // namespace vantery
