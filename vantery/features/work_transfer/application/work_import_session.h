/*
 * Holds the choices, run states and results of an import behind methods that announce their
 * changes through `changed`. A caller loads a file, adjusts the mappings, awaits runCheck() and
 * then runImport(), which does nothing without a check report. The check and the import have run
 * states of their own but share the progress, the error and the stop flag, since each refuses to
 * start while the other is marked as running.
 */
#pragma once

// One CSV import into one project, from the chosen file to the final report: the parsed file,
// its preset, the column and value mapping, the server's dry run ("check") and the import in
// batches, and what follows from them (ready rows, problems per row, the skipped rows file).
// The wizard owns it and redraws from it on every `changed`.

#include <QCoroTask>
#include <QtCore/QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/work_item.h"
#include "vantery/features/work_transfer/data/work_import_runner.h"

namespace vantery::work_transfer {

// The order matters: goTo() compares and steps through the numeric values, and
// workImportStepName() uses them as indexes.
enum class WorkImportStep { file, columns, valueMap, check, import };
QString workImportStepName(WorkImportStep step);
// Used for the check and the import alike. An edit takes a finished check back to idle, whereas an
// import that has begun doesn't return there.
enum class WorkImportRunState { idle, running, done, cancelled, failed };

// One finding about one CSV row. problemsOf() sets exactly one of issue, warning, parent and
// refusal in each entry, so a reader can tell the kind by which one has a value.
struct WorkImportProblem {
    std::optional<ImportIssue> issue;
    std::optional<ImportWarning> warning;
    std::optional<ImportParentResult> parent;
    int row = 0;
    // True when the finding kept the row out of the import, false when it is only a remark.
    bool skipped = false;
    std::optional<QString> refusal;
};

class WorkImportSession : public QObject {
    Q_OBJECT
public:
    WorkImportSession(work::Project project, work::ProjectConfig config, QList<work::WorkItemSummary> items,
                      std::shared_ptr<WorkImportRunner> runner,
                      std::function<QString(const work::WorkflowStatus &)> statusName,
                      std::function<QString(const work::WorkItemType &)> typeName, QObject *parent = nullptr);

    const work::Project &project() const { return _project; }
    const work::ProjectConfig &config() const { return _config; }
    WorkImportStep step() const { return _step; }
    const std::optional<QString> &fileName() const { return _fileName; }
    const std::optional<csv::CsvTable> &table() const { return _table; }
    const std::optional<csv::CsvException> &fileError() const { return _fileError; }
    ImportPreset preset() const { return _preset; }
    const ImportMapping &mapping() const { return _mapping; }
    const ImportValueMapping &values() const { return _values; }
    const ImportCreate &create() const { return _create; }
    bool optionsConfirmed() const { return _optionsConfirmed; }
    WorkImportRunState checkState() const { return _checkState; }
    WorkImportRunState importState() const { return _importState; }
    const std::optional<ImportReport> &report() const { return _report; }
    const std::optional<ImportProgress> &progress() const { return _progress; }
    // Null unless the latest run failed; a new run or a new file clears it.
    std::exception_ptr error() const { return _error; }
    bool stopping() const { return _stopping; }

    void loadFile(const QString &name, const QByteArray &bytes);
    void fileTooLarge(const QString &name);
    void setPreset(ImportPreset preset);
    void setColumn(int column, const std::optional<ImportColumnTarget> &target);
    void setValue(ImportField field, const QString &value, const std::optional<QString> &choice);
    void setPriorityValue(const QString &value, work::WorkPriority choice);
    void setCreate(const ImportCreate &create);
    void setExternalIdField(const std::optional<QString> &fieldId);
    void setParentMatch(ImportParentMatch match);
    void setDateFormat(ImportDateFormat format);
    void setOptionsConfirmed(bool value);

    void next();
    void back();
    void goTo(WorkImportStep step);
    bool locked() const;
    bool canLeave(WorkImportStep step) const;

    // Failures of the runner don't reach the awaiting caller as exceptions: both runs catch them
    // and leave them in the run state and error().
    QCoro::Task<void> runCheck();
    QCoro::Task<void> runImport();
    void cancel();

    // Const for callers, yet the first call after an edit does the whole build.
    const ImportBuild &build() const;
    QHash<QString, QString> existingExternalIds() const;
    QList<ImportRow> readyRows() const;
    QList<ImportRow> unsentRows() const;
    QList<WorkImportProblem> problems() const;
    QList<WorkImportProblem> importProblems() const;
    QList<ImportParentResult> unlinked() const;
    int existingCount() const;
    int importedCount() const;
    QList<std::pair<int, QList<WorkImportProblem>>> skippedProblems() const;
    // Counts rows, not problems, and regroups them on each call.
    int skippedCount() const { return int(skippedProblems().size()); }
    const ImportCreated &created() const { return _created; }
    QStringList distinctValues(ImportField field) const;
    QList<work::WorkflowStatus> statusChoices() const;
    QByteArray skippedCsv(const std::function<QString(const WorkImportProblem &)> &text, const QString &heading) const;

    void dispose();

Q_SIGNALS:
    void changed();

private:
    void notify();
    void resetRuns();
    void edited();
    ImportValueMapping suggestValues(const ImportValueMapping &previous) const;
    static QList<WorkImportProblem> problemsOf(const QList<ImportIssue> &issues, const QList<ImportRowResult> &rows,
                                               const QList<ImportParentResult> &parents);

    work::Project _project;
    work::ProjectConfig _config;
    // The project's items as they were given at the start; they serve to find external ids already
    // in use.
    QList<work::WorkItemSummary> _items;
    std::shared_ptr<WorkImportRunner> _runner;
    // Gives the displayed name of a status, used both to match CSV values and to merge choices
    // that read alike.
    std::function<QString(const work::WorkflowStatus &)> _statusName;
    std::function<QString(const work::WorkItemType &)> _typeName;

    WorkImportStep _step = WorkImportStep::file;
    std::optional<QString> _fileName;
    std::optional<csv::CsvTable> _table;
    std::optional<csv::CsvException> _fileError;
    ImportPreset _preset = ImportPreset::generic;
    ImportMapping _mapping;
    ImportValueMapping _values;
    ImportCreate _create;
    bool _optionsConfirmed = false;
    // Mutable so that the const getters can fill it on demand. Empty means the rows must be built
    // again.
    mutable std::optional<ImportBuild> _build;
    // Bumped whenever the rows are rebuilt: a check report of another build is dropped.
    int _buildStamp = 0;
    WorkImportRunState _checkState = WorkImportRunState::idle;
    // Set only by a check that ran to its end on the current build, so its presence is what allows
    // an import.
    std::optional<ImportReport> _report;
    std::optional<ImportProgress> _progress;
    std::exception_ptr _error;
    // Cleared at the start of each run, so an earlier cancel doesn't stop the next one.
    bool _stopping = false;
    WorkImportRunState _importState = WorkImportRunState::idle;
    // Grows with each import run and isn't cleared in between, because unsentRows() relies on it
    // to know what was answered.
    QList<ImportRowResult> _rowResults;
    QList<ImportParentResult> _parentResults;
    ImportCreated _created;
    bool _disposed = false;
};

}  // namespace vantery::work_transfer
