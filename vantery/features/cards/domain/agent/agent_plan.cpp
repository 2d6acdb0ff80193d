/*
 * Reads an agent's plan in two independent steps: the card itself into a summary template, and the
 * separately supplied preview JSON into one block per affected item. agentPlanTemplateOf returns
 * nothing for other cards and a fallback when the action, summary or outcome cannot be read.
 * AgentPlanDetails::fromJson passes over the effects several times: it first collects the titles
 * of items to be created, then builds blocks for creations and updates, and handles links last so
 * that they can join those blocks. In the preview, an effect that cannot be named or understood is
 * skipped without stopping the rest.
 */
#include "vantery/features/cards/domain/agent/agent_plan.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QRegularExpression>
#include <cmath>

#include "vantery/features/cards/domain/agent/agent_approval.h"

namespace vantery {

namespace {

// A number at least 0 equal to its whole part.
std::optional<int> wholeCount(const QJsonValue &v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The upper bound is the largest int, which keeps the cast defined. 3.0 gives 3, while -1, 2.5
    // and 3e9 give none.
    if (!std::isfinite(d) || d < 0 || d != std::trunc(d) || d > 2147483647.0) return std::nullopt;
    return int(d);
}

}  // namespace

QString agentPlanOutcomeWire(AgentPlanOutcome outcome) {
    switch (outcome) {
        case AgentPlanOutcome::applying: return QStringLiteral("applying");
        case AgentPlanOutcome::applied: return QStringLiteral("applied");
        case AgentPlanOutcome::cancelled: return QStringLiteral("cancelled");
        case AgentPlanOutcome::stale: return QStringLiteral("stale");
        case AgentPlanOutcome::failed: return QStringLiteral("failed");
        case AgentPlanOutcome::expired: return QStringLiteral("expired");
        case AgentPlanOutcome::unknown: return QStringLiteral("unknown");
    }
    return {};
}

// A word outside the list gives none, not the enumerator unknown, which has its own wire word.
// Callers rely on that to tell an unreadable outcome from a reported one.
std::optional<AgentPlanOutcome> parseAgentPlanOutcome(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    // The loop bound assumes unknown is the last enumerator and the values are contiguous, so a
    // new one belongs before it and needs its word in agentPlanOutcomeWire. "failed" matches at i
    // = 4.
    for (int i = 0; i <= int(AgentPlanOutcome::unknown); ++i)
        if (agentPlanOutcomeWire(AgentPlanOutcome(i)) == value.toString()) return AgentPlanOutcome(i);
    return std::nullopt;
}

bool AgentPlanCardTemplate::hasDetails() const {
    return action == QLatin1String("create_items") || action == QLatin1String("edit_items");
}

// Parsing does not call this: a template with another action is still built and keeps its action
// text, so a caller has to ask. An action added to hasDetails() belongs in this list too.
bool AgentPlanCardTemplate::knownAction() const {
    static const QStringList known{QStringLiteral("delete_item"),      QStringLiteral("move_item"),
                                   QStringLiteral("bulk_update"),      QStringLiteral("archive_status"),
                                   QStringLiteral("workflow_change"),  QStringLiteral("work_type_change"),
                                   QStringLiteral("field_change"),     QStringLiteral("label_change"),
                                   QStringLiteral("create_items"),     QStringLiteral("edit_items")};
    return known.contains(action);
}

bool isAgentPlanItemKey(const QString &key) {
    // The pattern is anchored, so the whole text must be a key and not merely contain one. "AB-12"
    // passes; "A-1" fails for having a single character before the dash, and "AB-012" for its
    // leading zero.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z][A-Za-z0-9]{1,9}-[1-9][0-9]{0,8}")));
    return pattern.match(key).hasMatch();
}

std::optional<AgentPlanTemplate> agentPlanTemplateOf(const InteractiveCard &card) {
    if (card.source() != CardSource::agentPlan) return std::nullopt;
    // Stays false when the card does not name this template, which means "not a plan"; a named
    // template without readable parameters gives the fallback instead.
    bool named = false;
    const std::optional<QJsonObject> p = agentCardParams(card, QStringLiteral("agent_plan"), &named);
    if (!named) return std::nullopt;
    if (!p) return AgentPlanFallbackTemplate{};
    const std::optional<QString> action = agentCardText(p->value(QLatin1String("action")));
    const std::optional<QString> summary = agentCardText(p->value(QLatin1String("summary")));
    const QJsonValue rawOutcome = p->value(QLatin1String("outcome"));
    const std::optional<AgentPlanOutcome> outcome = parseAgentPlanOutcome(rawOutcome);
    // A missing or null outcome means the plan has none yet. One that is present but unreadable
    // rejects the card, so that it is not mistaken for an open plan.
    if (!action || !summary || (!rawOutcome.isNull() && !rawOutcome.isUndefined() && !outcome))
        return AgentPlanFallbackTemplate{};
    AgentPlanCardTemplate t;
    t.action = *action;
    t.summary = *summary;
    t.outcome = outcome;
    // Missing lines become an empty text, whose single empty piece is dropped by the blank test.
    // Blank lines go, but the spacing inside a kept line is preserved: "a\n\n  b" gives "a" and "
    // b".
    for (const QString &line : agentCardText(p->value(QLatin1String("lines"))).value_or(QString()).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) t.lines << line;
    // An unreadable "more" counts as 0, whereas itemCount stays unset, so an unknown number of
    // items differs from zero items.
    t.more = wholeCount(p->value(QLatin1String("more"))).value_or(0);
    t.itemCount = wholeCount(p->value(QLatin1String("item_count")));
    t.warnings = agentCardText(p->value(QLatin1String("warnings")));
    t.projects = agentCardText(p->value(QLatin1String("projects")));
    t.error = agentCardText(p->value(QLatin1String("error")));
    t.changed = agentCardText(p->value(QLatin1String("changed")));
    const QJsonValue replace = p->value(QLatin1String("replace"));
    // Accepts true, 1, "1" and "true"; any other value leaves replace false.
    t.replace = (replace.isBool() && replace.toBool()) || (replace.isDouble() && replace.toDouble() == 1.0) ||
                replace == QJsonValue(QStringLiteral("1")) || replace == QJsonValue(QStringLiteral("true"));
    static const QRegularExpression separator(QStringLiteral("[\\s,]+"));
    // Splits at runs of commas and white space, so "AB-1, AB-2" gives two keys; the empty piece
    // left by a missing value is skipped. The form of a key is not checked here, that is what
    // isAgentPlanItemKey is for.
    for (const QString &key : agentCardText(p->value(QLatin1String("created"))).value_or(QString()).split(separator))
        if (!key.isEmpty()) t.created << key;
    t.createdMore = wholeCount(p->value(QLatin1String("created_more"))).value_or(0);
    return t;
}

namespace {

std::optional<QString> textOf(const QJsonValue &v) { return agentCardText(v); }

// Tries the forms in order: a plain text, an object with a key, then an object with a name.
// {"key": "AB-1", "title": "Login"} gives "AB-1 Login", and without a title just "AB-1".
std::optional<QString> nameOf(const QJsonValue &v) {
    if (const auto t = textOf(v)) return t;
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    if (o.value(QLatin1String("key")).isString()) {
        const QString key = o.value(QLatin1String("key")).toString();
        if (const auto title = textOf(o.value(QLatin1String("title")))) return key + QLatin1Char(' ') + *title;
        return key;
    }
    return textOf(o.value(QLatin1String("name")));
}

std::optional<QString> headOf(const std::optional<QString> &ref) {
    if (!ref) return std::nullopt;
    const qsizetype at = ref->indexOf(QStringLiteral(" \u2014 "));
    const QString head = (at < 0 ? *ref : ref->left(at)).trimmed();
    if (head.isEmpty()) return std::nullopt;
    return head;
}

// A bare text means set, and so does an object whose mode is missing or unknown. An empty text
// still yields a description, so it stays distinct from no description at all.
std::optional<AgentPlanDescription> descriptionOf(const QJsonValue &v) {
    if (v.isString()) return AgentPlanDescription{AgentPlanDescriptionMode::set, v.toString()};
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    if (!o.value(QLatin1String("text")).isString()) return std::nullopt;
    const QString mode = o.value(QLatin1String("mode")).toString();
    return AgentPlanDescription{mode == QLatin1String("append")    ? AgentPlanDescriptionMode::append
                                : mode == QLatin1String("replace") ? AgentPlanDescriptionMode::replace
                                                                   : AgentPlanDescriptionMode::set,
                                o.value(QLatin1String("text")).toString()};
}

// Zero and false are not empty, so an estimate of 0 is still listed.
bool emptyValue(const QJsonValue &v) {
    return v.isNull() || v.isUndefined() || (v.isString() && v.toString().trimmed().isEmpty()) ||
           (v.isArray() && v.toArray().isEmpty());
}

QList<AgentPlanFieldChange> createFields(const QJsonObject &after, const QHash<QString, QString> &createdTitles) {
    QList<AgentPlanFieldChange> out;
    // This array fixes the order in which the fields appear, whatever the order in the JSON.
    for (const char *k : {"type", "parent", "status", "priority", "assignee", "estimate", "labels"}) {
        const QString key = QLatin1String(k);
        QJsonValue v = after.value(key);
        if (emptyValue(v)) continue;
        // A parent given by "ref" is itself created by this plan and is replaced here by its
        // title. If no title is known for that ref, the field is left out.
        if (key == QLatin1String("parent") && v.isObject() && v.toObject().contains(QLatin1String("ref"))) {
            const QString ref = v.toObject().value(QLatin1String("ref")).toString();
            if (!createdTitles.contains(ref)) continue;
            v = createdTitles.value(ref);
        }
        out << AgentPlanFieldChange{key, false, QJsonValue(QJsonValue::Undefined), v, false};
    }
    const QJsonValue custom = after.value(QLatin1String("custom"));
    if (custom.isObject()) {
        const QJsonObject c = custom.toObject();
        // QJsonObject keeps its keys sorted, so custom fields come out in key order after the
        // built-in ones.
        for (auto it = c.begin(); it != c.end(); ++it)
            if (!emptyValue(it.value())) out << AgentPlanFieldChange{it.key(), true, QJsonValue(QJsonValue::Undefined), it.value(), false};
    }
    return out;
}

// Unlike createFields, this tests for the presence of a key and not for an empty value. An update
// that sets assignee from "Ann" to null is therefore listed, since clearing a field is a change
// too.
QList<AgentPlanFieldChange> updateFields(const QJsonObject &before, const QJsonObject &after) {
    QList<AgentPlanFieldChange> out;
    for (const char *k : {"type", "status", "priority", "assignee", "estimate", "labels", "add_labels", "remove_labels"}) {
        const QString key = QLatin1String(k);
        if (!after.contains(key)) continue;
        // The last member records whether an earlier value was sent at all, which separates "was
        // null" from "not given".
        out << AgentPlanFieldChange{key, false, before.value(key), after.value(key), before.contains(key)};
    }
    const QJsonValue custom = after.value(QLatin1String("custom"));
    if (custom.isObject()) {
        // If there is no earlier custom object this is an empty one, so every custom field below
        // gets an undefined earlier value and hadBefore false.
        const QJsonObject was = before.value(QLatin1String("custom")).toObject();
        const QJsonObject c = custom.toObject();
        for (auto it = c.begin(); it != c.end(); ++it)
            out << AgentPlanFieldChange{it.key(), true, was.value(it.key()), it.value(), was.contains(it.key())};
    }
    return out;
}

}  // namespace

AgentPlanDetails AgentPlanDetails::fromJson(const QJsonObject &json) {
    AgentPlanDetails d;
    QList<QJsonObject> effects;
    if (json.value(QLatin1String("effects")).isArray())
        for (const QJsonValue &e : json.value(QLatin1String("effects")).toArray())
            if (e.isObject()) effects << e.toObject();
    // Titles are collected before any block is built, because an item may name a parent that is
    // created later in the list. If a ref occurs twice, the later title wins.
    QHash<QString, QString> createdTitles;
    for (const QJsonObject &e : effects) {
        if (e.value(QLatin1String("op")) != QJsonValue(QStringLiteral("create"))) continue;
        const QJsonObject after = e.value(QLatin1String("after")).toObject();
        const auto ref = textOf(after.value(QLatin1String("ref")));
        const auto title = textOf(after.value(QLatin1String("title")));
        if (ref && title) createdTitles.insert(*ref, *title);
    }
    // Links move behind all other effects, and the order within each group is kept. Without this,
    // a link listed before its item's update would not find that block and would open a second
    // one.
    QList<QJsonObject> ordered;
    for (const QJsonObject &e : effects)
        if (e.value(QLatin1String("op")) != QJsonValue(QStringLiteral("link"))) ordered << e;
    for (const QJsonObject &e : effects)
        if (e.value(QLatin1String("op")) == QJsonValue(QStringLiteral("link"))) ordered << e;
    // Maps an effect id to a position in d.items. Positions stay right while the list grows,
    // whereas pointers could dangle when it reallocates.
    QHash<QString, qsizetype> byId;
    for (const QJsonObject &e : ordered) {
        const QString op = e.value(QLatin1String("op")).toString();
        const std::optional<QString> id = textOf(e.value(QLatin1String("id")));
        // The ref, or else the target, is only a source for a name when the effect's own data
        // gives none.
        std::optional<QString> ref = textOf(e.value(QLatin1String("ref")));
        if (!ref) ref = textOf(e.value(QLatin1String("target")));
        const QJsonValue afterValue = e.value(QLatin1String("after"));
        std::optional<AgentPlanItemBlock> added;
        if (op == QLatin1String("create")) {
            if (!afterValue.isObject()) continue;
            const QJsonObject after = afterValue.toObject();
            const auto title = textOf(after.value(QLatin1String("title")));
            if (!title) continue;
            added = AgentPlanItemBlock{AgentPlanItemChange::create, *title, id, createFields(after, createdTitles),
                                       descriptionOf(after.value(QLatin1String("description"))), {}};
        } else if (op == QLatin1String("update")) {
            if (!afterValue.isObject()) continue;
            const QJsonObject after = afterValue.toObject();
            const QJsonObject before = e.value(QLatin1String("before")).toObject();
            // Key and title prefer the new state and fall back to the old one, since an update may
            // send only what changes.
            std::optional<QString> key = textOf(after.value(QLatin1String("key")));
            if (!key) key = textOf(before.value(QLatin1String("key")));
            std::optional<QString> title = textOf(after.value(QLatin1String("title")));
            if (!title) title = textOf(before.value(QLatin1String("title")));
            // Key and title give "AB-1 Login", the key alone "AB-1", and without a key the head of
            // the reference is used. An update that ends up with no label is skipped, as its block
            // could not be named.
            QString label;
            if (!key) label = headOf(ref).value_or(QString());
            else if (!title) label = *key;
            else label = *key + QLatin1Char(' ') + *title;
            if (label.isEmpty()) continue;
            added = AgentPlanItemBlock{AgentPlanItemChange::update, label, id, updateFields(before, after),
                                       descriptionOf(after.value(QLatin1String("description"))), {}};
        } else if (op == QLatin1String("link")) {
            // A value that is not an object turns into an empty one here, so the kind and target
            // test below skips the effect.
            const QJsonObject after = afterValue.toObject();
            const auto kind = textOf(after.value(QLatin1String("kind")));
            const auto target = nameOf(after.value(QLatin1String("target")));
            if (!kind || !target) continue;
            // A link whose id belongs to an existing block is added there and opens no block of
            // its own.
            if (id && byId.contains(*id)) {
                d.items[byId.value(*id)].links << AgentPlanLinkChange{*kind, *target};
                continue;
            }
            // No block carries this id, so the link needs an item name for a block of its own,
            // shown as an update without fields.
            std::optional<QString> name = nameOf(after.value(QLatin1String("item")));
            if (!name) name = headOf(ref);
            if (!name) continue;
            added = AgentPlanItemBlock{AgentPlanItemChange::update, *name, id, {}, std::nullopt,
                                       {AgentPlanLinkChange{*kind, *target}}};
        } else {
            continue;
        }
        d.items << *added;
        // Link blocks are registered as well: two links with the same id and no other effect share
        // one block. If several blocks use an id, later links go to the last of them.
        if (id) byId.insert(*id, d.items.size() - 1);
    }
    const QJsonValue warnings = json.value(QLatin1String("warnings"));
    // Warnings come as a list or as one text with a warning per line. Blank lines of the text are
    // dropped, while list entries are kept as they are.
    if (warnings.isArray()) {
        for (const QJsonValue &w : warnings.toArray())
            if (w.isString()) d.warnings << w.toString();
    } else if (warnings.isString()) {
        for (const QString &line : warnings.toString().split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty()) d.warnings << line;
    }
    const QJsonValue more = json.value(QLatin1String("more"));
    // Zero, negative and non-numeric values leave the count at its default of 0.
    if (more.isDouble() && more.toDouble() > 0) d.more = agentCardCount(more);
    return d;
}

}  // namespace vantery
