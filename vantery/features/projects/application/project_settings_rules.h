#pragma once

// The rules of the project settings tab that need no screen: estimate values, time-zone
// search, the checks of the settings dialogs, which statuses a column edit moves, and who may
// be made a project admin.

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/projects/domain/workflow_draft.h"

namespace vantery {
class AppLocalizations;
namespace sync {
template <class T>
class QueryStream;
}
}  // namespace vantery

namespace vantery::projects {

// The sorted distinct values of a comma-, semicolon- or space-separated list, each brought to
// two decimals; none when a piece is not a number from 0 to 9999.99 or more than 30 remain.
std::optional<QList<double>> parseEstimateValues(const QString &text);
// "13" for a whole number, else the shortest decimal form ("0.5").
QString plainEstimate(double value);
QList<double> defaultEstimateValues(work::EstimateScale scale);

// The error of a whole-number prompt, none when the text lies within [smallest, largest].
std::optional<QString> settingsNumberError(const AppLocalizations &l, const QString &text, qint64 smallest,
                                           qint64 largest);

// Every zone name of the system's time-zone database, sorted, with "UTC" first.
class TimeZones {
public:
    static const QStringList &names();
    static bool isKnown(const QString &name);
    // The first 50 names whose search key holds the text's; the first 50 names for a blank text.
    static QStringList suggestions(const QString &text);
    // Lower case, "_" as a space.
    static QString searchKey(const QString &text);
};

// The names of a settings dialog: none when the trimmed name is fine.
std::optional<QString> settingsNameError(const AppLocalizations &l, const QString &trimmedName, int longest,
                                         const QSet<QString> &takenLowerCased);

QString boardColumnName(const AppLocalizations &l, const work::BoardColumn &column);
// Each distinct status name once, in order of first appearance, joined by " · ".
QString settingsStatusesText(const AppLocalizations &l, const QList<work::WorkflowStatus> &statuses);

struct ColumnDialogCheck {
    std::optional<QString> nameError;
    std::optional<QString> wipError;
    QString name;
    std::optional<qint64> wipLimit;
    bool ok() const { return !nameError && !wipError; }
};
ColumnDialogCheck checkColumnDialog(const AppLocalizations &l, const QString &nameText, const QString &wipText,
                                    const QSet<QString> &takenLowerCased);

// One definition per workflow whose statuses change columns, making exactly `statusIds` the
// live statuses of the column; archived statuses never move. Empty when nothing changes.
QList<WorkflowDefinition> mappingChanges(const work::ProjectConfig &config, const QString &columnId,
                                         const QSet<QString> &statusIds);

// The ten colours offered for labels, types and options.
const QStringList &settingsPalette();
// The colour of a new select option: the palette at the number of options before it, mod 10.
QString optionColourAt(int index);

// Errors of the field dialog's options (select kinds only).
std::optional<QString> fieldOptionsError(const AppLocalizations &l, work::CustomFieldKind kind,
                                         const QStringList &trimmedLabels);
// The largest position of any field (archived ones too) plus one; 0 without fields.
int nextFieldPosition(const work::ProjectConfig &config);
// The live fields moved from `from` to `to`: copies of those whose position changes.
QList<work::CustomFieldDef> fieldMoves(const QList<work::CustomFieldDef> &active, int from, int to);
QString fieldKindName(const AppLocalizations &l, work::CustomFieldKind kind);
QList<work::CustomFieldKind> fieldKinds();

// "Standard", "Epic level", "Subtask level".
QString typeLevelName(const AppLocalizations &l, work::WorkItemLevel level);
// The display names of the organisation's types (archived and unused ones too) trimmed and
// lower-cased, without the one being edited.
QSet<QString> typeNamesInUse(const AppLocalizations &l, const QList<work::WorkItemType> &orgTypes,
                             const std::optional<QString> &editedId = std::nullopt);
// The organisation types not yet in the project and not archived, in the given order.
QList<work::WorkItemType> addableTypes(const QList<work::WorkItemType> &orgTypes, const work::ProjectConfig &config);
// The workflow new types follow: the default type's, else the first; none without workflows.
std::optional<QString> mainWorkflowId(const work::Project &project, const work::ProjectConfig &config);

// Channel members who may be made admins: with a profile, active, not guests, not admins yet;
// by display name in code-unit order.
QList<MemberProfile> adminCandidates(const QStringList &channelMemberIds, const QHash<QString, MemberProfile> &members,
                                     const QList<work::ProjectAdmin> &admins);

// The user ids of a conversation's members, ascending; null without an organisation.
extern const ProviderFamily<std::shared_ptr<sync::QueryStream<QStringList>>, QString> channelMemberIdsProvider;

}  // namespace vantery::projects
