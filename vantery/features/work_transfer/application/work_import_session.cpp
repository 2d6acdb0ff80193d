/*
 * Turns a parsed CSV table into import rows and sends them through one runner twice, first as a
 * dry run and then for real. The setters that affect the rows end in edited(), which drops the
 * cached build and the check's report, so the next build() call makes fresh rows. A completed
 * check decides which rows are ready, and runImport() sends those that have no answer yet, so a
 * second call after a failure or a cancel continues with the rest. Results add up across import
 * runs, and the problem lists, counts and skipped rows CSV are computed from them on demand.
 */
#include "vantery/features/work_transfer/application/work_import_session.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <algorithm>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/csv/csv_writer.h"

namespace vantery::work_transfer {

// The enum value is the index into the table, so the names must stay in the order in which
// WorkImportStep declares its steps.
QString workImportStepName(WorkImportStep step) {
    static const char *names[] = {"file", "columns", "valueMap", "check", "import"};
    return QLatin1String(names[int(step)]);
}

WorkImportSession::WorkImportSession(work::Project project, work::ProjectConfig config, QList<work::WorkItemSummary> items,
                                     std::shared_ptr<WorkImportRunner> runner,
                                     std::function<QString(const work::WorkflowStatus &)> statusName,
                                     std::function<QString(const work::WorkItemType &)> typeName, QObject *parent)
    : QObject(parent), _project(std::move(project)), _config(std::move(config)), _items(std::move(items)),
      _runner(std::move(runner)), _statusName(std::move(statusName)), _typeName(std::move(typeName)) {}

// After dispose() the state may still change, for instance when a run finishes, but listeners no
// longer hear of it.
void WorkImportSession::notify() {
    if (!_disposed) Q_EMIT changed();
}

void WorkImportSession::dispose() { _disposed = true; }

// Forgets all that was derived from the previous file. Unlike edited(), it also clears the error
// and sets the check to idle whatever its state was; import results are left alone.
void WorkImportSession::resetRuns() {
    _build.reset();
    ++_buildStamp;
    _report.reset();
    _checkState = WorkImportRunState::idle;
    _error = nullptr;
    _optionsConfirmed = false;
}

// Common end of the setters that change what the rows contain or what may be created. A running
// check stays marked as running, so locked() holds and no second check starts beside it; the
// raised stamp makes runCheck() drop the outdated report when it returns.
void WorkImportSession::edited() {
    _build.reset();
    ++_buildStamp;
    _report.reset();
    if (_checkState != WorkImportRunState::running) _checkState = WorkImportRunState::idle;
    _optionsConfirmed = false;
    notify();
}

// The steps build on each other: the preset comes from the header, the mapping from the preset,
// and suggestValues() reads the columns through the new mapping. The value mapping starts empty so
// that choices made for an earlier file don't carry over. A file that can't be parsed leaves no
// table, only the error, and canLeave() then holds the user on the file step.
void WorkImportSession::loadFile(const QString &name, const QByteArray &bytes) {
    _fileName = name;
    try {
        csv::CsvTable table = csv::CsvParser::parseBytes(bytes);
        _table = std::move(table);
        _fileError.reset();
        _preset = detectImportPreset(_table->header);
        _mapping = suggestMapping(*_table, _config, _preset);
        _values = suggestValues(ImportValueMapping{});
    } catch (const csv::CsvException &e) {
        _table.reset();
        _fileError = e;
    }
    resetRuns();
    notify();
}

void WorkImportSession::fileTooLarge(const QString &name) {
    _fileName = name;
    _table.reset();
    _fileError = csv::CsvException(csv::CsvErrorCode::tooLarge);
    resetRuns();
    notify();
}

// Choosing the current preset again returns early, because suggestMapping() replaces the whole
// mapping and would discard columns set by hand.
void WorkImportSession::setPreset(ImportPreset preset) {
    if (!_table || preset == _preset) return;
    _preset = preset;
    _mapping = suggestMapping(*_table, _config, preset);
    _values = suggestValues(_values);
    edited();
}

// Other columns bring other distinct values, so the suggestions are made again; the current values
// are passed in and keep their entries.
void WorkImportSession::setColumn(int column, const std::optional<ImportColumnTarget> &target) {
    _mapping = _mapping.withColumn(column, target);
    _values = suggestValues(_values);
    edited();
}

void WorkImportSession::setValue(ImportField field, const QString &value, const std::optional<QString> &choice) {
    _values = _values.withValue(field, value, choice);
    edited();
}

void WorkImportSession::setPriorityValue(const QString &value, work::WorkPriority choice) {
    _values = _values.withPriority(value, choice);
    edited();
}

void WorkImportSession::setCreate(const ImportCreate &create) {
    _create = create;
    edited();
}

void WorkImportSession::setExternalIdField(const std::optional<QString> &fieldId) {
    _mapping.externalIdFieldId = fieldId;
    edited();
}

void WorkImportSession::setParentMatch(ImportParentMatch match) {
    _mapping.parentMatch = match;
    edited();
}

void WorkImportSession::setDateFormat(ImportDateFormat format) {
    _mapping.dateFormat = format;
    edited();
}

// Uses notify() rather than edited(): confirming doesn't alter the rows, so the check's report
// must survive it.
void WorkImportSession::setOptionsConfirmed(bool value) {
    _optionsConfirmed = value;
    notify();
}

// An import that has started locks the session for good, even when it failed or was cancelled,
// since _importState doesn't return to idle. A check locks it only while running.
bool WorkImportSession::locked() const {
    return _checkState == WorkImportRunState::running || _importState != WorkImportRunState::idle;
}

bool WorkImportSession::canLeave(WorkImportStep step) const {
    switch (step) {
    case WorkImportStep::file: return _table.has_value();
    case WorkImportStep::columns: return _mapping.hasTitle();
    case WorkImportStep::valueMap: return true;
    // A finished check with no row left to send isn't enough to go on.
    case WorkImportStep::check: return _checkState == WorkImportRunState::done && !readyRows().isEmpty();
    case WorkImportStep::import: return false;
    }
    return false;
}

void WorkImportSession::goTo(WorkImportStep target) {
    if (locked() || target == _step) return;
    // Going forward needs every step on the way to be complete: from file to check, the file,
    // columns and valueMap steps are asked in turn. Going back skips the loop, as the start is
    // already past the target.
    for (int s = int(_step); s < int(target); ++s)
        if (!canLeave(WorkImportStep(s))) return;
    _step = target;
    notify();
}

// The guard keeps the cast from leaving the enum's range; back() does the same at the other end.
void WorkImportSession::next() {
    if (_step != WorkImportStep::import) goTo(WorkImportStep(int(_step) + 1));
}

void WorkImportSession::back() {
    if (_step != WorkImportStep::file) goTo(WorkImportStep(int(_step) - 1));
}

// Builds on first use and caches until edited() or resetRuns() clears it, so the reference must
// not be kept across an edit. The report is matched to these rows by id, which is why the check
// and the import have to share one build.
const ImportBuild &WorkImportSession::build() const {
    static const ImportBuild empty;
    if (!_table) return empty;
    if (!_build) _build = buildImportRows(*_table, _mapping, _values, ImportContext::of(_project, _config, existingExternalIds()));
    return *_build;
}

// Maps the text of the chosen external id field to the id of the item that has it. Values that
// aren't strings or are blank after trimming are left out, and when two items share a text the
// later one wins.
QHash<QString, QString> WorkImportSession::existingExternalIds() const {
    QHash<QString, QString> out;
    if (!_mapping.externalIdFieldId) return out;
    const std::string key = _mapping.externalIdFieldId->toStdString();
    for (const work::WorkItemSummary &item : _items) {
        if (!item.custom.is_object()) continue;
        const auto it = item.custom.find(key);
        if (it == item.custom.end() || !it->is_string()) continue;
        const QString text = csv::csvTrimmed(QString::fromStdString(it->get<std::string>()));
        if (!text.isEmpty()) out.insert(text, item.id);
    }
    return out;
}

// Without a report nothing counts as refused, so every built row is returned; the count means
// something to the user only after a check.
QList<ImportRow> WorkImportSession::readyRows() const {
    const QSet<QString> refused = _report ? _report->refusedIds() : QSet<QString>();
    QList<ImportRow> out;
    for (const ImportRow &r : build().rows)
        if (!refused.contains(r.id)) out.append(r);
    return out;
}

// A row counts as answered whatever its status, so a row refused by the import isn't sent again.
// With 600 ready rows and 250 answered before a batch is lost, 350 remain for the next run.
QList<ImportRow> WorkImportSession::unsentRows() const {
    QSet<QString> answered;
    for (const ImportRowResult &r : _rowResults)
        if (r.id) answered.insert(*r.id);
    QList<ImportRow> out;
    for (const ImportRow &r : readyRows())
        if (!answered.contains(r.id)) out.append(r);
    return out;
}

// Flattens three kinds of findings into one list, one entry per finding, so a refused row with two
// warnings gives three entries.
QList<WorkImportProblem> WorkImportSession::problemsOf(const QList<ImportIssue> &issues, const QList<ImportRowResult> &rows,
                                                       const QList<ImportParentResult> &parents) {
    QList<WorkImportProblem> out;
    for (const ImportIssue &i : issues) {
        WorkImportProblem p;
        p.issue = i;
        p.row = i.row;
        p.skipped = skipsRow(i.code);
        out.append(p);
    }
    for (const ImportRowResult &r : rows) {
        if (r.status == ImportRowStatus::error) {
            WorkImportProblem p;
            p.row = r.row;
            p.skipped = true;
            // A refusal without an error code still needs a reason to show, so a general one
            // stands in.
            p.refusal = r.error.value_or(QStringLiteral("work_import_invalid"));
            out.append(p);
        }
        for (const ImportWarning &w : r.warnings) {
            WorkImportProblem p;
            p.row = r.row;
            p.warning = w;
            out.append(p);
        }
    }
    for (const ImportParentResult &pr : parents) {
        if (pr.status == ImportParentStatus::linked) continue;
        WorkImportProblem p;
        p.row = pr.row;
        p.parent = pr;
        out.append(p);
    }
    // Orders by row, and within a row puts what skipped it before mere warnings. The stable sort
    // keeps the order of insertion among equals: issues, then row results, then parents.
    std::stable_sort(out.begin(), out.end(), [](const WorkImportProblem &a, const WorkImportProblem &b) {
        if (a.row != b.row) return a.row < b.row;
        return a.skipped && !b.skipped;
    });
    return out;
}

QList<WorkImportProblem> WorkImportSession::problems() const {
    return problemsOf(build().issues, _report ? _report->rows : QList<ImportRowResult>(),
                      _report ? _report->parents : QList<ImportParentResult>());
}

// The build's issues are left out because problems() already lists them; skippedProblems() joins
// both lists and would otherwise give the same reason twice.
QList<WorkImportProblem> WorkImportSession::importProblems() const { return problemsOf({}, _rowResults, _parentResults); }

QList<ImportParentResult> WorkImportSession::unlinked() const {
    QList<ImportParentResult> out;
    for (const ImportParentResult &p : _parentResults)
        if (p.status != ImportParentStatus::linked) out.append(p);
    return out;
}

int WorkImportSession::existingCount() const {
    return int(std::count_if(_rowResults.begin(), _rowResults.end(),
                             [](const ImportRowResult &r) { return r.status == ImportRowStatus::exists; }));
}

// Counts over all import runs, since the results accumulate: 250 after an interrupted run of 600
// rows, 600 once the rest has gone through. Rows answered with `exists` are counted apart.
int WorkImportSession::importedCount() const {
    return int(std::count_if(_rowResults.begin(), _rowResults.end(),
                             [](const ImportRowResult &r) { return r.status == ImportRowStatus::ok; }));
}

// One entry per skipped row with all its skipping reasons. Rows come in the order first met, not
// sorted: if the check skips rows 3 and 4 and the import refuses row 2, the order is 3, 4, 2.
QList<std::pair<int, QList<WorkImportProblem>>> WorkImportSession::skippedProblems() const {
    QList<std::pair<int, QList<WorkImportProblem>>> out;
    QHash<int, qsizetype> at;
    for (const QList<WorkImportProblem> &list : {problems(), importProblems()})
        for (const WorkImportProblem &p : list) {
            if (!p.skipped) continue;
            if (!at.contains(p.row)) {
                // The size before the append is the index the new entry is about to get.
                at.insert(p.row, out.size());
                out.append(std::pair<int, QList<WorkImportProblem>>(p.row, {}));
            }
            out[at.value(p.row)].second.append(p);
        }
    return out;
}

// Several columns may feed one field. Values that normalise alike are listed once, in the spelling
// met first.
QStringList WorkImportSession::distinctValues(ImportField field) const {
    QStringList out;
    if (!_table) return out;
    QSet<QString> seen;
    for (int c : _mapping.columnsFor(field))
        for (const QString &v : _table->distinctValues(c)) {
            const QString n = normalizeImportValue(v);
            if (seen.contains(n)) continue;
            seen.insert(n);
            out.append(v);
        }
    return out;
}

// Suggests a target for each distinct value, then lays the entries of `previous` on top, so a
// choice survives a change of columns or preset.
ImportValueMapping WorkImportSession::suggestValues(const ImportValueMapping &previous) const {
    ImportValueMapping out;
    out.types = suggestTypeMapping(distinctValues(ImportField::type), _config, _typeName);
    const auto defaultWorkflow = importDefaultWorkflowId(_config, _project.defaultTypeId);
    if (defaultWorkflow) {
        const QStringList statuses = distinctValues(ImportField::status);
        out.statuses = suggestStatusMapping(statuses, _config, _statusName, *defaultWorkflow);
        // The default workflow has first say; the others only fill the gaps. If it matches one of
        // two statuses, just the second is offered to the next workflow, and the loop ends once
        // nothing is open.
        for (const work::Workflow &w : _config.workflows) {
            if (w.id == *defaultWorkflow) continue;
            QStringList open;
            for (const QString &v : statuses)
                if (!out.statuses.value(normalizeImportValue(v))) open.append(v);
            if (open.isEmpty()) break;
            const auto more = suggestStatusMapping(open, _config, _statusName, w.id);
            for (auto it = more.begin(); it != more.end(); ++it)
                if (it.value()) out.statuses.insert(it.key(), it.value());
        }
    }
    out.priorities = suggestPriorityMapping(distinctValues(ImportField::priority));
    for (auto it = previous.types.begin(); it != previous.types.end(); ++it) out.types.insert(it.key(), it.value());
    for (auto it = previous.statuses.begin(); it != previous.statuses.end(); ++it) out.statuses.insert(it.key(), it.value());
    for (auto it = previous.priorities.begin(); it != previous.priorities.end(); ++it)
        out.priorities.insert(it.key(), it.value());
    return out;
}

// Lists the default workflow's statuses first. Statuses whose displayed names normalise alike are
// offered once, so a name shared by two workflows stands for the status of the earlier one.
QList<work::WorkflowStatus> WorkImportSession::statusChoices() const {
    QStringList workflows;
    if (const auto d = importDefaultWorkflowId(_config, _project.defaultTypeId)) workflows.append(*d);
    for (const work::Workflow &w : _config.workflows)
        if (!workflows.contains(w.id)) workflows.append(w.id);
    QList<work::WorkflowStatus> out;
    QSet<QString> seen;
    for (const QString &w : workflows)
        for (const work::WorkflowStatus &s : _config.statusesOf(w)) {
            const QString n = normalizeImportValue(_statusName(s));
            if (seen.contains(n)) continue;
            seen.insert(n);
            out.append(s);
        }
    return out;
}

// Walks the table's records rather than skippedProblems(), which puts the rows back in file order.
// The result is empty without a table and just the header when nothing was skipped.
QByteArray WorkImportSession::skippedCsv(const std::function<QString(const WorkImportProblem &)> &text,
                                         const QString &heading) const {
    if (!_table) return {};
    QList<csv::CsvRow> rows;
    csv::CsvRow header;
    for (const QString &h : _table->header) header.append(h);
    header.append(heading);
    rows.append(header);
    QHash<int, QList<WorkImportProblem>> skipped;
    for (const auto &[row, list] : skippedProblems()) skipped.insert(row, list);
    for (const csv::CsvRecord &record : _table->records) {
        const auto it = skipped.find(record.row);
        if (it == skipped.end()) continue;
        csv::CsvRow row;
        // Each row takes the header's width so that the reason lands in its own column: under
        // Title,Extra the record "no 2,b,c" loses its "c", and a short record is filled with empty
        // cells.
        for (qsizetype i = 0; i < _table->header.size(); ++i) row.append(record.cells.value(i));
        QStringList reasons;
        for (const WorkImportProblem &p : *it) reasons.append(text(p));
        row.append(reasons.join(QStringLiteral("; ")));
        rows.append(row);
    }
    return csv::CsvWriter::encode(rows);
}

QCoro::Task<void> WorkImportSession::runCheck() {
    if (_checkState == WorkImportRunState::running || _importState != WorkImportRunState::idle) co_return;
    const QList<ImportRow> rows = build().rows;
    // Remembers which build is being checked. If the stamp is 1 here and an edit raises it to 2
    // during the run, the comparison below fails and the report is dropped.
    const int stamp = _buildStamp;
    _checkState = WorkImportRunState::running;
    _report.reset();
    _error = nullptr;
    _stopping = false;
    _optionsConfirmed = false;
    _progress = ImportProgress{0, int(rows.size())};
    notify();
    ImportCreate create = _create;
    // The dry run goes ahead as if new options were allowed; the user's confirmation counts only
    // in runImport().
    create.options = true;
    // The session may be destroyed while the run is suspended. The callbacks then see a null
    // pointer and ask the runner to stop, and the local runner copy keeps the runner alive until
    // it does.
    QPointer<WorkImportSession> self(this);
    auto cancelled = [self] { return !self || self->_stopping; };
    auto onProgress = [self](ImportProgress p) {
        if (!self) return;
        self->_progress = p;
        self->notify();
    };
    std::optional<ImportReport> report;
    std::exception_ptr failure;
    try {
        std::shared_ptr<WorkImportRunner> runner = _runner;
        auto run = runner->run(_project.id, rows, create, true, cancelled, onProgress, importPresetSource(_preset));
        report = co_await std::move(run);
    } catch (const ImportInterrupted &e) {
        // A partial check is of no use, so only the cause is kept; runImport() keeps the partial
        // report too.
        failure = e.cause;
    } catch (...) {
        // Whatever else fails (an unreadable answer) ends the run too, never leaving it busy.
        logSafe(QStringLiteral("work import: check failed"), std::current_exception());
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (_buildStamp != stamp) {
        // The rows were rebuilt while the check ran: its report names rows that no longer exist.
        _checkState = WorkImportRunState::idle;
    } else if (failure) {
        _error = failure;
        _checkState = WorkImportRunState::failed;
    } else if (report->complete) {
        _report = report;
        _checkState = WorkImportRunState::done;
    } else {
        _checkState = WorkImportRunState::cancelled;
    }
    _progress.reset();
    notify();
}

// Needs the report of a finished check, which an edit or a running check clears. A failed or
// cancelled import may be started again, a completed one not.
QCoro::Task<void> WorkImportSession::runImport() {
    if (_importState == WorkImportRunState::running || _importState == WorkImportRunState::done || !_report) co_return;
    const QList<ImportRow> rows = unsentRows();
    _step = WorkImportStep::import;
    _importState = WorkImportRunState::running;
    _error = nullptr;
    _stopping = false;
    _progress = ImportProgress{0, int(rows.size())};
    notify();
    ImportCreate create = _create;
    create.options = _optionsConfirmed;
    QPointer<WorkImportSession> self(this);
    auto cancelled = [self] { return !self || self->_stopping; };
    auto onProgress = [self](ImportProgress p) {
        if (!self) return;
        self->_progress = p;
        self->notify();
    };
    std::optional<ImportReport> report;
    std::exception_ptr failure;
    try {
        std::shared_ptr<WorkImportRunner> runner = _runner;
        auto run = runner->run(_project.id, rows, create, false, cancelled, onProgress, importPresetSource(_preset));
        report = co_await std::move(run);
    } catch (const ImportInterrupted &e) {
        // The batches answered before the interruption are recorded below even though the run
        // failed, or the next run would send their rows again.
        report = e.report;
        failure = e.cause;
    } catch (...) {
        logSafe(QStringLiteral("work import: import failed"), std::current_exception());
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (report) {
        _rowResults += report->rows;
        _parentResults += report->parents;
        _created = _created.merge(report->created);
    }
    if (failure) {
        _error = failure;
        _importState = WorkImportRunState::failed;
    } else {
        _importState = report->complete ? WorkImportRunState::done : WorkImportRunState::cancelled;
    }
    _progress.reset();
    notify();
}

// Only raises a flag that the runner polls; the state stays running until the run returns.
void WorkImportSession::cancel() {
    if (_checkState != WorkImportRunState::running && _importState != WorkImportRunState::running) return;
    _stopping = true;
    notify();
}

}  // namespace vantery::work_transfer
