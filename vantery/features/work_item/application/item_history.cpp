#include "vantery/features/work_item/application/item_history.h"

#include "vantery/features/work/domain/work_names.h"

namespace vantery::work {

QString isolated(const QString &text) { return QStringLiteral("\u2068") + text + QStringLiteral("\u2069"); }

namespace {

QString historyValueText(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    if (value.is_number()) return QString::number(value.get<double>());
    return QString::fromStdString(value.dump());
}

bool absent(const Json &value) {
    if (value.is_null()) return true;
    if (value.is_string()) return QString::fromStdString(value.get<std::string>()).trimmed().isEmpty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

QString memberName(const HistoryNames &names, const QString &id) {
    const auto found = names.members.constFind(id);
    return found == names.members.constEnd() ? names.l10n.workItemSectionHistoryFormerMember()
                                             : isolated(found->displayName);
}

std::optional<QString> fieldKey(const QString &field) {
    static const QHash<QString, QString> keys{
        {QStringLiteral("type_id"), QStringLiteral("type")},       {QStringLiteral("status_id"), QStringLiteral("status")},
        {QStringLiteral("parent_id"), QStringLiteral("parent")},   {QStringLiteral("initiative_id"), QStringLiteral("initiative")},
        {QStringLiteral("title"), QStringLiteral("title")},        {QStringLiteral("priority"), QStringLiteral("priority")},
        {QStringLiteral("assignee_id"), QStringLiteral("assignee")}, {QStringLiteral("start_date"), QStringLiteral("startDate")},
        {QStringLiteral("due_date"), QStringLiteral("dueDate")},   {QStringLiteral("estimate"), QStringLiteral("estimate")},
        {QStringLiteral("sprint_id"), QStringLiteral("sprint")},   {QStringLiteral("fix_release_id"), QStringLiteral("fixVersion")},
        {QStringLiteral("label_ids"), QStringLiteral("labels")}};
    const auto found = keys.constFind(field);
    return found == keys.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

QString valueText(const HistoryNames &names, const QString &field, const Json &value) {
    const QString raw = historyValueText(value);
    const AppLocalizations &l = names.l10n;
    if (field == QLatin1String("title")) return l.workItemSectionHistoryQuoted(isolated(raw));
    if (field == QLatin1String("assignee_id")) return memberName(names, raw);
    if (field == QLatin1String("priority")) return workPriorityName(l, parseWorkPriority(value));
    if (field == QLatin1String("status_id")) {
        if (names.config) {
            if (const WorkflowStatus *s = names.config->status(raw)) return isolated(workStatusName(l, *s));
        }
        return l.workItemSectionHistoryDeletedStatus();
    }
    if (field == QLatin1String("type_id")) {
        if (names.config) {
            if (const WorkItemType *t = names.config->type(raw)) return isolated(t->name);
        }
        return l.workItemSectionHistoryDeletedType();
    }
    if (field == QLatin1String("parent_id")) {
        const auto key = names.itemKeys.constFind(raw);
        return key == names.itemKeys.constEnd() ? l.workItemSectionHistoryHiddenItem() : *key;
    }
    return isolated(raw);
}

QString linkReading(const AppLocalizations &l, const QString &kind, bool incoming) {
    if (kind == QLatin1String("blocks")) return incoming ? l.workLinkBlockedBy() : l.workLinkBlocks();
    if (kind == QLatin1String("duplicates")) return incoming ? l.workLinkDuplicatedBy() : l.workLinkDuplicates();
    return l.workLinkRelates();
}

}  // namespace

QString historyActor(const HistoryNames &names, const WorkEvent &event) {
    const AppLocalizations &l = names.l10n;
    if (event.actorId) {
        const QString name = memberName(names, *event.actorId);
        if (event.viaAgent) return l.agentViaName(name, isolated(*event.viaAgent));
        return name;
    }
    if (event.viaAgent == QStringLiteral("GitHub")) return QStringLiteral("GitHub");
    if (event.viaAgent == QStringLiteral("Feedback")) return l.feedbackHostHistoryActor();
    return QStringLiteral("Vantery");
}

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
        const Json &v = event.kind == WorkEventKind::linked ? event.newValue : event.oldValue;
        const bool incoming = v.is_object() && v.contains("dir") && v["dir"] == "in";
        QString other = l.workItemSectionHistoryHiddenItem();
        if (v.is_object() && v.contains("item") && v["item"].is_string()) {
            const auto found = names.itemKeys.constFind(QString::fromStdString(v["item"].get<std::string>()));
            if (found != names.itemKeys.constEnd()) other = *found;
        }
        const QString reading = linkReading(l, event.field.value_or(QString()), incoming);
        return event.kind == WorkEventKind::linked ? l.workItemSectionHistoryLinked(actor, reading, other)
                                                   : l.workItemSectionHistoryUnlinked(actor, reading, other);
    }
    case WorkEventKind::changed: break;
    }
    const QString field = event.field.value_or(QString());
    if (field == QLatin1String("description")) return l.workItemSectionHistoryDescription(actor);
    QString fieldWords;
    if (field.startsWith(QLatin1String("cf:"))) {
        const QString id = field.mid(3);
        std::optional<QString> name;
        if (names.config)
            for (const CustomFieldDef &f : names.config->fields)
                if (f.id == id) name = f.name;
        fieldWords = name ? l.workItemSectionHistoryCustomField(isolated(*name)) : l.workItemSectionHistoryDeletedField();
    } else {
        fieldWords = l.workItemSectionHistoryField(fieldKey(field).value_or(QStringLiteral("other")));
    }
    const bool hadOld = !absent(event.oldValue);
    const bool hasNew = !absent(event.newValue);
    if (hadOld && hasNew)
        return l.workItemSectionHistoryChanged(actor, fieldWords, valueText(names, field, event.oldValue),
                                               valueText(names, field, event.newValue));
    if (hasNew) return l.workItemSectionHistorySet(actor, fieldWords, valueText(names, field, event.newValue));
    if (hadOld) return l.workItemSectionHistoryCleared(actor, fieldWords, valueText(names, field, event.oldValue));
    return l.workItemSectionHistoryChangedField(actor, fieldWords);
}

}  // namespace vantery::work
