/*
 * Collects a new app's profile, permissions, delivery and channel policy in a form, has the app
 * made, and hands back the result with its token and signing secret. Create leads through
 * validate() to the coroutine run(), which locks the form, takes a draft() and asks the repository
 * in turn for the app, its token and its secret. The first answer decides whether the dialog
 * closes or shows a failure; either of the other two may be missing. showCreateAppDialog() waits
 * for the close, reads created() and shows the values over the window. The dialog can go away
 * during a wait, so its QPointer is tested again afterwards.
 */
#include "vantery/features/apps/presentation/create_app_dialog.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLineEdit>
#include <qcoro/qcorosignal.h>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/features/apps/application/apps_admin_providers.h"
#include "vantery/features/apps/presentation/apps_admin_widgets.h"
#include "vantery/features/apps/presentation/apps_dialogs.h"
#include "vantery/features/apps/presentation/apps_settings_pages.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::apps {

namespace {
constexpr int kDescriptionLimit = 300;

// Fixed to plain text because a QLabel otherwise guesses the format from its content and could
// render markup in an error or a translation.
QLabel *plain(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}
}  // namespace

CreateAppDialog::CreateAppDialog(ProviderContainer &container, QString orgId, QWidget *parent)
    : QDialog(parent), _container(container), _orgId(std::move(orgId)) {
    const AppLocalizations l = AppLocalizations::of(parent);
    setObjectName(QStringLiteral("apps-create-dialog"));
    setWindowTitle(l.appsCreateTitle());
    setModal(true);
    // Nine tenths of the window's height, capped at 820: a window 800 high gives 720, one 1000
    // high gives 900 and so 820.
    resize(600, std::min(820, parent ? int(parent->window()->height() * 0.9) : 720));
    auto *outer = new QVBoxLayout(this);
    QLabel *title = plain(l.appsCreateTitle(), this);
    QFont tf = title->font();
    tf.setBold(true);
    tf.setPixelSize(18);
    title->setFont(tf);
    outer->addWidget(title);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *form = new QWidget(scroll);
    form->setObjectName(QStringLiteral("apps-create-form"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 8, 16);
    _banner = plain(QString(), form);
    _banner->setObjectName(QStringLiteral("apps-create-error"));
    setColorRole(_banner, RolePart::text, ColorRole::error);
    _banner->hide();
    column->addWidget(_banner);

    column->addWidget(plain(l.appsNameLabel(), form));
    _name = new QLineEdit(form);
    _name->setObjectName(QStringLiteral("apps-create-name"));
    // Counts the raw text with its outer spaces, whereas the lower limit in validate() counts the
    // trimmed name.
    _name->setMaxLength(40);
    _name->setAccessibleName(l.appsNameLabel());
    column->addWidget(_name);
    QLabel *nameHelp = plain(l.appsNameHelp(), form);
    setColorRole(nameHelp, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(nameHelp);
    _nameError = plain(QString(), form);
    _nameError->setObjectName(QStringLiteral("apps-create-name-error"));
    setColorRole(_nameError, RolePart::text, ColorRole::error);
    _nameError->hide();
    column->addWidget(_nameError);
    // textEdited follows the user's edits and not setText(), so a value set from code leaves a
    // refusal standing. The label is hidden without a new check; that comes with the next Create.
    connect(_name, &QLineEdit::textEdited, this, [this] {
        // A refusal of the server stands until the name changes.
        _serverNameError.reset();
        _nameError->hide();
    });

    column->addWidget(plain(l.appsDescriptionLabel(), form));
    _description = new QPlainTextEdit(form);
    _description->setObjectName(QStringLiteral("apps-create-description"));
    _description->setAccessibleName(l.appsDescriptionLabel());
    _description->setFixedHeight(_description->fontMetrics().lineSpacing() * 4 + 12);
    _description->setTabChangesFocus(true);
    auto *counter = plain(QStringLiteral("0/%1").arg(kDescriptionLimit), form);
    counter->setAlignment(Qt::AlignRight);
    setColorRole(counter, RolePart::text, ColorRole::onSurfaceVariant);
    connect(_description, &QPlainTextEdit::textChanged, this, [this, counter] {
        QString text = _description->toPlainText();
        if (text.size() > kDescriptionLimit) {
            // Typing past the limit has no effect; the caret stays where the cut leaves it.
            QTextCursor cursor = _description->textCursor();
            // The cut takes characters off the end, so a caret further in keeps its place. With
            // 298 characters and 5 pasted at the end, text and caret are at 303 and both come back
            // to 300; a caret at 12 stays at 12.
            const int at = std::min(int(cursor.position()), kDescriptionLimit);
            text.truncate(kDescriptionLimit);
            // setPlainText() emits textChanged, which would enter this handler again from within
            // itself.
            const QSignalBlocker block(_description);
            _description->setPlainText(text);
            // Fetched anew because replacing the whole text resets the caret; setPosition() would
            // fail beyond the new end, which the minimum above rules out.
            cursor = _description->textCursor();
            cursor.setPosition(at);
            _description->setTextCursor(cursor);
        }
        counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kDescriptionLimit));
    });
    column->addWidget(_description);
    column->addWidget(counter);

    // The editor reports scopes and events together, since unticking a scope can drop events in
    // the same change. Both are stored at once so that draft() reads a matching pair.
    _permissions = new AppPermissionsEditor(
        _scopes, _events, [this](AppScopeSet scopes, AppEventSet events) {
            _scopes = std::move(scopes);
            _events = std::move(events);
        },
        true, form);
    column->addWidget(_permissions);
    column->addSpacing(8);
    _choices = new QWidget(form);
    auto *choices = new QVBoxLayout(_choices);
    choices->setContentsMargins(0, 0, 0, 0);
    choices->addWidget(appDeliveryChoice(_delivery, [this](AppDelivery d) { _delivery = d; }, true, _choices));
    choices->addWidget(appPolicyChoice(_policy, [this](AppChannelPolicy p) { _policy = p; }, true, _choices));
    column->addWidget(_choices);
    QLabel *after = plain(l.appsCreateAfter(), form);
    setColorRole(after, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(after);
    column->addStretch();
    scroll->setWidget(form);
    // The form takes the spare height and scrolls, while the button row below stays outside it and
    // remains visible.
    outer->addWidget(scroll, 1);

    auto *row = new QHBoxLayout;
    row->addStretch();
    _cancel = new QPushButton(l.commonCancel(), this);
    _cancel->setObjectName(QStringLiteral("apps-create-cancel"));
    connect(_cancel, &QPushButton::clicked, this, &CreateAppDialog::reject);
    _submit = new QPushButton(l.appsCreateSubmit(), this);
    _submit->setObjectName(QStringLiteral("apps-create-submit"));
    // Enter in the name field presses Create; in the description it still starts a new line.
    _submit->setDefault(true);
    connect(_submit, &QPushButton::clicked, this, [this] { create(); });
    _submitWrap = new NeedsConnection(_submit, NeedsConnectionHint::tooltip, this);
    _submitWrap->setConnectivity(container.read(connectivityProvider));
    // The state at opening was read just above; this passes on later changes. The callback
    // captures the dialog, so the dialog holds the subscription itself.
    _connectivity = std::make_unique<ProviderSubscription>(container.listen<ConnectivityState>(
        connectivityProvider, [this](ConnectivityState state) { _submitWrap->setConnectivity(state); }));
    row->addWidget(_cancel);
    row->addWidget(_submitWrap);
    outer->addLayout(row);
    _name->setFocus();
    keepTypedFields(this, container, QStringLiteral("create-app"));
}

// Defined here and not in the header, because destroying the unique_ptr needs the full
// subscription type, which the header only names.
CreateAppDialog::~CreateAppDialog() = default;

// Trims the name as validate() does, so the text that was checked is the text that is sent.
// withAlwaysScopes() puts in channels:read even if the set lacks it.
AppDraft CreateAppDialog::draft() const {
    AppDraft d;
    d.name = _name->text().trimmed();
    d.description = _description->toPlainText().trimmed();
    d.scopes = withAlwaysScopes(_scopes);
    d.events = _events;
    d.delivery = _delivery;
    d.channelPolicy = _policy;
    return d;
}

// Cancel, Escape and the window's close button all end up here, so one test covers the three.
void CreateAppDialog::reject() {
    // Nothing closes it while an app is being made: its token would be lost.
    if (_busy) return;
    QDialog::reject();
}

// Both checks and displays: it writes the name error, or clears it, on each call. A name such as "
// a " counts one character after trimming and is refused; the length rule comes before a stored
// refusal of the server.
bool CreateAppDialog::validate() {
    const AppLocalizations l = AppLocalizations::of(this);
    std::optional<QString> error;
    if (_name->text().trimmed().size() < 2) error = appsErrorText(l, AppsErrorCode::invalidName);
    else if (_serverNameError) error = _serverNameError;
    _nameError->setText(error.value_or(QString()));
    _nameError->setVisible(error.has_value());
    return !error;
}

void CreateAppDialog::setBusy(bool busy) {
    _busy = busy;
    // Disabling _choices disables the delivery and policy controls inside it, so they need no
    // entries of their own.
    for (QWidget *w : std::initializer_list<QWidget *>{_name, _description, _permissions, _choices, _cancel, _submit})
        w->setEnabled(!busy);
    if (!busy) _permissions->setEditable(true);
}

// A failure about the name is stored and shown beside the field through validate(); all others go
// to the banner at the top of the form.
void CreateAppDialog::showError(const std::exception_ptr &error) {
    const AppLocalizations l = AppLocalizations::of(this);
    if (const auto code = appsCodeOf(error); code && isAppsNameError(*code)) {
        _serverNameError = appsErrorText(l, *code);
        validate();
        return;
    }
    _banner->setText(AppException::from(error)->messageIn(l));
    _banner->show();
}

void CreateAppDialog::create() {
    if (_busy) return;
    // Without this, validate() would keep returning the stored refusal and an unchanged name could
    // not be sent again.
    _serverNameError.reset();
    if (!validate()) return;
    // The task runs at once up to its first wait, so _busy is already set when this returns and a
    // second click stops at the test above. Dropping the task object does not stop the coroutine.
    auto running = run(QPointer<CreateAppDialog>(this));
    Q_UNUSED(running);
}

// Static, with a QPointer in place of `this`, because the coroutine can outlive the dialog. The
// repository, organisation and draft are copied into locals before the first wait for the same
// reason.
QCoro::Task<void> CreateAppDialog::run(QPointer<CreateAppDialog> self) {
    self->setBusy(true);
    self->_banner->hide();
    // await-safe: only handed to withAppsStepUp, which reads it only while `self` (in the window, let go first) lives
    ProviderContainer &container = self->_container;
    const std::shared_ptr<AppsAdminRepository> repository = container.read(appsAdminRepositoryProvider);
    const QString orgId = self->_orgId;
    const AppDraft draft = self->draft();
    std::optional<AdminApp> app;
    try {
        auto creating = withAppsStepUp<AdminApp>(self.data(), container, [repository, orgId, draft]() {
            return repository->create(orgId, draft);
        });
        app = co_await std::move(creating);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self) {
            self->setBusy(false);
            self->showError(failure);
        }
        co_return;
    }
    if (!app) {
        // The step-up was declined: nothing was made.
        if (self) self->setBusy(false);
        co_return;
    }
    // Starts with neither token nor secret. Each is filled in by its own step below, and a refused
    // step-up or a failure leaves it empty without stopping the other.
    CreatedApp created{*app, std::nullopt, std::nullopt};
    const QString appId = app->id;
    // The token and the secret are made even if the dialog went away: the app exists now.
    try {
        auto making = withAppsStepUp<ShownSecret>(self.data(), container, [repository, appId]() {
            return repository->createToken(appId);
        });
        created.token = co_await std::move(making);
    } catch (...) {
        logSafe(QStringLiteral("apps: the new app's token was not made"), std::current_exception());
    }
    try {
        auto making = withAppsStepUp<ShownSecret>(self.data(), container, [repository, appId]() {
            return repository->createSigningSecret(appId);
        });
        created.secret = co_await std::move(making);
    } catch (...) {
        logSafe(QStringLiteral("apps: the new app's signing secret was not made"), std::current_exception());
    }
    if (!self) co_return;
    // Stored before accept(), since closing is what wakes showCreateAppDialog() to read it.
    self->_created = std::move(created);
    self->_busy = false;
    self->accept();
}

QCoro::Task<std::optional<CreatedApp>> showCreateAppDialog(QPointer<QWidget> context, ProviderContainer &container,
                                                           QString orgId) {
    if (!context) co_return std::nullopt;
    // Over the window, not the page: the values must reach the screen even if the page closes.
    QPointer<QWidget> window = context->window();
    QPointer<CreateAppDialog> dialog = new CreateAppDialog(container, orgId, window);
    dialog->open();
    traceApps(dialog, QStringLiteral("apps-create"));
    co_await dialogClosed(dialog.data());
    // The dialog is a child of the window and is destroyed with it, possibly during the wait.
    if (!dialog) co_return std::nullopt;
    // Copied out, as created() returns a reference into the dialog that is about to be deleted.
    std::optional<CreatedApp> created = dialog->created();
    dialog->deleteLater();
    if (!created || !window) co_return created;
    const AppLocalizations l = AppLocalizations::of(window.data());
    QList<ShownValue> values;
    if (created->token) values << ShownValue{QStringLiteral("token"), l.appsTokenLabel(), created->token->value(), {}};
    if (created->secret) values << ShownValue{QStringLiteral("secret"), l.appsSecretLabel(), created->secret->value(), {}};
    // Empty when both the token and the secret are missing; the app is then returned without a
    // second dialog.
    if (!values.isEmpty()) {
        auto showing = showAppSecretsOnce(window, l.appsCreatedTitle(appLabel(created->app.name)), values, l.appsCreatedIntro());
        co_await std::move(showing);
    }
    // The values were shown; the caller needs only whether they were made.
    co_return created;
}

}  // namespace vantery::apps
