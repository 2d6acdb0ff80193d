/*
 * Shows the status and pause rows of a menu, the working-hours switch and the prompt that offers
 * it, and sends the user's choices through StatusActions. Data flows one way: a provider changes,
 * a listener calls refresh, and refresh reads the provider again and rewrites the widgets. A click
 * starts a coroutine and leaves the new state to arrive by that path. These coroutines can outlive
 * the widget that began them, so they hold it in a QPointer and test it before using it after a
 * wait. Failed user actions end as toasts, while the prompt logs its failures.
 */
#include "vantery/features/status_settings/presentation/account_status_section.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/status/application/status_providers.h"
#include "vantery/features/status/data/user_status_repository.h"
#include "vantery/features/status/presentation/status_text.h"
#include "vantery/features/status_settings/presentation/status_picker.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

namespace {

// A px of 0 leaves the font size as it is. Otherwise a copy of the label's own font is resized, so
// its family and weight stay.
void muted(QWidget *label, ColorRole role = ColorRole::onSurfaceVariant, int px = 0) {
    setColorRole(label, RolePart::text, role);
    if (px > 0) {
        QFont f = label->font();
        f.setPixelSize(px);
        label->setFont(f);
    }
}

// Colours a mark now (the row redraws its marks on every change).
void tint(QLabel *label, ColorRole role, int px) { muted(label, role, px); }

// The notifications-paused mark: a bell with a slash, filled or outlined.
QPixmap pausedBell(const QColor &color, bool filled) {
    // At a device pixel ratio of 2 these 48 pixels are painted as a 24 by 24 area, so the path
    // below uses coordinates from 0 to 24. The slash from (5, 4) to (19, 20) lands on pixels (10,
    // 8) to (38, 40).
    QPixmap pixmap(48, 48);
    pixmap.setDevicePixelRatio(2);
    // A new QPixmap has undefined contents, so it must be filled before anything is painted on it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bell;
    bell.moveTo(6, 17);
    bell.lineTo(18, 17);
    bell.lineTo(16.5, 14.5);
    bell.lineTo(16.5, 10.5);
    bell.cubicTo(16.5, 7, 14.5, 5, 12, 5);
    bell.cubicTo(9.5, 5, 7.5, 7, 7.5, 10.5);
    bell.lineTo(7.5, 14.5);
    bell.closeSubpath();
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
    p.drawPath(bell);
    p.drawLine(QPointF(10.5, 19.5), QPointF(13.5, 19.5));
    p.drawLine(QPointF(5, 4), QPointF(19, 20));
    return pixmap;
}

// Sends the switch's new value and reports a failure on the section if it still exists. Both
// pointers are taken by value because the coroutine frame must keep them for the whole wait.
QCoro::Task<void> followHours(QPointer<DndSettingsSection> section, std::shared_ptr<StatusActions> actions,
                              bool value) {
    try {
        co_await actions->setFollowHours(value);
    } catch (...) {
        if (section) {
            showErrorToast(section, std::current_exception());
        }
    }
}

}  // namespace

StatusMenuRow::StatusMenuRow(const QString &key, QWidget *parent) : QFrame(parent) {
    setObjectName(key);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 8, 6);
    row->setSpacing(12);
    _leading = new QLabel(this);
    _leading->setFixedSize(40, 40);
    _leading->setAlignment(Qt::AlignCenter);
    row->addWidget(_leading);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new QLabel(this);
    _title->setWordWrap(true);
    // Two lines of text plus two pixels of slack: with a line spacing of 16 the title stops at 34
    // pixels, however long the status text is.
    _title->setMaximumHeight(_title->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(_title);
    _subtitle = new QLabel(this);
    _subtitle->setWordWrap(true);
    muted(_subtitle, ColorRole::onSurfaceVariant, 12);
    texts->addWidget(_subtitle);
    // The stretch gives the spare width to the texts, which pushes a trailing control added later
    // to the right edge.
    row->addLayout(texts, 1);
    // A reader finds the row as an entry of the menu: its Press is its click.
    setAccessiblePress(this, [this] {
        if (_action) _action();
    });
    setAccessibleRole(this, QAccessible::MenuItem);
}

// Sets what a click and the accessible press do; an empty function makes the row inert for both.
void StatusMenuRow::setAction(std::function<void()> action) {
    _action = std::move(action);
    // A row that does nothing on a click offers no Press; its trailing button acts.
    if (_action) {
        // The lambda looks up _action when pressed instead of holding a copy, so a press and a
        // mouse click run the same function.
        setAccessiblePress(this, [this] {
            if (_action) _action();
        });
    } else {
        clearAccessiblePress(this);
    }
    // Set after both branches, so the row stays a menu item whether or not it offers a press.
    setAccessibleRole(this, QAccessible::MenuItem);
}

// Copies from the labels, so it must be called again after their text or visibility changes;
// refresh does so as its last step for the rows.
void StatusMenuRow::syncAccessibleText() {
    setAccessibleName(_title->text());
    // A drawn mark (the bell) reads as what the row is about.
    _leading->setAccessibleName(_leading->text().isEmpty() ? _title->text() : QString());
    // isVisibleTo asks whether the subtitle would show if the row did. Plain isVisible would be
    // false while the menu is still closed and the description would be lost.
    setAccessibleDescription(_subtitle->isVisibleTo(this) ? _subtitle->text() : QString());
}

// Takes a new widget or null. The layout reparents the widget to the row, and the one before it is
// discarded here, so callers keep no pointer to an old control.
void StatusMenuRow::setTrailing(QWidget *widget) {
    if (_trailing) {
        discardLater(_trailing);
    }
    _trailing = widget;
    if (widget) {
        layout()->addWidget(widget);
    }
}

void StatusMenuRow::mouseReleaseEvent(QMouseEvent *event) {
    // Counts as a click when the left button is released inside the row; dragging off the row
    // before letting go cancels it.
    if (event->button() == Qt::LeftButton && _action && rect().contains(event->position().toPoint())) {
        _action();
    }
    QFrame::mouseReleaseEvent(event);
}

AccountStatusSection::AccountStatusSection(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    // Comes before anything that looks up texts through this widget, as refresh does.
    installLocaleScope(this, container);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _statusRow = new StatusMenuRow(QStringLiteral("account-menu-status"), this);
    _statusRow->subtitle()->setObjectName(QStringLiteral("account-menu-status-detail"));
    _dndRow = new StatusMenuRow(QStringLiteral("account-menu-dnd"), this);
    setAccessibleRole(this, QAccessible::Grouping);
    column->addWidget(_statusRow);
    column->addWidget(_dndRow);
    ProviderContainer *c = &_container;
    // The row is a child of the section, so the captured this outlives the row's action. The
    // returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    _statusRow->setAction([this, c] { showStatusPicker(host(), *c); });
    // Subscribed last, because refresh writes to both rows and they must exist by then. The
    // constructor has no refresh call of its own; the rows get their texts through this callback.
    _status = _container.listen<std::optional<UserStatus>>(
        myStatusProvider, [this](const std::optional<UserStatus> &) { refresh(); }, true);
}

// Rebuilds both rows from the current provider values. The trailing controls are made anew each
// time, so nothing may be remembered on them between calls.
void AccountStatusSection::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    const AppFormats formats = AppFormats::of(this);
    // Read once, so that the status line, its end and the pause are judged against the same
    // moment.
    const QDateTime now = _container.read(clockProvider)();
    const std::optional<UserStatus> status = _container.read(myStatusProvider);
    ProviderContainer *c = &_container;
    QPointer<AccountStatusSection> self(this);

    // Status row.
    const QString emoji = status ? status->statusEmoji.value_or(QString()) : QString();
    const QString text = status ? status->statusText.value_or(QString()) : QString();
    _statusRow->leading()->setText(emoji.isEmpty() ? QStringLiteral("☺+") : emoji);
    tint(_statusRow->leading(), ColorRole::onSurfaceVariant, emoji.isEmpty() ? 16 : 22);
    _statusRow->title()->setText(text.isEmpty() ? t.statusMenuSetStatus() : text);
    QString detail;
    if (status) {
        detail = availabilityDetail(formats, *status, now);
        // The end time is joined on when there is a status line for it to belong to; with an
        // availability alone the detail stays as availabilityDetail gave it.
        if (statusLineText(*status) && status->clearsAt) {
            detail = t.statusJoined(detail, t.statusUntil(statusTime(formats, *status->clearsAt, now)));
        }
    }
    _statusRow->subtitle()->setText(detail);
    _statusRow->subtitle()->setVisible(status.has_value());
    // Without a status line there is nothing to clear here, so the button is left out and any
    // earlier one is removed.
    if (status && statusLineText(*status)) {
        auto *clear = new QPushButton(QStringLiteral("✕"));
        clear->setObjectName(QStringLiteral("account-menu-status-clear"));
        clear->setToolTip(t.statusMenuClear());
        clear->setAccessibleName(t.statusMenuClear());
        clear->setFlat(true);
        clear->setFixedSize(36, 36);
        // The lambda holds its own share of the actions, so they live on through the request even
        // if the section is gone.
        std::shared_ptr<StatusActions> actions = c->read(statusActionsProvider);
        connect(clear, &QPushButton::clicked, this,
                [self, actions] { run(self, [actions] { return actions->clearStatus(); }); });
        _statusRow->setTrailing(clear);
    } else {
        _statusRow->setTrailing(nullptr);
    }

    // Pause row.
    const bool paused = dndOnAt(status, now);
    _dndRow->leading()->setPixmap(
        pausedBell(AppTheme::resolve(this)->color(paused ? ColorRole::primary : ColorRole::onSurfaceVariant), paused));
    if (paused) {
        // Reading status without a check relies on dndOnAt being false for an empty status. A
        // pause without an end time gets the wording that names none.
        _dndRow->title()->setText(status->dndUntil ? t.statusDndPausedUntil(statusTime(formats, *status->dndUntil, now))
                                                   : t.statusDndPausedNow());
        auto *resume = textButton(t.statusDndResume(), nullptr, QStringLiteral("account-menu-dnd-resume"));
        std::shared_ptr<StatusActions> actions = c->read(statusActionsProvider);
        connect(resume, &QPushButton::clicked, this,
                [self, actions] { run(self, [actions] { return actions->resume(); }); });
        _dndRow->setTrailing(resume);
        // While paused the resume button acts and the row itself does not, so a click beside the
        // button can't open the pause menu.
        _dndRow->setAction({});
    } else {
        _dndRow->title()->setText(t.statusDndPause());
        auto *chevron = new QLabel(QStringLiteral("›"));
        QFont f = chevron->font();
        f.setPixelSize(20);
        chevron->setFont(f);
        _dndRow->setTrailing(chevron);
        // host() is called at the click, before the flow starts, because it may close the menu
        // that holds this section.
        _dndRow->setAction([self, c] {
            if (self) pauseFlow(QPointer<QWidget>(self->host()), c);
        });
    }
    // Hidden before the accessible texts are synced, since the description is left empty for a
    // hidden subtitle.
    _dndRow->subtitle()->hide();
    _statusRow->syncAccessibleText();
    _dndRow->syncAccessibleText();
    // The status and the pause rows read as one named group of the menu.
    setAccessibleName(t.statusMenuSection());
}

// Runs one request and shows its failure on the section. Success needs no step here, as the
// listener on myStatusProvider redraws the rows.
QCoro::Task<void> AccountStatusSection::run(QPointer<AccountStatusSection> self,
                                            std::function<QCoro::Task<void>()> action) {
    try {
        // action is a parameter held in the coroutine frame, so the function object and what it
        // captured stay alive until the task ends.
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        if (self) {
            showErrorToast(self, std::current_exception());
        }
    }
}

namespace {

QCoro::Task<void> pauseUntil(std::shared_ptr<StatusActions> actions, QDateTime until) {
    auto pausing = actions->pause(until);
    co_await std::move(pausing);
}

}  // namespace

QWidget *AccountStatusSection::host() {
    // An unset dialogHost and one that answers null both fall back to the section.
    if (dialogHost) {
        if (QWidget *w = dialogHost()) return w;
    }
    return this;
}

// await-safe: `container` is read after a wait only once `held` says it lives (a quit may let it go meanwhile)
QCoro::Task<void> AccountStatusSection::pauseFlow(QPointer<QWidget> host, ProviderContainer *container) {
    // The flow outlives the section: the menu around it may be gone by the time it ends.
    QPointer<ProviderContainer> held(container);
    auto asking = pickDndEnd(host, *container);
    const std::optional<QDateTime> until = co_await std::move(asking);
    // An empty answer covers a cancelled menu and a time that pickDndEnd turned down; in both
    // cases nothing is sent.
    if (!until || !held) {
        co_return;
    }
    std::shared_ptr<StatusActions> actions = container->read(statusActionsProvider);
    try {
        auto pausing = pauseUntil(actions, *until);
        co_await std::move(pausing);
    } catch (...) {
        // The error goes to the host and not to the section, which may have closed with its menu.
        if (host) showErrorToast(host, std::current_exception());
    }
}

// ---- Working hours --------------------------------------------------------------------

DndSettingsSection::DndSettingsSection(ProviderContainer &container, Wrap wrap, QWidget *parent)
    : QWidget(parent), _container(container), _wrap(std::move(wrap)) {
    installLocaleScope(this, container);
    setObjectName(QStringLiteral("dnd-settings"));
    const AppLocalizations t = AppLocalizations::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);
    column->addWidget(titleText(t.statusSettingsDndTitle(), this, 16));
    QLabel *hint = bodyText(t.statusSettingsDndHint(), this, false, true);
    hint->setWordWrap(true);
    column->addWidget(hint);
    _body = new QVBoxLayout;
    column->addLayout(_body);
    // Needs _body in place first, as refresh adds its content there.
    _settings = _container.listen<std::shared_ptr<MyStatusSettingsController>>(
        myStatusSettingsProvider,
        [this](const std::shared_ptr<MyStatusSettingsController> &c) {
            // The provider can hand out a new controller, for example after the retry below
            // invalidates it. Without dropping the old connection, signals of the former
            // controller would still redraw the section. On the first call the connection is empty
            // and disconnect does nothing.
            disconnect(_changed);
            _changed = connect(c.get(), &ControllerBase::changed, this, &DndSettingsSection::refresh);
            refresh();
        },
        true);
}

// Shows either an error view or the switch. _content is the widget now in _body, and a null
// _switch means that the switch has to be built.
void DndSettingsSection::refresh() {
    const AsyncValue<MyStatusSettings> state = _container.read(myStatusSettingsProvider)->state();
    const AppLocalizations t = AppLocalizations::of(this);
    // An error beside an older value keeps the switch with that value; the error view is for
    // having nothing to show.
    if (state.hasError() && !state.value) {
        if (_content) {
            discardLater(_content);
        }
        // The switch went away with the discarded content. Clearing the pointer keeps later code
        // off it and makes the next good state build a new one.
        _switch = nullptr;
        ProviderContainer *c = &_container;
        _content = new ErrorView(
            state.error, [c] { c->invalidate(myStatusSettingsProvider); }, this);
        _body->addWidget(_content);
        return;
    }
    if (!_switch) {
        // With no switch, content that exists here is an error view left by an earlier call.
        if (_content) {
            discardLater(_content);
        }
        auto *row = new QWidget(this);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 8, 0, 8);
        auto *texts = new QVBoxLayout;
        texts->addWidget(bodyText(t.statusSettingsFollowHours(), row));
        QLabel *sub = bodyText(t.statusSettingsFollowHoursHint(), row, false, true);
        sub->setWordWrap(true);
        texts->addWidget(sub);
        layout->addLayout(texts, 1);
        _switch = new QCheckBox(row);
        _switch->setObjectName(QStringLiteral("dnd-follow-hours"));
        _switch->setAccessibleName(t.statusSettingsFollowHours());
        layout->addWidget(_switch);
        QPointer<DndSettingsSection> self(this);
        ProviderContainer *c = &_container;
        // clicked is emitted for the user's clicks and not for setChecked, so refresh can set the
        // box without sending a request. With followHours false, a tap ticks the box, refresh
        // unticks it, the request goes out with true, and the tick returns once the settings say
        // so.
        connect(_switch, &QCheckBox::clicked, this, [self, c](bool on) {
            // The switch follows the reloaded settings, not the tap.
            self->refresh();
            std::shared_ptr<StatusActions> actions = c->read(statusActionsProvider);
            followHours(self, actions, on);
        });
        // The outermost widget is kept, so that discarding it takes the wrapper and the row
        // together.
        _content = _wrap ? _wrap(row) : row;
        _body->addWidget(_content);
    }
    // Before the first value arrives the switch is shown unticked and disabled, so it can't be
    // changed from an unknown state.
    _switch->setChecked(state.value && state.value->followHours);
    _switch->setEnabled(state.value.has_value());
}

// await-safe: `container` is read after a wait only once `held` says it lives (a quit may let it go meanwhile)
QCoro::Task<void> offerFollowHours(QWidget *context, ProviderContainer &container) {
    // Both are watched because the reply or the answer may come after the page or the container
    // has gone.
    QPointer<QWidget> guard(context);
    QPointer<ProviderContainer> held(&container);
    MyStatusSettings settings;
    try {
        std::shared_ptr<UserStatusRepository> repo = container.read(userStatusRepositoryProvider);
        settings = co_await repo->fetchMySettings();
    } catch (...) {
        // Ends without marking the prompt as shown, so an unreadable setting doesn't use up the
        // offer.
        logSafe(QStringLiteral("status: settings not readable for the prompt"), std::current_exception());
        co_return;
    }
    // Nothing to offer if the prompt was shown before or the hours are already followed, and
    // nowhere to show it if the widget has gone.
    if (settings.promptShown || settings.followHours || !guard) {
        co_return;
    }
    const AppLocalizations t = AppLocalizations::of(guard);
    QPointer<QDialog> dialog = new QDialog(guard->window());
    dialog->setObjectName(QStringLiteral("dnd-follow-prompt"));
    dialog->setWindowTitle(t.statusFollowPromptTitle());
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    column->addWidget(titleText(t.statusFollowPromptTitle(), dialog, 18));
    QLabel *body = bodyText(t.statusFollowPromptBody(), dialog);
    body->setWordWrap(true);
    column->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *no = textButton(t.statusFollowPromptNo(), dialog, QStringLiteral("dnd-follow-prompt-no"));
    auto *yes = filledButton(t.statusFollowPromptYes(), dialog, QStringLiteral("dnd-follow-prompt-yes"));
    buttons->addWidget(no);
    buttons->addWidget(yes);
    column->addLayout(buttons);
    // Shared between the button's lambda and this coroutine, so the answer can still be read after
    // the dialog is destroyed. It stays false unless yes is clicked.
    auto answer = std::make_shared<bool>(false);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, answer] {
        *answer = true;
        dialog->accept();
    });
    dialog->setFixedWidth(440);
    // open returns at once and the coroutine waits instead, so no nested event loop runs.
    dialog->open();
    co_await dialogClosed(dialog.data());
    // The dialog is a child of the window and may have been destroyed with it.
    if (dialog) {
        dialog->deleteLater();
    }
    if (!held) co_return;
    try {
        std::shared_ptr<StatusActions> actions = container.read(statusActionsProvider);
        // No, Escape and closing the window all pass an empty choice instead of false: the prompt
        // is marked as shown without an explicit refusal.
        const std::optional<bool> follow = *answer ? std::optional<bool>(true) : std::nullopt;
        co_await actions->markPromptShown(follow);
    } catch (...) {
        logSafe(QStringLiteral("status: prompt answer not saved"), std::current_exception());
    }
}

}  // namespace vantery
