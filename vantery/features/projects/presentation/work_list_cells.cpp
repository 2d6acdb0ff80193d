/*
 * Turns a column key into a hide order, a cell width and a display string. Width and order come
 * from two constant tables, and text comes from matching the item's ids against the lists the
 * caller passes in. workListCellText branches on the key and hands "cf:" keys, prefix removed, to
 * workListCustomValueText, which looks first at the stored JSON type and then at the field's kind.
 * A sprint, release, option or member id that matches nothing gives an empty string, not an error.
 */
#include "vantery/features/projects/presentation/work_list_cells.h"

#include <QtCore/QDateTime>
#include <QtCore/QTimeZone>
#include <cmath>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using namespace vantery::work;

int workListColumnDropRank(const QString &column) {
    static const QHash<QString, int> ranks{{QStringLiteral("priority"), 1},    {QStringLiteral("due_date"), 2},
                                           {QStringLiteral("assignee"), 3},    {QStringLiteral("comments"), 4},
                                           {QStringLiteral("estimate"), 5},    {QStringLiteral("git"), 6},
                                           {QStringLiteral("start_date"), 7},  {QStringLiteral("sprint"), 8},
                                           {QStringLiteral("fix_release"), 9}, {QStringLiteral("updated_at"), 10},
                                           {QStringLiteral("labels"), 12}};
    // A key outside the table, such as a "cf:" column, gets 11, so it hides after labels (12) but
    // before updated_at (10).
    return ranks.value(column, 11);
}

std::optional<qreal> workListColumnWidth(const QString &column, bool hasEstimateScale) {
    static const QHash<QString, qreal> widths{{QStringLiteral("due_date"), 88},   {QStringLiteral("assignee"), 28},
                                              {QStringLiteral("comments"), 44},   {QStringLiteral("estimate"), 48},
                                              {QStringLiteral("git"), 48},
                                              {QStringLiteral("start_date"), 88}, {QStringLiteral("sprint"), 96},
                                              {QStringLiteral("fix_release"), 96}, {QStringLiteral("updated_at"), 96},
                                              {QStringLiteral("labels"), 120}};
    // Must come before the lookup, because the table does hold a width for estimate.
    if (column == QLatin1String("estimate") && !hasEstimateScale) return std::nullopt;
    // Custom columns share one width whatever their field is; the field id is not checked here.
    if (column.startsWith(QLatin1String("cf:"))) return 120;
    const auto it = widths.constFind(column);
    if (it == widths.constEnd()) return std::nullopt;
    return *it;
}

namespace {

QString memberText(const AppFormats &f, const QString &id, const MemberMap &members) {
    // Tested before the map, so a deleted user gets the localized name even if members still has
    // an entry for the id.
    if (isDeletedUser(id)) return f.l10n().profileDeletedUser();
    const auto it = members.constFind(id);
    return it != members.constEnd() ? it->displayName : QString();
}

QString optionText(const CustomFieldDef &def, const QString &id) {
    for (const CustomFieldOption &o : def.options)
        if (o.id == id) return o.label;
    return {};
}

QString elementText(const AppFormats &f, const CustomFieldDef &def, const QString &text, const MemberMap &members) {
    // Array elements are either option ids or, for every other kind, treated as member ids.
    if (def.kind == CustomFieldKind::singleSelect || def.kind == CustomFieldKind::multiSelect) return optionText(def, text);
    return memberText(f, text, members);
}

QString shortDate(const AppFormats &f, const std::optional<WorkDate> &d) {
    if (!d) return {};
    // Noon UTC keeps the calendar day under a zone shift of less than twelve hours either way;
    // midnight would slip to the previous day in zones west of UTC.
    return f.dateShort(QDateTime(QDate(d->year, d->month, d->day), QTime(12, 0), QTimeZone::utc()));
}

}  // namespace

QString workListCustomValueText(const AppFormats &f, const ProjectConfig *config, const QString &fieldId,
                                const Json &custom, const MemberMap &members) {
    const CustomFieldDef *def = config ? config->field(fieldId) : nullptr;
    const std::string key = fieldId.toStdString();
    // The contains test has to precede the indexing below, since a const JSON object cannot insert
    // a missing key. A null config ends here too, through the null def.
    if (!def || !custom.is_object() || !custom.contains(key)) return {};
    const Json &value = custom[key];
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        switch (def->kind) {
        case CustomFieldKind::singleSelect:
        case CustomFieldKind::multiSelect: return optionText(*def, text);
        case CustomFieldKind::member:
        case CustomFieldKind::multiMember: return memberText(f, text, members);
        // Other kinds show the stored string unchanged.
        default: return text;
        }
    }
    if (value.is_array()) {
        QStringList parts;
        for (const Json &e : value)
            if (e.is_string()) parts << elementText(f, *def, QString::fromStdString(e.get<std::string>()), members);
        return f.list(parts);
    }
    if (value.is_boolean()) return value.get<bool>() ? f.l10n().workListYes() : QString();
    if (value.is_number()) return f.decimal(value.get<double>(), 2);
    // Null and nested objects show nothing.
    return {};
}

QString workListCellText(const AppFormats &f, const QString &column, const WorkItemSummary &item,
                         const ProjectConfig *config, const MemberMap &members, const QList<Sprint> &sprints,
                         const QList<Release> &releases) {
    if (column == QLatin1String("start_date")) return shortDate(f, item.startDate);
    if (column == QLatin1String("sprint")) {
        // An item without a sprint, or whose sprint is not in the list, leaves the cell empty.
        for (const Sprint &s : sprints)
            if (item.sprintId && s.id == *item.sprintId) return s.name;
        return {};
    }
    if (column == QLatin1String("fix_release")) {
        for (const Release &r : releases)
            if (item.fixReleaseId && r.id == *item.fixReleaseId) return r.name;
        return {};
    }
    if (column == QLatin1String("updated_at")) {
        if (!item.updatedAt) return {};
        // updatedAt counts microseconds, so 1,700,000,000,000,000 becomes 1,700,000,000,000 ms.
        // The day shown is the viewer's local one, unlike start_date, which is a plain calendar
        // date.
        return f.dateShort(QDateTime::fromMSecsSinceEpoch(*item.updatedAt / 1000).toLocalTime());
    }
    if (column == QLatin1String("labels")) {
        QStringList names;
        if (config)
            for (const QString &id : item.labelIds)
                for (const Label &label : config->labels)
                    if (label.id == id) names << isolatedName(label.name);
        return f.list(names);
    }
    // mid(3) cuts the "cf:" prefix, so "cf:abc" looks up field "abc".
    if (column.startsWith(QLatin1String("cf:"))) return workListCustomValueText(f, config, column.mid(3), item.custom, members);
    return {};
}

}  // namespace vantery::projects
