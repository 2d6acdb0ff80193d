/*
 * Runs a modal dialog that takes a CSV file through five steps: choosing it, mapping its columns,
 * mapping its values, checking and importing. The state lives in a WorkImportSession, made once
 * the project, its configuration and its items have loaded; controls call into the session, and
 * its changed signal leads through onChange to rebuild, which replaces the visible controls with
 * new ones. WorkImportLines is the painted list that the steps use for columns, values and
 * problems, and the functions at the top word fields, targets and problems for it. While a check
 * or an import is running, busy() blocks the ways of closing the dialog.
 */
#include "vantery/features/work_transfer/presentation/work_import_wizard.h"

#include <QtCore/QMetaMethod>
#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/sync/engine/sync_engine_providers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work_transfer/application/work_export.h"
#include "vantery/features/work_transfer/data/work_csv_files.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_transfer {

using namespace vantery::work;

// ---- texts ----

QString workImportFieldLabel(const AppLocalizations &l, const QString &key, const ProjectConfig &config) {
    // A custom field is written "cf:" and its id. One that the configuration does not know gets
    // the general wording and not its raw id.
    if (key.startsWith(QLatin1String("cf:"))) {
        const CustomFieldDef *f = config.field(key.mid(3));
        return f ? f->name : l.workImportFieldOther();
    }
    // Several keys mean the same field to the reader and share a number, as "release",
    // "fix_release" and "fix_release_id" share 12. The static table holds numbers and not texts,
    // because the texts depend on the language of the call. An unknown key gives -1 and so the
    // general wording.
    static const QHash<QString, int> index{{"title", 0},     {"description", 1}, {"type", 2},         {"type_id", 2},
                                           {"status", 3},    {"status_id", 3},   {"priority", 4},     {"assignee", 5},
                                           {"assignee_id", 5}, {"reporter", 6},  {"reporter_id", 6},  {"labels", 7},
                                           {"start_date", 8}, {"due_date", 9},   {"estimate", 10},    {"sprint", 11},
                                           {"sprint_id", 11}, {"release", 12},   {"fix_release", 12}, {"fix_release_id", 12},
                                           {"parent", 13},   {"parent_id", 13},  {"external_id", 14}};
    switch (index.value(key, -1)) {
    case 0: return l.workCommonFieldTitle();
    case 1: return l.conversationsSettingsDescriptionLabel();
    case 2: return l.workCommonFieldType();
    case 3: return l.workCommonFieldStatus();
    case 4: return l.workCommonFieldPriority();
    case 5: return l.workCommonFieldAssignee();
    case 6: return l.workCommonFieldReporter();
    case 7: return l.workCommonFieldLabels();
    case 8: return l.initiativeFormStart();
    case 9: return l.workCommonFieldDueDate();
    case 10: return l.workCommonFieldEstimate();
    case 11: return l.workCommonFieldSprint();
    case 12: return l.workCommonFieldFixVersion();
    case 13: return l.workCommonFieldParent();
    case 14: return l.workImportTargetExternalId();
    default: return l.workImportFieldOther();
    }
}

QString workImportTargetName(const AppLocalizations &l, const std::optional<ImportColumnTarget> &target,
                             const ProjectConfig &config) {
    // No target means that the column is not imported.
    if (!target) return l.workImportTargetSkip();
    switch (target->field) {
    case ImportField::title: return l.workCommonFieldTitle();
    case ImportField::description: return l.conversationsSettingsDescriptionLabel();
    case ImportField::type: return l.workCommonFieldType();
    case ImportField::status: return l.workCommonFieldStatus();
    case ImportField::assignee: return l.workCommonFieldAssignee();
    case ImportField::reporter: return l.workCommonFieldReporter();
    case ImportField::priority: return l.workCommonFieldPriority();
    case ImportField::labels: return l.workCommonFieldLabels();
    case ImportField::startDate: return l.initiativeFormStart();
    case ImportField::dueDate: return l.workCommonFieldDueDate();
    case ImportField::estimate: return l.workCommonFieldEstimate();
    case ImportField::sprint: return l.workCommonFieldSprint();
    case ImportField::release: return l.workCommonFieldFixVersion();
    case ImportField::parent: return l.workCommonFieldParent();
    case ImportField::externalId: return l.workImportTargetExternalId();
    case ImportField::done: return l.workExportHeaderCompleted();
    case ImportField::custom: {
        // A custom target without an id, or with one the configuration lacks, is named by the
        // general wording.
        const CustomFieldDef *f = target->customFieldId ? config.field(*target->customFieldId) : nullptr;
        return f ? f->name : l.workImportFieldOther();
    }
    }
    return {};
}

// The limits in the texts are the constants of the CSV code, so a changed limit shows up here by
// itself. The row and line numbers are optional in the exception, and 1 stands in when they are
// absent.
QString workImportFileErrorText(const AppLocalizations &l, const QObject *context, const csv::CsvException &e) {
    const AppFormats f = AppFormats::of(context);
    switch (e.code) {
    case csv::CsvErrorCode::tooLarge: return l.workImportFileErrorTooLarge(f.fileSize(csv::csvMaxBytes));
    case csv::CsvErrorCode::tooManyRows: return l.workImportFileErrorTooManyRows(f.number(csv::csvMaxRecords));
    case csv::CsvErrorCode::tooManyColumns:
        return l.workImportFileErrorTooManyColumns(f.number(e.row.value_or(1)), f.number(csv::csvMaxCells));
    case csv::CsvErrorCode::notUtf8: return l.workImportFileErrorNotUtf8();
    case csv::CsvErrorCode::empty: return l.workImportFileErrorEmpty();
    case csv::CsvErrorCode::unterminatedQuote: return l.workImportFileErrorQuote(f.number(e.line.value_or(1)));
    }
    return l.workImportFileErrorRead();
}

namespace {

// Chooses the wording from the most exact to the least. A code that parses to something other than
// importInvalid is worded by workErrorText; importInvalid with a detail names the field, the
// detail being used as a field key; the rest, including a code that does not parse, gets the
// general text for an invalid row.
QString refusalText(const AppLocalizations &l, const QString &code, const ProjectConfig &config) {
    const std::optional<WorkError> error = WorkError::parse(code);
    if (error && error->code() != WorkErrorCode::importInvalid) {
        // Lets workErrorText put a field's name in place of its id; an id the configuration lacks
        // gives no name, and the choice of words is left to that function.
        return workErrorText(l, *error, [&config](const QString &id) -> std::optional<QString> {
            if (const CustomFieldDef *f = config.field(id)) return f->name;
            return std::nullopt;
        });
    }
    if (error && error->detail()) return l.workImportErrorInvalidField(workImportFieldLabel(l, *error->detail(), config));
    return l.workImportErrorRowInvalid();
}

// The value is what the file contained, and is empty when the issue carries none. Issues about one
// fixed field, such as the title, do not use the field name worked out above the switch.
QString issueText(const AppLocalizations &l, const ImportIssue &i, const ProjectConfig &config) {
    const QString field = workImportFieldLabel(l, i.fieldKey, config);
    const QString value = i.value.value_or(QString());
    switch (i.code) {
    case ImportIssueCode::titleMissing: return l.workImportIssueTitleMissing();
    case ImportIssueCode::titleTooLong: return l.workImportIssueTitleTooLong(QString::number(importTitleMax));
    case ImportIssueCode::dateInvalid: return l.workImportIssueDateInvalid(field, value);
    case ImportIssueCode::numberInvalid: return l.workImportIssueNumberInvalid(field, value);
    case ImportIssueCode::checkboxInvalid: return l.workImportIssueCheckboxInvalid(field, value);
    case ImportIssueCode::textTooLong: return l.workImportIssueTextTooLong(field, QString::number(importTextMax));
    case ImportIssueCode::parentNotFound: return l.workImportIssueParentNotFound(value);
    case ImportIssueCode::parentAmbiguous: return l.workImportIssueParentAmbiguous(value);
    case ImportIssueCode::externalIdDuplicate: return l.workImportIssueExternalIdDuplicate(value);
    case ImportIssueCode::statusUnmatched: return l.workImportIssueStatusUnmatched(value);
    }
    return {};
}

QString warningText(const AppLocalizations &l, const ImportWarning &w, const ProjectConfig &config) {
    const QString field = workImportFieldLabel(l, w.field, config);
    switch (w.code) {
    // An unknown reporter has a sentence of its own; for other fields the same code names the
    // field.
    case ImportWarningCode::userUnknown:
        return w.field == QLatin1String("reporter") ? l.workImportWarningReporterUnknown() : l.workImportWarningUserUnknown(field);
    case ImportWarningCode::userNotInChannel: return l.workImportWarningUserNotInChannel(field);
    case ImportWarningCode::sprintCompleted: return l.workImportWarningSprintCompleted();
    case ImportWarningCode::sprintsOff: return l.workImportWarningSprintsOff();
    case ImportWarningCode::releasesOff: return l.workImportWarningReleasesOff();
    case ImportWarningCode::estimatesOff: return l.workImportWarningEstimatesOff();
    case ImportWarningCode::unknown: return l.workImportWarningOther(field);
    }
    return {};
}

}  // namespace

// The first part that is set decides, in the order issue, warning, refusal, parent. A problem with
// none of them gives empty text.
QString workImportProblemText(const AppLocalizations &l, const WorkImportProblem &p, const ProjectConfig &config) {
    if (p.issue) return issueText(l, *p.issue, config);
    if (p.warning) return warningText(l, *p.warning, config);
    if (p.refusal) return refusalText(l, *p.refusal, config);
    if (p.parent) {
        if (p.parent->status == ImportParentStatus::missing) return l.workImportParentMissing();
        return l.workImportParentFailed(refusalText(l, p.parent->error.value_or(QStringLiteral("work_import_invalid")), config));
    }
    return {};
}

// ---- the painted list ----

namespace {

// Each line as a screen reader sees it: a heading, or a row with its texts that opens its menu on
// a press as a click does.
void registerImportLinesForReaders() {
    // These casts are unchecked, so the registration below must name the class that the callbacks
    // cast to.
    const auto view = [](const QWidget &w) -> const WorkImportLines & { return static_cast<const WorkImportLines &>(w); };
    PaintedParts parts;
    parts.role = QAccessible::List;
    parts.count = [view](const QWidget &w) { return int(view(w).lines().size()); };
    // The key is left out, as it is an internal name. Empty texts are skipped, so a heading is
    // read as its title without trailing commas.
    parts.name = [view](const QWidget &w, int i) {
        const WorkImportLine &line = view(w).lines()[i];
        QStringList texts;
        for (const QString &text : {line.left, line.sub, line.right})
            if (!text.isEmpty()) texts << text;
        return texts.join(QStringLiteral(", "));
    };
    // lineRect counts from the viewport's corner, and the reader's side asks in terms of the
    // widget, so the corner is moved over. The vertical position already takes scrolling into
    // account.
    parts.rect = [view](const QWidget &w, int i) {
        const QRect r = view(w).lineRect(i);
        return QRect(view(w).viewport()->mapTo(&w, r.topLeft()), r.size());
    };
    parts.partRole = [view](const QWidget &w, int i) {
        return view(w).lines()[i].heading ? QAccessible::Heading : QAccessible::ListItem;
    };
    parts.pressable = [view](const QWidget &w, int i) { return view(w).linePressable(i); };
    parts.press = [](QWidget &w, int i) { static_cast<WorkImportLines &>(w).pressLine(i); };
    registerPaintedParts("vantery::work_transfer::WorkImportLines", std::move(parts));
}

}  // namespace

WorkImportLines::WorkImportLines(QWidget *parent) : QAbstractScrollArea(parent) {
    // A function-local static runs its initializer once per process, so the registration happens
    // with the first list made and is not repeated for later ones.
    static const bool registered = [] {
        registerImportLinesForReaders();
        return true;
    }();
    Q_UNUSED(registered);
    setFrameShape(QFrame::NoFrame);
    viewport()->setMouseTracking(true);
}

// A line can be pressed only when something listens to lineClicked. The problem lists are never
// connected, so their rows are plain text to a screen reader, while those for columns and values
// open a menu. Headings cannot be pressed in either.
bool WorkImportLines::linePressable(int index) const {
    return index >= 0 && index < _lines.size() && !_lines[index].heading &&
           isSignalConnected(QMetaMethod::fromSignal(&WorkImportLines::lineClicked));
}

// Both the mouse and the screen reader come through here, so the check on headings and bounds is
// made once. The rectangle is sent in screen coordinates, ready for placing a menu.
void WorkImportLines::pressLine(int index) {
    if (!linePressable(index)) return;
    const QRect r = lineRect(index);
    Q_EMIT lineClicked(index, QRect(viewport()->mapToGlobal(r.topLeft()), r.size()));
}

// relayout, lineRect, painting and hit testing all take a line's height from here, so they agree
// on where it lies. A heading stays 32 high even if it has a second text.
int WorkImportLines::lineHeight(const WorkImportLine &line) const {
    if (line.heading) return 32;
    return line.sub.isEmpty() ? 32 : 48;
}

// The layout comes before the repaint, since paintEvent reads the positions that relayout fills. A
// leftWidth of 0 or less makes the left part half of the width. The last call tells the
// accessibility side that the parts have changed.
void WorkImportLines::setLines(QList<WorkImportLine> lines, int leftWidth) {
    _lines = std::move(lines);
    _leftWidth = leftWidth;
    relayout();
    viewport()->update();
    paintedPartsChanged(this);
}

// _tops holds the running sum of the heights: lines of 32, 48 and 32 start at 0, 32 and 80, with
// 112 in all. In a viewport 100 high the scroll range is then 0 to 12. _tops must stay as long as
// _lines and ascending, because lines are looked up in it by index and by binary search.
void WorkImportLines::relayout() {
    _tops.clear();
    int y = 0;
    for (const WorkImportLine &line : _lines) {
        _tops.append(y);
        y += lineHeight(line);
    }
    _height = y;
    verticalScrollBar()->setRange(0, std::max(0, _height - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(32);
}

void WorkImportLines::resizeEvent(QResizeEvent *e) {
    QAbstractScrollArea::resizeEvent(e);
    // The scroll range and the page step depend on the viewport's height, which has just changed.
    relayout();
}

// Counted from the viewport's corner, so the top is negative for a line scrolled above it. An
// index outside the list gives an empty rectangle.
QRect WorkImportLines::lineRect(int index) const {
    if (index < 0 || index >= _lines.size()) return {};
    return QRect(0, _tops[index] - verticalScrollBar()->value(), viewport()->width(), lineHeight(_lines[index]));
}

void WorkImportLines::paintEvent(QPaintEvent *) {
    QPainter p(viewport());
    const ThemePtr theme = AppTheme::resolve(this);
    p.fillRect(viewport()->rect(), theme->color(ColorRole::surface));
    const int scroll = verticalScrollBar()->value();
    const int width = viewport()->width();
    const int left = _leftWidth > 0 ? _leftWidth : width / 2;
    // Only the lines on screen are drawn.
    auto first = std::upper_bound(_tops.begin(), _tops.end(), scroll);
    // The search finds the first line that starts below the scroll position; the one before it
    // covers the top edge. With tops 0, 32 and 80 and a scroll of 40 it finds index 2, so painting
    // starts at 1. For an empty list the result would be -1, which is raised to 0, and the loop
    // then ends at once.
    int i = std::max<int>(0, int(first - _tops.begin()) - 1);
    const QFontMetrics fm(font());
    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.85);
    const QFontMetrics sm(small);
    // Tops ascend, so the first line that starts below the viewport ends the painting.
    for (; i < _lines.size() && _tops[i] - scroll < viewport()->height(); ++i) {
        const WorkImportLine &line = _lines[i];
        const QRect r(0, _tops[i] - scroll, width, lineHeight(line));
        if (line.heading) {
            QFont bold = font();
            bold.setBold(true);
            p.setFont(bold);
            p.setPen(theme->color(ColorRole::onSurface));
            p.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(bold).elidedText(line.left, Qt::ElideRight, width - 16));
            p.setFont(font());
            // A heading has neither a dividing line nor a right part.
            continue;
        }
        p.setPen(theme->color(ColorRole::outlineVariant));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.setPen(theme->color(ColorRole::onSurface));
        // Leaves 8 pixels on each side of the left part, and is also the width to which its texts
        // are shortened.
        const int leftText = left - 16;
        if (line.sub.isEmpty()) {
            p.drawText(QRect(8, r.top(), leftText, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(line.left, Qt::ElideRight, leftText));
        } else {
            // Within the 48 pixels of a two-text line, the main text takes 4 to 26 and the smaller
            // one 24 to 44.
            p.drawText(QRect(8, r.top() + 4, leftText, 22), Qt::AlignLeft | Qt::AlignVCenter,
                       fm.elidedText(line.left, Qt::ElideRight, leftText));
            p.setFont(small);
            p.setPen(theme->color(ColorRole::onSurfaceVariant));
            p.drawText(QRect(8, r.top() + 24, leftText, 20), Qt::AlignLeft | Qt::AlignVCenter,
                       sm.elidedText(line.sub, Qt::ElideRight, leftText));
            // The right part and the lines after this one use the normal font, so the small one
            // must not stay set.
            p.setFont(font());
        }
        p.setPen(line.alert ? theme->color(ColorRole::error) : theme->color(ColorRole::primary));
        const QRect right(left, r.top(), width - left - 8, r.height());
        p.drawText(right, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, line.right);
    }
}

void WorkImportLines::mousePressEvent(QMouseEvent *e) {
    // Adding the scroll value turns the position in the viewport into one in the whole list, where
    // _tops counts.
    const int y = int(e->position().y()) + verticalScrollBar()->value();
    for (int i = 0; i < _lines.size(); ++i) {
        if (y >= _tops[i] && y < _tops[i] + lineHeight(_lines[i])) {
            // Headings need no test here, as pressLine ignores them. A press below the last line
            // matches nothing.
            pressLine(i);
            return;
        }
    }
}

// ---- the wizard ----

namespace {

// Plain text is forced because a QLabel otherwise guesses the format, and a file name or a cell
// that looks like markup would be rendered as such. The key becomes the object name by which the
// control can be found.
QLabel *label(const QString &text, QWidget *parent, const QString &key = {}) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!key.isEmpty()) l->setObjectName(key);
    return l;
}

QLabel *alertLabel(const QString &text, QWidget *parent, const QString &key = {}) {
    QLabel *l = label(text, parent, key);
    // Through the style sheet: the app's sheet sets label colours, which win over a palette.
    setKitLook(l, "danger");
    return l;
}

QString errorTextOf(const QWidget *context, ProviderContainer &container, std::exception_ptr error) {
    const AppLocalizations l = AppLocalizations::of(context);
    return L10nContext(l, &container).errorText(WorkException::map(error));
}

// The engine is taken by value, so the coroutine's own copy of the pointer keeps it alive across
// the wait. Nobody awaits this task, so a failure is logged here and the wizard goes on: the
// import itself has already been made.
QCoro::Task<void> pullImported(std::shared_ptr<sync::SyncEngine> engine) {
    if (!engine) co_return;
    try {
        auto pulling = engine->pullNow(QStringLiteral("work_import"));
        co_await std::move(pulling);
    } catch (...) {
        logSafe(QStringLiteral("work import: pull failed"), std::current_exception());
    }
}

// Gives up to three examples of a column's content for the mapping step. Blank cells are passed
// over, a value longer than 40 characters is cut there and marked with an ellipsis, and repeated
// values are not merged. The search ends with the third find, but a column without content is read
// to the last record.
QStringList samplesOf(const csv::CsvTable &table, int column) {
    QStringList out;
    for (const csv::CsvRecord &r : table.records) {
        // value() gives an empty text when a record has fewer cells than the header, so short rows
        // count as blank.
        QString v = csv::csvTrimmed(r.cells.value(column));
        if (v.isEmpty()) continue;
        if (v.size() > 40) v = v.left(40) + QStringLiteral("…");
        out.append(v);
        if (out.size() == 3) break;
    }
    return out;
}

}  // namespace

WorkImportWizard::WorkImportWizard(ProviderContainer &container, QString projectId, QWidget *parent)
    : QDialog(parent), _container(container), _projectId(std::move(projectId)) {
    setObjectName(QStringLiteral("work-import-wizard"));
    setModal(true);
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    _title = label(QString(), this, QStringLiteral("work-import-title"));
    _title->setWordWrap(false);
    QFont titleFont = _title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    _title->setFont(titleFont);
    header->addWidget(_title, 1);
    _close = new QToolButton(this);
    _close->setObjectName(QStringLiteral("work-import-close"));
    _close->setText(QStringLiteral("✕"));
    _close->setToolTip(l.commonClose());
    _close->setAccessibleName(l.commonClose());
    connect(_close, &QToolButton::clicked, this, [this] {
        if (!busy()) done(QDialog::Rejected);
    });
    header->addWidget(_close);
    column->addLayout(header);
    // These three containers stay for the life of the dialog. rebuild empties and refills them, so
    // no pointer to a control inside them is kept in a member.
    _chips = new QWidget(this);
    column->addWidget(_chips);
    _content = new QWidget(this);
    _body = new QVBoxLayout(_content);
    _body->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_content, 1);
    _footer = new QWidget(this);
    column->addWidget(_footer);

    // The project, its configuration and all its items, each loaded once, before a session exists.
    auto onAny = [this](const auto &) { ensureSession(); };
    // Both the provider subscriptions and the controllers' changed signals lead to ensureSession,
    // which may be called any number of times and acts once the data is complete.
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectController>>(workProjectProvider(_projectId), onAny));
    _subs.push_back(container.listen<std::shared_ptr<WorkProjectConfigController>>(workProjectConfigProvider(_projectId), onAny));
    _subs.push_back(container.listen<std::shared_ptr<WorkViewItemsController>>(
        workViewItemsProvider(WorkItemsQuery{_projectId, WorkFilter{}, std::nullopt}), onAny));
    for (ControllerBase *c : std::initializer_list<ControllerBase *>{
             container.read(workProjectProvider(_projectId)).get(), container.read(workProjectConfigProvider(_projectId)).get(),
             container.read(workViewItemsProvider(WorkItemsQuery{_projectId, WorkFilter{}, std::nullopt})).get()})
        connect(c, &ControllerBase::changed, this, &WorkImportWizard::ensureSession);
    // The data may already be there, in which case no further signal need come. The rebuild after
    // it draws the waiting state when ensureSession has returned early.
    ensureSession();
    rebuild();
}

WorkImportWizard::~WorkImportWizard() {
    *_alive = false;
    // The session does not exist if the dialog closes before the data has loaded. dispose is
    // called while it is still whole, before the member is destroyed.
    if (_session) _session->dispose();
}

// The one test for whether work is in progress. The close button, reject, closeEvent and the
// button that finishes the wizard ask it before they let the dialog go.
bool WorkImportWizard::busy() const {
    return _session && (_session->checkState() == WorkImportRunState::running ||
                        _session->importState() == WorkImportRunState::running);
}

// Qt sends the Escape key here, so Escape does nothing during a check or an import.
void WorkImportWizard::reject() {
    if (!busy()) QDialog::reject();
}

void WorkImportWizard::closeEvent(QCloseEvent *e) {
    // Ignoring the event keeps the window open when the window frame's own close button is used.
    if (busy()) e->ignore();
    else QDialog::closeEvent(e);
}

// Makes the session on the first call that finds all three sources ready; from then on it returns
// at once, so later changes to the project do not replace a session that the user is working in.
void WorkImportWizard::ensureSession() {
    if (_session) return;
    auto project = _container.read(workProjectProvider(_projectId));
    auto config = _container.read(workProjectConfigProvider(_projectId));
    auto items = _container.read(workViewItemsProvider(WorkItemsQuery{_projectId, WorkFilter{}, std::nullopt}));
    // The title needs just the project's key, so it appears while the other data is still loading.
    if (project && project->state()) _title->setText(AppLocalizations::of(this).workImportTitle(project->state()->key));
    if (!project || !project->state() || !config || !config->state() || !items || !items->loaded()) return;
    auto runner = std::make_shared<WorkImportRunner>(_container.read(workImportRemoteProvider));
    // The two naming functions are stored in the session, so they hold a guarded pointer, which
    // turns null when the dialog is destroyed and does not dangle.
    QPointer<WorkImportWizard> self(this);
    auto statusName = [self](const WorkflowStatus &s) { return workStatusName(AppLocalizations::of(self.data()), s); };
    auto typeName = [self](const WorkItemType &t) { return workTypeName(AppLocalizations::of(self.data()), t); };
    _session = std::make_unique<WorkImportSession>(*project->state(), *config->state(), items->state(), runner, statusName,
                                                   typeName);
    connect(_session.get(), &WorkImportSession::changed, this, &WorkImportWizard::onChange);
    // Replaces the waiting text with the first step.
    rebuild();
}

// Redraws on each change of the session and, once per import run, asks the sync engine to fetch
// what the import has made.
void WorkImportWizard::onChange() {
    const WorkImportRunState state = _session->importState();
    if (state == WorkImportRunState::running) {
        // A new run clears the mark, so an import that is resumed after a stop gets a pull of its
        // own at its end.
        _pullAsked = false;
    } else if (!_pullAsked && state != WorkImportRunState::idle &&
               (_session->importedCount() > 0 || _session->existingCount() > 0 || !_session->importProblems().isEmpty())) {
        // Set before the pull is asked for, so the further changes that follow a finished run do
        // not ask again. A cancelled or failed run counts too, as long as it has imported or found
        // rows or met problems; one with no results asks for nothing.
        _pullAsked = true;
        if (const auto orgId = _container.read(currentOrgIdProvider)) {
            // A QCoro task starts running when it is called and goes on after its handle is
            // dropped, so letting the variable go does not stop the pull.
            auto pulling = pullImported(_container.read(sync::syncEngineProvider(*orgId)));
            Q_UNUSED(pulling);
        }
    }
    rebuild();
}

// Wraps a control that needs the network. The wrapper starts as a child of _content and moves
// under the step's own widget when that widget's layout takes it, so it is retired with the step.
QWidget *WorkImportWizard::online(QWidget *control) {
    auto *wrapper = new NeedsConnection(control, NeedsConnectionHint::tooltip, _content);
    wrapper->setConnectivity(_container.read(connectivityProvider));
    return wrapper;
}

// Draws the whole dialog from the session's state. Nothing is updated in place, so a value held
// only in a control is lost here; a control's handler must put it into the session.
void WorkImportWizard::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    // The old controls may be the sender of what led here: they go later, unnamed and hidden
    // at once, so that nothing finds them meanwhile.
    auto retire = [](QWidget *w) {
        // Names are cleared on the descendants too, because a search by object name looks through
        // all levels, and would otherwise find an old button beside the new one of the same name.
        for (QWidget *child : w->findChildren<QWidget *>()) child->setObjectName(QString());
        w->setObjectName(QString());
        w->hide();
        w->deleteLater();
    };
    // takeAt hands over the layout item but not its widget: the item is deleted here, and the
    // widget later by retire.
    while (QLayoutItem *item = _body->takeAt(0)) {
        if (item->widget()) retire(item->widget());
        delete item;
    }
    // A widget accepts no second layout while it has one, so the old one goes before a new one is
    // made below. Deleting it leaves its widgets as children of _chips, where the next loop finds
    // them. Those still waiting from an earlier rebuild are retired again, which does no harm, as
    // deleteLater may be called more than once.
    delete _chips->layout();
    for (QWidget *w : _chips->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) retire(w);
    delete _footer->layout();
    for (QWidget *w : _footer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) retire(w);
    _close->setEnabled(!busy());
    // Until the data is there, only the waiting text and the close button show. rebuilt is sent on
    // this way out too, so a listener hears of both.
    if (!_session) {
        _body->addWidget(label(QStringLiteral("…"), _content, QStringLiteral("work-import-loading")));
        Q_EMIT rebuilt();
        return;
    }
    WorkImportSession &s = *_session;
    auto *chips = new QHBoxLayout(_chips);
    chips->setContentsMargins(0, 0, 0, 0);
    // Counts through the five steps by number, so the enumerators must run from 0 to 4 in the
    // order in which the steps are shown.
    for (int i = 0; i < 5; ++i) {
        const WorkImportStep step = WorkImportStep(i);
        auto *chip = new QToolButton(_chips);
        chip->setObjectName(QStringLiteral("work-import-step-") + workImportStepName(step));
        chip->setText(AppFormats::of(this).number(i + 1) + QStringLiteral("  ") + l.workImportStep(workImportStepName(step)));
        chip->setCheckable(true);
        chip->setChecked(step == s.step());
        chip->setEnabled(!s.locked());
        // A checkable button flips its own mark when clicked. The rebuild marks the session's
        // current step again, also when goTo has not moved, as after a click on the step already
        // open.
        connect(chip, &QToolButton::clicked, this, [this, step] {
            _session->goTo(step);
            rebuild();
        });
        chips->addWidget(chip);
    }
    chips->addStretch();
    switch (s.step()) {
    case WorkImportStep::file: _body->addWidget(fileStep()); break;
    case WorkImportStep::columns: _body->addWidget(columnsStep()); break;
    case WorkImportStep::valueMap: _body->addWidget(valuesStep()); break;
    case WorkImportStep::check: _body->addWidget(checkStep()); break;
    case WorkImportStep::import: _body->addWidget(runStep()); break;
    }
    auto *footer = new QHBoxLayout(_footer);
    footer->setContentsMargins(0, 8, 0, 0);
    // The first step has nothing before it, and the import step offers no way back.
    if (s.step() != WorkImportStep::file && s.step() != WorkImportStep::import) {
        auto *back = new QPushButton(l.workImportBack(), _footer);
        back->setObjectName(QStringLiteral("work-import-back"));
        makeBack(back);
        back->setFlat(true);
        back->setEnabled(!s.locked());
        connect(back, &QPushButton::clicked, this, [this] { _session->back(); });
        footer->addWidget(back);
    }
    footer->addStretch();
    // The right-hand button depends on the step: the check step starts the import, the import step
    // finishes the wizard, and the others move on. Each is made anew with its enabled state, so
    // that state changes only through a rebuild.
    if (s.step() == WorkImportStep::check) {
        auto *run = new QPushButton(l.workImportRun(int(s.readyRows().size())), _footer);
        run->setObjectName(QStringLiteral("work-import-run"));
        run->setDefault(true);
        // canLeave holds the session's own conditions for this step; busy() is asked as well, so
        // the import cannot be started while a check is running.
        run->setEnabled(s.canLeave(WorkImportStep::check) && !busy());
        connect(run, &QPushButton::clicked, this, [this] {
            auto running = _session->runImport();
            Q_UNUSED(running);
        });
        // Not made with online(), which would put the wrapper under _content and not under the
        // footer.
        auto *wrapper = new NeedsConnection(run, NeedsConnectionHint::tooltip, _footer);
        wrapper->setConnectivity(_container.read(connectivityProvider));
        footer->addWidget(wrapper);
    } else if (s.step() == WorkImportStep::import) {
        auto *doneButton = new QPushButton(l.workImportDone(), _footer);
        doneButton->setObjectName(QStringLiteral("work-import-done"));
        doneButton->setEnabled(!busy());
        connect(doneButton, &QPushButton::clicked, this, [this] {
            // Accepts the dialog, where the other ways out reject it, so a caller can tell a
            // finished wizard from one that was closed.
            if (!busy()) accept();
        });
        footer->addWidget(doneButton);
    } else {
        auto *next = new QPushButton(l.workImportNext(), _footer);
        next->setObjectName(QStringLiteral("work-import-next"));
        next->setDefault(true);
        next->setEnabled(s.canLeave(s.step()) && !busy());
        connect(next, &QPushButton::clicked, this, [this] { _session->next(); });
        footer->addWidget(next);
    }
    Q_EMIT rebuilt();
}

// Shows the intro and the button for choosing, then the error if reading failed, and the summary
// if there is a table. The two are tested separately, so neither rules out the other.
QWidget *WorkImportWizard::fileStep() {
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats f = AppFormats::of(this);
    WorkImportSession &s = *_session;
    auto *w = new QWidget(_content);
    auto *column = new QVBoxLayout(w);
    column->addWidget(label(l.workImportFileIntro(f.fileSize(csv::csvMaxBytes), f.number(csv::csvMaxRecords)), w));
    auto *choose = new QPushButton(s.fileName() ? l.workImportFileChooseAnother() : l.workImportFileChoose(), w);
    choose->setObjectName(QStringLiteral("work-import-choose"));
    connect(choose, &QPushButton::clicked, this, &WorkImportWizard::chooseFile);
    column->addWidget(choose, 0, Qt::AlignLeft);
    if (s.fileError()) column->addWidget(alertLabel(workImportFileErrorText(l, this, *s.fileError()), w, QStringLiteral("work-import-file-error")));
    if (s.table()) {
        auto *card = new QFrame(w);
        card->setObjectName(QStringLiteral("work-import-file-summary"));
        card->setFrameShape(QFrame::StyledPanel);
        auto *inner = new QVBoxLayout(card);
        QLabel *name = label(s.fileName().value_or(QString()), card);
        name->setWordWrap(false);
        inner->addWidget(name);
        inner->addWidget(label(l.workImportFileRows(int(s.table()->records.size())) + QStringLiteral(", ") +
                                   l.workImportFileColumns(int(s.table()->header.size())),
                               card));
        // Ragged rows are reported as a count here, and do not keep the user from going on.
        if (!s.table()->raggedRows.isEmpty()) inner->addWidget(label(l.workImportFileRagged(int(s.table()->raggedRows.size())), card));
        auto *presetRow = new QHBoxLayout;
        presetRow->addWidget(label(l.workImportFilePreset(), card));
        auto *preset = new QComboBox(card);
        preset->setObjectName(QStringLiteral("work-import-preset"));
        for (ImportPreset p : {ImportPreset::generic, ImportPreset::jira, ImportPreset::trello, ImportPreset::asana})
            preset->addItem(l.workImportPreset(importPresetName(p)), int(p));
        // The position is taken straight from the enum's number, so the list above must stay in
        // enum order. The handler does not depend on that, as it reads the number stored with the
        // entry.
        preset->setCurrentIndex(int(s.preset()));
        // activated comes from the user's choice alone and not from setCurrentIndex, so building
        // the box during a rebuild does not set the preset again.
        connect(preset, &QComboBox::activated, this, [this, preset](int index) {
            _session->setPreset(ImportPreset(preset->itemData(index).toInt()));
        });
        presetRow->addWidget(preset, 1);
        inner->addLayout(presetRow);
        column->addWidget(card);
    }
    column->addStretch();
    return w;
}

// Offers a target for each column of the file. Extra settings appear above the list only while a
// mapped column needs them: a date format for dates, a way of matching for parents, and a field to
// keep external ids in.
QWidget *WorkImportWizard::columnsStep() {
    const AppLocalizations l = AppLocalizations::of(this);
    WorkImportSession &s = *_session;
    auto *w = new QWidget(_content);
    auto *column = new QVBoxLayout(w);
    column->addWidget(label(l.workImportColumnsIntro(), w));
    if (!s.mapping().hasTitle()) column->addWidget(alertLabel(l.workImportColumnsTitleMissing(), w, QStringLiteral("work-import-title-missing")));
    auto *options = new QHBoxLayout;
    // One pass over the mapping finds which settings are needed. A custom field counts as a date
    // only if the configuration knows it and its kind is date.
    bool dates = false, parent = false, external = false;
    for (const auto &[c, target] : s.mapping().columns) {
        dates = dates || target.field == ImportField::startDate || target.field == ImportField::dueDate ||
                (target.field == ImportField::custom && target.customFieldId && s.config().field(*target.customFieldId) &&
                 s.config().field(*target.customFieldId)->kind == CustomFieldKind::date);
        parent = parent || target.field == ImportField::parent;
        external = external || target.field == ImportField::externalId;
    }
    // An external id can be kept in a text field only, so without such fields that choice is not
    // offered.
    QList<CustomFieldDef> textFields;
    for (const CustomFieldDef &f : s.config().fieldsFor(std::nullopt))
        if (f.kind == CustomFieldKind::text) textFields.append(f);
    // Adds one titled choice to the row. It captures this function's locals by reference and so
    // may be used only during the call.
    auto option = [&](const QString &title, const QString &key, QList<std::pair<QString, QVariant>> entries, QVariant current,
                      std::function<void(const QVariant &)> choose) {
        auto *box = new QWidget(w);
        box->setFixedWidth(320);
        auto *v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(label(title, box));
        auto *combo = new QComboBox(box);
        combo->setObjectName(key);
        for (const auto &[text, data] : entries) combo->addItem(text, data);
        // findData gives -1 when the current value is not among the entries; the first entry is
        // then shown.
        combo->setCurrentIndex(std::max(0, combo->findData(current)));
        // Runs long after this function has returned, so the box pointer and the callback are
        // captured by copy and not by reference.
        connect(combo, &QComboBox::activated, this, [combo, choose](int i) { choose(combo->itemData(i)); });
        v->addWidget(combo);
        options->addWidget(box);
    };
    if (dates) {
        QList<std::pair<QString, QVariant>> entries;
        for (ImportDateFormat f : allImportDateFormats)
            entries.append({l.workImportDateFormatName(importDateFormatName(f), importDatePattern(f)), int(f)});
        option(l.workImportDateFormat(), QStringLiteral("work-import-date-format"), entries, int(s.mapping().dateFormat),
               [this](const QVariant &v) { _session->setDateFormat(ImportDateFormat(v.toInt())); });
    }
    if (parent) {
        // The numbers 0 and 1 stored with the entries must equal the values of ImportParentMatch:
        // the current setting is looked up as its number, and the choice is cast back from it.
        option(l.workImportParentMatch(), QStringLiteral("work-import-parent-match"),
               {{l.workImportParentMatchName(QStringLiteral("externalId")), 0}, {l.workImportParentMatchName(QStringLiteral("title")), 1}},
               int(s.mapping().parentMatch), [this](const QVariant &v) { _session->setParentMatch(ImportParentMatch(v.toInt())); });
    }
    if (external && !textFields.isEmpty()) {
        // Empty text stands for "no field" in the box, since an entry's data cannot be an empty
        // optional here. The handler turns it back into one.
        QList<std::pair<QString, QVariant>> entries{{l.workImportExternalIdFieldNone(), QString()}};
        for (const CustomFieldDef &f : textFields) entries.append({f.name, f.id});
        option(l.workImportExternalIdField(), QStringLiteral("work-import-external-id-field"), entries,
               s.mapping().externalIdFieldId.value_or(QString()), [this](const QVariant &v) {
                   const QString id = v.toString();
                   _session->setExternalIdField(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
               });
    }
    options->addStretch();
    column->addLayout(options);
    auto *list = new WorkImportLines(w);
    list->setObjectName(QStringLiteral("work-import-columns"));
    // A line is filled by position: key, left text, second text, right text, heading, alert. This
    // first line serves as the table's heading and cannot be pressed.
    QList<WorkImportLine> lines{{QString(), l.workImportColumnsHeaderColumn() + QStringLiteral("  →  ") + l.workImportColumnsHeaderField(),
                                 QString(), QString(), true, false}};
    // The table is read without a test, so this step may be built only after a file has been
    // loaded.
    const csv::CsvTable &table = *s.table();
    for (int c = 0; c < table.header.size(); ++c) {
        const QStringList samples = samplesOf(table, c);
        // The mapping lists just the columns that have a target; one that is absent is shown as
        // skipped.
        const auto it = s.mapping().columns.find(c);
        const std::optional<ImportColumnTarget> target =
            it == s.mapping().columns.end() ? std::nullopt : std::optional<ImportColumnTarget>(it->second);
        // The column's number goes into the key, from which the click handler takes it back. A
        // column with an empty header is named by its position, counted from 1.
        lines.append({QStringLiteral("work-import-column-") + QString::number(c),
                      table.header[c].isEmpty() ? l.workImportColumnUnnamed(AppFormats::of(this).number(c + 1)) : table.header[c],
                      samples.isEmpty() ? l.workImportColumnEmpty() : l.workImportColumnSample(samples.join(QStringLiteral(", "))),
                      workImportTargetName(l, target, s.config()) + QStringLiteral("  ▾"), false, false});
    }
    list->setLines(lines);
    // Opens the menu of targets for the clicked column.
    connect(list, &WorkImportLines::lineClicked, this, [this, list](int index, const QRect &at) {
        const QString key = list->lines().value(index).key;
        // The line's index would be one too high because of the heading, so the number comes from
        // the key: "work-import-column-3" gives 3.
        const int c = key.mid(QStringLiteral("work-import-column-").size()).toInt();
        const AppLocalizations l = AppLocalizations::of(this);
        // The menu belongs to the dialog and not to the list, because a rebuild retires the list
        // while the menu may still be open. It deletes itself on closing.
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The empty target comes first and lets the user leave the column out.
        QList<std::optional<ImportColumnTarget>> targets{std::nullopt};
        // Stops one short of the count, because a custom target needs a field id and is added once
        // per field below. This counts on custom being the last enumerator.
        for (int f = 0; f < importFieldCount - 1; ++f) targets.append(ImportColumnTarget{ImportField(f), std::nullopt});
        for (const CustomFieldDef &def : _session->config().fieldsFor(std::nullopt))
            targets.append(ImportColumnTarget{ImportField::custom, def.id});
        for (const auto &t : targets) {
            QString text = workImportTargetName(l, t, _session->config());
            // A menu reads a single "&" as the mark of a shortcut letter and hides it; doubled, it
            // shows as itself. Field names can contain one.
            text.replace(QLatin1Char('&'), QStringLiteral("&&"));
            QAction *a = menu->addAction(text);
            connect(a, &QAction::triggered, this, [this, c, t] { _session->setColumn(c, t); });
        }
        // popup returns at once and the choice arrives through the action's signal, so no nested
        // event loop runs inside this handler.
        menu->popup(QPoint(at.center().x(), at.bottom()));
    });
    column->addWidget(list, 1);
    return w;
}

// Lists the distinct types, statuses and priorities found in the file, each with what it will
// become. A section appears only if its field has values, and the creation boxes only if their
// columns are mapped.
QWidget *WorkImportWizard::valuesStep() {
    const AppLocalizations l = AppLocalizations::of(this);
    WorkImportSession &s = *_session;
    auto *w = new QWidget(_content);
    auto *column = new QVBoxLayout(w);
    column->addWidget(label(l.workImportValuesIntro(), w));
    const QStringList types = s.distinctValues(ImportField::type);
    const QStringList statuses = s.distinctValues(ImportField::status);
    const QStringList priorities = s.distinctValues(ImportField::priority);
    if (types.isEmpty() && statuses.isEmpty() && priorities.isEmpty())
        column->addWidget(label(l.workImportValuesNothing(), w));
    QList<WorkImportLine> lines;
    // The general word for the field stands in when the project has no default type or the
    // configuration does not know it.
    QString defaultType = l.workCommonFieldType();
    if (s.project().defaultTypeId)
        if (const WorkItemType *t = s.config().type(*s.project().defaultTypeId)) defaultType = workTypeName(l, *t);
    if (!types.isEmpty()) {
        lines.append({QString(), l.workCommonFieldType(), QString(), QString(), true, false});
        for (const QString &v : types) {
            // Choices are stored under the normalized value, so the lookup must normalize as well.
            // No entry, an entry without a choice and an id the configuration lacks look the same
            // here: the default type is shown.
            const auto chosen = s.values().types.value(normalizeImportValue(v));
            const WorkItemType *t = chosen ? s.config().type(*chosen) : nullptr;
            // The prefix tells the click handler which section the line belongs to. The value
            // itself is read from the left text, which must therefore stay exactly as the session
            // gave it.
            lines.append({QStringLiteral("work-import-value-type-") + v, v, QString(),
                          (t ? workTypeName(l, *t) : l.workImportValuesDefaultType(defaultType)) + QStringLiteral("  ▾"), false, false});
        }
    }
    if (!statuses.isEmpty()) {
        lines.append({QString(), l.workCommonFieldStatus(), QString(), QString(), true, false});
        const QList<WorkflowStatus> choices = s.statusChoices();
        for (const QString &v : statuses) {
            const auto chosen = s.values().statuses.value(normalizeImportValue(v));
            QString shown = l.workImportValuesInitialStatus();
            if (chosen) {
                // The chosen status may be missing from the choices offered while an equivalent
                // one is there. The id is tried first, then a shared system key or an equal,
                // non-empty name; the match gives the text. If nothing fits, the line keeps the
                // wording for the initial status.
                const WorkflowStatus *st = s.config().status(*chosen);
                const WorkflowStatus *listed = nullptr;
                for (const WorkflowStatus &c : choices)
                    if (c.id == *chosen) listed = &c;
                if (!listed && st)
                    for (const WorkflowStatus &c : choices)
                        if ((st->systemKey && c.systemKey == st->systemKey) || (!st->name.isEmpty() && c.name == st->name)) {
                            listed = &c;
                            break;
                        }
                if (listed) shown = workStatusName(l, *listed);
            }
            lines.append({QStringLiteral("work-import-value-status-") + v, v, QString(), shown + QStringLiteral("  ▾"), false, false});
        }
    }
    if (!priorities.isEmpty()) {
        lines.append({QString(), l.workCommonFieldPriority(), QString(), QString(), true, false});
        for (const QString &v : priorities) {
            // "None" is a choice that can be made, so contains() is needed to tell it from a value
            // not yet mapped. Only for the latter is a priority suggested from the text, with none
            // as the last resort.
            const QString n = normalizeImportValue(v);
            const WorkPriority p = s.values().priorities.contains(n) ? s.values().priorities.value(n)
                                                                     : suggestPriority(v).value_or(WorkPriority::none);
            lines.append({QStringLiteral("work-import-value-priority-") + v, v, QString(), workPriorityName(l, p) + QStringLiteral("  ▾"), false, false});
        }
    }
    if (!lines.isEmpty()) {
        auto *list = new WorkImportLines(w);
        list->setObjectName(QStringLiteral("work-import-values"));
        list->setLines(lines);
        // One handler serves the three sections and tells them apart by the key's prefix; what has
        // neither the type nor the status prefix is a priority, as headings send no click.
        connect(list, &WorkImportLines::lineClicked, this, [this, list](int index, const QRect &at) {
            const QString key = list->lines().value(index).key;
            const QString value = list->lines().value(index).left;
            const AppLocalizations l = AppLocalizations::of(this);
            auto *menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            // Doubles "&" for the same reason as in the column menu.
            auto add = [menu](QString text) {
                text.replace(QLatin1Char('&'), QStringLiteral("&&"));
                return menu->addAction(text);
            };
            if (key.startsWith(QLatin1String("work-import-value-type-"))) {
                // Clears the choice, which returns the value to the default type.
                connect(add(l.workImportValuesDefaultType(l.workCommonFieldType())), &QAction::triggered, this,
                        [this, value] { _session->setValue(ImportField::type, value, std::nullopt); });
                // The list walked here is gone before an action is chosen, so each action keeps
                // its own copy of the id.
                for (const WorkItemType &t : importableTypes(_session->config()))
                    connect(add(workTypeName(l, t)), &QAction::triggered, this,
                            [this, value, id = t.id] { _session->setValue(ImportField::type, value, id); });
            } else if (key.startsWith(QLatin1String("work-import-value-status-"))) {
                connect(add(l.workImportValuesInitialStatus()), &QAction::triggered, this,
                        [this, value] { _session->setValue(ImportField::status, value, std::nullopt); });
                for (const WorkflowStatus &st : _session->statusChoices())
                    connect(add(workStatusName(l, st)), &QAction::triggered, this,
                            [this, value, id = st.id] { _session->setValue(ImportField::status, value, id); });
            } else {
                for (WorkPriority p : {WorkPriority::none, WorkPriority::low, WorkPriority::medium, WorkPriority::high, WorkPriority::urgent})
                    connect(add(workPriorityName(l, p)), &QAction::triggered, this,
                            [this, value, p] { _session->setPriorityValue(value, p); });
            }
            menu->popup(QPoint(at.center().x(), at.bottom()));
        });
        column->addWidget(list, 1);
    }
    const bool labels = !s.mapping().columnsFor(ImportField::labels).isEmpty();
    const bool sprints = !s.mapping().columnsFor(ImportField::sprint).isEmpty();
    const bool releases = !s.mapping().columnsFor(ImportField::release).isEmpty();
    if (labels || sprints || releases) {
        column->addWidget(label(l.workImportCreateTitle(), w));
        column->addWidget(label(l.workImportCreateOff(), w));
        // Adds one box that switches a single flag of the creation settings; the callback says
        // which. As in the step before, the locals are captured by reference, so it is for use
        // within this call.
        auto box = [&](const QString &text, const QString &key, bool on, std::function<void(ImportCreate &, bool)> set) {
            auto *c = new QCheckBox(text, w);
            c->setObjectName(key);
            c->setChecked(on);
            // Connected after setChecked, so showing the stored state does not write it back. The
            // settings are read anew at the moment of the click, one flag is changed and the whole
            // is stored, which leaves the other two as they are.
            connect(c, &QCheckBox::toggled, this, [this, set](bool value) {
                ImportCreate create = _session->create();
                set(create, value);
                _session->setCreate(create);
            });
            column->addWidget(c);
        };
        if (labels) box(l.workImportCreateLabels(), QStringLiteral("work-import-create-labels"), s.create().labels,
                        [](ImportCreate &c, bool v) { c.labels = v; });
        if (sprints) box(l.workImportCreateSprints(), QStringLiteral("work-import-create-sprints"), s.create().sprints,
                         [](ImportCreate &c, bool v) { c.sprints = v; });
        if (releases) box(l.workImportCreateReleases(), QStringLiteral("work-import-create-releases"), s.create().releases,
                          [](ImportCreate &c, bool v) { c.releases = v; });
    }
    // Without the list nothing takes up the spare height, and the labels would be spread over it.
    if (lines.isEmpty()) column->addStretch();
    return w;
}

// Shared by the check and the import, which differ in name and text. It appears only while one of
// them runs.
QWidget *WorkImportWizard::progressBlock(const QString &key, const QString &text) {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *block = new QWidget(_content);
    block->setObjectName(key);
    auto *v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar(block);
    bar->setTextVisible(false);
    const auto &p = _session->progress();
    // A range of 0 to 0 makes Qt show a bar without a known end, which suits work that has not
    // reported yet. A total of 0 would give that same range, so it is drawn as a full bar of 1 out
    // of 1. With 30 of 120 done the bar stands at a quarter.
    if (!p) bar->setRange(0, 0);
    else if (p->total == 0) bar->setRange(0, 1), bar->setValue(1);
    else bar->setRange(0, p->total), bar->setValue(p->done);
    v->addWidget(bar);
    auto *row = new QHBoxLayout;
    // After a stop is asked for, the text changes and the button goes dead until the run has
    // ended, since a running request may still have to finish.
    row->addWidget(label(_session->stopping() ? l.workImportStopping() : text, block), 1);
    auto *stop = new QPushButton(l.workImportStop(), block);
    stop->setObjectName(QStringLiteral("work-import-stop"));
    stop->setFlat(true);
    stop->setEnabled(!_session->stopping());
    connect(stop, &QPushButton::clicked, this, [this] { _session->cancel(); });
    row->addWidget(stop);
    v->addLayout(row);
    return block;
}

// Adds the problems to the given column: a title, then the list or a line saying that there are
// none. The caller takes care of the spare height when the list is absent.
void WorkImportWizard::problemsInto(QVBoxLayout *column, const QList<WorkImportProblem> &problems, const QString &key) {
    const AppLocalizations l = AppLocalizations::of(this);
    column->addWidget(label(l.workImportProblemsTitle(), _content));
    if (problems.isEmpty()) {
        column->addWidget(label(l.workImportProblemsNone(), _content, QStringLiteral("work-import-no-problems")));
        return;
    }
    QList<WorkImportLine> lines;
    const AppFormats f = AppFormats::of(this);
    for (const WorkImportProblem &p : problems)
        lines.append({QString(), l.workImportProblemRow(f.number(p.row)),
                      p.skipped ? l.workImportProblemSkipped() : l.workImportProblemWarning(),
                      workImportProblemText(l, p, _session->config()), false, p.skipped});
    auto *list = new WorkImportLines(_content);
    list->setObjectName(key);
    // The row names are short, so the left part is fixed at 160 pixels and the explanation gets
    // the rest.
    list->setLines(lines, 160);
    column->addWidget(list, 1);
}

// Shows either the progress of a running check or the button that starts one, then how the last
// check ended, what its report says and the problems known so far.
QWidget *WorkImportWizard::checkStep() {
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats f = AppFormats::of(this);
    WorkImportSession &s = *_session;
    auto *w = new QWidget(_content);
    w->setObjectName(QStringLiteral("work-import-check-list"));
    auto *column = new QVBoxLayout(w);
    column->addWidget(label(l.workImportCheckIntro(), w));
    if (s.checkState() == WorkImportRunState::running) {
        // Before the first report of progress, the text reads 0 of 0 if a fresh ImportProgress is
        // zero, while the bar shows no known end.
        const auto p = s.progress().value_or(ImportProgress{});
        column->addWidget(progressBlock(QStringLiteral("work-import-check-progress"),
                                        l.workImportCheckProgress(f.number(p.done), f.number(p.total))));
    } else {
        // The label counts the rows to be checked until there is a report, and then offers to
        // check again.
        auto *check = new QPushButton(s.report() ? l.workImportCheckAgain() : l.workImportCheckRun(int(s.build().rows.size())), w);
        check->setObjectName(QStringLiteral("work-import-check"));
        // Once an import has been started the check is closed for good in this session, even after
        // the import has ended. A file without usable rows has nothing to send.
        check->setEnabled(s.importState() == WorkImportRunState::idle && !s.build().rows.isEmpty());
        connect(check, &QPushButton::clicked, this, [this] {
            auto checking = _session->runCheck();
            Q_UNUSED(checking);
        });
        column->addWidget(online(check), 0, Qt::AlignLeft);
    }
    if (s.checkState() == WorkImportRunState::cancelled) column->addWidget(label(l.workImportCheckStopped(), w));
    if (s.checkState() == WorkImportRunState::failed)
        column->addWidget(alertLabel(l.workImportCheckFailed(errorTextOf(this, _container, s.error())), w,
                                     QStringLiteral("work-import-check-failed")));
    // Depends on the report alone and not on how the latest check ended, so a report that the
    // session still holds stays visible.
    if (const auto &report = s.report()) {
        auto *summary = new QWidget(w);
        summary->setObjectName(QStringLiteral("work-import-check-summary"));
        auto *v = new QVBoxLayout(summary);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(label(l.workImportCheckReady(int(s.readyRows().size())), summary, QStringLiteral("work-import-check-ready")));
        if (s.skippedCount() > 0) v->addWidget(label(l.workImportCheckSkipped(s.skippedCount()), summary, QStringLiteral("work-import-check-skipped")));
        if (!report->warned().isEmpty()) v->addWidget(label(l.workImportCheckWarned(int(report->warned().size())), summary));
        // What the check says the import would add to the project besides the items.
        const ImportCreated &c = report->created;
        if (!c.isEmpty()) {
            v->addWidget(label(l.workImportCheckAdds(), summary));
            auto names = [](const QList<ImportCreatedEntry> &list) {
                QStringList out;
                for (const ImportCreatedEntry &e : list) out.append(e.name);
                return out.join(QStringLiteral(", "));
            };
            if (!c.sprints.isEmpty()) v->addWidget(label(l.workImportCreatedSprints(names(c.sprints)), summary));
            if (!c.releases.isEmpty()) v->addWidget(label(l.workImportCreatedReleases(names(c.releases)), summary));
            if (!c.labels.isEmpty()) v->addWidget(label(l.workImportCreatedLabels(names(c.labels)), summary));
            // Gathers new options by field, so that "A" and "B" for one field and "C" for another
            // give two lines and not three. The map is sorted by field id, which keeps the lines
            // in the same order at each rebuild.
            QMap<QString, QStringList> byField;
            for (const ImportCreatedEntry &e : c.options) byField[e.fieldId.value_or(QString())].append(e.name);
            // workImportFieldLabel knows a custom field by its "cf:" prefix, which the bare id
            // lacks, so it is put on here.
            for (auto it = byField.begin(); it != byField.end(); ++it)
                v->addWidget(label(l.workImportCreatedOptions(workImportFieldLabel(l, QStringLiteral("cf:") + it.key(), s.config()),
                                                              it.value().join(QStringLiteral(", "))),
                                   summary));
            // New options change the project's fields, so they have a box of their own to confirm
            // them, and a note stands below it until that is done.
            if (!c.options.isEmpty()) {
                auto *confirm = new QCheckBox(l.workImportConfirmOptions(), summary);
                confirm->setObjectName(QStringLiteral("work-import-confirm-options"));
                confirm->setChecked(s.optionsConfirmed());
                connect(confirm, &QCheckBox::toggled, this, [this](bool on) { _session->setOptionsConfirmed(on); });
                v->addWidget(confirm);
                if (!s.optionsConfirmed()) v->addWidget(label(l.workImportConfirmOptionsOff(), summary));
            }
        }
        column->addWidget(summary);
    }
    problemsInto(column, s.problems(), QStringLiteral("work-import-problems"));
    if (s.problems().isEmpty()) column->addStretch();
    return w;
}

// Has three forms: a start button before the import, progress during it, and the result with the
// follow-up actions after it. Problems found by the import are listed below in each form, as soon
// as there are some.
QWidget *WorkImportWizard::runStep() {
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats f = AppFormats::of(this);
    WorkImportSession &s = *_session;
    auto *w = new QWidget(_content);
    w->setObjectName(QStringLiteral("work-import-run-list"));
    auto *column = new QVBoxLayout(w);
    // Taken once, so that the start button, the note on rows not sent and the button for the rest
    // show the same number.
    const int unsent = int(s.unsentRows().size());
    if (s.importState() == WorkImportRunState::idle) {
        column->addWidget(label(l.workImportReadyNote(), w));
        auto *start = new QPushButton(l.workImportRun(unsent), w);
        start->setObjectName(QStringLiteral("work-import-start"));
        connect(start, &QPushButton::clicked, this, [this] {
            auto running = _session->runImport();
            Q_UNUSED(running);
        });
        column->addWidget(online(start), 0, Qt::AlignLeft);
    } else if (s.importState() == WorkImportRunState::running) {
        const auto p = s.progress().value_or(ImportProgress{});
        column->addWidget(progressBlock(QStringLiteral("work-import-progress"), l.workImportProgress(f.number(p.done), f.number(p.total))));
    } else {
        // These are fixed names by which the text is chosen, not words shown to the user. What is
        // neither done nor cancelled is failed, because idle and running were handled above.
        const QString state = s.importState() == WorkImportRunState::done ? QStringLiteral("done")
                              : s.importState() == WorkImportRunState::cancelled ? QStringLiteral("cancelled")
                                                                                 : QStringLiteral("failed");
        QLabel *title = label(l.workImportResultTitle(state), w, QStringLiteral("work-import-result"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        column->addWidget(title);
        column->addWidget(label(l.workImportResultImported(s.importedCount()), w, QStringLiteral("work-import-imported")));
        if (s.existingCount() > 0) column->addWidget(label(l.workImportResultExisting(s.existingCount()), w));
        if (s.skippedCount() > 0) column->addWidget(label(l.workImportResultSkipped(s.skippedCount()), w, QStringLiteral("work-import-skipped")));
        // Rows can remain after a stop or a failure. They are counted apart from skipped ones,
        // which the import leaves behind for a reason of their own.
        if (unsent > 0) column->addWidget(label(l.workImportResultNotSent(unsent), w));
        if (!s.unlinked().isEmpty()) column->addWidget(label(l.workImportResultUnlinked(int(s.unlinked().size())), w));
        if (s.importState() == WorkImportRunState::failed && s.error())
            column->addWidget(alertLabel(l.workImportResultFailed(errorTextOf(this, _container, s.error())), w, QStringLiteral("work-import-failed")));
        auto *actions = new QHBoxLayout;
        if (unsent > 0) {
            auto *resume = new QPushButton(l.workImportRunRest(unsent), w);
            resume->setObjectName(QStringLiteral("work-import-resume"));
            // Resuming is the same call as starting; which rows are left to send is the session's
            // knowledge.
            connect(resume, &QPushButton::clicked, this, [this] {
                auto running = _session->runImport();
                Q_UNUSED(running);
            });
            actions->addWidget(online(resume));
        }
        // Saving needs no connection, so this button is not wrapped in online().
        if (s.skippedCount() > 0) {
            auto *download = new QPushButton(QStringLiteral("⤓ ") + l.workImportDownloadSkipped(), w);
            download->setObjectName(QStringLiteral("work-import-download-skipped"));
            connect(download, &QPushButton::clicked, this, &WorkImportWizard::saveSkipped);
            actions->addWidget(download);
        }
        actions->addStretch();
        column->addLayout(actions);
    }
    if (!s.importProblems().isEmpty()) problemsInto(column, s.importProblems(), QStringLiteral("work-import-run-problems"));
    else column->addStretch();
    return w;
}

namespace {

// Runs on while the file picker is open, during which the dialog may be destroyed; hence the
// guarded pointer. The parameters are copied into the coroutine, so they outlast the call that
// started it.
QCoro::Task<void> chooseFlow(QPointer<WorkImportWizard> wizard, ProviderContainer *container) {
    // Read before the wait, while the dialog surely exists, so the error text below needs no
    // widget.
    const AppLocalizations l = AppLocalizations::of(wizard.data());
    try {
        std::shared_ptr<WorkCsvFiles> files = container->read(workCsvFilesProvider);
        auto picking = files->pickCsv(wizard.data());
        const std::optional<PickedCsv> picked = co_await std::move(picking);
        // The dialog is tested first, because the session is reached through it. A picker closed
        // without a choice gives no file, and nothing changes.
        if (!wizard || !picked || !wizard->session()) co_return;
        // A file without bytes was too large to be read; the session is told its name so that the
        // step can show the error.
        if (!picked->bytes) wizard->session()->fileTooLarge(picked->name);
        else wizard->session()->loadFile(picked->name, *picked->bytes);
    } catch (...) {
        logSafe(QStringLiteral("work import: picking a file failed"), std::current_exception());
        // The failure happened outside the session, so it is shown as a passing message and not in
        // the step. Without a dialog there is no place for it and the log is all.
        if (wizard)
            if (const auto t = Toaster::maybeOf(wizard)) t->show(l.workImportFileErrorRead());
    }
}

}  // namespace

void WorkImportWizard::chooseFile() {
    auto choosing = chooseFlow(QPointer<WorkImportWizard>(this), &_container);
    Q_UNUSED(choosing);
}

// Builds the file at once from the session and then saves it in a coroutine, so later changes to
// the session do not alter what is saved.
void WorkImportWizard::saveSkipped() {
    if (!_session) return;
    const AppLocalizations l = AppLocalizations::of(this);
    const ProjectConfig config = _session->config();
    // The session asks for the words of each problem through this callback, which holds its own
    // copies of the texts and the configuration. The last argument is the text for the column of
    // reasons.
    const QByteArray bytes = _session->skippedCsv(
        [l, config](const WorkImportProblem &p) { return workImportProblemText(l, p, config); }, l.workImportSkippedReason());
    QString base = _session->fileName().value_or(QStringLiteral("import"));
    // Takes off the four characters of the extension in either case, so "tasks.CSV" gives "tasks"
    // and the new name does not carry the ending twice.
    if (base.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) base.chop(4);
    const QString name = l.workImportSkippedFileName(base);
    // Captures nothing on purpose: a coroutine lambda keeps its captures in the lambda object,
    // which is gone once saveSkipped returns, whereas parameters taken by value live in the
    // coroutine itself.
    auto save = [](QPointer<WorkImportWizard> self, ProviderContainer *container, QByteArray data, QString fileName) -> QCoro::Task<void> {
        const AppLocalizations l = AppLocalizations::of(self.data());
        try {
            std::shared_ptr<WorkCsvFiles> files = container->read(workCsvFilesProvider);
            auto saving = files->saveCsv(self.data(), fileName, data);
            const bool saved = co_await std::move(saving);
            // A result of false passes without a message, as when the user closes the save dialog;
            // only a saved file or an exception is announced, and only while the wizard still
            // exists.
            if (saved && self)
                if (const auto t = Toaster::maybeOf(self)) t->show(l.workImportSkippedSaved());
        } catch (...) {
            logSafe(QStringLiteral("work import: saving skipped rows failed"), std::current_exception());
            if (self)
                if (const auto t = Toaster::maybeOf(self)) t->show(l.workExportFailed());
        }
    };
    auto saving = save(QPointer<WorkImportWizard>(this), &_container, bytes, name);
    Q_UNUSED(saving);
}

// Opens the wizard over the window of the given widget and returns at once. The dialog deletes
// itself on closing, so a caller that keeps the pointer must not use it after that.
QDialog *showWorkImportWizard(QWidget *context, ProviderContainer *container, const QString &projectId) {
    QWidget *window = context ? context->window() : nullptr;
    const AppLocalizations l = AppLocalizations::of(context);
    auto *wizard = new WorkImportWizard(*container, projectId, window);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    // Leaves 48 pixels of the window free in each direction, up to 960 by 720: a window of 800 by
    // 600 gives 752 by 552, one of 1600 by 1000 gives the maximum. Without a window the maximum is
    // used.
    const QSize room = window ? window->size() - QSize(48, 48) : QSize(960, 720);
    wizard->resize(std::min(960, room.width()), std::min(720, room.height()));
    wizard->setMaximumSize(960, 720);
    wizard->open();
    return wizard;
}

}  // namespace vantery::work_transfer
