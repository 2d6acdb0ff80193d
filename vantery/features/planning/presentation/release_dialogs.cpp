/*
 * Shows the dialogs that create, edit and release a version, and hands the outcome to the awaiting
 * caller. A show function creates the dialog, opens it, waits until it closes, reads the result
 * and schedules its deletion. Inside a dialog, subscriptions and input handlers store state and
 * call refresh(), which derives visibility, enabled state and the error line from it. submit()
 * marks the dialog busy and starts a coroutine for the repository call. Success records the result
 * and accepts; failure stores the exception and makes the form usable again.
 */
#include "vantery/features/planning/presentation/release_dialogs.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QJsonValue>
#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/planning/domain/planning_series.h"
#include "vantery/features/planning/presentation/planning_rows.h"
#include "vantery/features/planning/presentation/planning_views.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::planning {

using namespace vantery::work;

namespace {

// Counted in characters of the line edit, before the name is trimmed.
constexpr int kNameMax = 80;

// Starts hidden with its colour set, so refresh() only has to set a text and toggle visibility.
QLabel *errorLabel(QWidget *parent, const QString &key) {
    QLabel *label = planningLabel(QString(), parent, key);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, AppTheme::of(parent)->color(ColorRole::error));
    label->setPalette(p);
    label->hide();
    return label;
}

QLabel *titleLabel(const QString &text, QWidget *parent) {
    QLabel *t = planningLabel(text, parent);
    QFont f = t->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setWeight(QFont::DemiBold);
    t->setFont(f);
    return t;
}

// Text of nothing but whitespace counts as none: "  " gives nullopt and " a " gives "a".
std::optional<QString> trimmedOrNone(const QString &text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

// A missing date becomes JSON null, which in a change set means the date was removed, unlike a key
// that is absent.
QJsonValue dateValue(const std::optional<WorkDate> &d) { return d ? QJsonValue(d->toJson()) : QJsonValue(); }

}  // namespace

// Builds a partial update: a key is present only for a field that differs. Removing just the
// target date gives {"target_date": null}, and an untouched form gives an empty object. Nothing is
// validated here; submit() has checked the name and date order before calling.
QJsonObject releaseChanges(const Release &release, const QString &name, const QString &descriptionTyped,
                           const std::optional<WorkDate> &startDate, const std::optional<WorkDate> &targetDate) {
    QJsonObject changes;
    const QString trimmedName = name.trimmed();
    if (trimmedName != release.name) changes.insert(QStringLiteral("name"), trimmedName);
    const QString before = release.description.value_or(QString());
    const std::optional<QString> description = trimmedOrNone(descriptionTyped);
    // Two tests, because the text is trimmed before saving. The first leaves a stored description
    // with outer spaces alone when the user did not touch it; the second ignores an edit that only
    // adds such spaces, as from "a" to "a ".
    if (descriptionTyped != before && description != release.description)
        changes.insert(QStringLiteral("description"), description ? QJsonValue(*description) : QJsonValue());
    if (startDate != release.startDate) changes.insert(QStringLiteral("start_date"), dateValue(startDate));
    if (targetDate != release.targetDate) changes.insert(QStringLiteral("target_date"), dateValue(targetDate));
    return changes;
}

// --- the form --------------------------------------------------------------------------------

ReleaseFormDialog::ReleaseFormDialog(ProviderContainer &container, QString projectId, std::optional<Release> editing,
                                     QWidget *parent)
    : QDialog(parent), _container(container), _projectId(std::move(projectId)), _editing(std::move(editing)) {
    // The presence of _editing selects the mode throughout: object names, title, button text,
    // prefilled values and the repository call.
    setObjectName(_editing ? QStringLiteral("planning-release-edit-dialog")
                           : QStringLiteral("planning-release-create-dialog"));
    setFixedWidth(420);
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *column = new QVBoxLayout(this);
    column->addWidget(titleLabel(_editing ? l.planningReleaseEditTitle() : l.planningReleaseCreate(), this));
    column->addWidget(planningLabel(l.conversationsChannelNameLabel(), this));
    _name = new QLineEdit(this);
    _name->setObjectName(QStringLiteral("planning-release-name"));
    _name->setMaxLength(kNameMax);
    column->addWidget(_name);
    column->addWidget(planningLabel(l.planningReleaseNameHint(), this));
    column->addWidget(planningLabel(l.agentsDescriptionLabel(), this));
    _description = new QPlainTextEdit(this);
    _description->setObjectName(QStringLiteral("planning-release-description"));
    // Room for about four lines of text, with 12 pixels for the frame and margins.
    _description->setFixedHeight(_description->fontMetrics().lineSpacing() * 4 + 12);
    column->addWidget(_description);
    auto *dates = new QHBoxLayout;
    _start = new PlanningDateField(QStringLiteral("planning-release-start"), l.planningStartDate(), true, this);
    _target = new PlanningDateField(QStringLiteral("planning-release-target"), l.initiativeFormTarget(), true, this);
    dates->addWidget(_start);
    dates->addWidget(_target);
    column->addLayout(dates);
    _order = errorLabel(this, QStringLiteral("planning-release-order"));
    // The text is fixed here; refresh() only shows or hides the line.
    _order->setText(l.planningDatesOrder());
    column->addWidget(_order);
    _errorLine = errorLabel(this, QStringLiteral("planning-dialog-error"));
    column->addWidget(_errorLine);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    _cancel = new QPushButton(l.commonCancel(), this);
    _submit = new QPushButton(_editing ? l.statusPickerSave() : l.workChatCreateSubmit(), this);
    _submit->setObjectName(_editing ? QStringLiteral("planning-release-edit-submit")
                                    : QStringLiteral("planning-release-create-submit"));
    _submit->setDefault(true);
    // The guard is built around the submit button and goes into the row in its place; it is told
    // the connection state separately from the button's own enabled state.
    _guard = new NeedsConnection(_submit, NeedsConnectionHint::tooltip, this);
    actions->addWidget(_cancel);
    actions->addWidget(_guard);
    column->addLayout(actions);
    // Filled before textChanged is connected, so loading the values does not run refresh() on a
    // half-built dialog.
    if (_editing) {
        _name->setText(_editing->name);
        _description->setPlainText(_editing->description.value_or(QString()));
        _start->setValue(_editing->startDate);
        _target->setValue(_editing->targetDate);
    }
    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (!_busy) reject();
    });
    connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
    connect(_name, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(_name, &QLineEdit::returnPressed, this, [this] { submit(); });
    _start->onChange = [this](std::optional<WorkDate>) { refresh(); };
    _target->onChange = [this](std::optional<WorkDate>) { refresh(); };
    // The callback runs refresh(), which touches almost every widget, so subscribing has to wait
    // until all of them exist.
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &s) {
            _offline = s == ConnectivityState::offline;
            _guard->setConnectivity(s);
            refresh();
        },
        true));
    _name->setFocus();
    // The key is the release id when editing and the project id when creating, so text typed for
    // one release is kept apart from that of another. It runs after the prefill above.
    keepTypedFields(this, container, QStringLiteral("release.") + (_editing ? _editing->id : _projectId));
}

// A missing date puts no limit on the other, and equal dates pass: a start on 10 May allows a
// target on 10 May but not on 9 May. A name of only spaces is rejected.
bool ReleaseFormDialog::valid() const {
    const bool ordered = !_start->value() || !_target->value() || !_target->value()->isBefore(*_start->value());
    return !_name->text().trimmed().isEmpty() && ordered;
}

// Recomputes the whole visible state from the fields and from _busy, _offline and _error, so it
// can be called after any change and in any order.
void ReleaseFormDialog::refresh() {
    const bool ordered = !_start->value() || !_target->value() || !_target->value()->isBefore(*_start->value());
    // Separate from valid(), so an empty name disables the button without showing the message
    // about the date order.
    _order->setVisible(!ordered);
    _name->setEnabled(!_busy);
    // Read-only rather than disabled, so the description can still be selected and scrolled while
    // saving.
    _description->setReadOnly(_busy);
    _start->setFieldEnabled(!_busy);
    _target->setFieldEnabled(!_busy);
    _cancel->setEnabled(!_busy);
    _submit->setEnabled(!_offline && !_busy && valid());
    if (_error) {
        _errorLine->setText(L10nContext(AppLocalizations::of(this), &_container).errorText(_error));
        _errorLine->show();
    } else {
        _errorLine->hide();
    }
    // Showing or hiding the message lines changes the height needed; the width is fixed at 420.
    adjustSize();
    projects::traceKeyedLater(this, QStringLiteral("planning-dialog"));
}

void ReleaseFormDialog::submit() {
    // Checked again here because Return in the name field calls submit() directly, even while the
    // button is disabled.
    if (!valid() || _busy) return;
    std::shared_ptr<LocalPlanningRepository> repo = _container.read(planningRepositoryProvider);
    const QString name = _name->text().trimmed();
    const QString typed = _description->toPlainText();
    if (_editing) {
        const QJsonObject changes = releaseChanges(*_editing, name, typed, _start->value(), _target->value());
        // Nothing to send, so the dialog closes without a repository call and without setting
        // _saved; the caller can tell this from a real save.
        if (changes.isEmpty()) {
            accept();
            return;
        }
        // Set before the coroutine starts, since a QCoro task runs at once up to its first
        // suspension. A call that failed immediately would otherwise clear _busy first and have it
        // set again afterwards, leaving the form locked.
        _busy = true;
        _error = nullptr;
        refresh();
        // Captures nothing on purpose: the lambda object is gone when submit() returns, while
        // parameters are copied into the coroutine frame and live as long as it does.
        auto run = [](QPointer<ReleaseFormDialog> self, std::shared_ptr<LocalPlanningRepository> repo, QString id,
                      QJsonObject changes) -> QCoro::Task<void> {
            std::exception_ptr error;
            try {
                auto saving = repo->updateRelease(id, changes);
                co_await std::move(saving);
            } catch (...) {
                // The exception is kept so that the dialog is only touched after the check below,
                // on success and failure alike.
                error = std::current_exception();
            }
            // The dialog may have been destroyed during the wait, for example with its parent
            // window; the repository call has still finished.
            if (!self) co_return;
            if (!error) {
                // Must precede accept(), which lets the function awaiting the dialog go on and
                // read the flag.
                self->_saved = true;
                self->accept();
                co_return;
            }
            self->_busy = false;
            self->_error = error;
            self->refresh();
        };
        auto running = run(QPointer<ReleaseFormDialog>(this), repo, _editing->id, changes);
        // Dropping the task does not cancel it; the coroutine carries on by itself and reports
        // through self.
        Q_UNUSED(running);
        return;
    }
    // The create path follows the same order as the edit path, but passes whole values instead of
    // differences; a blank description goes in as nullopt.
    _busy = true;
    _error = nullptr;
    refresh();
    auto run = [](QPointer<ReleaseFormDialog> self, std::shared_ptr<LocalPlanningRepository> repo, QString projectId,
                  QString name, std::optional<QString> description, std::optional<WorkDate> start,
                  std::optional<WorkDate> target) -> QCoro::Task<void> {
        std::exception_ptr error;
        std::optional<Release> made;
        try {
            auto creating = repo->createRelease(projectId, name, description, start, target);
            made = co_await std::move(creating);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self) co_return;
        // made is filled only when the call returned normally, so it doubles as the success test.
        if (made) {
            self->_createdId = made->id;
            self->accept();
            co_return;
        }
        self->_busy = false;
        self->_error = error;
        self->refresh();
    };
    auto running = run(QPointer<ReleaseFormDialog>(this), repo, _projectId, name, trimmedOrNone(typed), _start->value(),
                       _target->value());
    Q_UNUSED(running);
}

// --- releasing ---------------------------------------------------------------------------------

ReleaseVersionDialog::ReleaseVersionDialog(ProviderContainer &container, Release release, QWidget *parent)
    : QDialog(parent), _container(container), _release(std::move(release)) {
    setObjectName(QStringLiteral("planning-release-dialog"));
    setFixedWidth(420);
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *column = new QVBoxLayout(this);
    column->addWidget(titleLabel(l.planningReleaseTitle(isolatedName(_release.name)), this));
    // Not clearable, since releasing needs a date: submit() does nothing without one.
    _date = new PlanningDateField(QStringLiteral("planning-release-date"), l.planningReleaseDate(), false, this);
    const NowFn clock = container.read(clockProvider);
    // Takes today from the provided clock, which lets the date follow a replaced clock, and uses
    // the system time if the provider holds an empty function.
    _date->setValue(WorkDate::fromDateTime(clock ? clock() : QDateTime::currentDateTime()));
    column->addWidget(_date);
    _openLine = planningLabel(QString(), this, QStringLiteral("planning-release-open"));
    column->addWidget(_openLine);
    _move = new QComboBox(this);
    _move->setObjectName(QStringLiteral("planning-release-move"));
    column->addWidget(_move);
    QLabel *stay = planningLabel(l.planningReleaseClosedStay(), this);
    QFont small = stay->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    stay->setFont(small);
    column->addWidget(stay);
    _errorLine = errorLabel(this, QStringLiteral("planning-dialog-error"));
    column->addWidget(_errorLine);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    _cancel = new QPushButton(l.commonCancel(), this);
    _submit = new QPushButton(l.planningReleaseSubmit(), this);
    _submit->setObjectName(QStringLiteral("planning-release-submit"));
    _submit->setDefault(true);
    _guard = new NeedsConnection(_submit, NeedsConnectionHint::tooltip, this);
    actions->addWidget(_cancel);
    actions->addWidget(_guard);
    column->addLayout(actions);
    connect(_cancel, &QPushButton::clicked, this, [this] {
        if (!_busy) reject();
    });
    connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
    // activated fires only for a choice by the user. currentIndexChanged would also fire while
    // refresh() clears and refills the box, and would overwrite _moveTo.
    connect(_move, &QComboBox::activated, this, [this](int index) {
        const QString id = _move->itemData(index).toString();
        // The first entry carries an empty id and stands for moving the items nowhere, which is
        // stored as nullopt.
        _moveTo = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    });
    _date->onChange = [this](std::optional<WorkDate> d) {
        if (!d) _date->setValue(WorkDate::fromDateTime(QDateTime::currentDateTime()));
    };
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &s) {
            _offline = s == ConnectivityState::offline;
            _guard->setConnectivity(s);
            refresh();
        },
        true));
    _subs.push_back(followController<WorkListController<Release>>(
        container, workReleasesProvider(_release.projectId), this, [this](const WorkListController<Release> &c) {
            // Rebuilt on each change of the list, so releases that were created, renamed or
            // released while the dialog is open are taken into account. The release being shipped
            // is not offered as its own destination.
            _targets.clear();
            for (const Release &r : c.state())
                if (r.status == ReleaseStatus::unreleased && r.id != _release.id) _targets.append(r);
            refresh();
        }));
    _subs.push_back(followController<WorkViewItemsController>(
        container, workViewItemsProvider(releaseItemsQuery(_release.projectId, _release.id)), this,
        [this](const WorkViewItemsController &c) {
            // Counted from the live items, so closing the last open one while the dialog is
            // showing hides the destination box.
            _open = PlanningProgress::of(c.state()).openCount;
            refresh();
        }));
}

// Refills the destination box on each call, so the choice has to live in _moveTo and not in the
// box.
void ReleaseVersionDialog::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    bool still = false;
    for (const Release &r : _targets)
        if (_moveTo && r.id == *_moveTo) still = true;
    // A chosen destination that has left the list, say because it was released meanwhile, falls
    // back to moving nowhere instead of being submitted with a stale id.
    if (!still) _moveTo.reset();
    _move->clear();
    _move->addItem(l.planningReleaseMoveNowhere(), QString());
    for (const Release &r : _targets) _move->addItem(isolatedName(r.name), r.id);
    // findData() gives -1 when nothing matches; the max turns that into entry 0, so the box is
    // never left without a selection.
    _move->setCurrentIndex(_moveTo ? std::max(0, _move->findData(*_moveTo)) : 0);
    _openLine->setText(_open > 0 ? l.planningReleaseOpenItems(_open) : l.planningReleaseNothingOpen());
    // With no open items there is nothing to move, so only the line saying so remains.
    _move->setVisible(_open > 0);
    _move->setEnabled(!_busy);
    _date->setFieldEnabled(!_busy);
    _cancel->setEnabled(!_busy);
    _submit->setEnabled(!_offline && !_busy);
    if (_error) {
        _errorLine->setText(L10nContext(l, &_container).errorText(_error));
        _errorLine->show();
    } else {
        _errorLine->hide();
    }
    adjustSize();
    projects::traceKeyedLater(this, QStringLiteral("planning-dialog"));
}

void ReleaseVersionDialog::submit() {
    // The _busy test stops a second release while the first is still running; the date test guards
    // the dereference when the task is started.
    if (_busy || !_date->value()) return;
    _busy = true;
    _error = nullptr;
    refresh();
    // Takes copies of the id, destination and date, so later changes in the dialog do not affect a
    // request that is under way.
    auto run = [](QPointer<ReleaseVersionDialog> self, std::shared_ptr<LocalPlanningRepository> repo, QString id,
                  std::optional<QString> moveTo, WorkDate on) -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            auto releasing = repo->releaseVersion(id, moveTo, on);
            co_await std::move(releasing);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self) co_return;
        if (!error) {
            self->_released = true;
            self->accept();
            co_return;
        }
        // The dialog stays open with the date and destination as chosen, so the user can try
        // again.
        self->_busy = false;
        self->_error = error;
        self->refresh();
    };
    auto running = run(QPointer<ReleaseVersionDialog>(this), _container.read(planningRepositoryProvider), _release.id,
                       _moveTo, *_date->value());
    Q_UNUSED(running);
}

// --- opening them ------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> showCreateReleaseDialog(ProviderContainer *container, QWidget *context,
                                                            QString projectId) {
    if (!container || !context) co_return std::nullopt;
    // Parented to the window and not to the calling widget, so the dialog survives if that widget
    // is rebuilt while it is open. The QPointer covers the window itself going away.
    QPointer<ReleaseFormDialog> dialog(new ReleaseFormDialog(*container, projectId, std::nullopt, context->window()));
    dialog->open();
    co_await dialogClosed(dialog.data());
    // A dialog destroyed while open gives the same result as a cancelled one: nullopt.
    std::optional<QString> id = dialog ? dialog->createdId() : std::nullopt;
    // Deleted later rather than at once, because this may be resumed from within a signal the
    // dialog is still emitting.
    if (dialog) dialog->deleteLater();
    co_return id;
}

// The release is taken by value, so it stays valid in the coroutine frame across the wait. True
// means changes were written; cancelling and submitting an unchanged form both give false.
QCoro::Task<bool> showEditReleaseDialog(ProviderContainer *container, QWidget *context, Release release) {
    if (!container || !context) co_return false;
    QPointer<ReleaseFormDialog> dialog(
        new ReleaseFormDialog(*container, release.projectId, release, context->window()));
    dialog->open();
    co_await dialogClosed(dialog.data());
    const bool saved = dialog && dialog->saved();
    if (dialog) dialog->deleteLater();
    co_return saved;
}

QCoro::Task<bool> showReleaseVersionDialog(ProviderContainer *container, QWidget *context, Release release) {
    if (!container || !context) co_return false;
    // The calling widget may be gone by the time the dialog closes, so it is tracked and the toast
    // is skipped in that case. The returned result does not depend on it.
    QPointer<QWidget> toaster(context);
    const QString name = release.name;
    QPointer<ReleaseVersionDialog> dialog(new ReleaseVersionDialog(*container, release, context->window()));
    dialog->open();
    co_await dialogClosed(dialog.data());
    const bool released = dialog && dialog->released();
    if (dialog) dialog->deleteLater();
    if (released && toaster)
        showToast(toaster, AppLocalizations::of(toaster).planningReleaseReleased(isolatedName(name)));
    co_return released;
}

}  // namespace vantery::planning
