/*
 * Turns the recorded events of a work item into localized sentences for its history.
 * historyEventText is the outer step: it takes the sentence from historySentence, which picks the
 * wording by event kind and formats old and new values by field, and adds a note when a sprint
 * start caused the change. Names come from the lookup tables in HistoryNames at display time, so
 * an old event shows the present name of a status or member. One missing from the tables reads as
 * a general text instead of its raw id. historyReferences collects the item, project and
 * initiative ids in the events, the same ids the sentences look up.
 */
#include "vantery/features/work_item/application/item_history.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <cmath>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/features/work/domain/work_names.h"

namespace vantery::work {

namespace {

// Gives the raw text of a value, used both for display and as the key for lookups. Each type is
// tested before it is read, because reading a JSON value as the wrong type throws.
QString historyValueText(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // Integers have to be handled before the general number test, which also accepts them. Through
    // the double branch, with its six significant digits, 1234567 would become "1.23457e+06".
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number()) return QString::number(value.get<double>());
    return QString::fromStdString(value.dump());
}

// Decides whether a side of a change counts as empty: null, blank text, and an empty list or
// object do. False and 0 are real values, so an estimate going from 0 to 3 reads as changed, not
// as set.
bool absent(const Json &value) {
    if (value.is_null()) return true;
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).trimmed().isEmpty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

QString memberName(const HistoryNames &names, const QString &id) {
    // Tested before the lookup, so a deleted user gets this text even if the member table still
    // has an entry under that id.
    if (isDeletedUser(id)) return names.l10n.profileDeletedUser();
    const auto found = names.members.constFind(id);
    return found == names.members.constEnd() ? names.l10n.workItemSectionHistoryFormerMember()
                                             : isolatedName(found->displayName);
}

// Gives none for anything but a string. An empty string still comes back as a present text, so
// callers that care test for it themselves.
std::optional<QString> jsonText(const Json &value) {
    if (!value.is_string()) return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

QString joined(const HistoryNames &names, const QStringList &parts) {
    // The formats are optional; without them the parts are joined with a plain comma.
    return names.formats ? names.formats->list(parts) : parts.join(QStringLiteral(", "));
}

QString numberText(const HistoryNames &names, double n) {
    return names.formats ? names.formats->number(n) : QString::number(n);
}

// A number, or a text that reads as one.
std::optional<double> numberOf(const Json &value) {
    if (value.is_number()) return value.get<double>();
    if (const auto text = jsonText(value)) {
        bool ok = false;
        // This conversion follows the C locale whatever the user's language is: "1.5" reads as a
        // number and "1,5" does not.
        const double n = text->trimmed().toDouble(&ok);
        // The conversion also accepts "inf" and "nan", which the finite test turns down, so such
        // text is later shown as written.
        if (ok && std::isfinite(n)) return n;
    }
    return std::nullopt;
}

// Lets callers loop over a value without caring whether one entry or a list was stored: "a"
// becomes a list holding "a", while an empty list stays empty.
QList<Json> asList(const Json &value) {
    QList<Json> out;
    if (value.is_array()) {
        for (const Json &v : value) out.append(v);
    } else {
        out.append(value);
    }
    return out;
}

QString plainValue(const HistoryNames &names, const Json &value) {
    const AppLocalizations &l = names.l10n;
    if (value.is_boolean())
        return value.get<bool>() ? l.workItemSectionHistoryChecked() : l.workItemSectionHistoryUnchecked();
    if (value.is_array()) {
        QStringList parts;
        // Every entry is isolated on its own before joining, so the separators stay outside the
        // isolated texts.
        for (const Json &v : value) parts.append(isolatedName(historyValueText(v)));
        return joined(names, parts);
    }
    return isolatedName(historyValueText(value));
}

QString dateValue(const HistoryNames &names, const Json &value) {
    const QString raw = historyValueText(value);
    const QDate day = QDate::fromString(raw, Qt::ISODate);
    // The ISO parser can also read the date at the start of a longer text, so the length test
    // limits this to plain "YYYY-MM-DD" values; a full timestamp is shown as stored.
    if (raw.size() == 10 && day.isValid() && names.formats)
        return names.formats->date(QDateTime(day, QTime(12, 0)));
    return isolatedName(raw);
}

// Options are matched by id and shown with their present label, so renaming one also changes how
// older events read.
QString optionLabel(const HistoryNames &names, const CustomFieldDef &field, const Json &value) {
    const QString id = historyValueText(value);
    for (const CustomFieldOption &o : field.options)
        if (o.id == id) return isolatedName(o.label);
    return names.l10n.workItemSectionHistoryDeletedOption();
}

// Formats a value by the kind its field has now, which may not be the kind it had when the event
// was recorded. That is why a number field falls back to the raw text, and why the multiple kinds
// also accept a single value.
QString customValue(const HistoryNames &names, const CustomFieldDef &field, const Json &value) {
    const AppLocalizations &l = names.l10n;
    switch (field.kind) {
    case CustomFieldKind::text: return l.workItemSectionHistoryQuoted(isolatedName(historyValueText(value)));
    case CustomFieldKind::number: {
        const std::optional<double> n = numberOf(value);
        return n ? numberText(names, *n) : isolatedName(historyValueText(value));
    }
    case CustomFieldKind::date: return dateValue(names, value);
    case CustomFieldKind::singleSelect: return optionLabel(names, field, value);
    case CustomFieldKind::multiSelect: {
        QStringList parts;
        for (const Json &v : asList(value)) parts.append(optionLabel(names, field, v));
        return joined(names, parts);
    }
    case CustomFieldKind::member: return memberName(names, historyValueText(value));
    case CustomFieldKind::multiMember: {
        QStringList parts;
        for (const Json &v : asList(value)) parts.append(memberName(names, historyValueText(v)));
        return joined(names, parts);
    }
    case CustomFieldKind::url: return isolatedName(historyValueText(value));
    case CustomFieldKind::checkbox:
        // Only a JSON true reads as checked; the text "true" or the number 1 reads as unchecked.
        return value.is_boolean() && value.get<bool>() ? l.workItemSectionHistoryChecked()
                                                       : l.workItemSectionHistoryUnchecked();
    }
    // Each case above returns, so this is reached only for a kind outside the ones listed.
    return plainValue(names, value);
}

}  // namespace

// Maps a stored column name to the key that selects the field's wording in the localized message.
// The two do not follow one pattern, as fix_release_id becoming "fixVersion" shows, so a new
// column needs its own entry. Columns not listed give none, which historySentence turns into
// "other".
std::optional<QString> historyFieldKey(const QString &field) {
    static const QHash<QString, QString> keys{
        {QStringLiteral("type_id"), QStringLiteral("type")},       {QStringLiteral("status_id"), QStringLiteral("status")},
        {QStringLiteral("parent_id"), QStringLiteral("parent")},   {QStringLiteral("initiative_id"), QStringLiteral("initiative")},
        {QStringLiteral("title"), QStringLiteral("title")},        {QStringLiteral("priority"), QStringLiteral("priority")},
        {QStringLiteral("assignee_id"), QStringLiteral("assignee")}, {QStringLiteral("start_date"), QStringLiteral("startDate")},
        {QStringLiteral("due_date"), QStringLiteral("dueDate")},   {QStringLiteral("estimate"), QStringLiteral("estimate")},
        {QStringLiteral("sprint_id"), QStringLiteral("sprint")},   {QStringLiteral("fix_release_id"), QStringLiteral("fixVersion")},
        {QStringLiteral("label_ids"), QStringLiteral("labels")},   {QStringLiteral("needs"), QStringLiteral("needs")}};
    const auto found = keys.constFind(field);
    return found == keys.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

namespace {

// Formats a value of a built-in field by its column name. It is called only for sides that are not
// absent, so null and blank text do not get this far. Columns without a branch of their own end in
// plainValue.
QString valueText(const HistoryNames &names, const QString &field, const Json &value) {
    const QString raw = historyValueText(value);
    const AppLocalizations &l = names.l10n;
    if (field == QLatin1String("title")) return l.workItemSectionHistoryQuoted(isolatedName(raw));
    if (field == QLatin1String("assignee_id")) return memberName(names, raw);
    if (field == QLatin1String("priority")) return workPriorityName(l, parseWorkPriority(value));
    if (field == QLatin1String("status_id")) {
        // The config may be missing; a status then gets the same text as one that was deleted, and
        // the type below works alike.
        if (names.config) {
            if (const WorkflowStatus *s = names.config->status(raw)) return isolatedName(workStatusName(l, *s));
        }
        return l.workItemSectionHistoryDeletedStatus();
    }
    if (field == QLatin1String("type_id")) {
        if (names.config) {
            if (const WorkItemType *t = names.config->type(raw)) return isolatedName(workTypeName(l, *t));
        }
        return l.workItemSectionHistoryDeletedType();
    }
    if (field == QLatin1String("parent_id")) {
        const auto key = names.itemKeys.constFind(raw);
        // An item missing from the key table is named only as hidden, which keeps its id out of
        // the sentence.
        return key == names.itemKeys.constEnd() ? l.workItemSectionHistoryHiddenItem() : *key;
    }
    if (field == QLatin1String("initiative_id")) {
        const auto found = names.initiatives.constFind(raw);
        if (found == names.initiatives.constEnd()) return l.workItemSectionHistoryHiddenInitiative();
        // Without a prefix only the name is shown. With a prefix "IN" and number 7 the initiative
        // is shown as "IN-7" along with its name. The second argument supplies the untitled text
        // in both forms.
        if (!names.initiativePrefix) return isolatedName(found->name.written(), l.initiativeUntitled());
        return l.workItemSectionHistoryInitiativeKeyed(
            *names.initiativePrefix + QLatin1Char('-') + QString::number(found->number),
            isolatedName(found->name.written(), l.initiativeUntitled()));
    }
    if (field == QLatin1String("start_date") || field == QLatin1String("due_date")) return dateValue(names, value);
    if (field == QLatin1String("estimate")) {
        const std::optional<double> n = numberOf(value);
        if (!n) return isolatedName(raw);
        // When the estimate has no wording on the project's scale, the plain number is shown
        // instead of dropping the value.
        return workEstimateText(l, n, names.estimateScale).value_or(numberText(names, *n));
    }
    if (field == QLatin1String("sprint_id")) {
        const auto found = names.sprints.constFind(raw);
        if (found == names.sprints.constEnd()) return l.workItemSectionHistoryDeletedSprint();
        const QString name = found->name.trimmed();
        // Sprints may have blank names; such a sprint is called by its number.
        return name.isEmpty() ? l.workItemSectionHistorySprintNumbered(int(found->number)) : isolatedName(name);
    }
    if (field == QLatin1String("fix_release_id")) {
        const auto found = names.releases.constFind(raw);
        return found == names.releases.constEnd() ? l.workItemSectionHistoryDeletedRelease() : isolatedName(found->name);
    }
    if (field == QLatin1String("label_ids")) {
        QStringList parts;
        // Labels are resolved one at a time, so a deleted label is replaced by its general text
        // while the others in the list keep their names.
        for (const Json &v : asList(value)) {
            const Label *label = names.config ? names.config->label(historyValueText(v)) : nullptr;
            parts.append(label ? isolatedName(label->name) : l.workItemSectionHistoryDeletedLabel());
        }
        return joined(names, parts);
    }
    return plainValue(names, value);
}

// An app named in an agent change: its own name (isolated app text), else "Your agent".
QString agentName(const HistoryNames &names, const std::optional<QString> &appId) {
    const std::optional<OrgApp> app = names.apps.app(appId);
    return app ? appLabel(app->name) : names.l10n.agentsDmUnknownAgent();
}

// Words a change of the assigned agent. A new value that is a non-empty text means an agent was
// assigned; anything else means one was removed, and the agent is then taken from the old value.
QString agentSentence(const HistoryNames &names, const WorkEvent &event, const QString &actor) {
    const AppLocalizations &l = names.l10n;
    const std::optional<QString> now = jsonText(event.newValue);
    if (now && !now->isEmpty()) {
        const std::optional<OrgApp> app = names.apps.app(*now);
        // An unknown app and an app without an owner both fall back to the former member text, so
        // the sentence always has someone the agent acts for.
        const QString owner = app && app->ownerUserId ? memberName(names, *app->ownerUserId)
                                                      : l.workItemSectionHistoryFormerMember();
        return l.workItemSectionHistoryAgentAssigned(actor, agentName(names, now), owner);
    }
    const QString agent = agentName(names, jsonText(event.oldValue));
    // The actor text cannot tell whether a person acted, because historyActor also returns a name
    // for system events. The actor id is tested instead, and the system wording leaves the actor
    // out.
    return event.actorId ? l.workItemSectionHistoryAgentUnassigned(actor, agent)
                         : l.workItemSectionHistoryAgentUnassignedSystem(agent);
}

// One link reads differently from its two ends: "blocks" on one item is "blocked by" on the other.
// Any other kind reads as related, where direction makes no difference.
QString linkReading(const AppLocalizations &l, const QString &kind, bool incoming) {
    if (kind == QLatin1String("blocks")) return incoming ? l.workLinkBlockedBy() : l.workLinkBlocks();
    if (kind == QLatin1String("duplicates")) return incoming ? l.workLinkDuplicatedBy() : l.workLinkDuplicates();
    return l.workLinkRelates();
}

}  // namespace

// With an actor id the name is the member's, extended by the agent if the event went through one.
// Without an id the agent text itself may name the source, and everything else is credited to the
// app.
QString historyActor(const HistoryNames &names, const WorkEvent &event) {
    const AppLocalizations &l = names.l10n;
    if (event.actorId) {
        const QString name = memberName(names, *event.actorId);
        if (event.viaAgent) return l.agentViaName(name, isolatedName(*event.viaAgent));
        return name;
    }
    // An empty optional compares unequal to any text, so events without an agent pass both tests
    // and reach the last return.
    if (event.viaAgent == QStringLiteral("GitHub")) return QStringLiteral("GitHub");
    if (event.viaAgent == QStringLiteral("Feedback")) return l.feedbackHostHistoryActor();
    return QStringLiteral("Vantery");
}

// Picks the sentence by event kind. Most kinds finish inside the switch; a plain change leaves it,
// and the code below names the field and then words the old and new values.
QString historySentence(const HistoryNames &names, const WorkEvent &event) {
    const AppLocalizations &l = names.l10n;
    const QString actor = historyActor(names, event);
    switch (event.kind) {
    case WorkEventKind::unknown: return l.workItemSectionHistoryUnknown(actor);
    case WorkEventKind::created: return l.workItemSectionHistoryCreated(actor);
    case WorkEventKind::deleted: return l.workItemSectionHistoryDeleted(actor);
    case WorkEventKind::imported: return l.workItemSectionHistoryImported(actor);
    case WorkEventKind::moved: {
        const auto key = [&](const Json &v) {
            // Both parts have to be present with the right type before they are read, as indexing
            // a missing key of a constant JSON object is undefined. A project key "AB" with number
            // 12 gives "AB-12"; anything incomplete or unknown reads as another project.
            if (v.is_object() && v.contains("project_id") && v["project_id"].is_string() && v.contains("number") &&
                v["number"].is_number()) {
                const auto found = names.projectKeys.constFind(QString::fromStdString(v["project_id"].get<std::string>()));
                if (found != names.projectKeys.constEnd())
                    return *found + QLatin1Char('-') + QString::number(qint64(v["number"].get<double>()));
            }
            return l.workItemSectionHistoryOtherProject();
        };
        return l.workItemSectionHistoryMoved(actor, key(event.oldValue), key(event.newValue));
    }
    case WorkEventKind::linked:
    case WorkEventKind::unlinked: {
        // The link's data sits in the new value when it was added and in the old value when it was
        // removed, as the other side has nothing to describe.
        const Json &v = event.kind == WorkEventKind::linked ? event.newValue : event.oldValue;
        const bool incoming = v.is_object() && v.contains("dir") && v["dir"] == "in";
        // Starts from the hidden text and is replaced only when the item id is present and its key
        // is known.
        QString other = l.workItemSectionHistoryHiddenItem();
        if (v.is_object() && v.contains("item") && v["item"].is_string()) {
            const auto found = names.itemKeys.constFind(QString::fromStdString(v["item"].get<std::string>()));
            if (found != names.itemKeys.constEnd()) other = *found;
        }
        // For link events the field holds the kind of link, not the name of a column.
        const QString reading = linkReading(l, event.field.value_or(QString()), incoming);
        return event.kind == WorkEventKind::linked ? l.workItemSectionHistoryLinked(actor, reading, other)
                                                   : l.workItemSectionHistoryUnlinked(actor, reading, other);
    }
    case WorkEventKind::changed: break;
    }
    const QString field = event.field.value_or(QString());
    // This and the next test come before the general wording. A description change is reported
    // without its texts, and an agent change needs names that valueText does not look up.
    if (field == QLatin1String("description")) return l.workItemSectionHistoryDescription(actor);
    if (field == QLatin1String("assignee_agent_app_id")) return agentSentence(names, event, actor);
    QString fieldWords;
    const CustomFieldDef *custom = nullptr;
    if (field.startsWith(QLatin1String("cf:"))) {
        // Skips the three characters of "cf:", so "cf:risk" looks for the id "risk". The
        // comparison is exact about letter case, and archived fields match too, which keeps their
        // names in old events.
        const QString id = field.mid(3);
        if (names.config)
            for (const CustomFieldDef &f : names.config->fields)
                if (f.id == id) custom = &f;
        fieldWords = custom ? l.workItemSectionHistoryCustomField(isolatedName(custom->name)) : l.workItemSectionHistoryDeletedField();
    } else {
        fieldWords = l.workItemSectionHistoryField(historyFieldKey(field).value_or(QStringLiteral("other")));
    }
    // The two flags choose among four sentences. Null to "high" is set, "high" to "low" is
    // changed, "high" to null is cleared, and two absent sides, such as blank text to null, say
    // only that the field changed.
    const bool hadOld = !absent(event.oldValue);
    const bool hasNew = !absent(event.newValue);
    // A custom field whose definition is gone shows its values plainly.
    const auto text = [&](const Json &v) {
        // A known definition decides the format first. The "cf:" test has to come next, because
        // valueText expects the column name of a built-in field.
        if (custom) return customValue(names, *custom, v);
        if (field.startsWith(QLatin1String("cf:"))) return plainValue(names, v);
        return valueText(names, field, v);
    };
    if (hadOld && hasNew) return l.workItemSectionHistoryChanged(actor, fieldWords, text(event.oldValue), text(event.newValue));
    if (hasNew) return l.workItemSectionHistorySet(actor, fieldWords, text(event.newValue));
    if (hadOld) return l.workItemSectionHistoryCleared(actor, fieldWords, text(event.oldValue));
    return l.workItemSectionHistoryChangedField(actor, fieldWords);
}


// Gathers the ids from the same places where historySentence reads them: "item" for links,
// "project_id" for moves, and the value itself for a changed parent or initiative. A new lookup
// there by item, project or initiative needs its id collected here, or it would show the fallback
// text.
HistoryReferences historyReferences(const QList<WorkEvent> &events) {
    HistoryReferences refs;
    for (const WorkEvent &e : events) {
        // Both sides are read, because a sentence such as a changed parent names the old and the
        // new one.
        for (const Json *v : {&e.oldValue, &e.newValue}) {
            if (e.kind == WorkEventKind::linked || e.kind == WorkEventKind::unlinked) {
                if (v->is_object() && v->contains("item"))
                    if (const auto id = jsonText((*v)["item"])) refs.items.insert(*id);
            } else if (e.kind == WorkEventKind::moved) {
                if (v->is_object() && v->contains("project_id"))
                    if (const auto id = jsonText((*v)["project_id"])) refs.projects.insert(*id);
            } else if (e.kind == WorkEventKind::changed) {
                // A side that is null, such as the old value when a parent is first set, gives no
                // id and is skipped.
                const auto id = jsonText(*v);
                if (!id) continue;
                if (e.field == QStringLiteral("parent_id")) refs.items.insert(*id);
                else if (e.field == QStringLiteral("initiative_id")) refs.initiatives.insert(*id);
            }
        }
    }
    return refs;
}

// Gives the name of the sprint whose start caused the event, or none for any other cause or when
// the details are missing or not an object.
std::optional<QString> sprintStartName(const HistoryNames &names, const WorkEvent &event) {
    if (!event.details || !event.details->is_object()) return std::nullopt;
    const Json &d = *event.details;
    if (!d.contains("cause") || jsonText(d["cause"]) != QStringLiteral("sprint_start")) return std::nullopt;
    // The id is tried first because it leads to the present name. If the id is missing or the
    // sprint is no longer in the table, the search goes on to the number stored in the details.
    if (d.contains("sprint_id"))
        if (const auto id = jsonText(d["sprint_id"])) {
            const auto found = names.sprints.constFind(*id);
            if (found != names.sprints.constEnd()) return isolatedName(found->name);
        }
    // The stored number needs no lookup, so the sprint can still be named after its entry is gone.
    // Without a number the note is left out.
    if (d.contains("sprint_number") && d["sprint_number"].is_number())
        return names.l10n.workBacklogSprintName(int(d["sprint_number"].get<double>()));
    return std::nullopt;
}

QString historyEventText(const HistoryNames &names, const WorkEvent &event) {
    const QString sentence = historySentence(names, event);
    const std::optional<QString> sprint = sprintStartName(names, event);
    // The sprint note follows the finished sentence after a middle dot, so it works with the
    // wording of any event kind; without a sprint the sentence stays as it is.
    return sprint ? sentence + QStringLiteral(" \u00B7 ") + names.l10n.workItemSectionHistorySprintStart(*sprint) : sentence;
}

}  // namespace vantery::work
