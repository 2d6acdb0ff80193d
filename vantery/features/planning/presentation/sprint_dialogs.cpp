/*
 * Builds two dialogs that gather what a sprint's start or completion needs and pass it to the
 * planning repository. Each constructor creates its widgets and then subscribes to providers; a
 * listener stores the new value in a member and calls refresh(), which redraws the form from those
 * members. submit() locks the form with _busy and starts a coroutine that reports back through a
 * callback if the dialog still exists. After a success the start dialog closes and leaves the
 * sprint's name to its opener, while the complete dialog turns to a summary page. The show
 * functions at the end open a dialog, wait for it to close and turn the outcome into a bool.
 */
#include "vantery/core/providers/follow_controller.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/planning/presentation/sprint_dialogs.h"

#include <QtCore/QPointer>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/planning/application/planning_reports.h"
#include "vantery/features/planning/domain/planning_series.h"
#include "vantery/features/planning/presentation/planning_views.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::planning {

using namespace vantery::work;

namespace {

// Counted in QString units, before the trimming in submit(), so leading and trailing spaces use up
// the limit too.
constexpr int kGoalMax = 500;

// The box starts hidden and empty; the dialogs' refresh() sets its text and decides whether it
// shows.
QLabel *noticeBox(QWidget *parent) {
    QLabel *box = planningLabel(QString(), parent, QStringLiteral("planning-dialog-notice"));
    setColorRole(box, RolePart::fill, ColorRole::secondaryContainer);
    setColorRole(box, RolePart::text, ColorRole::onSecondaryContainer);
    box->setMargin(8);
    box->hide();
    return box;
}

// Scales the label's own font instead of setting a fixed size, so the line follows the application
// font: 10 pt becomes 9 pt.
QLabel *smallLine(QWidget *parent, const QString &key) {
    QLabel *label = planningLabel(QString(), parent, key);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    label->setFont(f);
    return label;
}

// Keeps the subscription in the dialog's own list, so that it lasts as long as the dialog does.
// Listeners capture the dialog's raw pointer and rely on this.
template <class C>
void listenController(ProviderContainer &container, const Provider<std::shared_ptr<C>> &provider, QObject *owner,
                      std::vector<ProviderSubscription> &subs, std::function<void(const C &)> onValue) {
    subs.push_back(followController<C>(container, provider, owner, std::move(onValue)));
}

// The parameters are taken by value because the coroutine outlives the submit() call that starts
// it; references to the dialog's fields or to locals could dangle after the first suspension. The
// shared pointer also keeps the repository alive until the call ends.
QCoro::Task<void> runStart(QPointer<StartSprintDialog> self, std::shared_ptr<LocalPlanningRepository> repo,
                           QString sprintId, WorkDate startsOn, WorkDate endsOn, QString goal,
                           std::function<void(std::exception_ptr)> done) {
    std::exception_ptr error;
    try {
        auto starting = repo->startSprint(sprintId, startsOn, endsOn, goal);
        co_await std::move(starting);
    } catch (...) {
        // The exception is stored rather than handled here, so success and failure leave through
        // the same done() call, with a null pointer meaning success.
        error = std::current_exception();
    }
    // The callback captures the dialog as a raw pointer, so it may run only while the QPointer is
    // still set. If the dialog was destroyed during the wait, the outcome is dropped, though the
    // repository call has still run.
    if (self) done(error);
}

// Works as runStart does, but also carries a result. The callback gets either a completion and a
// null error, or an empty optional and the exception.
QCoro::Task<void> runComplete(QPointer<CompleteSprintDialog> self, std::shared_ptr<LocalPlanningRepository> repo,
                              QString sprintId, SprintCarryTo carryTo,
                              std::function<void(std::optional<SprintCompletion>, std::exception_ptr)> done) {
    std::exception_ptr error;
    std::optional<SprintCompletion> result;
    try {
        auto completing = repo->completeSprint(sprintId, carryTo);
        result = co_await std::move(completing);
    } catch (...) {
        error = std::current_exception();
    }
    if (self) done(result, error);
}

}  // namespace

// --- start ---------------------------------------------------------------------------------

StartSprintDialog::StartSprintDialog(ProviderContainer &container, QString sprintId, QWidget *parent)
    : QDialog(parent), _container(container), _sprintId(std::move(sprintId)) {
    setObjectName(QStringLiteral("planning-start-dialog"));
    setFixedWidth(420);
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *column = new QVBoxLayout(this);
    _title = planningLabel(QString(), this, QStringLiteral("planning-start-title"));
    QFont tf = _title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    tf.setWeight(QFont::DemiBold);
    _title->setFont(tf);
    column->addWidget(_title);
    _missing = planningLabel(QString(), this, QStringLiteral("planning-sprint-missing"));
    column->addWidget(_missing);
    _form = new QWidget(this);
    auto *form = new QVBoxLayout(_form);
    form->setContentsMargins(0, 0, 0, 0);
    // The notice and the fields live inside _form, so refresh() can hide them together when there
    // is no sprint. The title, the missing line and the error line stay outside it.
    _notice = noticeBox(_form);
    form->addWidget(_notice);
    auto *dates = new QHBoxLayout;
    _starts = new PlanningDateField(QStringLiteral("planning-start-starts"), l.planningStartDate(), false, _form);
    _ends = new PlanningDateField(QStringLiteral("planning-start-ends"), l.planningEndDate(), false, _form);
    dates->addWidget(_starts);
    dates->addWidget(_ends);
    form->addLayout(dates);
    _order = planningLabel(l.planningDatesOrder(), _form, QStringLiteral("planning-start-order"));
    QPalette ep = _order->palette();
    ep.setColor(QPalette::WindowText, AppTheme::of(parent)->color(ColorRole::error));
    _order->setPalette(ep);
    form->addWidget(_order);
    form->addWidget(planningLabel(l.planningGoal(), _form));
    _goal = new QPlainTextEdit(_form);
    _goal->setObjectName(QStringLiteral("planning-start-goal"));
    _goal->setFixedHeight(_goal->fontMetrics().lineSpacing() * 4 + 12);
    form->addWidget(_goal);
    auto *hintRow = new QHBoxLayout;
    hintRow->addWidget(smallLine(_form, QString()), 1);
    // smallLine() returns a label without text, so the hint is fetched back from the row to be
    // filled. Index 0 is right only while the hint is the first item in the row.
    qobject_cast<QLabel *>(hintRow->itemAt(0)->widget())->setText(l.planningGoalHint());
    _counter = smallLine(_form, QStringLiteral("planning-start-goal-counter"));
    hintRow->addWidget(_counter);
    form->addLayout(hintRow);
    _moves = smallLine(_form, QStringLiteral("planning-start-moves"));
    _notMoved = smallLine(_form, QStringLiteral("planning-start-not-moved"));
    form->addWidget(_moves);
    form->addWidget(_notMoved);
    column->addWidget(_form);
    _errorLine = planningLabel(QString(), this, QStringLiteral("planning-dialog-error"));
    QPalette errorPalette = _errorLine->palette();
    errorPalette.setColor(QPalette::WindowText, AppTheme::of(parent)->color(ColorRole::error));
    _errorLine->setPalette(errorPalette);
    column->addWidget(_errorLine);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    _cancel = new QPushButton(l.commonCancel(), this);
    _cancel->setObjectName(QStringLiteral("planning-start-cancel"));
    _submit = new QPushButton(l.workBacklogStartSprint(), this);
    _submit->setObjectName(QStringLiteral("planning-start-submit"));
    _submit->setDefault(true);
    // The guard wraps the button and takes its place in the layout, so refresh() shows and hides
    // the guard, while it enables or disables the button itself.
    _submitGuard = new NeedsConnection(_submit, NeedsConnectionHint::tooltip, this);
    actions->addWidget(_cancel);
    actions->addWidget(_submitGuard);
    column->addLayout(actions);

    // Cancel does nothing while a start is running, even if a click arrives before the button is
    // drawn as disabled.
    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (!_busy) reject();
    });
    connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
    connect(_goal, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = _goal->toPlainText();
        // Cuts a long paste back to the limit. setPlainText() emits textChanged again, so this
        // handler runs once more inside itself; that inner run sees exactly 500 units, skips the
        // cut and ends the recursion. With 620 units pasted, the last 120 are dropped.
        if (text.size() > kGoalMax) {
            QTextCursor c = _goal->textCursor();
            _goal->setPlainText(text.left(kGoalMax));
            // Replacing the whole text would leave the cursor at the start, so it is put at the
            // end of the kept text, where typing can go on.
            c.setPosition(kGoalMax);
            _goal->setTextCursor(c);
        }
        // Reads the text again instead of using the copy taken above, which may be longer than
        // what the field now holds.
        _counter->setText(QStringLiteral("%1/%2").arg(_goal->toPlainText().size()).arg(kGoalMax));
    });
    _starts->onChange = [this](std::optional<WorkDate>) { refresh(); };
    _ends->onChange = [this](std::optional<WorkDate>) { refresh(); };
    // The handler above runs only on a change, so an untouched goal needs its first "0/500"
    // written here.
    _counter->setText(QStringLiteral("0/%1").arg(kGoalMax));

    // Subscribing comes after the widgets are made, because a listener ends in refresh(), which
    // uses the widget pointers without checking them, and the header gives those pointers no
    // initial value.
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &s) {
            _offline = s == ConnectivityState::offline;
            _submitGuard->setConnectivity(s);
            refresh();
        },
        true));
    listenController<WorkRecordController<Sprint>>(
        container, planningSprintProvider(_sprintId), this, _subs, [this](const WorkRecordController<Sprint> &c) {
            // Loading and missing are kept apart: without a sprint, refresh() shows an ellipsis
            // until the controller has loaded, and the missing text after that.
            _sprintLoading = !c.loaded();
            _sprint = c.state();
            // The project is known only once the sprint has arrived, so the listeners that depend
            // on it are added here. Comparing with _projectWatched keeps each later update of the
            // same sprint from adding another set of them.
            if (_sprint && _projectWatched != _sprint->projectId) {
                _projectWatched = _sprint->projectId;
                listenController<WorkProjectController>(_container, workProjectProvider(_projectWatched), this, _subs,
                                                        [this](const WorkProjectController &p) {
                                                            _project = p.state();
                                                            refresh();
                                                        });
                listenController<WorkListController<Sprint>>(_container, workSprintsProvider(_projectWatched), this,
                                                             _subs, [this](const WorkListController<Sprint> &s) {
                                                                 _sprints = s.state();
                                                                 refresh();
                                                             });
                listenController<WorkProjectConfigController>(_container, workProjectConfigProvider(_projectWatched),
                                                              this, _subs,
                                                              [this](const WorkProjectConfigController &p) {
                                                                  _config = p.state();
                                                                  refresh();
                                                              });
            }
            refresh();
        });
    listenController<StartPreviewController>(container, planningStartPreviewProvider(_sprintId), this, _subs,
                                             [this](const StartPreviewController &c) {
                                                 // The plan stays empty until the preview has a
                                                 // value. That only leaves out the lines about board
                                                 // moves and does not hold back the submit button.
                                                 _plan = c.state().value;
                                                 refresh();
                                             });
    // The key contains the sprint's id, so fields typed for one sprint are not kept under the key
    // of another.
    keepTypedFields(this, container, QStringLiteral("sprint-start.") + _sprintId);
}

// Can be called at any time and in any order of arrivals: it reads only members and treats each
// missing one as not there yet. Without a sprint it stops early, so the code below may use _sprint
// freely.
void StartSprintDialog::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    if (!_sprint) {
        _title->hide();
        _form->hide();
        _submitGuard->hide();
        _missing->show();
        _missing->setText(_sprintLoading ? QStringLiteral("…") : l.planningSprintMissing());
        return;
    }
    _missing->hide();
    _title->show();
    _form->show();
    _submitGuard->show();
    // The fields are filled once, when the sprint is first available. Later refreshes leave them
    // alone, or a provider update would overwrite what the user has typed.
    if (!_filled) {
        // Set before the fields are written, so that a refresh triggered by one of those writes
        // does not fill them a second time.
        _filled = true;
        const NowFn clock = _container.read(clockProvider);
        // The provided clock comes first, and the system time is used when the provider holds an
        // empty function.
        const WorkDate today = WorkDate::fromDateTime(clock ? clock() : QDateTime::currentDateTime());
        // 14 days stand in when no project is held at this point.
        const qint64 length = _project ? _project->sprintLengthDays : 14;
        const WorkDate start = _sprint->startsOn.value_or(today);
        _starts->setValue(start);
        // The sprint's own end date wins; otherwise the end is counted from the start. With a
        // start on 1 March and a length of 14, the field shows 15 March.
        _ends->setValue(_sprint->endsOn.value_or(start.addDays(length)));
        _goal->setPlainText(_sprint->goal.value_or(QString()));
    }
    _title->setText(l.planningStartTitle(isolatedName(_sprint->name)));
    std::optional<Sprint> otherActive;
    for (const Sprint &s : _sprints) {
        // The sprint being started is left out, so that its own active state is not reported as
        // another sprint in the way.
        if (s.state == SprintState::active && s.id != _sprintId) {
            otherActive = s;
            break;
        }
    }
    // Two things block a start: this sprint is no longer planned, or another one in the project is
    // active. If both hold, the notice names the other active sprint, since that branch comes
    // first.
    const bool blocked = _sprint->state != SprintState::planned || otherActive;
    if (otherActive) {
        _notice->setText(l.planningStartOtherActive(isolatedName(otherActive->name)));
        _notice->show();
    } else if (_sprint->state != SprintState::planned) {
        _notice->setText(l.planningStartNotPlanned());
        _notice->show();
    } else {
        _notice->hide();
    }
    // Both dates must be set, and the end may not lie before the start. Equal dates pass, so a
    // sprint from 3 March to 3 March is ordered, while an empty field counts as not ordered and
    // shows the same line.
    const bool ordered = _starts->value() && _ends->value() && !_ends->value()->isBefore(*_starts->value());
    _order->setVisible(!ordered);
    _starts->setFieldEnabled(!_busy);
    _ends->setFieldEnabled(!_busy);
    _goal->setReadOnly(_busy);
    // The board moves line.
    _moves->hide();
    _notMoved->hide();
    // Both lines were just hidden, so a blocked sprint or an empty plan leaves no text from an
    // earlier refresh on screen.
    if (!blocked && _plan && !_plan->isEmpty()) {
        const int n = int(_plan->moves.size());
        if (n > 0) {
            // Shown names are collected rather than status ids, so two statuses with the same name
            // count as one target.
            QSet<QString> names;
            bool allKnown = true;
            for (const SprintBoardMove &m : _plan->moves) {
                const WorkflowStatus *status = _config ? _config->status(m.toStatusId) : nullptr;
                if (!status) {
                    // A status that cannot be looked up, or a config that has not arrived, rules
                    // out naming the target, because the one name found might not cover every
                    // move.
                    allKnown = false;
                    continue;
                }
                names.insert(workStatusName(l, *status));
            }
            // Names the target only if all moves share it. Three moves to "To do" give the text
            // with 3 and that name; two to "To do" and one to "Doing" give only the count of 3.
            _moves->setText(allKnown && names.size() == 1 ? l.planningStartMovesTo(n, *names.begin())
                                                          : l.planningStartMoves(n));
            _moves->show();
        }
        if (_plan->notMovedCount > 0) {
            _notMoved->setText(l.planningStartNotMoved(_plan->notMovedCount));
            _notMoved->show();
        }
    }
    if (_error) {
        _errorLine->setText(L10nContext(l, &_container).errorText(_error));
        _errorLine->show();
    } else {
        _errorLine->hide();
    }
    _cancel->setEnabled(!_busy);
    // This is where being offline or blocked stops a start: a disabled button emits no click, and
    // submit() does not test for either.
    _submit->setEnabled(!_offline && !_busy && !blocked && ordered);
    adjustSize();
    projects::traceKeyedLater(this, QStringLiteral("planning-dialog"));
}

// Checks the dates again because they are dereferenced below, and _busy so that a second click
// cannot start the sprint twice.
void StartSprintDialog::submit() {
    const bool ordered = _starts->value() && _ends->value() && !_ends->value()->isBefore(*_starts->value());
    if (!_sprint || _busy || !ordered) return;
    // Must be set before the coroutine starts. A QCoro task runs at once up to its first
    // suspension, so a call that fails immediately runs done() before runStart() returns, and
    // setting the flag afterwards would leave the form locked.
    _busy = true;
    _error = nullptr;
    refresh();
    // Copied now, so the toast uses the name the sprint had on submit even if an update changes
    // _sprint during the call.
    const QString name = _sprint->name;
    auto done = [this, name](std::exception_ptr error) {
        // On success _busy stays set, so the form remains locked while the dialog closes. Only a
        // failure unlocks it, with the typed values still in place for another try.
        if (!error) {
            _startedName = name;
            accept();
            return;
        }
        _busy = false;
        _error = error;
        refresh();
    };
    auto running = runStart(QPointer<StartSprintDialog>(this), _container.read(planningRepositoryProvider), _sprintId,
                            *_starts->value(), *_ends->value(), _goal->toPlainText().trimmed(), done);
    // The task handle may be dropped here: a QCoro coroutine keeps running after its Task object
    // is destroyed.
    Q_UNUSED(running);
}

// --- complete ------------------------------------------------------------------------------

QString carriedLine(const QWidget *context, const SprintCompletion &completion, const QList<Sprint> &sprintsAtSubmit) {
    // Picks the line by cases in a fixed order: nothing carried, carried to the backlog when no
    // sprint id is given, carried to a sprint that was known at submit, and otherwise to a new
    // one.
    const AppLocalizations l = AppLocalizations::of(context);
    const qint64 n = completion.carriedCount;
    if (n == 0) return l.planningSummaryNothingCarried();
    if (!completion.carriedToSprintId) return l.planningSummaryCarriedBacklog(n);
    for (const Sprint &s : sprintsAtSubmit)
        if (s.id == *completion.carriedToSprintId) return l.planningSummaryCarriedTo(n, isolatedName(s.name));
    // An id missing from the list taken before the call belongs to a sprint that the completion
    // made. With 3 items carried to an id not in that list, the text speaks of a new sprint and 3
    // items. A current list could already contain that sprint and hide the difference.
    return l.planningSummaryCarriedNew(n);
}

// The form is the first page of a stack, so that the summary can later replace it within the same
// open dialog.
CompleteSprintDialog::CompleteSprintDialog(ProviderContainer &container, QString sprintId, QWidget *parent)
    : QDialog(parent), _container(container), _sprintId(std::move(sprintId)) {
    setObjectName(QStringLiteral("planning-complete-dialog"));
    setFixedWidth(440);
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *outer = new QVBoxLayout(this);
    _pages = new QStackedWidget(this);
    outer->addWidget(_pages);
    auto *page = new QWidget(_pages);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    _title = planningLabel(QString(), page, QStringLiteral("planning-complete-title"));
    QFont tf = _title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    tf.setWeight(QFont::DemiBold);
    _title->setFont(tf);
    column->addWidget(_title);
    _missing = planningLabel(QString(), page, QStringLiteral("planning-sprint-missing"));
    column->addWidget(_missing);
    _form = new QWidget(page);
    auto *form = new QVBoxLayout(_form);
    form->setContentsMargins(0, 0, 0, 0);
    _notice = noticeBox(_form);
    form->addWidget(_notice);
    QWidget *doneFact = planningFact(l.planningDone(), QString(), QStringLiteral("planning-complete-done"), _form);
    QWidget *openFact = planningFact(l.planningOpen(), QString(), QStringLiteral("planning-complete-open"), _form);
    // refresh() writes through these two pointers unchecked, so the names looked up here must
    // match the value labels made by planningFact(); findChild() returns null for a name it does
    // not find.
    _done = doneFact->findChild<QLabel *>(QStringLiteral("planning-complete-done-value"));
    _open = openFact->findChild<QLabel *>(QStringLiteral("planning-complete-open-value"));
    auto *facts = new QHBoxLayout;
    facts->addWidget(doneFact);
    facts->addWidget(openFact);
    facts->addStretch();
    form->addLayout(facts);
    _where = planningLabel(QString(), _form, QStringLiteral("planning-complete-where"));
    form->addWidget(_where);
    _choices = new QButtonGroup(this);
    _next = new QRadioButton(_form);
    _next->setObjectName(QStringLiteral("planning-carry-next"));
    _new = new QRadioButton(l.planningCarryNew(), _form);
    _new->setObjectName(QStringLiteral("planning-carry-new"));
    _backlog = new QRadioButton(l.planningCarryBacklog(), _form);
    _backlog->setObjectName(QStringLiteral("planning-carry-backlog"));
    // The enum values serve as button ids, which lets the click handler cast an id straight back
    // to SprintCarryTo.
    _choices->addButton(_next, int(SprintCarryTo::next));
    _choices->addButton(_new, int(SprintCarryTo::newSprint));
    _choices->addButton(_backlog, int(SprintCarryTo::backlog));
    // Must agree with the initial value of _carryTo in the header, because setChecked() does not
    // emit idClicked and so does not update the member.
    _next->setChecked(true);
    form->addWidget(_next);
    form->addWidget(_new);
    form->addWidget(_backlog);
    _nothingOpen =
        planningLabel(l.planningCompleteNothingOpen(), _form, QStringLiteral("planning-complete-nothing-open"));
    form->addWidget(_nothingOpen);
    QLabel *stay = smallLine(_form, QStringLiteral("planning-complete-closed-stay"));
    stay->setText(l.planningCompleteClosedStay());
    form->addWidget(stay);
    column->addWidget(_form);
    _errorLine = planningLabel(QString(), page, QStringLiteral("planning-dialog-error"));
    QPalette errorPalette = _errorLine->palette();
    errorPalette.setColor(QPalette::WindowText, AppTheme::of(parent)->color(ColorRole::error));
    _errorLine->setPalette(errorPalette);
    column->addWidget(_errorLine);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    _cancel = new QPushButton(l.commonCancel(), page);
    _cancel->setObjectName(QStringLiteral("planning-complete-cancel"));
    _submit = new QPushButton(l.workBacklogCompleteSprint(), page);
    _submit->setObjectName(QStringLiteral("planning-complete-submit"));
    _submit->setDefault(true);
    _submitGuard = new NeedsConnection(_submit, NeedsConnectionHint::tooltip, page);
    actions->addWidget(_cancel);
    actions->addWidget(_submitGuard);
    column->addLayout(actions);
    _pages->addWidget(page);
    // The summary page is made by showSummary() after a completion; until then there is none.
    _summary = nullptr;

    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (!_busy) reject();
    });
    connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
    connect(_choices, &QButtonGroup::idClicked, this, [this](int id) {
        // The choice has already been passed to the repository, so a click during the call is
        // undone by checking the button that was sent. Setting it from code emits no idClicked, so
        // this does not call itself.
        if (_busy) {
            _choices->button(int(_carryTo))->setChecked(true);
            return;
        }
        _carryTo = SprintCarryTo(id);
    });

    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &s) {
            _offline = s == ConnectivityState::offline;
            _submitGuard->setConnectivity(s);
            refresh();
        },
        true));
    listenController<WorkRecordController<Sprint>>(
        container, planningSprintProvider(_sprintId), this, _subs, [this](const WorkRecordController<Sprint> &c) {
            _sprintLoading = !c.loaded();
            // The first sprint received is kept, and later updates only redraw. Completing the
            // sprint changes its record, and the dialog goes on showing the one it was opened for.
            // The early return also keeps the project's listeners from being added twice.
            if (_sprint || !c.state()) {
                refresh();
                return;
            }
            _sprint = c.state();
            const QString projectId = _sprint->projectId;
            listenController<WorkProjectController>(_container, workProjectProvider(projectId), this, _subs,
                                                    [this](const WorkProjectController &p) {
                                                        _project = p.state();
                                                        refresh();
                                                    });
            listenController<WorkListController<Sprint>>(_container, workSprintsProvider(projectId), this, _subs,
                                                         [this](const WorkListController<Sprint> &s) {
                                                             _sprints = s.state();
                                                             refresh();
                                                         });
            WorkItemsQuery query;
            query.scopeId = projectId;
            // Limits the project's items to this sprint; the done and open figures in the form are
            // counted from this list.
            query.filter.sprint = _sprintId;
            listenController<WorkViewItemsController>(_container, workViewItemsProvider(query), this, _subs,
                                                      [this](const WorkViewItemsController &items) {
                                                          _items = items.state();
                                                          refresh();
                                                      });
            refresh();
        });
}

void CompleteSprintDialog::refresh() {
    // Once there is a completion the summary is on screen, and updates caused by that completion
    // must not rework the form behind it or resize the dialog.
    if (_completion) return;
    const AppLocalizations l = AppLocalizations::of(this);
    if (!_sprint) {
        _title->hide();
        _form->hide();
        _submitGuard->hide();
        _missing->show();
        _missing->setText(_sprintLoading ? QStringLiteral("…") : l.planningSprintMissing());
        return;
    }
    _missing->hide();
    _title->show();
    _form->show();
    _submitGuard->show();
    _title->setText(l.planningCompleteTitle(isolatedName(_sprint->name)));
    const bool active = _sprint->state == SprintState::active;
    _notice->setText(l.planningCompleteNotActive());
    _notice->setVisible(!active);
    // Counted again from the current items on each refresh, so the figures follow changes made
    // while the dialog is open.
    const PlanningProgress p = PlanningProgress::of(_items);
    // The done figure is in points or in items, depending on the project: 8 of 13 points, or 3 of
    // 5 items. The open figure counts items in both cases, since items are what gets carried.
    _done->setText(planningPoints(_project)
                       ? l.planningOfPoints(planningRound(p.donePoints), planningRound(p.totalPoints))
                       : l.planningOfItems(p.doneCount, p.count));
    _open->setText(l.workBacklogItemCount(p.openCount));
    const bool open = p.openCount > 0;
    _where->setVisible(open);
    _where->setText(l.planningCompleteWhere(p.openCount));
    const std::optional<Sprint> next = nextPlannedSprint(_sprints, _sprintId);
    // Only the label depends on whether a planned sprint follows. The choice sent stays
    // SprintCarryTo::next either way, and the text tells the user that a new sprint is meant when
    // there is none.
    _next->setText(next ? l.planningCarryNext(isolatedName(next->name)) : l.planningCarryNextNew());
    // With nothing open the choices give way to a plain line. _carryTo keeps its value and is
    // still sent.
    for (QRadioButton *b : {_next, _new, _backlog}) b->setVisible(open);
    _nothingOpen->setVisible(!open);
    if (_error) {
        _errorLine->setText(L10nContext(l, &_container).errorText(_error));
        _errorLine->show();
    } else {
        _errorLine->hide();
    }
    _cancel->setEnabled(!_busy);
    _submit->setEnabled(!_offline && !_busy && active);
    adjustSize();
    projects::traceKeyedLater(this, QStringLiteral("planning-dialog"));
}

// Needs no check of the choice, because _carryTo holds a valid value from the start. Being offline
// or not active is stopped by the disabled button.
void CompleteSprintDialog::submit() {
    if (!_sprint || _busy) return;
    _busy = true;
    _error = nullptr;
    // Taken before the call, so that carriedLine() can later tell a sprint that already existed
    // from one made by the completion.
    _sprintsAtSubmit = _sprints;
    refresh();
    auto done = [this](std::optional<SprintCompletion> result, std::exception_ptr error) {
        _busy = false;
        if (result) {
            // Stored before the summary is built, because showSummary() reads it and refresh()
            // uses it as the sign to stop.
            _completion = result;
            showSummary();
            return;
        }
        _error = error;
        refresh();
    };
    auto running = runComplete(QPointer<CompleteSprintDialog>(this), _container.read(planningRepositoryProvider),
                               _sprintId, _carryTo, done);
    Q_UNUSED(running);
}

// Runs only after a successful completion, so _completion and _sprint are both set and can be
// dereferenced.
void CompleteSprintDialog::showSummary() {
    const AppLocalizations l = AppLocalizations::of(this);
    _summary = new QWidget(_pages);
    _summary->setObjectName(QStringLiteral("planning-complete-summary"));
    auto *column = new QVBoxLayout(_summary);
    column->setContentsMargins(0, 0, 0, 0);
    QLabel *title =
        planningLabel(l.planningSummaryTitle(isolatedName(_sprint->name)), _summary, QStringLiteral("planning-summary-title"));
    title->setFont(_title->font());
    column->addWidget(title);
    const bool points = planningPoints(_project);
    auto *facts = new QHBoxLayout;
    // In a project with points the summary has two facts, points and items, and the second is
    // titled as items. Without points only the item count remains and takes over the "completed of
    // committed" title.
    if (points)
        facts->addWidget(planningFact(l.planningCompletedOfCommitted(),
                                      l.planningOfPoints(planningRound(_completion->completedPoints),
                                                         planningRound(_completion->committedPoints)),
                                      QStringLiteral("planning-summary-points"), _summary));
    facts->addWidget(planningFact(points ? l.workChatPickerItems() : l.planningCompletedOfCommitted(),
                                  l.planningOfItems(_completion->completedCount, _completion->committedCount),
                                  QStringLiteral("planning-summary-count"), _summary));
    facts->addStretch();
    column->addLayout(facts);
    column->addWidget(planningLabel(carriedLine(this, *_completion, _sprintsAtSubmit), _summary,
                                    QStringLiteral("planning-summary-carried")));
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *close = new QPushButton(l.commonClose(), _summary);
    close->setObjectName(QStringLiteral("planning-summary-close"));
    // Takes over from the submit button on the hidden form page, so Enter now closes the summary.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(close);
    column->addLayout(actions);
    _pages->addWidget(_summary);
    _pages->setCurrentWidget(_summary);
    adjustSize();
    projects::traceKeyedLater(this, QStringLiteral("planning-dialog"));
}

// --- opening them ----------------------------------------------------------------------------

QCoro::Task<bool> showStartSprintDialog(ProviderContainer *container, QWidget *context, QString sprintId) {
    if (!container || !context) co_return false;
    // Both widgets can be destroyed while the coroutine waits, for example with their window, so
    // they are held in QPointers and tested before each use after the wait.
    QPointer<QWidget> toaster(context);
    QPointer<StartSprintDialog> dialog(new StartSprintDialog(*container, sprintId, context->window()));
    // open() returns at once and leaves the event loop running; the wait for the user is the
    // co_await on the next line.
    dialog->open();
    co_await dialogClosed(dialog.data());
    // The name is set only by a successful start, so a cancelled or destroyed dialog gives an
    // empty one. It is copied before the dialog is scheduled for deletion.
    const QString name = dialog ? dialog->startedName() : QString();
    if (dialog) dialog->deleteLater();
    if (name.isEmpty()) co_return false;
    // A missing context only drops the toast; the function still returns true, because the sprint
    // was started.
    if (toaster) showToast(toaster, AppLocalizations::of(toaster).planningSprintStarted(isolatedName(name)));
    co_return true;
}

QCoro::Task<bool> showCompleteSprintDialog(ProviderContainer *container, QWidget *context, QString sprintId) {
    if (!container || !context) co_return false;
    QPointer<CompleteSprintDialog> dialog(new CompleteSprintDialog(*container, sprintId, context->window()));
    dialog->open();
    co_await dialogClosed(dialog.data());
    // The dialog's code accepts it only through the summary's close button, so Accepted means that
    // the repository returned a completion. It is read before deleteLater().
    const bool done = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return done;
}

// The bool is dropped because the interface returns nothing. A null container or context is
// handled in the show function, which then returns without opening a dialog.
QCoro::Task<void> AppPlanningActions::startSprint(QWidget *context, QString sprintId) {
    auto showing = showStartSprintDialog(_container, context, std::move(sprintId));
    co_await std::move(showing);
}

// Finishes only when the dialog has closed, so a caller that awaits it resumes after the user has
// left the summary or cancelled.
QCoro::Task<void> AppPlanningActions::completeSprint(QWidget *context, QString sprintId) {
    auto showing = showCompleteSprintDialog(_container, context, std::move(sprintId));
    co_await std::move(showing);
}

}  // namespace vantery::planning
