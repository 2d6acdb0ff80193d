#pragma once

// The filter editor of a project view: chips for assignee, status category, status, type,
// priority, labels, sprint, fix version and watching over a copy of the filter, handed back only on apply. A dialog
// from 600 px of window width; narrower, it takes the whole window as a sheet.

#include <QtGui/QColor>
#include <QtWidgets/QDialog>
#include <functional>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_filter.h"
#include "vantery/core/models/work/work_planning.h"

class QPushButton;
class QVBoxLayout;

namespace vantery::projects {

// Conditions set, each list once; the text is not counted, every custom entry is.
int workFilterConditionCount(const work::WorkFilter &filter);
// The due shortcuts and the ranges they stand for; `workDueChoiceOf` names a stored range only
// when it equals one of them.
enum class WorkDueChoice { overdue, week, month };
work::WorkDateRange workDueChoiceRange(WorkDueChoice choice);
QString workDueChoiceName(WorkDueChoice choice);
std::optional<WorkDueChoice> workDueChoiceOf(const std::optional<work::WorkDateRange> &range);
// Every condition removed but the text and the keys this version does not know.
work::WorkFilter workFilterCleared(const work::WorkFilter &filter);
// The list without the value when it holds it, else with it appended.
QStringList workToggled(const QString &value, const QStringList &list);

// A filter chip: a checkable button keyed `key`, a check mark when selected, an optional dot.
QPushButton *workFilterChip(QWidget *parent, const QString &key, const QString &label, bool selected,
                            QColor dot = {});
// A section of chips under its title, wrapped in rows of at most four.
void workFilterSection(QVBoxLayout *column, QWidget *parent, const QString &title, const QList<QPushButton *> &chips);

struct WorkFilterEditorInputs {
    work::WorkFilter filter;
    std::optional<work::ProjectConfig> config;
    QHash<QString, MemberProfile> members;
    std::optional<QString> currentUserId;
    // Whether the project plans in sprints and releases, and the ones it has.
    std::optional<work::Project> project;
    QList<work::Sprint> sprints;
    QList<work::Release> releases;
};

// Whether the editor opens as a sheet in a window of that width.
bool workFilterEditorIsSheet(int windowWidth);

class WorkFilterEditor final : public QDialog {
    Q_OBJECT
public:
    WorkFilterEditor(WorkFilterEditorInputs inputs, bool sheet, QWidget *parent);
    const work::WorkFilter &edited() const { return _filter; }
    bool isSheet() const { return _sheet; }

private:
    void set(work::WorkFilter filter);
    void build();

    WorkFilterEditorInputs _in;
    work::WorkFilter _filter;
    bool _sheet;
    QWidget *_sections = nullptr;
};

// Opens the editor over `context`; `applied` gets the edited filter (never on cancel).
WorkFilterEditor *showWorkFilterEditor(QWidget *context, WorkFilterEditorInputs inputs,
                                       std::function<void(work::WorkFilter)> applied);

// Names a view and sets its shared flag: "work-save-view-name" (at most 80 characters) and,
// when `canShare`, "work-save-view-share" ("Share with the organization" and its hint when
// `orgWide`). `done` gets the trimmed name and the flag (`initialShared` when not offered).
QDialog *showSaveViewDialog(QWidget *context, bool canShare, bool orgWide, const QString &initialName,
                            bool initialShared, bool rename, std::function<void(const QString &, bool)> done);

}  // namespace vantery::projects
