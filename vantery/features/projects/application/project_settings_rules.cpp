/*
 * Turns the texts, lists and project configuration behind the settings tab into checked values,
 * localised errors or changed copies. Almost all of it is free functions that take their input as
 * arguments and leave it unmodified, so a caller decides what to store or send. The checks report
 * a problem as an optional text, where none means accepted, and the dialog checks build on the
 * shared name check. The state kept between calls is a set of constants built on first use, namely
 * the zone list, the palette and a pattern. The provider at the end is the one part that reads the
 * database.
 */
#include "vantery/features/projects/application/project_settings_rules.h"

#include <QtCore/QJsonArray>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimeZone>
#include <algorithm>
#include <cmath>
#include <set>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/counters/query_stream.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using namespace work;

// Text without any piece gives an empty list, which differs from none, the sign of a refused text.
std::optional<QList<double>> parseEstimateValues(const QString &text) {
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    // Whole hundredths serve as keys, so the set sorts the values and merges those equal at two
    // decimals: "3, 1, 3" becomes 100 and 300, then 1 and 3.
    std::set<qint64> hundredths;
    for (const QString &piece : text.split(separators, Qt::SkipEmptyParts)) {
        bool ok = false;
        const double value = piece.toDouble(&ok);
        if (!ok || std::isnan(value) || value < 0 || value > 9999.99) return std::nullopt;
        // For example, 0.125 is 12.5 hundredths, which becomes 13 and comes out as 0.13.
        hundredths.insert(std::llround(value * 100));  // halves away from zero
    }
    // Counted after merging, so a list of more than 30 pieces passes when enough of them are
    // equal.
    if (hundredths.size() > 30) return std::nullopt;
    QList<double> out;
    for (qint64 h : hundredths) out.push_back(double(h) / 100);
    return out;
}

// The bound of 1e15 keeps the cast to qint64 in range; infinity equals its own floor and would
// otherwise reach it. Other values are written without an exponent, with the fewest digits that
// read back as the same double.
QString plainEstimate(double value) {
    if (value == std::floor(value) && std::abs(value) < 1e15) return QString::number(qint64(value));
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QList<double> defaultEstimateValues(EstimateScale scale) {
    switch (scale) {
    case EstimateScale::none: return {};
    case EstimateScale::points: return {1, 2, 3, 5, 8, 13};
    case EstimateScale::tshirt: return {1, 2, 3, 5, 8};
    }
    return {};
}

// Blank text, other characters and numbers too big for qint64 all fail the conversion and get the
// same message as a number out of range. The bounds are narrowed to int for that message, so they
// must fit one.
std::optional<QString> settingsNumberError(const AppLocalizations &l, const QString &text, qint64 smallest,
                                           qint64 largest) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (ok && value >= smallest && value <= largest) return std::nullopt;
    return l.projectSettingsNumberRange(int(smallest), int(largest));
}

namespace {

// names and keys run in parallel: keys[i] is the search key of names[i], so both must keep the
// same order and length.
struct ZoneList {
    QStringList names;
    QStringList keys;
    QSet<QString> known;
};

// Built once, on the first call, and kept for the life of the process; references into it
// therefore stay valid.
const ZoneList &zoneList() {
    static const ZoneList list = [] {
        ZoneList z;
        QStringList names;
        for (const QByteArray &id : QTimeZone::availableTimeZoneIds()) names.push_back(QString::fromUtf8(id));
        // UTC is taken out before sorting and put back in front afterwards, so it is present
        // exactly once whether or not the system lists it.
        names.removeAll(QStringLiteral("UTC"));
        std::sort(names.begin(), names.end());
        names.removeDuplicates();
        names.prepend(QStringLiteral("UTC"));
        z.names = names;
        for (const QString &n : names) z.keys.push_back(TimeZones::searchKey(n));
        z.known = QSet<QString>(names.begin(), names.end());
        return z;
    }();
    return list;
}

}  // namespace

const QStringList &TimeZones::names() { return zoneList().names; }

// Matches the exact spelling, unlike the search: "America/New_York" is known, "America/New York"
// is not.
bool TimeZones::isKnown(const QString &name) { return zoneList().known.contains(name); }

// The stored keys and the typed text both pass through here, which is what lets "NEW_YORK" find
// "America/New_York": the key "new york" is part of "america/new york".
QString TimeZones::searchKey(const QString &text) { return text.toLower().replace(QLatin1Char('_'), QLatin1Char(' ')); }

QStringList TimeZones::suggestions(const QString &text) {
    const ZoneList &z = zoneList();
    // Trimmed before the key is made, so a lone "_" is not blank: its key is one space, which
    // finds the names that contain an underscore.
    const QString key = searchKey(text.trimmed());
    if (key.isEmpty()) return z.names.mid(0, 50);
    QStringList out;
    for (int i = 0; i < z.names.size() && out.size() < 50; ++i)
        if (z.keys[i].contains(key)) out.push_back(z.names[i]);
    return out;
}

// The caller must pass the name already trimmed and the taken names already in lower case, since
// just the name is lowered here. The first failing check wins, and the length is counted in UTF-16
// code units.
std::optional<QString> settingsNameError(const AppLocalizations &l, const QString &trimmedName, int longest,
                                         const QSet<QString> &takenLowerCased) {
    if (trimmedName.isEmpty()) return l.projectSettingsNameRequired();
    if (trimmedName.size() > longest) return l.projectSettingsNameTooLong(longest);
    if (takenLowerCased.contains(trimmedName.toLower())) return l.projectSettingsNameTaken();
    return std::nullopt;
}

// A name that is not blank wins over the system key, whose localised name wins over the "unnamed"
// text.
QString boardColumnName(const AppLocalizations &l, const BoardColumn &column) {
    if (column.name && !column.name->trimmed().isEmpty()) return column.name->trimmed();
    if (column.systemKey)
        if (const std::optional<QString> name = workStatusSystemName(l, *column.systemKey)) return *name;
    return l.projectSettingsColumnUnnamed();
}

QString settingsStatusesText(const AppLocalizations &l, const QList<WorkflowStatus> &statuses) {
    if (statuses.isEmpty()) return l.projectSettingsColumnNoStatuses();
    QStringList names;
    for (const WorkflowStatus &s : statuses) {
        // Duplicates are judged by the displayed name and not by id, so statuses of two workflows
        // that are both shown as "Done" appear once.
        const QString name = workStatusName(l, s);
        if (!names.contains(name)) names.push_back(name);
    }
    return names.join(QStringLiteral(" · "));
}

// Both fields are checked in one pass, so two errors can show together. A limit that was parsed
// but is out of range stays in wipLimit beside its error, as "0" does, so ask ok() before using
// it.
ColumnDialogCheck checkColumnDialog(const AppLocalizations &l, const QString &nameText, const QString &wipText,
                                    const QSet<QString> &takenLowerCased) {
    ColumnDialogCheck check;
    check.name = nameText.trimmed();
    const QString wip = wipText.trimmed();
    if (!wip.isEmpty()) {
        bool ok = false;
        const qint64 value = wip.toLongLong(&ok);
        if (ok) check.wipLimit = value;
    }
    check.nameError = settingsNameError(l, check.name, 60, takenLowerCased);
    // A blank text means no limit and is no error. A text that did not parse, or overflowed, left
    // wipLimit empty and is caught here by the first test.
    if (!wip.isEmpty() && (!check.wipLimit || *check.wipLimit < 1 || *check.wipLimit > 999))
        check.wipError = l.projectSettingsNumberRange(1, 999);
    return check;
}

QList<WorkflowDefinition> mappingChanges(const ProjectConfig &config, const QString &columnId,
                                         const QSet<QString> &statusIds) {
    // Gives the column a status belongs in after the edit. The archived test must come first, or a
    // ticked archived status would move. A live status that is not ticked loses this column and
    // gets none, while one in another column stays there.
    auto columnOf = [&](const WorkflowStatus &s) -> std::optional<QString> {
        if (s.archivedAt) return s.boardColumnId;
        if (statusIds.contains(s.id)) return columnId;
        if (s.boardColumnId == columnId) return std::nullopt;
        return s.boardColumnId;
    };
    QList<WorkflowDefinition> out;
    for (const Workflow &w : config.workflows) {
        // Archived statuses are fetched too, so a returned definition carries the workflow's whole
        // list and not just the moved ones.
        QList<WorkflowStatus> statuses = config.statusesOf(w.id, true);
        bool moves = false;
        for (WorkflowStatus &s : statuses) {
            const std::optional<QString> target = columnOf(s);
            // Compared before the assignment below overwrites the old column. If A holds a1 and
            // a2, ticking b1 of the first workflow as well moves b1 alone, so only that workflow
            // is returned.
            if (target != s.boardColumnId) moves = true;
            s.boardColumnId = target;
        }
        if (!moves) continue;
        WorkflowDefinition d;
        d.workflow = w;
        d.statuses = std::move(statuses);
        d.transitions = config.transitionsOf(w.id);
        out.push_back(std::move(d));
    }
    return out;
}

const QStringList &settingsPalette() {
    static const QStringList palette{QStringLiteral("#8A8F98"), QStringLiteral("#DC2626"), QStringLiteral("#EA580C"),
                                     QStringLiteral("#CA8A04"), QStringLiteral("#16A34A"), QStringLiteral("#0D9488"),
                                     QStringLiteral("#0891B2"), QStringLiteral("#2563EB"), QStringLiteral("#7C3AED"),
                                     QStringLiteral("#DB2777")};
    return palette;
}

// The second modulo step keeps a negative index inside the palette: -1 gives -1, then 9, then 9.
// The tens must match the palette's length.
QString optionColourAt(int index) { return settingsPalette().at(((index % 10) + 10) % 10); }

// Blank labels are looked for before the count, so a list that is both too long and has a blank
// reports the blank.
std::optional<QString> fieldOptionsError(const AppLocalizations &l, CustomFieldKind kind, const QStringList &trimmedLabels) {
    if (!isSelect(kind)) return std::nullopt;
    if (trimmedLabels.isEmpty()) return l.projectSettingsFieldOptionsRequired();
    for (const QString &label : trimmedLabels)
        if (label.isEmpty()) return l.projectSettingsFieldOptionBlank();
    if (trimmedLabels.size() > 100) return l.projectSettingsFieldOptionsTooMany(100);
    return std::nullopt;
}

// Archived fields count as well: with live fields at 0 to 2 and an archived one at 7 the result is
// 8.
int nextFieldPosition(const ProjectConfig &config) {
    if (config.fields.isEmpty()) return 0;
    int largest = config.fields.first().position;
    for (const CustomFieldDef &f : config.fields) largest = std::max(largest, f.position);
    return largest + 1;
}

// An index outside the list gives an empty result, the same as a move that changes nothing.
QList<CustomFieldDef> fieldMoves(const QList<CustomFieldDef> &active, int from, int to) {
    if (from < 0 || from >= active.size() || to < 0 || to >= active.size()) return {};
    QList<CustomFieldDef> list = active;
    list.move(from, to);
    QList<CustomFieldDef> out;
    for (int i = 0; i < list.size(); ++i) {
        // Positions are compared with the index in the new order, so gaps are closed too: live
        // fields at 0, 1 and 3 return the third with position 2 even when from equals to.
        if (list[i].position == i) continue;
        CustomFieldDef copy = list[i];
        copy.position = i;
        out.push_back(copy);
    }
    return out;
}

QList<CustomFieldKind> fieldKinds() {
    return {CustomFieldKind::text,        CustomFieldKind::number, CustomFieldKind::date,
            CustomFieldKind::singleSelect, CustomFieldKind::multiSelect, CustomFieldKind::member,
            CustomFieldKind::multiMember, CustomFieldKind::url,    CustomFieldKind::checkbox};
}

QString fieldKindName(const AppLocalizations &l, CustomFieldKind kind) {
    switch (kind) {
    case CustomFieldKind::text: return l.projectSettingsFieldKindText();
    case CustomFieldKind::number: return l.projectSettingsFieldKindNumber();
    case CustomFieldKind::date: return l.projectSettingsFieldKindDate();
    case CustomFieldKind::singleSelect: return l.projectSettingsFieldKindSingleSelect();
    case CustomFieldKind::multiSelect: return l.projectSettingsFieldKindMultiSelect();
    case CustomFieldKind::member: return l.projectSettingsFieldKindMember();
    case CustomFieldKind::multiMember: return l.projectSettingsFieldKindMultiMember();
    case CustomFieldKind::url: return l.projectSettingsFieldKindUrl();
    case CustomFieldKind::checkbox: return l.projectSettingsFieldKindCheckbox();
    }
    return {};
}

QList<MemberProfile> adminCandidates(const QStringList &channelMemberIds, const QHash<QString, MemberProfile> &members,
                                     const QList<ProjectAdmin> &admins) {
    QSet<QString> adminIds;
    for (const ProjectAdmin &a : admins) adminIds.insert(a.userId);
    QList<MemberProfile> out;
    QSet<QString> seen;
    for (const QString &id : channelMemberIds) {
        const auto it = members.constFind(id);
        // The test for a missing profile must stay first, since the later ones read through the
        // iterator. An id listed twice is taken once.
        if (it == members.constEnd() || !it->active || it->role == OrgRole::guest || adminIds.contains(id) ||
            seen.contains(id))
            continue;
        seen.insert(id);
        out.push_back(*it);
    }
    // Code-unit order puts capitals before small letters, so "Zoe" precedes "bea"; members with
    // equal names keep the order of the channel list.
    std::stable_sort(out.begin(), out.end(), [](const MemberProfile &a, const MemberProfile &b) {
        return QString::compare(a.displayName, b.displayName, Qt::CaseSensitive) < 0;
    });
    return out;
}

QString typeLevelName(const AppLocalizations &l, WorkItemLevel level) {
    switch (level) {
        case WorkItemLevel::epic: return l.projectSettingsLevelEpic();
        case WorkItemLevel::subtask: return l.projectSettingsLevelSubtask();
        case WorkItemLevel::standard: break;
    }
    return l.projectSettingsLevelStandard();
}

// Works on the displayed names, so a localised name counts as taken too. The lower case is what
// settingsNameError expects of its set; without an edited id no type is left out.
QSet<QString> typeNamesInUse(const AppLocalizations &l, const QList<WorkItemType> &orgTypes,
                             const std::optional<QString> &editedId) {
    QSet<QString> out;
    for (const WorkItemType &t : orgTypes)
        if (!editedId || t.id != *editedId) out.insert(workTypeName(l, t).trimmed().toLower());
    return out;
}

QList<WorkItemType> addableTypes(const QList<WorkItemType> &orgTypes, const ProjectConfig &config) {
    QSet<QString> used;
    for (const ProjectType &pt : config.projectTypes) used.insert(pt.typeId);
    QList<WorkItemType> out;
    for (const WorkItemType &t : orgTypes)
        if (!used.contains(t.id) && !t.archivedAt) out.push_back(t);
    return out;
}

// The default type's workflow counts only if the configuration really holds it; otherwise the
// choice falls through to the first workflow.
std::optional<QString> mainWorkflowId(const Project &project, const ProjectConfig &config) {
    if (project.defaultTypeId)
        if (const std::optional<QString> w = config.workflowForType(*project.defaultTypeId))
            if (config.workflow(*w)) return w;
    if (!config.workflows.isEmpty()) return config.workflows.first().id;
    return std::nullopt;
}

// Both the organisation id and its database are watched, so a change of either builds a new
// stream. Callers must handle the null given while no organisation is selected.
const ProviderFamily<std::shared_ptr<sync::QueryStream<QStringList>>, QString> channelMemberIdsProvider(
    QStringLiteral("channelMemberIdsProvider"),
    [](Ref &ref, const QString &conversationId) -> std::shared_ptr<sync::QueryStream<QStringList>> {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return nullptr;
        auto db = ref.watch(local_db::orgDbProvider(*orgId));
        return std::make_shared<sync::QueryStream<QStringList>>(
            db,
            QStringLiteral("SELECT user_id FROM conversation_members WHERE conversation_id = ? ORDER BY user_id"),
            local_db::SqlArgs{conversationId}, QSet<QString>{QStringLiteral("conversation_members")},
            [](const local_db::SqlResultSet &rows) {
                QStringList ids;
                // Rows that are empty or whose first column is not text are skipped, so the list
                // can be shorter than the result set.
                for (const auto &row : rows.rows)
                    if (!row.empty())
                        if (const auto *s = std::get_if<QString>(&row[0])) ids.push_back(*s);
                return ids;
            });
    });

}  // namespace vantery::projects
