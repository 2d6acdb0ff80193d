/*
 * Runs two account flows, changing the password and deleting the account. In both, submit() checks
 * the input and starts a static coroutine that holds the page by QPointer and tests it after a
 * wait before touching the page again. The password page keeps its widgets and only updates their
 * errors and busy state. The deletion body instead records its state in fields and lets
 * rebuildLower() draw the lower half anew, so a change to a field shows only after a rebuild. Two
 * hosts at the end, a settings page and a standalone screen, embed that same body.
 */
#include "vantery/features/settings/presentation/account_pages.h"

#include <QtCore/QUrl>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/presentation/auth_models.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

// ---- Change password ------------------------------------------------------------------

ChangePasswordSettingsPage::ChangePasswordSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          std::move(env), QStringLiteral("settings-password-page"),
          [](const AppLocalizations &t) { return t.settingsChangePassword(); }, parent) {
    const AppLocalizations t = l10n();
    auto *form = new QWidget(this);
    auto *column = formColumn(form, 12);
    column->addWidget(bodyText(t.settingsAccountPasswordIntro(), form));
    _banner = new BannerSlot(form);
    column->addWidget(_banner);
    _current = textField(t.settingsAccountPasswordCurrent(), QStringLiteral("settings-password-current"), form, true);
    fieldNeedNotKeep(_current, "a value: a password, never stored on the device");
    _new = textField(t.authNewPasswordLabel(), QStringLiteral("settings-password-new"), form, true);
    fieldNeedNotKeep(_new, "a value: a password, never stored on the device");
    _confirm = textField(t.authNewPasswordConfirmLabel(), QStringLiteral("settings-password-confirm"), form, true);
    fieldNeedNotKeep(_confirm, "a value: a password, never stored on the device");
    column->addWidget(_current);
    column->addWidget(_new);
    column->addWidget(_confirm);
    _submit = new BusyButton(t.authNewPasswordSubmit(), QStringLiteral("filled"), form);
    _submit->setObjectName(QStringLiteral("settings-password-submit"));
    column->addWidget(_submit, 0, Qt::AlignRight);
    column->addWidget(bodyText(t.settingsAccountPasswordForgot(), form, false, true));
    list()->addRow(new HandoffAutofillGroup(form));

    // Typing clears the error of this field only; the errors of the two new-password fields are
    // rewritten by the next validate().
    connect(_current->edit(), &QLineEdit::textEdited, this, [this] { _current->setErrorText(QString()); });
    connect(_current->edit(), &QLineEdit::returnPressed, this, [this] { _new->edit()->setFocus(); });
    connect(_new->edit(), &QLineEdit::returnPressed, this, [this] { _confirm->edit()->setFocus(); });
    connect(_confirm->edit(), &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
}

// Checks all three fields before returning, so that every error shows at once, and passes an empty
// string to clear the error of a field that is now right. Two empty new-password fields count as
// matching, which leaves that case to validateNewPassword().
bool ChangePasswordSettingsPage::validate() {
    const AppLocalizations t = l10n();
    const QString current = _current->edit()->text();
    const QString next = _new->edit()->text();
    const bool currentOk = !current.isEmpty();
    _current->setErrorText(currentOk ? QString() : t.settingsAccountPasswordCurrentEmpty());
    std::optional<QString> newError = validateNewPassword(t, next);
    // The comparison with the current password runs only when the rules found nothing, so a rule
    // error is not replaced by the less specific one.
    if (!newError && next == current) newError = t.errorSamePassword();
    _new->setErrorText(newError.value_or(QString()));
    const bool confirmOk = _confirm->edit()->text() == next;
    _confirm->setErrorText(confirmOk ? QString() : t.authNewPasswordMismatch());
    return currentOk && !newError && confirmOk;
}

void ChangePasswordSettingsPage::submit() {
    _current->setErrorText(QString());
    // _busy is tested first: a second Return or click during a running change neither sends
    // another request nor touches the errors of the new fields.
    if (_busy || !validate()) {
        return;
    }
    // Set before runChange() because a QCoro task starts running at once, up to its first real
    // wait. The texts are passed by value, so later edits to the fields do not alter the request.
    _busy = true;
    _banner->clear();
    _submit->setBusy(true);
    runChange(QPointer<ChangePasswordSettingsPage>(this), &container(), _current->edit()->text(), _new->edit()->text());
}

QCoro::Task<void> ChangePasswordSettingsPage::runChange(QPointer<ChangePasswordSettingsPage> self,
                                                        ProviderContainer *container, QString current, QString next) {
    // The exception is stored rather than handled in the catch block, so success and failure both
    // pass the check of self below before any widget is used.
    std::exception_ptr failure;
    try {
        auto changing = container->read(authControllerProvider)->changePassword(current, next);
        co_await std::move(changing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have been destroyed during the wait; the QPointer is then null and the result
    // is dropped.
    if (!self) co_return;
    self->_busy = false;
    self->_submit->setBusy(false);
    if (!failure) {
        showToast(self, self->l10n().authNewPasswordUpdated());
        // Navigation comes last because it can take this page away; nothing touches self after it.
        self->go(QStringLiteral("/settings/account"));
        co_return;
    }
    const auto app = AppException::from(failure);
    // A wrong current password belongs to one field and is shown there. Any other failure, such as
    // a lost connection, goes to the banner.
    if (app->code() == QStringLiteral("wrong_current_password")) {
        self->_current->setErrorText(app->messageIn(self->l10n()));
    } else {
        self->_banner->showError(self->errorText(failure));
    }
}

// ---- Account deletion -----------------------------------------------------------------

namespace {
// Builds a heading followed by one bulleted row per item. Each row layout is created without a
// parent and becomes owned when addLayout() puts it into the column.
QWidget *section(const QString &title, const QStringList &items, QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *column = formColumn(box, 6);
    auto *heading = titleText(title, box, 15);
    heading->setAccessibleDescription(QStringLiteral("heading"));
    column->addWidget(heading);
    for (const QString &item : items) {
        auto *row = new QHBoxLayout;
        auto *dot = new QLabel(QStringLiteral("•"), box);
        dot->setAccessibleName(QString());
        row->addWidget(dot, 0, Qt::AlignTop);
        row->addWidget(bodyText(item, box), 1);
        column->addLayout(row);
    }
    return box;
}

// The macro has to expand to a string literal, since QStringLiteral accepts nothing else.
QString supportAddress() { return QStringLiteral(VANTERY_SUPPORT_EMAIL_ADDRESS); }

// The support address as a link that opens the mail program, or shows the address.
QPushButton *supportEmailLink(QWidget *parent) {
    const AppLocalizations t = AppLocalizations::of(parent);
    auto *link = textButton(supportAddress(), parent, QStringLiteral("account-delete-support-email"));
    QFont f = link->font();
    f.setUnderline(true);
    link->setFont(f);
    link->setToolTip(t.settingsAccountDeleteEmailSupport());
    link->setAccessibleName(t.settingsAccountDeleteEmailSupport());
    // The button is also the context object of the connection, so the handler goes with it and the
    // captured raw pointer cannot outlive the button.
    QObject::connect(link, &QPushButton::clicked, link, [link] {
        if (!openLinkOutside(QUrl(QStringLiteral("mailto:") + supportAddress()))) {
            showToast(link, supportAddress());
        }
    });
    return link;
}
}  // namespace

// The locale scope is installed before the first lookup of texts on this widget. The column has to
// exist before the two loads start, because rebuildLower() adds to layout() and either load may
// call it. The intro and the two lists are built once here; only what lies below them is redrawn.
AccountDeleteBody::AccountDeleteBody(AccountEnvPtr env, QWidget *parent) : QWidget(parent), _env(std::move(env)) {
    setObjectName(QStringLiteral("account-delete"));
    installLocaleScope(this, *_env->container);
    const AppLocalizations t = AppLocalizations::of(this);
    auto *column = formColumn(this, 16);
    column->addWidget(titleText(t.settingsAccountDeleteIntro(), this, 17));
    column->addWidget(section(t.settingsAccountDeleteGoesTitle(),
                              {t.settingsAccountDeleteGoesSignIn(), t.settingsAccountDeleteGoesProfile(),
                               t.settingsAccountDeleteGoesDevices(), t.settingsAccountDeleteGoesSettings(),
                               t.settingsAccountDeleteGoesAgents(), t.settingsAccountDeleteGoesMemberships()},
                              this));
    column->addWidget(
        section(t.settingsAccountDeleteStaysTitle(), {t.settingsAccountDeleteStaysBody(t.profileDeletedUser())}, this));
    runCount(QPointer<AccountDeleteBody>(this), _env->container);
    loadBlockers();
}

QString AccountDeleteBody::errorText(const std::exception_ptr &error) const {
    const AppLocalizations t = AppLocalizations::of(this);
    return L10nContext(t, _env->container).errorText(error);
}

// Starts a load of the blocking organisations, from the constructor and again from the retry of
// the error view. The loading flag and the old error are reset before runBlockers() starts, since
// that may finish without waiting and write its own result, which a later reset would wipe out.
// The rebuild afterwards draws whichever state holds by then.
void AccountDeleteBody::loadBlockers() {
    _blockersLoading = true;
    _blockersError = nullptr;
    runBlockers(QPointer<AccountDeleteBody>(this), _env->container, ++_generation);
    rebuildLower();
}

QCoro::Task<void> AccountDeleteBody::runBlockers(QPointer<AccountDeleteBody> self, ProviderContainer *c,
                                                 int generation) {
    QList<OwnedOrg> blockers;
    std::exception_ptr failure;
    try {
        auto repository = c->read(accountDeletionRepositoryProvider);
        // A missing repository is turned into an exception so that it ends in the same error view,
        // with its retry, as a failed request.
        if (!repository) throw AppException(ErrorTextKey::Generic, std::nullopt);
        auto reading = repository->blockers();
        blockers = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the newest load may write its result. If load 2 starts while load 1 still waits, load 1
    // finds _generation at 2, not 1, and drops its answer.
    if (!self || self->_generation != generation) co_return;
    self->_blockersLoading = false;
    // Error and list are stored together. After a failure the list is empty, which alone would
    // look like "nothing blocks the deletion"; rebuildLower() therefore looks at the error first.
    self->_blockersError = failure;
    self->_blockers = blockers;
    self->rebuildLower();
}

QCoro::Task<void> AccountDeleteBody::runCount(QPointer<AccountDeleteBody> self, ProviderContainer *c) {
    auto counting = countUnsentChanges(c->read(unsentChangesCounterProvider));
    const int count = co_await std::move(counting);
    // The form is redrawn only if the count differs from the one already held, which starts at 0,
    // so a count of 0 causes no needless rebuild.
    if (self && count != self->_unsent) {
        self->_unsent = count;
        self->rebuildLower();
    }
}

// Replaces the lower half with one of four views, tested in this order: progress ring, error with
// retry, card of blocking organisations, password form. Widgets do not survive a rebuild, so
// whatever must last, such as the typed password, its error and the busy state, has to live in a
// field.
void AccountDeleteBody::rebuildLower() {
    // Saves the typed text before its field is thrown away. The pointer is null on the first pass,
    // and _password then keeps what it has.
    if (_passwordField) _password = _passwordField->edit()->text();
    if (_lower) {
        layout()->removeWidget(_lower);
        // A rebuild can be started from inside the old area, as when the retry callback of the
        // error view calls loadBlockers(), so the old widgets are not deleted on the spot.
        discardLater(_lower);
    }
    auto *lower = new QWidget(this);
    _lower = lower;
    auto *column = formColumn(lower, 12);
    layout()->addWidget(lower);
    const AppLocalizations t = AppLocalizations::of(this);
    // A list that came with a refused deletion takes the place of the loaded one and also bypasses
    // the loading and error views, since it is the later answer.
    const QList<OwnedOrg> blockers = _override.value_or(_blockers);
    if (!_override && _blockersLoading) {
        column->addWidget(new ProgressRing(36, 4, lower), 0, Qt::AlignHCenter);
        return;
    }
    if (!_override && _blockersError) {
        // The callback holds the body by QPointer and does nothing if it is called once the body
        // is gone.
        QPointer<AccountDeleteBody> self(this);
        column->addWidget(new ErrorView(
            _blockersError,
            [self] {
                if (self) self->loadBlockers();
            },
            lower));
        return;
    }
    if (!blockers.isEmpty()) {
        auto *blocked = new QFrame(lower);
        blocked->setObjectName(QStringLiteral("account-delete-blocked"));
        setKitLook(blocked, "error-card");
        auto *b = new QVBoxLayout(blocked);
        b->setContentsMargins(16, 16, 16, 16);
        b->setSpacing(10);
        b->addWidget(titleText(t.settingsAccountDeleteBlockedTitle(), blocked, 16));
        b->addWidget(bodyText(t.settingsAccountDeleteBlockedBody(), blocked));
        for (const OwnedOrg &org : blockers) {
            auto *row = new QWidget(blocked);
            row->setObjectName(QStringLiteral("account-delete-blocked-") + org.id);
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            auto *names = new QVBoxLayout;
            names->addWidget(titleText(shownLine(org.name, kLongestShownColumns), row, 14));
            names->addWidget(bodyText(t.settingsAccountDeleteBlockedOrg(), row, false, true));
            h->addLayout(names, 1);
            auto *transfer = new QPushButton(t.settingsAccountDeleteTransfer(), row);
            transfer->setProperty("variant", QStringLiteral("tonal"));
            transfer->setObjectName(QStringLiteral("account-delete-transfer-") + org.id);
            transfer->setAccessibleName(t.settingsAccountDeleteTransferIn(isolatedName(org.name)));
            h->addWidget(transfer);
            // The handler runs long after this function has returned, when the local list and the
            // loop reference are gone, so it captures its own copies.
            AccountEnvPtr env = _env;
            const QString id = org.id;
            connect(transfer, &QPushButton::clicked, this, [env, id] {
                if (env->switchOrg) env->switchOrg(id, QStringLiteral("/settings/org/members"));
            });
            b->addWidget(row);
        }
        auto *deletion = bodyText(t.settingsAccountDeleteOrgDeletion(), blocked);
        deletion->setObjectName(QStringLiteral("account-delete-org-deletion"));
        b->addWidget(deletion);
        b->addWidget(supportEmailLink(blocked), 0, Qt::AlignLeft);
        column->addWidget(blocked);
        // Returning here leaves out the password form: while an organisation blocks the deletion,
        // no new field or submit button is made.
        return;
    }
    auto *form = new QWidget(lower);
    auto *f = formColumn(form, 12);
    if (const auto warning = unsentChangesWarning(t, _unsent)) {
        auto *unsent = new BannerSlot(form);
        unsent->setObjectName(QStringLiteral("account-delete-unsent"));
        unsent->showInfo(*warning);
        f->addWidget(unsent);
    }
    if (_pageError) {
        auto *error = new BannerSlot(form);
        error->setObjectName(QStringLiteral("account-delete-error"));
        error->showError(errorText(_pageError));
        f->addWidget(error);
    }
    f->addWidget(bodyText(t.settingsAccountDeletePasswordPrompt(), form));
    _passwordField =
        textField(t.settingsAccountDeletePasswordLabel(), QStringLiteral("account-delete-password"), form, true);
    fieldNeedNotKeep(_passwordField, "a value: a password, never stored on the device");
    // Restores what the last rebuild saved. setText() does not emit textEdited, so putting the
    // text back cannot clear the error that is set two lines below.
    _passwordField->edit()->setText(_password);
    _passwordField->edit()->setEnabled(!_busy);
    _passwordField->setErrorText(_passwordError);
    f->addWidget(_passwordField);
    connect(_passwordField->edit(), &QLineEdit::textEdited, this, [this] {
        if (!_passwordError.isEmpty()) {
            // The field's copy of the error is cleared too; otherwise the next rebuild would bring
            // the old message back over a corrected password.
            _passwordError.clear();
            _passwordField->setErrorText(QString());
        }
    });
    connect(_passwordField->edit(), &QLineEdit::returnPressed, this, [this] { submit(); });
    _submit = new BusyButton(t.settingsAccountDeleteSubmit(), QStringLiteral("filled"), form);
    _submit->setObjectName(QStringLiteral("account-delete-submit"));
    setKitLook(_submit, "danger-filled");
    _submit->setBusy(_busy);
    if (_busy) _submit->setAccessibleName(t.settingsAccountDeleteDeleting());
    connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
    f->addWidget(_submit, 0, Qt::AlignRight);
    column->addWidget(form);
}

// Checks what can be checked locally and hands a copy of the password to runDelete(), which asks
// the final question. Without a password field, as in the loading, error and blocked views, there
// is nothing to submit. An empty password is reported at the field, before any question or
// request.
void AccountDeleteBody::submit() {
    _passwordError.clear();
    if (_passwordField) _passwordField->setErrorText(QString());
    if (_busy || !_passwordField) return;
    if (_passwordField->edit()->text().isEmpty()) {
        _passwordError = AppLocalizations::of(this).settingsAccountDeletePasswordEmpty();
        _passwordField->setErrorText(_passwordError);
        return;
    }
    runDelete(QPointer<AccountDeleteBody>(this), _env->container, _passwordField->edit()->text());
}

// The window, with its pages, goes before the container.
// await-safe: `c` is read after a wait only once `self` says the page lives
QCoro::Task<void> AccountDeleteBody::runDelete(QPointer<AccountDeleteBody> self, ProviderContainer *c,
                                               QString password) {
    const AppLocalizations t = AppLocalizations::of(self);
    ConfirmRequest request{QStringLiteral("account-delete-confirm"),
                           t.settingsAccountDeleteConfirmTitle(),
                           t.settingsAccountDeleteConfirmBody(),
                           t.settingsAccountDeleteConfirmAction(),
                           QStringLiteral("account-delete-confirm-delete"),
                           QStringLiteral("account-delete-confirm-cancel"),
                           true};
    // What the deletion loses with the device's copy, counted as a sign-out counts it: the
    // outbox's rows and what a full disk keeps in memory, with the latter's text to copy.
    auto counting = countUnsentLeft(*c);
    // The count comes before the question because its result decides the wording: with anything
    // left unsent, the plain request is replaced by one that tells of the loss.
    const UnsentLeft left = co_await std::move(counting);
    if (!self) co_return;
    if (left.any()) {
        request = unsentLeftRequest(t, left, QStringLiteral("account-delete-confirm"),
                                    QStringLiteral("account-delete-confirm-delete"),
                                    t.settingsAccountDeleteQueuedBody(), t.settingsAccountDeleteUnstoredBody(),
                                    t.settingsAccountDeleteConfirmAction(), t.settingsAccountDeleteConfirmBody());
    }
    auto asking = askConfirm(self, request);
    const bool yes = co_await std::move(asking);
    // The page may also vanish while the question is open, so a yes counts only if self still
    // lives. Answering no leaves the form as it was.
    if (!yes || !self) co_return;
    // The rebuild is what shows the busy state: it disables the password field, sets the button
    // busy and removes an earlier page error.
    self->_busy = true;
    self->_pageError = nullptr;
    self->rebuildLower();
    // Taken before the call: the page is gone once the account is.
    const QString done = t.settingsAccountDeleteDone();
    // Fetched before the request and held by shared_ptr, so the controller is at hand for the
    // sign-out after the waits below.
    std::shared_ptr<AuthController> auth = c->read(authControllerProvider);
    std::exception_ptr failure;
    try {
        auto repository = c->read(accountDeletionRepositoryProvider);
        if (!repository) throw AppException(ErrorTextKey::Generic, std::nullopt);
        auto deleting = repository->deleteAccount(password);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the failure branch needs the page. After a success the code goes on to the sign-out
    // even if the page was closed during the request.
    if (failure) {
        if (!self) co_return;
        self->_busy = false;
        const auto app = AppException::from(failure);
        if (const auto *owner = dynamic_cast<const LastOwnerException *>(app.get())) {
            // An empty list must not go into _override: rebuildLower() would find no blockers and
            // draw the form again without a word of why the deletion failed. With at least one
            // organisation, the blocked card explains it.
            if (owner->orgs().isEmpty()) {
                self->_pageError = failure;
            } else {
                self->_override = owner->orgs();
            }
        } else if (app->code() == QStringLiteral("wrong_password")) {
            // Stored in the field rather than set on the widget, because the rebuild below makes a
            // new password field and applies the message to that one. The typed text is carried
            // over as well.
            self->_passwordError = app->messageIn(t);
        } else {
            self->_pageError = failure;
        }
        self->rebuildLower();
        co_return;
    }
    // The id is read while the user is still signed in, because accountDeleted() ends that state
    // and the clean-up on both sides of it needs the id.
    const std::optional<QString> gone = auth->state().user ? std::optional<QString>(auth->state().user->id) : std::nullopt;
    // The account is gone: what the full disk kept of it can never be sent (the window said so).
    if (gone) {
        if (const auto kept = c->read(local_db::diskFullWritesProvider)) kept->letGoOf(*gone, std::nullopt, true);
    }
    // Taken before the sign-out and kept by shared_ptr, so the container need not be read after
    // that wait.
    std::shared_ptr<PrefsStore> prefs = c->read(prefsStoreProvider);
    auto leaving = auth->accountDeleted();
    co_await std::move(leaving);
    // A plain sign-out keeps the user's remembered organisation for the next sign-in; an
    // account that no longer exists has no next sign-in.
    if (gone && prefs) {
        // A failure here is only logged: the account is already deleted, and a leftover preference
        // must not keep the closing message from being shown.
        try {
            auto forgetting = prefs->remove(SelectedOrgController::keyFor(*gone));
            co_await std::move(forgetting);
        } catch (...) {
            logSafe(QStringLiteral("settings: the deleted account's preferences could not be removed"),
                    std::current_exception());
        }
    }
    // Shown through the app-wide toaster and not through the page, which may no longer exist. The
    // text was prepared earlier for the same reason.
    if (auto toaster = Toaster::app()) {
        ToastOptions options;
        options.key = QStringLiteral("account-deleted-toast");
        toaster->show(done, options);
    }
}

AccountDeleteSettingsPage::AccountDeleteSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          std::move(env), QStringLiteral("settings-account-delete-page"),
          [](const AppLocalizations &t) { return t.settingsAccountDeleteSubmit(); }, parent) {
    // The member _env is used because the parameter env was moved into the base class and must not
    // be read any more.
    list()->addRow(new AccountDeleteBody(_env, this));
}

DeleteAccountScreen::DeleteAccountScreen(AccountEnvPtr env, QWidget *parent)
    : AuthScreen(std::move(env), QStringLiteral("delete-account-screen"), parent) {
    auto *content = new QWidget(this);
    auto *column = formColumn(content);
    auto *back =
        textButton(QStringLiteral("←  ") + l10n().authBackToSignIn(), content, QStringLiteral("delete-account-back"));
    back->setText(QStringLiteral("←"));
    makeBack(back, l10n().commonCancel());
    // The route is fixed: this screen serves users without an organisation, so back leads to
    // "/no-org" and not into the settings.
    connect(back, &QPushButton::clicked, this, [this] { go(QStringLiteral("/no-org")); });
    column->addWidget(back, 0, Qt::AlignLeft);
    column->addWidget(new AccountDeleteBody(_env, content));
    auto *layout = formColumn(this);
    // The content starts as a child of the screen and is then handed to the card, which is what
    // the screen's own layout holds.
    layout->addWidget(new FormCard(content, this, 720));
}

}  // namespace vantery
