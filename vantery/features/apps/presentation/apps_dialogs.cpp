/*
 * Runs the dialogs around managing an app: the two-factor step-up, picture changes, confirmations,
 * the overlap choice for a rotation, and secrets shown once. Most flows are coroutines that open a
 * dialog, wait for it to close and return the answer. A window can be destroyed during a wait, so
 * contexts and dialogs travel as QPointer and are tested again before later use. The container
 * travels by reference and must outlive the flow. The secrets dialog covers its values unless its
 * windows are on screen and the application is active.
 */
#include "vantery/features/apps/presentation/apps_dialogs.h"

#include <qcoro/qcorosignal.h>

#include <QtCore/QTimer>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>

#include "vantery/core/desktop_services/secret_clipboard_client.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/avatar_intake.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/apps/application/app_card_services.h"
#include "vantery/features/apps/presentation/apps_settings_pages.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/application/two_factor_status_controller.h"
#include "vantery/features/auth/data/two_factor_repository.h"
#include "vantery/features/auth/presentation/two_factor_widgets.h"
#include "vantery/features/files/presentation/image_tools.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/features/profiles/data/avatar_repository.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::apps {

namespace {

QLabel *heading(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setBold(true);
    f.setPixelSize(16);
    label->setFont(f);
    return label;
}

QLabel *paragraph(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Caps the line length, so long text wraps instead of widening the dialog.
    label->setMaximumWidth(400);
    return label;
}

// Null means the two-factor status cannot be had: a provider that throws is treated as an absent
// one, so callers test the pointer.
std::shared_ptr<TwoFactorStatusController> statusOf(ProviderContainer &container) {
    try {
        return container.read(twoFactorStatusProvider);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// Opens the dialog and resumes once it has closed, with true only if it was accepted. Disposal
// moves here too: callers create the dialog with new and leave its deletion to this function. A
// null dialog, or one destroyed while open, gives false.
QCoro::Task<bool> dialogAccepted(QPointer<QDialog> dialog) {
    if (!dialog) co_return false;
    dialog->open();
    traceApps(dialog, dialog->objectName() == QLatin1String("apps-secrets-dialog") ? QStringLiteral("apps-secrets")
                                                                                  : QStringLiteral("apps-dialog"));
    co_await dialogClosed(dialog.data());
    const bool ok = dialog && dialog->result() == QDialog::Accepted;
    if (dialog) dialog->deleteLater();
    co_return ok;
}

// ---- Step-up ----------------------------------------------------------------------------

AppsStepUpDialog::AppsStepUpDialog(ProviderContainer &container, const QString &body, QWidget *parent)
    : QDialog(parent), _container(container) {
    const AppLocalizations l = AppLocalizations::of(parent);
    setObjectName(QStringLiteral("apps-step-up"));
    setWindowTitle(l.appsStepUpTitle());
    setModal(true);
    auto *column = new QVBoxLayout(this);
    auto *mark = new QLabel(this);
    setThemedKitIcon(mark, KitGlyph::lock, ColorRole::onSurfaceVariant);
    column->addWidget(mark);
    column->addWidget(heading(l.appsStepUpTitle(), this));
    // An empty body selects the standard explanation, which is what showAppsStepUp asks for.
    column->addWidget(paragraph(body.isEmpty() ? l.appsStepUpBody() : body, this));
    _error = paragraph(QString(), this);
    _error->setObjectName(QStringLiteral("apps-step-up-error"));
    _error->hide();
    column->addWidget(_error);
    _code = new TotpCodeField([this] { verify(); }, true, this);
    column->addWidget(_code);
    auto *row = new QHBoxLayout;
    row->addStretch();
    _cancel = new QPushButton(l.commonCancel(), this);
    _cancel->setObjectName(QStringLiteral("apps-step-up-cancel"));
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    _verify = new QPushButton(l.appsStepUpVerify(), this);
    _verify->setObjectName(QStringLiteral("apps-step-up-verify"));
    _verify->setDefault(true);
    connect(_verify, &QPushButton::clicked, this, [this] { verify(); });
    row->addWidget(_cancel);
    row->addWidget(_verify);
    column->addLayout(row);
}

// Checks the input locally, then starts run without waiting for it. The outcome reaches the user
// through the dialog, which either closes as accepted or shows the error line.
void AppsStepUpDialog::verify() {
    if (_busy || !_code->validate()) return;
    // Only the digits travel, as ASCII: spaces and other scripts' digits are typed too.
    QString digits;
    // An Arabic-Indic five has the digit value 5, so u'0' + 5 gives an ASCII 5. A space is no
    // digit and is dropped: "123 456" becomes "123456".
    for (const QChar c : _code->edit()->text())
        if (c.isDigit()) digits += QChar(u'0' + c.digitValue());
    auto running = run(QPointer<AppsStepUpDialog>(this), digits);
    Q_UNUSED(running);
}

// Static, with the dialog as a QPointer, because the wait can outlast the dialog. The repository
// and the status controller are held as shared pointers, so they live through the waits as well.
QCoro::Task<void> AppsStepUpDialog::run(QPointer<AppsStepUpDialog> self, QString digits) {
    self->setBusy(true);
    self->_error->hide();
    std::shared_ptr<TwoFactorRepository> repository;
    try {
        repository = self->_container.read(twoFactorRepositoryProvider);
    } catch (...) {
    }
    std::shared_ptr<TwoFactorStatusController> status = statusOf(self->_container);
    std::exception_ptr failure;
    try {
        // If reading the provider threw above, repository is still null. Throwing here sends that
        // case down the same path as a rejected code, so it ends in the error line.
        if (!repository) throw AppException(ErrorTextKey::Generic, QStringLiteral("no_two_factor"));
        auto verifying = repository->verifyCode(digits);
        co_await std::move(verifying);
        // Brings the shared status up to date before the dialog is accepted, so the cached check
        // in ensureAppsAal2 can see the new state. An exception from the refresh also counts as a
        // failure.
        if (status) {
            auto refreshing = status->refresh();
            co_await std::move(refreshing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The members may be touched again only after this test, since the dialog can have gone during
    // either wait.
    if (!self) co_return;
    self->setBusy(false);
    if (!failure) {
        self->accept();
        co_return;
    }
    const AppLocalizations l = AppLocalizations::of(self.data());
    self->_error->setText(AppException::from(failure)->messageIn(l));
    self->_error->show();
    selectCodeForRetry(self->_code->edit());
}

// Locks the code field and both buttons while a request runs, so the code being verified cannot be
// edited. The flag is needed besides the disabled button because the code field can call verify
// too.
void AppsStepUpDialog::setBusy(bool busy) {
    _busy = busy;
    _verify->setEnabled(!busy);
    _cancel->setEnabled(!busy);
    _code->setEnabledInput(!busy);
}

// Refreshes the status and then takes one of three ways. With aal2 already set it returns true and
// shows nothing; with a factor it shows AppsStepUpDialog and returns its answer. Without a factor
// it offers the set-up page and returns false even if the user goes there, because nothing has
// been verified yet.
QCoro::Task<bool> showAppsStepUp(QPointer<QWidget> context, ProviderContainer &container) {
    std::shared_ptr<TwoFactorStatusController> controller = statusOf(container);
    TwoFactorStatus status;
    if (controller) {
        auto refreshing = controller->refresh();
        co_await std::move(refreshing);
        status = controller->valueOrEmpty();
    }
    if (!context) co_return false;
    if (status.aal2) co_return true;
    const AppLocalizations l = AppLocalizations::of(context.data());
    if (status.hasFactor) {
        QPointer<QDialog> dialog = new AppsStepUpDialog(container, {}, context);
        auto asking = dialogAccepted(dialog);
        const bool ok = co_await std::move(asking);
        co_return ok;
    }
    auto *setUp = new QDialog(context);
    setUp->setObjectName(QStringLiteral("apps-set-up-two-factor"));
    setUp->setWindowTitle(l.appsStepUpSetUpTitle());
    auto *column = new QVBoxLayout(setUp);
    auto *mark = new QLabel(setUp);
    setThemedKitIcon(mark, KitGlyph::lock, ColorRole::onSurfaceVariant);
    column->addWidget(mark);
    column->addWidget(heading(l.appsStepUpSetUpTitle(), setUp));
    column->addWidget(paragraph(l.appsStepUpSetUpBody(), setUp));
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(l.commonCancel(), setUp);
    QObject::connect(cancel, &QPushButton::clicked, setUp, &QDialog::reject);
    auto *go = new QPushButton(l.appsStepUpSetUp(), setUp);
    go->setObjectName(QStringLiteral("apps-set-up-two-factor-go"));
    go->setDefault(true);
    QObject::connect(go, &QPushButton::clicked, setUp, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(go);
    column->addLayout(row);
    auto asking = dialogAccepted(QPointer<QDialog>(setUp));
    const bool wants = co_await std::move(asking);
    // The window under the dialog can have closed meanwhile, and the provider may hold an empty
    // function; in both cases no navigation happens.
    if (wants && context) {
        if (const AppCardGoTo goTo = container.read(appCardGoToProvider))
            goTo(QStringLiteral("/settings/account/two-factor"));
    }
    co_return false;
}

// The form for callers that need aal2 before they act. A cached aal2 answers at once, with no
// refresh and no dialog. A cached status without it may be out of date, so showAppsStepUp
// refreshes before it asks.
QCoro::Task<bool> ensureAppsAal2(QPointer<QWidget> context, ProviderContainer &container) {
    if (const auto controller = statusOf(container); controller && controller->valueOrEmpty().aal2) co_return true;
    auto stepping = showAppsStepUp(context, container);
    const bool ok = co_await std::move(stepping);
    co_return ok;
}

// ---- Pictures ---------------------------------------------------------------------------

QCoro::Task<void> setAppPicture(ProviderContainer &container, QString appId, QByteArray bytes, QString contentType) {
    // A picture of exactly kAppPictureMaxBytes is still accepted. The 2 in the message is a
    // literal, not worked out from that constant, so the two have to be changed together.
    if (bytes.size() > kAppPictureMaxBytes) {
        throw AppException(std::nullopt, [](const AppLocalizations &t) {
            return t.appsPictureTooLarge(t.formatFileSizeMegabytes(QStringLiteral("2")));
        }, false, std::nullopt);
    }
    auto uploading = container.read(avatarRepositoryProvider)->upload(bytes, contentType, appId, AvatarTarget::app);
    co_await std::move(uploading);
    // Reached only when the upload succeeded. Evicting earlier would let the old picture's URL be
    // cached again while the upload runs; a failed upload leaves the cache as it was.
    container.read(avatarUrlCacheProvider)->evict(AvatarTarget::app, appId);
}

// Keeps the order of setAppPicture: the cached URL goes only once the removal has succeeded, and
// an exception passes to the caller.
QCoro::Task<void> removeAppPicture(ProviderContainer &container, QString appId) {
    auto removing = container.read(avatarRepositoryProvider)->remove(AvatarTarget::app, appId);
    co_await std::move(removing);
    container.read(avatarUrlCacheProvider)->evict(AvatarTarget::app, appId);
}

// Picks an image and prepares it for upload, but uploads nothing. Errors are shown as toasts here,
// so an empty result needs no further message from the caller.
QCoro::Task<std::optional<AppPicture>> pickAppPicture(QPointer<QWidget> context, ProviderContainer &container) {
    std::optional<PickedFile> file;
    try {
        auto picking = container.read(filePickerServiceProvider)->pickAvatarImage(context);
        file = co_await std::move(picking);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
        co_return std::nullopt;
    }
    // No file means that nothing was picked, which is not an error and stays silent.
    if (!file || !context) co_return std::nullopt;
    auto preparing = files::prepareAvatar(file->bytes, file->contentType);
    const std::optional<files::PreparedAvatar> prepared = co_await std::move(preparing);
    if (!context) co_return std::nullopt;
    // The exception is never thrown; it only carries the localized text to the toast.
    if (!prepared) {
        showErrorToast(context, std::make_exception_ptr(AppException(
                                    std::nullopt, [](const AppLocalizations &t) { return t.appsPictureUnreadable(); }, false, std::nullopt)));
        co_return std::nullopt;
    }
    co_return AppPicture{prepared->bytes, prepared->contentType};
}

// ---- Confirmations ----------------------------------------------------------------------

QCoro::Task<bool> confirmAppsAction(QPointer<QWidget> context, QString key, QString title, QStringList content, QString ok,
                                    bool danger, std::function<void(QVBoxLayout *column, QWidget *dialog)> more) {
    if (!context) co_return false;
    const AppLocalizations l = AppLocalizations::of(context.data());
    auto *dialog = new QDialog(context);
    dialog->setObjectName(key);
    dialog->setWindowTitle(windowTitleText(title));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(heading(title, dialog));
    for (const QString &p : content) {
        column->addWidget(paragraph(p, dialog));
        column->addSpacing(8);
    }
    // The caller's extra widgets land between the text and the buttons. They belong to the dialog,
    // which is scheduled for deletion as soon as it closes, so values entered in them must be kept
    // elsewhere by then.
    if (more) more(column, dialog);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = textButton(l.commonCancel(), dialog, QStringLiteral("apps-confirm-cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *go = filledButton(ok, dialog, QStringLiteral("apps-confirm-ok"));
    QObject::connect(go, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(go);
    column->addLayout(row);
    if (danger) {
        // Enter must never be the way into something that cannot be undone.
        setKitLook(go, "danger-filled");
        // Both default and focus go to Cancel, because in a dialog a focused push button can take
        // Enter ahead of the default one.
        cancel->setDefault(true);
        cancel->setFocus(Qt::OtherFocusReason);
    } else {
        go->setDefault(true);
    }
    auto asking = dialogAccepted(QPointer<QDialog>(dialog));
    const bool yes = co_await std::move(asking);
    co_return yes;
}

// Returns the overlap in hours, or nothing when the dialog is cancelled or destroyed or the
// context has gone.
QCoro::Task<std::optional<int>> pickRotationOverlap(QPointer<QWidget> context, QString title, QString question) {
    if (!context) co_return std::nullopt;
    const AppLocalizations l = AppLocalizations::of(context.data());
    auto *dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("apps-overlap-dialog"));
    dialog->setWindowTitle(windowTitleText(title));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(heading(title, dialog));
    column->addWidget(paragraph(question, dialog));
    auto *group = new QButtonGroup(dialog);
    for (const int hours : {1, 24, 168}) {
        // 1 and 24 are labelled in hours, while 168 becomes 168 / 24 = 7 days.
        auto *choice = new QRadioButton(hours < 168 ? l.appsOverlapHours(hours) : l.appsOverlapDays(hours / 24), dialog);
        choice->setObjectName(QStringLiteral("apps-overlap-%1").arg(hours));
        choice->setChecked(hours == 24);
        // The button's id is the number of hours itself, so checkedId needs no translation later.
        group->addButton(choice, hours);
        column->addWidget(choice);
    }
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(l.commonCancel(), dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *go = new QPushButton(l.appsRotate(), dialog);
    go->setObjectName(QStringLiteral("apps-overlap-ok"));
    go->setDefault(true);
    QObject::connect(go, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(go);
    column->addLayout(row);
    QPointer<QButtonGroup> chosen(group);
    dialog->open();
    QPointer<QDialog> guard(dialog);
    // Waits here instead of through dialogAccepted, which would schedule the dialog's deletion,
    // and the button group's with it, before the choice is read.
    co_await dialogClosed(dialog);
    if (!guard) co_return std::nullopt;
    const bool ok = guard->result() == QDialog::Accepted;
    // The group is exclusive and 24 starts checked, so checkedId gives 1, 24 or 168.
    const int hours = chosen ? chosen->checkedId() : 24;
    guard->deleteLater();
    if (!ok) co_return std::nullopt;
    co_return hours;
}

// ---- Shown once -------------------------------------------------------------------------

bool secretsCovered(bool windowVisible, bool windowMinimised, bool appActive) {
    // One bad sign is enough: a visible, unminimised window in an inactive application gives true.
    return !windowVisible || windowMinimised || !appActive;
}

AppSecretsDialog::AppSecretsDialog(const QString &title, const QList<ShownValue> &values, const QString &intro, QWidget *parent)
    : QDialog(parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    setObjectName(QStringLiteral("apps-secrets-dialog"));
    setWindowTitle(windowTitleText(title));
    setModal(true);
    setMinimumWidth(560);
    auto *outer = new QVBoxLayout(this);
    outer->addWidget(heading(title, this));
    // Holds the warning and each value with its copy button, so the cover needs to match just this
    // widget. The Done button sits outside it and stays usable while the values are covered.
    _list = new QWidget(this);
    _list->setObjectName(QStringLiteral("apps-secrets-shown"));
    auto *column = new QVBoxLayout(_list);
    column->setContentsMargins(16, 16, 16, 16);
    auto *warning = new QLabel(l.appsShowOnceWarning(), _list);
    warning->setObjectName(QStringLiteral("apps-secrets-show-once"));
    warning->setWordWrap(true);
    warning->setTextFormat(Qt::PlainText);
    {
        const ThemePtr theme = AppTheme::resolve(parent);
        QPalette pal = warning->palette();
        pal.setColor(QPalette::Window, theme->color(ColorRole::errorContainer));
        pal.setColor(QPalette::WindowText, theme->color(ColorRole::onErrorContainer));
        warning->setPalette(pal);
        warning->setAutoFillBackground(true);
        warning->setMargin(12);
    }
    column->addWidget(warning);
    if (!intro.isEmpty()) {
        column->addSpacing(12);
        column->addWidget(paragraph(intro, _list));
    }
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const ShownValue &v : values) {
        column->addSpacing(12);
        column->addWidget(paragraph(v.label, _list));
        // Shown, not selectable: a mouse selection would land in the X selection, which never
        // expires. The copy button is the way to take it.
        auto *value = new QLabel(v.value, _list);
        value->setObjectName(QStringLiteral("apps-shown-") + v.kind);
        value->setTextFormat(Qt::PlainText);
        value->setFont(mono);
        // Keeps the value's characters in left-to-right order when the interface runs right to
        // left.
        value->setLayoutDirection(Qt::LeftToRight);
        value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        value->setWordWrap(true);
        value->setFrameShape(QFrame::StyledPanel);
        value->setMargin(8);
        column->addWidget(value);
        if (!v.note.isEmpty()) column->addWidget(paragraph(v.note, _list));
        auto *copy = new QPushButton(l.appsCopyValue(v.label), _list);
        copy->setObjectName(QStringLiteral("apps-copy-") + v.kind);
        copy->setIcon(copyIcon(AppTheme::resolve(parent)->color(ColorRole::primary)));
        // The button keeps its own copy for as long as the dialog lives, independent of the list
        // passed in.
        const QString secret = v.value;
        connect(copy, &QPushButton::clicked, this, [this, secret] { copySecretOnce(this, secret); });
        auto *copyRow = new QHBoxLayout;
        copyRow->addWidget(copy);
        copyRow->addStretch();
        column->addLayout(copyRow);
    }
    outer->addWidget(_list, 1);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *done = new QPushButton(l.appsSecretsDone(), this);
    done->setObjectName(QStringLiteral("apps-secrets-done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done);
    outer->addLayout(row);

    // The cover belongs to the dialog but to no layout, so its geometry has to be set by hand.
    _cover = new QWidget(this);
    _cover->setObjectName(QStringLiteral("apps-secrets-cover"));
    _cover->setAutoFillBackground(true);
    auto *coverColumn = new QVBoxLayout(_cover);
    auto *lock = new QLabel(_cover);
    setThemedKitIcon(lock, KitGlyph::lock, ColorRole::onSurfaceVariant, 48);
    coverColumn->addWidget(lock, 0, Qt::AlignCenter);
    _cover->hide();
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { follow(); });
    // Put off to the event loop because a native window may not exist until its widget is shown.
    // showAppSecretsOnce opens the dialog right after building it, so the handles can be found
    // when this runs. The closing follow sets the first state.
    QTimer::singleShot(0, this, [this] {
        // The window that must be on screen: the app's, and this dialog's own.
        for (QWidget *w : {parentWidget() ? parentWidget()->window() : nullptr, static_cast<QWidget *>(this)}) {
            if (w && w->windowHandle())
                connect(w->windowHandle(), &QWindow::visibilityChanged, this, [this] { follow(); });
        }
        follow();
    });
}

AppSecretsDialog::~AppSecretsDialog() = default;

// Gathers the state of the dialog and of its parent's window, then lets secretsCovered decide. It
// runs on application state changes, on visibility changes of either window and once after
// opening, and works everything out afresh, so repeated or reordered signals do no harm.
void AppSecretsDialog::follow() {
    bool visible = isVisible();
    bool minimised = isMinimized();
    const auto shown = [](QWidget *w) {
        const QWindow *handle = w->windowHandle();
        // Without a native handle the visibility counts as Windowed, which leaves the decision to
        // isVisible.
        const QWindow::Visibility v = handle ? handle->visibility() : QWindow::Windowed;
        return w->isVisible() && v != QWindow::Hidden;
    };
    visible = visible && shown(this);
    // The parent's window counts too: if it is minimised while the dialog still reports itself
    // visible, the values are covered.
    if (QWidget *main = parentWidget() ? parentWidget()->window() : nullptr) {
        visible = visible && shown(main);
        minimised = minimised || main->isMinimized() || (main->windowHandle() && main->windowHandle()->visibility() == QWindow::Minimized);
    }
    setCovered(secretsCovered(visible, minimised, QGuiApplication::applicationState() == Qt::ApplicationActive));
}

// Can be called again with the same value: the geometry is applied each time, while the trace is
// written only on a change in a visible dialog.
void AppSecretsDialog::setCovered(bool covered) {
    const bool changed = covered != _covered;
    _covered = covered;
    _cover->setGeometry(_list->geometry());
    _cover->setVisible(covered);
    if (covered) _cover->raise();
    // Hidden from assistive technology too while covered.
    _list->setAccessibleDescription(covered ? QStringLiteral("hidden") : QString());
    // Disabling reaches the copy buttons, so they cannot be pressed from the keyboard behind the
    // cover. The search is recursive and includes the labels.
    for (QWidget *child : _list->findChildren<QWidget *>()) child->setEnabled(!covered);
    if (changed && isVisible()) traceApps(this, QStringLiteral("apps-secrets"));
}

void AppSecretsDialog::resizeEvent(QResizeEvent *event) {
    QDialog::resizeEvent(event);
    // Without this the cover would keep its old size, and a dialog enlarged while covered could
    // show part of the values.
    if (_cover) _cover->setGeometry(_list->geometry());
}

// Returns when the dialog has closed, whichever way that happened; the answer is not passed on.
// With no context the values are not shown at all.
QCoro::Task<void> showAppSecretsOnce(QPointer<QWidget> context, QString title, QList<ShownValue> values, QString intro) {
    if (!context) co_return;
    QPointer<QDialog> dialog = new AppSecretsDialog(title, values, intro, context);
    // The dialog has its own copies by now, so this one need not last through the wait.
    values.clear();
    auto waiting = dialogAccepted(dialog);
    co_await std::move(waiting);
}

// Starts the copy and returns at once; the result is reported later in a toast.
void copySecretOnce(QWidget *context, const QString &secret) {
    // The lambda captures nothing and takes its data as parameters, because parameters are kept in
    // the coroutine's frame while captures would be gone with the lambda after the first wait.
    auto copying = [](QPointer<QWidget> where, QString text) -> QCoro::Task<void> {
        QCoro::Task<bool> copy = copySecret(std::move(text));
        const bool copied = co_await std::move(copy);
        // If the dialog closed during the copy, the result goes unreported.
        if (!where) co_return;
        // The search starts at the parent of context, not at context itself. If no toaster is
        // found, no message appears.
        if (const auto toaster = Toaster::maybeOf(where->parentWidget())) {
            const AppLocalizations l = AppLocalizations::of(where);
            ToastOptions options;
            options.key = copied ? QStringLiteral("apps-copied") : QStringLiteral("apps-copy-failed");
            toaster->show(copied ? l.appsCopied() : l.secretCopyFailed(), options);
        }
    };
    copying(context, secret);
}

}  // namespace vantery::apps
