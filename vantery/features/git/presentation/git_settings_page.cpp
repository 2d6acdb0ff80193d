/*
 * Shows an organization's GitHub connection: links waiting for a decision, linked installations
 * with their repositories, and the buttons that start a new link. Widgets aren't updated in place;
 * rebuild() drops the body and lays it out again from the status controller, the connect flow,
 * connectivity and the page's own marks for work in progress. Connecting, deciding on a pending
 * link and switching a repository are coroutines that set such a mark, rebuild, await a GitActions
 * call, then clear the mark and rebuild. A QPointer tells them whether the page survived the wait.
 */
#include "vantery/features/git/presentation/git_settings_page.h"

#include <qcoro/qcorosignal.h>

#include <QtCore/QTimer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/presentation/git_components.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::git {

using namespace work;

namespace {

// A suspended installation's badge: the pause icon in the error container's colours, taken at
// paint time so a theme switch recolours it.
class InstallationSuspendedBadge : public GitBadge {
public:
    InstallationSuspendedBadge(const QString &label, QWidget *parent)
        : GitBadge(label, KitGlyph::pause, std::nullopt, std::nullopt, parent) {}

protected:
    std::pair<QColor, QColor> colours() const override {
        const ThemePtr theme = AppTheme::resolve(this);
        return {theme->color(ColorRole::errorContainer), theme->color(ColorRole::onErrorContainer)};
    }
};

// The text is forced to plain because account logins and repository names pass through here; Qt's
// automatic format detection could otherwise render markup in them. A key becomes the object name,
// and an empty key leaves the name unset.
QLabel *label(const QString &text, QWidget *parent, const QString &key = {}, bool muted = false) {
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    if (!key.isEmpty()) l->setObjectName(key);
    if (muted) setColorRole(l, RolePart::text, ColorRole::onSurfaceVariant);
    return l;
}

// The room between a card's frame and what it holds: the style gives a layout none.
constexpr int kCardPadding = 16;

// Gives the frame no layout; the callers add one with kCardPadding. Qt doesn't paint a child
// widget's background from its palette unless autoFillBackground is set, so the fill role needs
// that call.
QFrame *card(const QString &key, QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(key);
    frame->setFrameShape(QFrame::StyledPanel);
    setColorRole(frame, RolePart::fill, ColorRole::surfaceContainerLow);
    frame->setAutoFillBackground(true);
    return frame;
}

QString accountTypeName(GitAccountType type) {
    return type == GitAccountType::organization ? QStringLiteral("organization") : QStringLiteral("user");
}

// A link's user-facing failure: the unsafe-link text for a refused address, the open failure
// otherwise.
void toastOpenResult(QWidget *context, bool opened) {
    if (!opened) showToast(context, AppLocalizations::of(context).gitErrorLinkOpen());
}

// Takes its arguments by value because the button whose lambda started it may be replaced by a
// rebuild during the wait. The callers drop the returned task and nobody awaits it, so exceptions
// have to end here. The context guards only the toasts: the link is opened whether or not the
// widget still lives.
QCoro::Task<void> openGitLink(QPointer<QWidget> context, std::shared_ptr<GitActions> actions, QString link) {
    try {
        auto opening = actions->openUrl(link);
        const bool opened = co_await std::move(opening);
        if (context) toastOpenResult(context, opened);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

}  // namespace

GitHubSettingsPage::GitHubSettingsPage(AccountEnvPtr env, std::optional<QString> github, QWidget *parent)
    : SettingsPageScaffold(
          std::move(env), QStringLiteral("git-settings-page"),
          [](const AppLocalizations &t) { return t.gitSettingsTitle(); }, parent),
      _webResult(parseGitWebResult(github)) {
    _orgId = container().read(currentOrgIdProvider).value_or(QString());
    // Without a current organization the page stops here: it attaches no status or flow and builds
    // no body. Code that reads _status or _flow therefore relies on _orgId being non-empty.
    if (_orgId.isEmpty()) return;
    const auto statusProvider = gitConnectionStatusProvider(_orgId);
    // The subscription is held with an empty callback, since updates arrive through the
    // controller's changed signal connected below. The flow is held in the same way.
    _statusKeep = container().listen<std::shared_ptr<GitStatusController>>(statusProvider, [](const auto &) {});
    _status = container().read(statusProvider);
    const auto flowProvider = gitConnectFlowProvider(_orgId);
    _flowKeep = container().listen<std::shared_ptr<GitConnectFlow>>(flowProvider, [](const auto &) {});
    _flow = container().read(flowProvider);
    connect(_status.get(), &GitStatusController::changed, this, [this] { rebuild(); });
    connect(_flow.get(), &GitConnectFlow::changed, this, [this] {
        rebuild();
        // The toast waits for the next turn of the event loop, after the rebuild. announceLinked()
        // asks takeLinked() again when it runs, so a queued call that finds nothing left to
        // announce stays quiet.
        if (_flow->state().linked) QTimer::singleShot(0, this, [this] { announceLinked(); });
    });
    _connectivity = container().listen<ConnectivityState>(connectivityProvider, [this](const auto &) { rebuild(); });
    rebuild();
    // Put off until the constructor has returned, so the page can be placed in its window before a
    // toaster is looked up from it. Passing this as context drops the call if the page is
    // destroyed first. announceLinked() covers a link that was completed before this page
    // connected to the flow.
    QTimer::singleShot(0, this, [this] {
        showWebResult();
        announceLinked();
    });
}

GitHubSettingsPage::~GitHubSettingsPage() = default;

bool GitHubSettingsPage::online() const {
    // Only the offline state blocks actions; any other connectivity value counts as online.
    return container().read(connectivityProvider) != ConnectivityState::offline;
}

void GitHubSettingsPage::showWebResult() {
    if (!_webResult) return;
    const AppLocalizations l = l10n();
    QString text;
    switch (*_webResult) {
        case GitWebResult::linked: text = l.gitSettingsLinked(); break;
        case GitWebResult::pending: text = l.gitSettingsPending(); break;
        case GitWebResult::cancelled: text = l.gitSettingsCancelled(); break;
        case GitWebResult::failed: text = l.gitSettingsFailed(); break;
    }
    if (const auto toaster = Toaster::maybeOf(this)) {
        ToastOptions options;
        options.key = QStringLiteral("git-result-") + gitWebResultName(*_webResult);
        toaster->show(text, options);
    }
    // Cleared whether or not a toaster was found, so a second call returns at the top and doesn't
    // navigate again.
    _webResult.reset();
    // Dropping the query keeps the toast from coming back.
    go(QStringLiteral("/settings/org/integrations/github"));
}

void GitHubSettingsPage::announceLinked() {
    // Reached from the constructor's timer and from the flow's signal; takeLinked() decides which
    // of them shows the toast. _flow is unset when there is no organization.
    if (!_flow || !_flow->takeLinked()) return;
    if (const auto toaster = Toaster::maybeOf(this)) {
        ToastOptions options;
        options.key = QStringLiteral("git-linked-snack");
        toaster->show(l10n().gitSettingsLinked(), options);
    }
}

// Anything held only in the widgets, such as a checkbox position, is lost here. State that must
// outlive a rebuild belongs in _busy, _deciding or _requested, from which the new widgets are set
// up.
void GitHubSettingsPage::rebuild() {
    if (_body) {
        list()->column()->removeWidget(_body);
        _body->hide();
        // Deleted later and not at once, because a rebuild can start inside a signal from one of
        // the body's own children. The stop-waiting button, for instance, calls the flow, whose
        // changed signal leads back here while the click is still being delivered.
        _body->deleteLater();
    }
    _body = new QWidget(list());
    _body->setObjectName(QStringLiteral("git-settings"));
    _body->setMaximumWidth(760);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(12);
    list()->addRow(_body);
    const AppLocalizations l = l10n();
    const GitStatusValue &value = _status->state();
    // A known status is tested first, so it stays on screen even when the value also carries an
    // error. The error and progress branches are for a page that has no status to show.
    if (_status->status()) {
        layoutStatus(*_status->status());
    } else if (value.hasError()) {
        bool needs = !online();
        // Rethrowing is the way to read the code out of an exception_ptr. The empty catch is
        // deliberate: an exception of another type leaves needs as connectivity set it. Offline,
        // whatever the error is, the connection notice shows; online, only needs_connection leads
        // to it, and other errors get an ErrorView that can reload.
        try {
            std::rethrow_exception(value.error);
        } catch (const AppException &e) {
            needs = needs || e.code() == QStringLiteral("needs_connection");
        } catch (...) {
        }
        if (needs) column->addWidget(notice(QStringLiteral("git-settings-offline"), l.gitNeedsConnection(), std::nullopt));
        else column->addWidget(new ErrorView(value.error, [this] { _status->reload(); }, _body));
    } else {
        auto *progress = new QProgressBar(_body);
        // A range of 0 to 0 turns QProgressBar into a busy indicator with no percentage.
        progress->setRange(0, 0);
        progress->setMaximumHeight(4);
        progress->setTextVisible(false);
        column->addWidget(progress);
    }
    projects::traceKeyedLater(this, QStringLiteral("git-settings"));
}

QWidget *GitHubSettingsPage::notice(const QString &key, const QString &text, const std::optional<QString> &second) {
    auto *box = new QWidget(_body);
    box->setObjectName(key);
    auto *column = new QVBoxLayout(box);
    column->setAlignment(Qt::AlignHCenter);
    // The icon is chosen by how the key ends: git-settings-offline gets the offline glyph and
    // other keys get the lock. Renaming a key can therefore change its picture.
    auto *icon = new KitGlyphIcon(key.endsWith(QLatin1String("offline")) ? KitGlyph::offline : KitGlyph::lock,
                                  ColorRole::onSurfaceVariant, 40, box);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *first = label(text, box);
    first->setAlignment(Qt::AlignHCenter);
    column->addWidget(first);
    if (second) {
        QLabel *more = label(*second, box, {}, true);
        more->setAlignment(Qt::AlignHCenter);
        column->addWidget(more);
    }
    return box;
}

// The checks run from the broadest obstacle to the narrowest, and the first that applies ends the
// layout. Someone who can't manage the connection sees only the admins notice, even if the
// integration is also unconfigured or switched off.
void GitHubSettingsPage::layoutStatus(const GitConnectionStatus &status) {
    const AppLocalizations l = l10n();
    // The cast holds because rebuild() gives each new body a QVBoxLayout before it calls this.
    auto *column = static_cast<QVBoxLayout *>(_body->layout());
    const bool connected = !status.installations.isEmpty();
    const std::optional<QString> offSecond = connected ? std::optional(l.gitSettingsOffConnected()) : std::nullopt;
    if (!status.canManage) {
        column->addWidget(notice(QStringLiteral("git-settings-admins-only"), l.gitSettingsAdminsOnly(), std::nullopt));
        return;
    }
    if (!status.configured) {
        column->addWidget(notice(QStringLiteral("git-settings-not-configured"), l.gitErrorNotConfigured(), std::nullopt));
        return;
    }
    const bool projectsOff = !status.projectsEnabled;
    if (projectsOff || !status.gitEnabled) {
        // When both projects and git are off, the notice names projects. The second sentence is
        // added only if installations exist.
        column->addWidget(notice(projectsOff ? QStringLiteral("git-settings-projects-off") : QStringLiteral("git-settings-off"),
                                 projectsOff ? l.gitSettingsProjectsOff() : l.gitErrorOff(), offSecond));
        if (connected) {
            _body->setObjectName(QStringLiteral("git-settings-off-connected"));
            // Existing installations stay listed while the feature is off. Read-only removes the
            // manage link and disables the repository switches, but the disconnect button remains,
            // so a link can still be ended.
            for (const GitInstallation &i : status.installations)
                column->addWidget(installationCard(i, status.reposOf(i.id), true));
            column->addSpacing(24);
        }
        return;
    }
    // Pending links come before everything else and don't depend on being connected, so a
    // first-time organization can see them above the introduction.
    for (const GitPendingLink &p : status.pendingLinks) column->addWidget(pendingCard(p));
    if (!connected) {
        auto *intro = new QWidget(_body);
        intro->setObjectName(QStringLiteral("git-settings-intro"));
        auto *introColumn = new QVBoxLayout(intro);
        introColumn->setContentsMargins(0, 0, 0, 0);
        introColumn->addWidget(label(l.gitSettingsIntro(), intro));
        for (const auto &[glyph, text] : {std::pair{KitGlyph::search, l.gitSettingsReads()},
                                          std::pair{KitGlyph::lock, l.gitSettingsNeverReads()}}) {
            auto *row = new QHBoxLayout;
            row->addWidget(new KitGlyphIcon(glyph, ColorRole::onSurfaceVariant, 20, intro));
            row->addWidget(label(text, intro, {}, true), 1);
            introColumn->addLayout(row);
        }
        column->addWidget(intro);
    }
    for (const GitInstallation &i : status.installations) column->addWidget(installationCard(i, status.reposOf(i.id), false));
    if (connected) column->addSpacing(32);
    // With four installations the connect section is still offered; from five on, the limit text
    // takes its place. The anchor gives the section the name "connect".
    if (status.installations.size() >= 5) column->addWidget(label(l.gitErrorLimitReached(5), _body, QStringLiteral("git-settings-limit")));
    else column->addWidget(new SettingsAnchor(QStringLiteral("connect"), connectSection(status), _body));
    column->addSpacing(24);
}

QWidget *GitHubSettingsPage::connectSection(const GitConnectionStatus &status) {
    const AppLocalizations l = l10n();
    auto *section = new QWidget(_body);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    if (!status.installations.isEmpty()) {
        QLabel *title = label(l.gitSettingsAnotherTitle(), section);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        column->addWidget(title);
    }
    // Waiting for the browser only adds a row above the buttons. It doesn't disable them, so a new
    // attempt can be started without stopping the old one first.
    if (_flow->state().waiting()) {
        auto *waiting = new QWidget(section);
        waiting->setObjectName(QStringLiteral("git-settings-waiting"));
        auto *row = new QHBoxLayout(waiting);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new KitGlyphIcon(KitGlyph::openInNew, ColorRole::primary, 20, waiting));
        row->addWidget(label(l.gitSettingsWaiting(), waiting), 1);
        auto *stop = new QPushButton(l.gitSettingsStopWaiting(), waiting);
        stop->setObjectName(QStringLiteral("git-settings-stop-waiting"));
        stop->setFlat(true);
        connect(stop, &QPushButton::clicked, this, [this] { _flow->stop(); });
        row->addWidget(stop);
        column->addWidget(waiting);
    }
    auto *buttons = new QWidget(section);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    auto *install = new QPushButton(l.gitSettingsConnect(), buttons);
    install->setObjectName(QStringLiteral("git-connect"));
    install->setIcon(themedKitIcon(install, KitGlyph::openInNew, QPalette::ButtonText, 18));
    auto *link = new QPushButton(l.gitSettingsLinkExisting(), buttons);
    link->setObjectName(QStringLiteral("git-link-existing"));
    // _busy is read while the buttons are being built, so a change to it shows only after a
    // rebuild.
    for (QPushButton *b : {install, link}) b->setEnabled(online() && !_busy);
    connect(install, &QPushButton::clicked, this, [this] { connectGit(GitLinkMode::install); });
    connect(link, &QPushButton::clicked, this, [this] { connectGit(GitLinkMode::link); });
    row->addWidget(install);
    row->addWidget(link);
    row->addStretch(1);
    auto *guard = new NeedsConnection(buttons, NeedsConnectionHint::caption, section);
    // Connectivity is handed over once. That is enough, because a connectivity change rebuilds the
    // page and makes a new guard with the new value.
    guard->setConnectivity(container().read(connectivityProvider));
    column->addWidget(guard);
    column->addWidget(label(l.gitSettingsLinkExistingHint(), section, {}, true));
    return section;
}

QCoro::Task<void> GitHubSettingsPage::connectGit(GitLinkMode mode) {
    // The empty organization is tested first because _status is unset in that case. _busy turns
    // away a second click while a call is running.
    if (_orgId.isEmpty() || _busy || !_status->status()) co_return;
    QPointer<GitHubSettingsPage> self(this);
    // A copy from before the wait. flow->start() gets the connection as it stood when the user
    // clicked, not one that a reload changed in the meantime.
    const GitConnectionStatus status = *_status->status();
    // Shared pointers held in the coroutine's frame keep the flow and the actions alive if the
    // page is closed during the wait.
    std::shared_ptr<GitConnectFlow> flow = _flow;
    std::shared_ptr<GitActions> actions = container().read(gitActionsProvider);
    _busy = true;
    rebuild();
    try {
        auto connecting = actions->connect(_orgId, mode);
        const bool opened = co_await std::move(connecting);
        // After the wait the page may be gone, so self has to be tested before this or any member
        // is used. The same test follows the awaits in the other actions.
        if (!self) co_return;
        // The flow starts waiting only if the link was really opened; otherwise there would be
        // nothing to wait for.
        if (!opened) showToast(this, l10n().gitErrorLinkOpen());
        else flow->start(status, mode);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
    // Reached after success and failure alike, so an error doesn't leave the buttons disabled.
    if (!self) co_return;
    _busy = false;
    rebuild();
}

QWidget *GitHubSettingsPage::pendingCard(const GitPendingLink &link) {
    const AppLocalizations l = l10n();
    const AppFormats formats = AppFormats::of(this);
    QFrame *frame = card(QStringLiteral("git-pending-") + link.id, _body);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    QLabel *title = label(l.gitPendingTitle(), frame);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    auto *row = new QHBoxLayout;
    row->addWidget(new KitGlyphIcon(link.accountType == GitAccountType::organization ? KitGlyph::business : KitGlyph::person,
                                    ColorRole::onSurfaceVariant, 24, frame),
                   0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->addWidget(label(link.accountLogin, frame, QStringLiteral("git-pending-account")));
    // The count is optional and tested for presence, not for size: a count of 0 is shown as a
    // number, and only a missing count gives the vaguer text.
    const QString repos = link.allRepos ? l.gitSettingsAllRepos()
                          : link.repoCount ? l.gitSettingsSelectedRepos(*link.repoCount)
                                           : l.gitPendingSomeRepos();
    lines->addWidget(label(l.gitSettingsAccountLine(accountTypeName(link.accountType), repos), frame));
    lines->addWidget(label(l.gitPendingInstallation(link.installationExternalId), frame, QStringLiteral("git-pending-installation"), true));
    row->addLayout(lines, 1);
    column->addLayout(row);
    // An organization admin's line names both the login and the account; any other eligibility
    // uses the owner's line, which needs the login alone.
    column->addWidget(label(link.eligibility == GitEligibility::orgAdmin
                                ? l.gitPendingCompletedAdmin(link.githubLogin, link.accountLogin)
                                : l.gitPendingCompletedOwner(link.githubLogin),
                            frame, QStringLiteral("git-pending-completed-by")));
    column->addWidget(label(l.gitPendingCheck(), frame, {}, true));
    if (link.expiresAt) column->addWidget(label(l.gitPendingExpires(formats.dateTimeShort(link.expiresAt->toLocalTime())), frame, {}, true));
    auto *buttons = new QWidget(frame);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    auto *connectButton = new QPushButton(l.gitPendingConnect(), buttons);
    connectButton->setObjectName(QStringLiteral("git-pending-connect"));
    auto *reject = new QPushButton(l.gitPendingReject(), buttons);
    reject->setObjectName(QStringLiteral("git-pending-reject"));
    // Marks are kept per link id, so deciding on one card leaves the buttons of the others usable.
    const bool busy = _deciding.contains(link.id);
    for (QPushButton *b : {connectButton, reject}) b->setEnabled(online() && !busy);
    // The link is copied into the lambda, because the status that the reference points into may be
    // replaced before the click.
    connect(connectButton, &QPushButton::clicked, this, [this, link] { decide(link, true); });
    connect(reject, &QPushButton::clicked, this, [this, link] { decide(link, false); });
    buttonRow->addWidget(connectButton);
    buttonRow->addWidget(reject);
    auto *guard = new NeedsConnection(buttons, NeedsConnectionHint::caption, frame);
    guard->setConnectivity(container().read(connectivityProvider));
    auto *actionRow = new QHBoxLayout;
    // Only connect and reject sit inside the connection guard. The view button is added beside it
    // and stays enabled offline.
    actionRow->addWidget(guard);
    auto *view = new QPushButton(l.gitPendingView(), frame);
    view->setObjectName(QStringLiteral("git-pending-view"));
    view->setFlat(true);
    connect(view, &QPushButton::clicked, this, [this, url = link.manageUrl] {
        openGitLink(QPointer<QWidget>(this), container().read(gitActionsProvider), url);
    });
    actionRow->addStretch(1);
    actionRow->addWidget(view);
    column->addLayout(actionRow);
    return frame;
}

// Takes the link by value so that it lasts through the wait, when a reload may already have
// dropped it from the status.
QCoro::Task<void> GitHubSettingsPage::decide(GitPendingLink link, bool connectIt) {
    if (_deciding.contains(link.id)) co_return;
    QPointer<GitHubSettingsPage> self(this);
    std::shared_ptr<GitActions> actions = container().read(gitActionsProvider);
    // Marked before the rebuild, so the new card comes out with its buttons disabled.
    _deciding.insert(link.id);
    rebuild();
    try {
        auto deciding = actions->decidePendingLink(_orgId, link.id, connectIt);
        const GitPendingDecision decision = co_await std::move(deciding);
        if (!self) co_return;
        if (const auto toaster = Toaster::maybeOf(this)) {
            ToastOptions options;
            options.key = QStringLiteral("git-pending-") + gitPendingDecisionName(decision);
            // The text follows the decision that came back, not connectIt, the choice that was
            // asked for.
            toaster->show(decision == GitPendingDecision::rejected ? l10n().gitPendingRejected(link.accountLogin)
                                                                   : l10n().gitSettingsLinked(),
                          options);
        }
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
    if (!self) co_return;
    // Removed after a failure too, so a card that is still listed can be tried again.
    _deciding.remove(link.id);
    rebuild();
}

// Builds one account's card from the top down: account, state, who linked it, import progress,
// repositories, disconnect. readOnly affects the manage link and the repository switches only.
QWidget *GitHubSettingsPage::installationCard(const GitInstallation &installation, const QList<GitRepo> &repos,
                                              bool readOnly) {
    const AppLocalizations l = l10n();
    const AppFormats formats = AppFormats::of(this);
    QFrame *frame = card(QStringLiteral("git-installation-") + installation.id, _body);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    auto *head = new QHBoxLayout;
    head->addWidget(new KitGlyphIcon(installation.accountType == GitAccountType::organization ? KitGlyph::business
                                                                                                : KitGlyph::person,
                                     ColorRole::onSurfaceVariant, 24, frame),
                    0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    QLabel *login = label(installation.accountLogin, frame);
    QFont bold = login->font();
    bold.setBold(true);
    login->setFont(bold);
    lines->addWidget(login);
    lines->addWidget(label(l.gitSettingsAccountLine(accountTypeName(installation.accountType),
                                                    installation.allRepos ? l.gitSettingsAllRepos()
                                                                          : l.gitSettingsSelectedRepos(repos.size())),
                           frame));
    const bool suspended = installation.status == GitInstallationStatus::suspended;
    auto *badge = suspended ? new InstallationSuspendedBadge(l.gitSettingsStatusSuspended(), frame)
                            : new GitBadge(l.gitSettingsStatusActive(), KitGlyph::check, std::nullopt, std::nullopt, frame);
    badge->setObjectName(suspended ? QStringLiteral("git-installation-suspended") : QStringLiteral("git-installation-active"));
    lines->addWidget(badge, 0, Qt::AlignLeft);
    head->addLayout(lines, 1);
    column->addLayout(head);
    if (suspended) column->addWidget(new ErrorBanner(l.gitSettingsSuspendedBanner(), frame));
    // The person's name comes first, then the external login, then nothing. With the name Ana and
    // the login ana-dev, the line shows both. With no name, linker is already ana-dev, so the
    // shorter text avoids saying it twice. With neither, only the date is shown, and without a
    // date the line is left out.
    const QString linker = installation.linkedByName.value_or(installation.linkedByExternalLogin.value_or(QString()));
    const QString date = installation.linkedAt ? formats.date(installation.linkedAt->toLocalTime()) : QString();
    QString linkedLine;
    if (linker.isEmpty()) linkedLine = date.isEmpty() ? QString() : l.gitSettingsLinkedOn(date);
    else if (!installation.linkedByExternalLogin || *installation.linkedByExternalLogin == linker)
        linkedLine = l.gitSettingsLinkedBy(linker, date);
    else
        linkedLine = l.gitSettingsLinkedByLogin(linker, *installation.linkedByExternalLogin, date);
    if (!linkedLine.isEmpty()) column->addWidget(label(linkedLine, frame, {}, true));
    // At 3 of 10 the bar shows; at 10 of 10 or 0 of 0 it doesn't. This test also keeps a total of
    // 0 away from setRange, where it would give the busy indicator.
    if (installation.backfillDone < installation.backfillTotal) {
        auto *backfill = new QWidget(frame);
        backfill->setObjectName(QStringLiteral("git-installation-backfill"));
        auto *b = new QVBoxLayout(backfill);
        b->setContentsMargins(0, 0, 0, 0);
        b->addWidget(label(l.gitSettingsBackfill(installation.backfillDone, installation.backfillTotal), backfill, {}, true));
        auto *bar = new QProgressBar(backfill);
        bar->setRange(0, int(installation.backfillTotal));
        bar->setValue(int(installation.backfillDone));
        bar->setTextVisible(false);
        bar->setMaximumHeight(4);
        b->addWidget(bar);
        column->addWidget(backfill);
    }
    if (!readOnly) {
        auto *manage = new QPushButton(l.gitSettingsManage(), frame);
        manage->setObjectName(QStringLiteral("git-installation-manage"));
        manage->setFlat(true);
        manage->setIcon(themedKitIcon(manage, KitGlyph::openInNew, QPalette::ButtonText, 16));
        connect(manage, &QPushButton::clicked, this, [this, url = installation.manageUrl] {
            openGitLink(QPointer<QWidget>(this), container().read(gitActionsProvider), url);
        });
        column->addWidget(manage, 0, Qt::AlignLeft);
    }
    auto *divider = new QFrame(frame);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    QLabel *reposTitle = label(l.gitSettingsReposTitle(), frame);
    // Reuses the bold font taken from the login label, so both headings match.
    reposTitle->setFont(bold);
    column->addWidget(reposTitle);
    if (repos.isEmpty()) column->addWidget(label(l.gitSettingsReposEmpty(), frame, {}, true));
    for (const GitRepo &repo : repos) column->addWidget(repoRow(repo, readOnly));
    auto *disconnectButton = new QPushButton(l.gitSettingsDisconnect(), frame);
    disconnectButton->setObjectName(QStringLiteral("git-installation-disconnect"));
    disconnectButton->setFlat(true);
    setColorRole(disconnectButton, RolePart::text, ColorRole::error);
    disconnectButton->setEnabled(online());
    // This calls the page's own disconnect coroutine, whose name hides QObject::disconnect inside
    // the class. The installation is copied so the click doesn't depend on a status that has since
    // been replaced.
    connect(disconnectButton, &QPushButton::clicked, this, [this, installation] { disconnect(installation); });
    auto *guard = new NeedsConnection(disconnectButton, NeedsConnectionHint::tooltip, frame);
    guard->setConnectivity(container().read(connectivityProvider));
    column->addWidget(guard, 0, Qt::AlignLeft);
    return frame;
}

QWidget *GitHubSettingsPage::repoRow(const GitRepo &repo, bool readOnly) {
    const AppLocalizations l = l10n();
    const AppFormats formats = AppFormats::of(this);
    auto *row = new QWidget(_body);
    row->setObjectName(QStringLiteral("git-repo-") + repo.id);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->addWidget(label(repo.fullName, row));
    QStringList details;
    if (repo.isPrivate) details << l.gitSettingsRepoPrivate();
    if (repo.isArchived) details << l.gitSettingsRepoArchived();
    QString activity;
    // An enabled, unarchived repository with no finished import says so even if events have
    // already arrived. One that is switched off and was never imported skips this case and shows
    // its last event, or that there were none.
    if (repo.enabled && !repo.isArchived && !repo.backfilledAt) activity = l.gitSettingsRepoBackfilling();
    else if (!repo.lastEventAt) activity = l.gitSettingsRepoNoEvents();
    else activity = l.gitSettingsRepoLastEvent(formats.ago(*repo.lastEventAt));
    details << activity;
    QLabel *detail = label(details.join(QStringLiteral(" · ")), row, {}, true);
    if (repo.lastEventAt) detail->setToolTip(formats.dateTimeShort(repo.lastEventAt->toLocalTime()));
    texts->addWidget(detail);
    line->addLayout(texts, 1);
    auto *toggle = new QCheckBox(row);
    toggle->setObjectName(QStringLiteral("git-repo-switch-") + repo.id);
    toggle->setAccessibleName(repo.fullName);
    const auto requested = _requested.constFind(repo.id);
    // A request on its way wins over the status. If the status says off and the user has just
    // switched it on, the box is drawn checked but disabled until the answer comes; then
    // repo.enabled counts again.
    toggle->setChecked(requested != _requested.constEnd() ? *requested : repo.enabled);
    toggle->setEnabled(online() && requested == _requested.constEnd() && !readOnly);
    // Connected after setChecked() on purpose. The other way round, drawing an enabled repository
    // would emit toggled and send a request on each rebuild.
    connect(toggle, &QCheckBox::toggled, this, [this, id = repo.id](bool on) { switchRepo(id, on); });
    auto *guard = new NeedsConnection(toggle, NeedsConnectionHint::caption, row);
    guard->setConnectivity(container().read(connectivityProvider));
    line->addWidget(guard);
    return row;
}

QCoro::Task<void> GitHubSettingsPage::switchRepo(QString repoId, bool enabled) {
    // One request at a time for each repository; others can be switched meanwhile.
    if (_requested.contains(repoId)) co_return;
    QPointer<GitHubSettingsPage> self(this);
    std::shared_ptr<GitActions> actions = container().read(gitActionsProvider);
    _requested.insert(repoId, enabled);
    // This runs inside the checkbox's own toggled signal, so the rebuild that replaces the
    // checkbox waits for the next turn of the event loop.
    QTimer::singleShot(0, this, [this] { rebuild(); });
    try {
        auto switching = actions->setRepoEnabled(_orgId, repoId, enabled);
        co_await std::move(switching);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
    if (!self) co_return;
    // Dropping the entry hands the switch back to the status. After a failed request, the box
    // therefore returns to the position the status gives.
    _requested.remove(repoId);
    rebuild();
}

// Asks in a dialog first and unlinks only after it is accepted. It sets no mark and starts no
// rebuild of its own; the page changes when the status does.
QCoro::Task<void> GitHubSettingsPage::disconnect(GitInstallation installation) {
    QPointer<GitHubSettingsPage> self(this);
    const AppLocalizations l = l10n();
    // The dialog is a child of the page and dies with it, so the pointer must be able to turn null
    // during the wait.
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("git-disconnect-dialog"));
    dialog->setWindowTitle(windowTitleText(l.gitSettingsDisconnectTitle(installation.accountLogin)));
    AppTheme::applyTo(dialog, AppTheme::resolve(this));
    auto *column = new QVBoxLayout(dialog);
    column->addWidget(label(l.gitSettingsDisconnectTitle(installation.accountLogin), dialog));
    column->addWidget(label(l.gitSettingsDisconnectBody(installation.linkedItems), dialog));
    // await-safe: a child of `dialog`, read after the wait only while `dialog` says it lives
    auto *uninstall = new QCheckBox(l.gitSettingsDisconnectUninstall(), dialog);
    uninstall->setObjectName(QStringLiteral("git-disconnect-uninstall"));
    uninstall->setChecked(true);
    column->addWidget(uninstall);
    QLabel *hint = label(l.gitSettingsDisconnectKeepHint(), dialog, QStringLiteral("git-disconnect-keep-hint"), true);
    // Matches the checkbox, which starts checked: the hint about keeping the app shows only while
    // uninstalling is switched off.
    hint->setVisible(false);
    connect(uninstall, &QCheckBox::toggled, hint, [hint](bool on) { hint->setVisible(!on); });
    column->addWidget(hint);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l.commonCancel(), QDialogButtonBox::RejectRole);
    QPushButton *confirm = buttons->addButton(l.gitSettingsDisconnectConfirm(), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("git-disconnect-confirm"));
    setColorRole(confirm, RolePart::fill, ColorRole::error);
    setColorRole(confirm, RolePart::text, ColorRole::onError);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    // open() returns at once and runs no nested event loop; the coroutine pauses at dialogClosed()
    // below.
    dialog->open();
    projects::traceKeyedLater(dialog, QStringLiteral("git-dialog"));
    const int answer = co_await dialogClosed(dialog.data());
    // Read before deleteLater() and only while the dialog lives, since the checkbox belongs to it.
    // A vanished dialog counts as no uninstall.
    const bool uninstallToo = dialog && uninstall->isChecked();
    if (dialog) dialog->deleteLater();
    // Cancelling, or closing the page during the question, ends here before anything is sent.
    if (!self || answer != QDialog::Accepted) co_return;
    // Taken before the call: the card goes when the status reloads.
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    std::shared_ptr<GitActions> actions = container().read(gitActionsProvider);
    // Copied for the same reason as the toaster. After the unlink call, the success path uses only
    // locals of this coroutine, so its toast doesn't need the page to be alive; the error toast
    // does, and tests self.
    const QString orgId = _orgId;
    try {
        auto unlinking = actions->unlink(orgId, installation.id, uninstallToo);
        co_await std::move(unlinking);
        if (toaster) {
            ToastOptions options;
            options.key = QStringLiteral("git-disconnected-snack");
            if (uninstallToo) {
                toaster->show(l.gitSettingsDisconnected(installation.accountLogin), options);
            } else {
                // The toast can outlast the page, so its action holds a guarded pointer and its
                // own copies of the actions and the address. Pressed after the page is gone, it
                // still opens the link, and only a failure message would be dropped.
                QPointer<QWidget> context(self.data());
                options.action = ToastAction{l.gitSettingsOpenGitHub(), [context, actions, url = installation.manageUrl] {
                                                 openGitLink(context, actions, url);
                                             }, QStringLiteral("git-open-github")};
                toaster->show(l.gitSettingsDisconnectedKept(installation.accountLogin), options);
            }
        }
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

}  // namespace vantery::git
