/*
 * Builds the admin screens for an organisation's apps: the list with its org-wide switch, and one
 * app's page with sections for delivery, tokens and calls. OverviewLoader fetches the overview and
 * emits changed, from which both pages redraw; the delivery, token and call sections fetch their
 * own data. Redraws replace widgets, so click handlers copy the ids they need. Changes run as
 * coroutines that hold a QPointer to their owner, set _busy, call the repository through
 * withAppsStepUp, check the pointer again and then reload or redraw. Fetches that can overlap
 * carry a generation number, and a result with an older one is dropped.
 */
#include "vantery/features/apps/presentation/apps_settings_pages.h"

#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/flow_layout.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/switch_button.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/apps/application/apps_admin_providers.h"
#include "vantery/features/apps/presentation/app_views.h"
#include "vantery/features/apps/presentation/apps_admin_widgets.h"
#include "vantery/features/apps/presentation/apps_dialogs.h"
#include "vantery/features/apps/presentation/create_app_dialog.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/auth/application/two_factor_status_controller.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::apps {

namespace {

// Where deleteApp goes once the app is gone, since the app's own page then has nothing left to
// show.
const QString kAppsList = QStringLiteral("/settings/org/integrations/apps");
// App-supplied texts shown in one line are cut to this many characters.
constexpr int kLabelCap = 80;

// Builds the wrapped labels used across these screens. The format is forced to plain text because
// many values come from apps and members: with Qt's automatic detection, a name containing tags
// would be drawn as markup. The default role sets no colour at all, so such a label keeps what it
// inherits.
QLabel *text(const QString &value, QWidget *parent, const QString &key = {}, ColorRole role = ColorRole::onSurface) {
    auto *label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!key.isEmpty()) label->setObjectName(key);
    if (role != ColorRole::onSurface) setColorRole(label, RolePart::text, role);
    return label;
}

// The key becomes the object name. AppAdminPage::refreshEnabled finds several buttons by that
// name, so a changed key there also changes which buttons get enabled.
QPushButton *button(const QString &label, const QString &key, QWidget *parent, bool flat = false) {
    auto *b = new QPushButton(label, parent);
    b->setObjectName(key);
    b->setFlat(flat);
    return b;
}

// An app-supplied text for one line: controls out, isolated, and cut to a length.
QString safeLabel(const QString &raw) {
    // The limit includes the ellipsis: a text of 200 characters becomes its first 79 plus the
    // ellipsis, 80 in all, while one of exactly 80 stays whole. The cut comes before appLabel, so
    // whatever appLabel adds around the text can't be cut off again.
    QString cut = raw;
    if (cut.size() > kLabelCap) cut = cut.left(kLabelCap - 1) + QChar(0x2026);
    return appLabel(cut);
}

// Both helpers convert to local time before formatting, so callers pass the time as the model
// holds it. The context object decides which formats apply.
QString localDateTime(const QObject *context, const QDateTime &t) { return AppFormats::of(context).dateTimeShort(t.toLocalTime()); }
QString localDate(const QObject *context, const QDateTime &t) { return AppFormats::of(context).date(t.toLocalTime()); }

// The switch names the four states and has no default branch; the empty return after it covers a
// value outside them.
QString statusLabel(const AppLocalizations &l, AppEventStatus s) {
    switch (s) {
    case AppEventStatus::pending: return l.appsDeliveryPending();
    case AppEventStatus::delivered: return l.appsDeliveryDelivered();
    case AppEventStatus::dead: return l.appsDeliveryDead();
    case AppEventStatus::dropped: return l.appsDeliveryDropped();
    }
    return {};
}

// A step-up notice in the page's place, or the offline view, or the error view: what a failed
// overview leaves on the page.
QWidget *overviewTrouble(ProviderContainer &container, OverviewLoader *loader, bool online, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    // The second-factor case is tested before the connection, so a refusal of that kind shows the
    // step-up notice even when the device is now offline. A null error, as during a first load
    // while offline, has to fall through to the offline view.
    if (isAal2Required(loader->error())) {
        auto *notice = new QWidget(parent);
        notice->setObjectName(QStringLiteral("apps-step-up-notice"));
        notice->setMaximumWidth(480);
        auto *column = new QVBoxLayout(notice);
        column->addWidget(new KitGlyphIcon(KitGlyph::lock, ColorRole::onSurfaceVariant, 40, notice), 0, Qt::AlignHCenter);
        // Reading the two-factor status is allowed to fail here: the pointer then stays null,
        // hasFactor is false and the notice offers the set-up wording instead of the page failing
        // to build.
        std::shared_ptr<TwoFactorStatusController> status;
        try {
            status = container.read(twoFactorStatusProvider);
        } catch (...) {
        }
        // This only picks the wording. Either way the button runs showAppsStepUp, which refreshes
        // the status and decides between the code dialog and the set-up dialog by itself.
        const bool hasFactor = status && status->valueOrEmpty().hasFactor;
        QLabel *body = text(hasFactor ? l.appsStepUpNotice() : l.appsStepUpSetUpBody(), notice);
        body->setAlignment(Qt::AlignHCenter);
        column->addWidget(body);
        QPushButton *start = button(hasFactor ? l.appsStepUpEnterCode() : l.appsStepUpSetUp(), QStringLiteral("apps-step-up-start"), notice);
        column->addWidget(start, 0, Qt::AlignHCenter);
        QPointer<OverviewLoader> guard(loader);
        QObject::connect(start, &QPushButton::clicked, notice, [&container, guard, notice] {
            // This coroutine captures nothing and takes what it needs as parameters. The closure
            // is a temporary that dies at the end of this statement, while the coroutine goes on
            // after its first wait; captures would dangle by then, but parameters are kept in the
            // coroutine's frame.
            auto stepping = [](QPointer<QWidget> context, ProviderContainer &c, QPointer<OverviewLoader> g) -> QCoro::Task<void> {
                auto asking = showAppsStepUp(context, c);
                const bool ok = co_await std::move(asking);
                // The loader can go away while the dialog is open, so it is tested after the wait.
                // A declined step-up leaves the notice as it is, ready for another try.
                if (ok && g) g->load();
            }(notice, container, guard);
            Q_UNUSED(stepping);
        });
        return notice;
    }
    if (!online) {
        auto *offline = new QWidget(parent);
        offline->setObjectName(QStringLiteral("apps-offline"));
        auto *column = new QVBoxLayout(offline);
        column->addWidget(new KitGlyphIcon(KitGlyph::offline, ColorRole::onSurfaceVariant, 40, offline), 0, Qt::AlignHCenter);
        QLabel *body = text(l.appsOffline(), offline);
        body->setAlignment(Qt::AlignHCenter);
        column->addWidget(body);
        return offline;
    }
    QPointer<OverviewLoader> guard(loader);
    // The callback holds a QPointer rather than the raw loader, so that calling it after the
    // loader has gone does nothing.
    return new ErrorView(loader->error(), [guard] {
        if (guard) guard->load();
    }, parent);
}

QWidget *progress(QWidget *parent, const QString &key) {
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(key);
    // An equal minimum and maximum of 0 puts QProgressBar in its busy mode, which moves without
    // showing a percentage; the length of a load isn't known.
    bar->setRange(0, 0);
    bar->setMaximumHeight(4);
    bar->setTextVisible(false);
    bar->setAccessibleName(AppLocalizations::of(parent).appsLoading());
    return bar;
}

// A log's refresh button for its heading: off while a page loads.
QToolButton *logRefresh(QWidget *parent, const QString &key, bool loading, std::function<void()> refresh) {
    // The connection uses `parent` as its context, so it ends with that widget. Callers pass a
    // lambda that captures their section, and the parent is the section itself or a child of it,
    // so the lambda can't be called after the section is gone.
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(l.appsCallsRefresh());
    button->setAccessibleName(l.appsCallsRefresh());
    setThemedKitIcon(button, KitGlyph::refresh, ColorRole::onSurfaceVariant, 20);
    button->setAutoRaise(true);
    button->setEnabled(!loading);
    QObject::connect(button, &QToolButton::clicked, parent, std::move(refresh));
    return button;
}

// A log's end: the progress while a page loads, else "Show more" while there is a next page.
void logFooter(QVBoxLayout *column, QWidget *parent, const QString &prefix, bool loading, bool more, std::function<void()> next) {
    // Loading wins over a known next page, so "Show more" can't be pressed twice for the same
    // cursor. With the prefix "app-calls" the keys are "app-calls-loading" and "app-calls-more".
    // When neither case holds, the list simply ends.
    if (loading) {
        column->addWidget(progress(parent, prefix + QStringLiteral("-loading")));
    } else if (more) {
        auto *button = new QPushButton(AppLocalizations::of(parent).appsLoadMore(), parent);
        button->setObjectName(prefix + QStringLiteral("-more"));
        button->setFlat(true);
        QObject::connect(button, &QPushButton::clicked, parent, std::move(next));
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
}

// Replaces `body` in `list` by a fresh widget with a column layout.
QWidget *freshBody(QHBoxLayout *list, QWidget *&body, const QString &key, int maxWidth) {
    // `body` is a reference to the caller's member, so the page's pointer moves to the new widget
    // here. Pointers the caller keeps to children of the old body are not touched:
    // AppAdminPage::rebuild clears its own before the call.
    if (body) {
        list->removeWidget(body);
        retire(body);
    }
    // The new widget is parented to the widget that owns the layout, so it is destroyed with the
    // page if no later rebuild replaces it first.
    body = new QWidget(list->parentWidget());
    body->setObjectName(key);
    body->setMaximumWidth(maxWidth);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(8);
    // As wide as the page allows up to its limit, at the start; the stretch takes the rest.
    list->insertWidget(0, body, 1, Qt::AlignTop);
    return body;
}

// One app of the list: picture, name with the badge, state; a click opens its page.
QPushButton *appRow(ProviderContainer &container, const AdminApp &app, const AppLocalizations &l, QWidget *parent) {
    // The whole row is one button with a layout inside, which gives it keyboard focus and a click
    // for free. It has no text of its own, so the accessible name must be set for screen readers.
    auto *row = new QPushButton(parent);
    row->setObjectName(QStringLiteral("apps-row-") + app.id);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setAccessibleName(safeLabel(app.name));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(12, 8, 12, 8);
    line->addWidget(makeAppAvatar(app.asOrgApp(), app.id, QStringLiteral("?"), 10, avatarServicesOf(container), row));
    auto *texts = new QVBoxLayout;
    texts->addWidget(new AppNameWithBadge(app.name.left(kLabelCap), 1, row));
    QLabel *status = text(l.appsRowSubtitle(appStatusText(l, app), app.channels), row, QStringLiteral("apps-row-status-") + app.id,
                          ColorRole::onSurfaceVariant);
    texts->addWidget(status);
    line->addLayout(texts, 1);
    line->addWidget(new KitGlyphIcon(KitGlyph::chevron, ColorRole::onSurfaceVariant, 20, row));
    row->setMinimumHeight(row->sizeHint().height() + 16);
    // Without this, a click on the picture or a label would land on that child and not on the
    // row's button. The loop runs last because it reaches only the children that exist by now.
    for (QWidget *child : row->findChildren<QWidget *>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    return row;
}

// Apps whose names members' names resemble, one line each.
QWidget *nameWarnings(const QList<AppNameConflict> &conflicts, const AppLocalizations &l, QWidget *parent) {
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("apps-name-warning"));
    box->setAutoFillBackground(true);
    setColorRole(box, RolePart::fill, ColorRole::tertiaryContainer);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    auto *title = new QHBoxLayout;
    title->addWidget(new KitGlyphIcon(KitGlyph::warning, ColorRole::onTertiaryContainer, 18, box));
    QLabel *heading = text(l.appsNameWarningTitle(), box, {}, ColorRole::onTertiaryContainer);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    title->addWidget(heading, 1);
    column->addLayout(title);
    // Both names are cut to 80 characters and isolated one by one before they go into the
    // sentence, so neither can disturb the text around it, for example by its writing direction.
    for (const AppNameConflict &c : conflicts)
        column->addWidget(text(l.appsNameWarning(isolateAppText(c.memberName.left(kLabelCap)), isolateAppText(c.appName.left(kLabelCap))),
                               box, {}, ColorRole::onTertiaryContainer));
    return box;
}

// Scrolling moves the keyed controls: the trace follows (and names the scrolled area), once the
// body sits in its page.
void traceOnScroll(QWidget *body) {
    // Called from the pages' constructors, when the page may not sit in a scroll area yet. The
    // zero timer puts the search off until the event loop runs again. The walk stops at the
    // nearest scroll area; when there is none, nothing is connected. With `body` as context, both
    // timer and connection end with the page.
    QTimer::singleShot(0, body, [body] {
        for (QWidget *w = body->parentWidget(); w; w = w->parentWidget()) {
            if (auto *area = qobject_cast<QScrollArea *>(w)) {
                area->setObjectName(QStringLiteral("apps-scroll"));
                QObject::connect(area->verticalScrollBar(), &QScrollBar::valueChanged, body,
                                 [body] { traceApps(body->window(), QStringLiteral("apps")); });
                return;
            }
        }
    });
}

// Each state other than offline counts as online, so the controls stay usable in any in-between
// state.
bool onlineNow(ProviderContainer &container) { return container.read(connectivityProvider) != ConnectivityState::offline; }

}  // namespace

// Passes on the names that begin with one of the listed prefixes, or equal "mfa-code". A keyed
// control such as "app-verify" or "apps-create" passes through the "app" prefix; a new control
// needs a matching name to show up in the trace.
void traceApps(QWidget *root, const QString &what) {
    traceKeys(root, what, "VANTERY_PROJECTS_TRACE", [](const QString &name) {
        return name.startsWith(QLatin1String("app")) || name.startsWith(QLatin1String("channel-app")) ||
               name == QLatin1String("mfa-code") || name.startsWith(QLatin1String("settings-"));
    });
}

// ---- Overview -----------------------------------------------------------------------------

OverviewLoader::OverviewLoader(ProviderContainer &container, QObject *parent) : QObject(parent), _container(container) {}

// Starts a fetch for the organisation that is current now; without one the id is an empty string.
// The id is read again on each load, so a switch of organisation is picked up by the next one. A
// load may start while another runs: the raised generation makes the older one's result void.
void OverviewLoader::load() {
    _orgId = _container.read(currentOrgIdProvider).value_or(QString());
    _loading = true;
    // Sent before the request starts, so that a page which shows nothing yet can draw its
    // progress. Listeners run inside this call, and what they read must already be set.
    Q_EMIT changed();
    auto running = run(QPointer<OverviewLoader>(this), ++_generation);
    Q_UNUSED(running);
}

// Static, with the loader held by a QPointer, because the loader can be destroyed during either
// wait. What the requests need is copied to locals first; `self` is not touched again until it has
// been checked. The task is dropped by load(), which does not stop the coroutine.
QCoro::Task<void> OverviewLoader::run(QPointer<OverviewLoader> self, int generation) {
    const std::shared_ptr<AppsAdminRepository> repository = self->_container.read(appsAdminRepositoryProvider);
    const QString orgId = self->_orgId;
    std::optional<AppsAdminOverview> overview;
    std::exception_ptr failure;
    try {
        auto loading = repository->overview(orgId);
        overview = co_await std::move(loading);
    } catch (...) {
        // The error is kept as a pointer and handled after the block, so success and failure share
        // the check for a stale or vanished loader below.
        failure = mapAppsError(std::current_exception());
    }
    std::optional<QList<AppNameConflict>> conflicts;
    // The second request is made only after the first has worked. Both results are published
    // together with one changed(), so the list doesn't appear first and then jump when the
    // warnings arrive.
    if (overview) {
        // Best effort: a failed look keeps the last warnings.
        try {
            auto looking = repository->nameConflicts(orgId);
            conflicts = co_await std::move(looking);
        } catch (...) {
        }
    }
    // Two quick loads get generations 1 and 2. If the answer to 1 comes last, it differs from the
    // current 2 and is dropped, so the older data can't replace the newer. _loading is left alone
    // then, since it belongs to the newer load.
    if (!self || generation != self->_generation) co_return;
    self->_loading = false;
    // A reload that fails keeps what was shown.
    if (overview) {
        self->_overview = std::move(overview);
        self->_error = nullptr;
    } else {
        // The old overview stays beside the error. The pages look at the overview first, so they
        // go on showing it, and the error view appears only when nothing has loaded yet.
        self->_error = failure;
    }
    // No value means that the look failed or wasn't made; an empty list is a real answer and
    // clears the old warnings.
    if (conflicts) self->_conflicts = std::move(*conflicts);
    Q_EMIT self->changed();
}

// ---- The list -----------------------------------------------------------------------------

AppsBodyBase::AppsBodyBase(ProviderContainer &container, AppsGoTo go, QWidget *parent)
    : QWidget(parent), _container(container), _go(std::move(go)) {
    // The page's column holds one row, and the row holds a stretch at its end. freshBody puts the
    // current body in front of that stretch, so this layout is made once and outlives the bodies.
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _row = new QHBoxLayout;
    _row->addStretch(0);
    _column->addLayout(_row);
}

AppLocalizations AppsBodyBase::l10n() const { return AppLocalizations::of(this); }

AppsSettingsPage::AppsSettingsPage(ProviderContainer &providers, AppsGoTo go, QWidget *parent)
    : AppsBodyBase(providers, std::move(go), parent), _loader(new OverviewLoader(providers, this)) {
    // The starting state is read before listening, so the first change that arrives can be
    // compared with something real.
    _online = onlineNow(container());
    _connectivity = container().listen<ConnectivityState>(connectivityProvider, [this](ConnectivityState state) {
        const bool online = state != ConnectivityState::offline;
        // Only the step from offline to online loads again. Offline to online gives back = true
        // and a fetch; online to offline gives false and a plain rebuild, which disables the
        // switch and "Create".
        const bool back = online && !_online;
        _online = online;
        if (back) _loader->load();
        else rebuild();
    });
    // Connected before the first load, because load() emits changed() at once and that signal
    // draws the page for the first time.
    connect(_loader, &OverviewLoader::changed, this, [this] { rebuild(); });
    traceOnScroll(this);
    _loader->load();
}

AppsSettingsPage::~AppsSettingsPage() = default;

// Throws away the body and builds it again from the loader's state, _online and _busy. Nothing
// typed is lost, since this page has no text fields; AppAdminPage has some and so rebuilds more
// carefully.
void AppsSettingsPage::rebuild() {
    QWidget *body = freshBody(_row, _body, QStringLiteral("apps-settings"), 720);
    auto *column = static_cast<QVBoxLayout *>(body->layout());
    // An overview already held wins over a running load and over an error, so a reload doesn't
    // blank the list. Next comes a first load, shown as progress when online and as the offline
    // view when not; what remains is a load that failed.
    if (_loader->overview()) buildList(column, *_loader->overview());
    else if (_loader->loading()) column->addWidget(_online ? progress(body, QStringLiteral("apps-loading"))
                                                           : overviewTrouble(container(), _loader, false, body));
    else column->addWidget(overviewTrouble(container(), _loader, _online, body));
    column->addStretch();
    traceApps(window(), QStringLiteral("apps"));
}

void AppsSettingsPage::buildList(QVBoxLayout *column, const AppsAdminOverview &overview) {
    const AppLocalizations l = l10n();
    QWidget *body = _body;
    column->addWidget(text(l.appsIntro(), body, {}, ColorRole::onSurfaceVariant));
    auto *toggle = new QCheckBox(l.appsSwitchLabel(), body);
    toggle->setObjectName(QStringLiteral("apps-switch"));
    toggle->setChecked(overview.enabled);
    toggle->setEnabled(_online && !_busy);
    // Connected to clicked, which fires for the user's action but not for setChecked(). The box
    // has already changed its mark when setEnabled runs, so a declined question must redraw it.
    connect(toggle, &QCheckBox::clicked, this, [this](bool on) {
        auto running = setEnabled(on);
        Q_UNUSED(running);
    });
    column->addWidget(toggle);
    column->addWidget(text(overview.enabled ? l.appsSwitchOnHelp() : l.appsSwitchOffHelp(), body, {}, ColorRole::onSurfaceVariant));
    if (!_loader->nameConflicts().isEmpty()) column->addWidget(nameWarnings(_loader->nameConflicts(), l, body));
    column->addSpacing(24);
    auto *heading = new QHBoxLayout;
    QLabel *title = text(l.appsListTitle(overview.apps.size(), overview.limit), body, QStringLiteral("apps-list-title"));
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    heading->addWidget(title, 1);
    QPushButton *create = button(l.appsCreate(), QStringLiteral("apps-create"), body);
    create->setIcon(themedKitIcon(create, KitGlyph::add, ColorRole::primary, 18));
    // With a limit of 10, the tenth app already turns "Create" off (10 >= 10), and the tooltip
    // then gives the reason. A count above the limit, as after a lowered limit, is covered too.
    const bool atLimit = overview.apps.size() >= overview.limit;
    create->setEnabled(_online && !atLimit && !_busy);
    create->setToolTip(atLimit ? l.appsErrorLimitReached(overview.limit) : QString());
    connect(create, &QPushButton::clicked, this, [this] {
        auto running = createApp();
        Q_UNUSED(running);
    });
    heading->addWidget(create);
    column->addLayout(heading);
    if (overview.apps.isEmpty()) column->addWidget(text(l.appsEmpty(), body, QStringLiteral("apps-empty")));
    for (const AdminApp &app : overview.apps) {
        QPushButton *row = appRow(container(), app, l, body);
        // The id is copied because `app` refers into the loader's overview, which a reload
        // replaces while this row may still wait for its click.
        const QString id = app.id;
        connect(row, &QPushButton::clicked, this, [this, id] { go(QStringLiteral("/settings/org/apps/") + id); });
        column->addWidget(row);
    }
    if (!overview.platformApps.isEmpty()) {
        const std::optional<OrgMembership> org = container().read(currentOrgProvider);
        QPointer<OverviewLoader> loader(_loader);
        // The section gets copies of the list and the names, so a reload that replaces the
        // overview doesn't pull data from under it. Its reload callback guards the loader, because
        // the section may call it after a long wait.
        column->addWidget(new PlatformAppsSection(container(), _loader->orgId(), org ? org->name : QString(), overview.platformApps,
                                                  false, [loader] { if (loader) loader->load(); }, body));
    }
}

// ---- Platform apps ------------------------------------------------------------------------

QString platformAppStatusText(const AppLocalizations &l, const PlatformApp &app, const QString &orgName) {
    // Stays empty when the app has no channel. The wordings for an app that is on take it as it
    // is, so they must read well with an empty name.
    const QString channel = app.channelName ? isolateAppText(app.channelName->left(kLabelCap)) : QString();
    // The order matters: a platform-wide stop hides whatever the organisation chose. The feedback
    // host then knows only on and off, and the remaining kinds are told apart by their status.
    if (app.platformDisabledAt) return l.feedbackAppStatusPlatformDisabled();
    if (app.kind == AppPlatformKind::feedbackHost)
        return app.status == PlatformAppStatus::active ? l.feedbackHostStatusOn(channel) : l.feedbackHostStatusOff();
    switch (app.status) {
    case PlatformAppStatus::active: return l.feedbackAppStatusOn(channel);
    case PlatformAppStatus::offByOrg: return l.feedbackAppStatusOffByOrg(isolatedName(orgName));
    // These two leave the switch and share the general wording below; a status outside the enum
    // would end there as well.
    case PlatformAppStatus::offByPlatform:
    case PlatformAppStatus::off: break;
    }
    return l.appsStatusPlatformDisabled();
}

PlatformAppsSection::PlatformAppsSection(ProviderContainer &container, QString orgId, QString orgName, QList<PlatformApp> apps,
                                         bool readOnly, std::function<void()> reload, QWidget *parent)
    : QWidget(parent), _container(container), _orgId(std::move(orgId)), _orgName(std::move(orgName)), _apps(std::move(apps)),
      _readOnly(readOnly), _reload(std::move(reload)) {
    // The line, the title and the help text are made once here. build() refills only the _rows
    // layout below them, so it can run again on each change of _busy.
    setObjectName(QStringLiteral("platform-apps"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    // The texts are looked up from the parent when there is one. build() uses the section itself,
    // which by then is part of the widget tree.
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    QLabel *title = text(l.feedbackPlatformAppsTitle(), this, QStringLiteral("platform-apps-title"));
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    title->setAccessibleDescription(QStringLiteral("heading"));
    column->addWidget(title);
    column->addWidget(text(l.feedbackPlatformAppsHelp(), this, {}, ColorRole::onSurfaceVariant));
    _rows = new QVBoxLayout;
    column->addLayout(_rows);
    build();
}

void PlatformAppsSection::build() {
    QLayoutItem *item;
    // takeAt() hands the layout item to the caller, and deleting the item doesn't delete its
    // widget. So the widget is retired and the item deleted, both by hand; leaving out the first
    // would keep old rows on screen under the new ones.
    while ((item = _rows->takeAt(0))) {
        if (QWidget *w = item->widget()) retire(w);
        delete item;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    const bool online = onlineNow(_container);
    for (const PlatformApp &app : _apps) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("platform-app-") + app.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 12, 8);
        line->addWidget(makeAppAvatar(app.asOrgApp(_orgId), app.id, QStringLiteral("?"), 10, avatarServicesOf(_container), row));
        auto *texts = new QVBoxLayout;
        texts->addWidget(new AppNameWithBadge(app.name.left(kLabelCap), 1, row));
        auto *state = new QHBoxLayout;
        state->addWidget(new KitGlyphIcon(app.isOn() ? KitGlyph::check : KitGlyph::info,
                                          app.isOn() ? ColorRole::primary : ColorRole::onSurfaceVariant, 16, row));
        state->addWidget(text(platformAppStatusText(l, app, _orgName), row, QStringLiteral("platform-app-status-") + app.id,
                              ColorRole::onSurfaceVariant),
                         1);
        texts->addLayout(state);
        line->addLayout(texts, 1);
        // Only feedback apps get a switch, since setFeedback is the one change this section can
        // make; other platform apps show just their state.
        if (app.kind == AppPlatformKind::feedback) {
            auto *toggle = new SwitchButton(row);
            toggle->setCheckable(true);
            toggle->setObjectName(QStringLiteral("platform-app-switch-") + app.id);
            toggle->setAccessibleName(l.feedbackSwitchLabel(safeLabel(app.name), isolatedName(_orgName)));
            toggle->setChecked(app.isOn());
            // Which right counts depends on the present state: an app that is on needs canTurnOff,
            // one that is off needs canTurnOn. So an app with canTurnOff alone can be turned off
            // here, and its switch is disabled once it is off.
            const bool changeable = !_readOnly && !_busy && (app.isOn() ? app.canTurnOff : app.canTurnOn);
            toggle->setEnabled(online && changeable);
            // A copy for the handler, as _apps may have been replaced along with the section by
            // the time of the click.
            const PlatformApp shown = app;
            connect(toggle, &QAbstractButton::clicked, this, [this, shown](bool on) {
                auto running = setFeedback(shown, on);
                Q_UNUSED(running);
            });
            // The connection state is read once per build. The section doesn't listen for changes
            // itself; it relies on the page around it, which makes a new section when the
            // connection changes.
            auto *wrap = new NeedsConnection(toggle, NeedsConnectionHint::tooltip, row);
            wrap->setConnectivity(_container.read(connectivityProvider));
            line->addWidget(wrap, 0, Qt::AlignVCenter);
        }
        _rows->addWidget(row);
    }
}

// Asks before turning off, then runs the change with the step-up, and reports by toast. The app is
// taken by value because the caller's copy belongs to a click handler whose switch is replaced by
// the first build().
QCoro::Task<void> PlatformAppsSection::setFeedback(PlatformApp app, bool on) {
    QPointer<PlatformAppsSection> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    const QString name = safeLabel(app.name);
    const QString org = isolatedName(_orgName);
    if (!on) {
        auto asking = confirmAppsAction(this, QStringLiteral("feedback-off-dialog"), l.feedbackTurnOffTitle(name, org),
                                        {l.feedbackTurnOffBody()}, l.appsSwitchOffConfirm());
        const bool yes = co_await std::move(asking);
        if (!self) co_return;
        // The click has already flipped the switch on screen. When the member says no, build()
        // draws it again from the unchanged _apps and so puts it back.
        if (!yes) {
            build();
            co_return;
        }
    }
    // Looked up before the waits, so that the result can still be reported when the section has
    // been replaced meanwhile.
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    _busy = true;
    build();
    const std::shared_ptr<AppsAdminRepository> repository = _container.read(appsAdminRepositoryProvider);
    // These locals outlive the section, which can vanish while the request runs; after the wait
    // neither _orgId nor _reload could be read without checking `self` first.
    const QString orgId = _orgId;
    const std::function<void()> reload = _reload;
    try {
        // withAppsStepUp may call this lambda twice, once before the second factor and once after.
        // It therefore captures by value and starts a new request on each call.
        auto switching = withAppsStepUp<bool>(this, _container, [repository, orgId, on]() { return repository->setFeedback(orgId, on); });
        const std::optional<bool> done = co_await std::move(switching);
        // The toast says what was asked; the reloaded row shows what the service made of it.
        if (done && toaster) toaster->show(on ? l.feedbackTurnedOn(name, org) : l.feedbackTurnedOff(name, org));
    } catch (...) {
        if (toaster) toaster->showError(mapAppsError(std::current_exception()));
    }
    // Runs before the check of `self`, because the page should reload even when this section is
    // gone. It also runs after a failure or a declined step-up, which brings the switch back to
    // what the service holds.
    if (reload) reload();
    // Checked after reload(), since that makes the page redraw at once and may have taken this
    // section away.
    if (!self) co_return;
    _busy = false;
    build();
}

// Turns all apps of the organisation on or off. Only turning off asks first. The step-up may be
// declined, which gives no value and no toast; the reload at the end then sets the box back.
QCoro::Task<void> AppsSettingsPage::setEnabled(bool enabled) {
    QPointer<AppsSettingsPage> self(this);
    const AppLocalizations l = l10n();
    if (!enabled) {
        const std::optional<OrgMembership> org = container().read(currentOrgProvider);
        auto asking = confirmAppsAction(this, QStringLiteral("apps-off-dialog"), l.appsSwitchOffTitle(),
                                        {l.appsSwitchOffBody(org ? isolatedName(org->name) : QString())}, l.appsSwitchOffConfirm());
        const bool yes = co_await std::move(asking);
        // A refusal redraws the page so that the box shows the old state again. If the page itself
        // went away there is nothing to redraw, and the coroutine just ends.
        if (!yes || !self) {
            if (self) rebuild();
            co_return;
        }
    }
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    _busy = true;
    rebuild();
    const std::shared_ptr<AppsAdminRepository> repository = container().read(appsAdminRepositoryProvider);
    // The id comes from the loader and not from the current organisation, so the change goes to
    // the one whose overview is shown, even if the member has switched since.
    const QString orgId = _loader->orgId();
    try {
        auto switching = withAppsStepUp<bool>(this, container(), [repository, orgId, enabled]() {
            return repository->setEnabled(orgId, enabled);
        });
        const std::optional<bool> done = co_await std::move(switching);
        if (done && toaster) toaster->show(enabled ? l.appsSwitchedOn() : l.appsSwitchedOff());
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception());
    }
    if (!self) co_return;
    // Cleared before the load, because load() emits changed() and the rebuild it causes reads
    // _busy. In the other order the page would be redrawn with its controls still off.
    _busy = false;
    _loader->load();
}

// Opens the create dialog and then leads to the new app's page. Everything used after the wait is
// a local copy or a guarded pointer, since the dialog can stay open for long and the page may
// close under it.
QCoro::Task<void> AppsSettingsPage::createApp() {
    QPointer<AppsSettingsPage> self(this);
    const AppLocalizations l = l10n();
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const std::function<void(QString)> goTo = _go;
    // The app is made even if the page closes meanwhile; a quit lets the container go too.
    QPointer<ProviderContainer> providers(&container());
    auto asking = showCreateAppDialog(this, container(), _loader->orgId());
    const std::optional<CreatedApp> created = co_await std::move(asking);
    // Comes before the result is looked at, so the list is fetched again even after a cancelled or
    // failed dialog.
    if (self) _loader->load();
    if (!created || !providers) co_return;
    pullAppsNow(*providers, QStringLiteral("apps"));
    if (toaster) {
        ToastOptions options;
        options.key = QStringLiteral("apps-created");
        // An app can have been made without its token or its secret reaching the client. Then the
        // toast says so instead of reporting plain success; one missing value is enough.
        toaster->show(!created->token || !created->secret ? l.appsCreatedMissing() : l.appsCreated(safeLabel(created->app.name)),
                      options);
    }
    // Uses the copied callback, so the move to the new app's page doesn't depend on this page
    // still being there.
    if (goTo) goTo(QStringLiteral("/settings/org/apps/") + created->app.id);
}

// ---- Delivery -----------------------------------------------------------------------------

AppDeliverySection::AppDeliverySection(ProviderContainer &container, AdminApp app, bool editable, std::function<void()> reload,
                                       QWidget *parent)
    : QWidget(parent), _container(container), _app(std::move(app)), _editable(editable), _reload(std::move(reload)) {
    // Two parts with different lives: the address block is made once here, and everything below it
    // sits in _rest, which rebuild() empties and fills again. The constructor ends by asking for
    // the first page of the log.
    setObjectName(QStringLiteral("app-delivery"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const AppLocalizations l = AppLocalizations::of(parent);
    // The address block stays while the rest is rebuilt: an edit keeps its focus and caret.
    _urlBlock = new QWidget(this);
    auto *block = new QVBoxLayout(_urlBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->addWidget(text(l.appsWebhookUrlLabel(), _urlBlock));
    auto *urlRow = new QHBoxLayout;
    _url = new QLineEdit(_urlBlock);
    fieldNeedNotKeep(_url, "kept by keepTypedFields of the app's page it sits in (AppAdminPage::rebuild)");
    _url->setObjectName(QStringLiteral("app-webhook-url"));
    _url->setPlaceholderText(l.appsWebhookUrlHint());
    _url->setAccessibleName(l.appsWebhookUrlLabel());
    _url->setMaxLength(2000);
    _url->setText(_app.webhookUrl.value_or(QString()));
    urlRow->addWidget(_url, 1);
    _verifyButton = button(l.appsVerify(), QStringLiteral("app-verify"), _urlBlock);
    connect(_verifyButton, &QPushButton::clicked, this, [this] { verify(); });
    urlRow->addWidget(_verifyButton);
    block->addLayout(urlRow);
    block->addWidget(text(l.appsWebhookUrlHelp(), _urlBlock, {}, ColorRole::onSurfaceVariant));
    _urlState = text(QString(), _urlBlock);
    block->addWidget(_urlState);
    column->addWidget(_urlBlock);
    // textEdited fires for typing but not for setText(), so an address set by setApp doesn't wipe
    // the last result. Typing does, because that result spoke of another address.
    connect(_url, &QLineEdit::textEdited, this, [this] {
        _verifyResult.reset();
        updateUrlState();
        traceApps(window(), QStringLiteral("apps"));
    });
    // Enter takes the same way as the button. It can arrive while the button is disabled, for
    // instance with an empty field, so verify() checks the conditions again.
    connect(_url, &QLineEdit::returnPressed, this, [this] { verify(); });
    _rest = new QWidget(this);
    column->addWidget(_rest);
    rebuild();
    load(false);
}

// Takes over a newer state of the app, or just a new right to edit. The page calls it from
// refreshEnabled, hence also on each key typed in the name field, so it must stay cheap and must
// not disturb the address field.
void AppDeliverySection::setApp(const AdminApp &app, bool editable) {
    // A real copy, needed for the comparisons below: after the assignment _app no longer knows the
    // old address, delivery or status.
    const AdminApp old = _app;
    _app = app;
    _editable = editable;
    // An edit in progress stays; a field that still shows the old address follows the new one.
    if (_url->text() == old.webhookUrl.value_or(QString())) _url->setText(app.webhookUrl.value_or(QString()));
    // The log is fetched again only when something changed that can affect deliveries. Fetching
    // without that test would send a request per keystroke in the page's other fields; in the
    // usual case a redraw is enough.
    if (old.delivery != app.delivery || old.status != app.status || old.webhookVerifiedAt != app.webhookVerifiedAt) load(false);
    else rebuild();
}

// Filters are applied by the server, so a new one starts the list over. The old cursor belongs to
// the old filter and must not be used with the new one.
void AppDeliverySection::setFilter(std::optional<AppEventStatus> filter) {
    _filter = filter;
    _next.reset();
    load(false);
}

// Fetches the first page, or the next one when `more` is set. Rows already held stay visible
// meanwhile, because _events is changed only when an answer arrives.
void AppDeliverySection::load(bool more) {
    _loading = true;
    _loadError = nullptr;
    // Only a fresh start raises the generation. A next page keeps it, so it still counts if
    // nothing else happened; picking a filter meanwhile moves the number from, say, 4 to 5, and
    // the page asked for under 4 is dropped.
    if (!more) {
        ++_generation;
        _next.reset();
    }
    rebuild();
    auto running = runLoad(QPointer<AppDeliverySection>(this), more, _generation);
    Q_UNUSED(running);
}

QCoro::Task<void> AppDeliverySection::runLoad(QPointer<AppDeliverySection> self, bool more, int generation) {
    const std::shared_ptr<AppsAdminRepository> repository = self->_container.read(appsAdminRepositoryProvider);
    // The cursor and the filter are read before the first wait, while the section surely exists,
    // and describe the request as it was asked.
    const std::optional<AppLogCursor> cursor = more ? self->_next : std::nullopt;
    const std::optional<AppEventStatus> filter = self->_filter;
    std::optional<AppDeliveriesPage> page;
    std::exception_ptr failure;
    try {
        auto loading = repository->deliveries(self->_app.id, cursor, filter);
        page = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // A page of an older filter or an earlier refresh never joins the list shown now.
    if (!self || generation != self->_generation) co_return;
    self->_loading = false;
    if (page) {
        // The summary is taken from later pages too, so the counts above the list are as new as
        // the last answer.
        self->_summary = page->summary;
        if (more) self->_events += page->events;
        else self->_events = page->events;
        // No cursor means the end of the log, and "Show more" disappears with the next rebuild.
        self->_next = page->next;
    } else {
        // Events and cursor are left as they are. After a failed next page the cursor is still
        // there, so "Show more" comes back under the banner and repeats the same request; after a
        // failed refresh it was already cleared.
        self->_loadError = failure;
    }
    self->rebuild();
}

// Redraws everything below the address block from the held state. It runs at the start and end of
// each action and load, so it must cope with a missing summary, an error and an empty list.
void AppDeliverySection::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    // A widget can have only one layout, and a second one is refused while the first exists. So
    // the old layout is deleted before the new one is made. That leaves its widgets alive, and the
    // next line retires them.
    delete _rest->layout();
    // Only the direct children are taken, since their own children go with them. A rebuild can
    // start inside the click of one of these buttons, where a plain delete would destroy the
    // sender in the middle of its signal.
    for (QWidget *child : _rest->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) retire(child);
    auto *column = new QVBoxLayout(_rest);
    column->setContentsMargins(0, 0, 0, 0);
    updateUrlState();
    if (_app.delivery != AppDelivery::webhook) {
        column->addWidget(text(_summary && _summary->lastPolledAt ? l.appsPollLast(AppFormats::of(this).ago(*_summary->lastPolledAt))
                                                                  : l.appsPollNever(),
                               _rest, QStringLiteral("app-poll-state")));
    }

    QPushButton *secretButton = nullptr;
    // Without a summary it isn't known whether a secret exists, and so neither whether to offer
    // "rotate" or "create". The button stays away until the first answer.
    if (_summary) {
        secretButton = _summary->hasSecret ? button(l.appsRotate(), QStringLiteral("app-secret-rotate"), _rest, true)
                                           : button(l.appsSecretCreate(), QStringLiteral("app-secret-create"), _rest, true);
        secretButton->setEnabled(enabled());
        // Copied so that the click does what the button says, even if _summary changes between
        // drawing and clicking.
        const bool has = _summary->hasSecret;
        connect(secretButton, &QPushButton::clicked, this, [this, has] {
            auto running = has ? rotateSecret() : makeSecret();
            Q_UNUSED(running);
        });
    }
    column->addWidget(appsSectionHeading(l.appsSecretTitle(), secretButton, _rest));
    // The most telling fact wins: no secret, else the date of the last rotation, else the date it
    // was made, else merely that it is set. The label stays empty until a summary has loaded.
    QString secretState;
    if (_summary) {
        if (!_summary->hasSecret) secretState = l.appsSecretNone();
        else if (_summary->secretRotatedAt) secretState = l.appsSecretRotatedOn(localDate(this, *_summary->secretRotatedAt));
        else if (_summary->secretCreatedAt) secretState = l.appsSecretMadeOn(localDate(this, *_summary->secretCreatedAt));
        else secretState = l.appsSecretSet();
    }
    column->addWidget(text(secretState, _rest, QStringLiteral("app-secret-state")));
    // The old secret is mentioned only while it still works. A time that has passed is skipped, so
    // the line goes away at the first rebuild after the overlap ends; no timer watches for that
    // moment.
    if (_summary && _summary->previousUntil && *_summary->previousUntil > AppClock::of(this)())
        column->addWidget(text(l.appsSecretOldUntil(localDateTime(this, *_summary->previousUntil)), _rest, {}, ColorRole::onSurfaceVariant));
    column->addWidget(text(l.appsSecretHelp(), _rest, {}, ColorRole::onSurfaceVariant));

    column->addWidget(appsSectionHeading(l.appsDeliveriesTitle(),
                                         logRefresh(_rest, QStringLiteral("app-deliveries-refresh"), _loading, [this] { load(false); }), _rest));
    if (_summary) {
        QStringList parts{_summary->lastSuccessAt ? l.appsDeliveriesLastSuccess(AppFormats::of(this).ago(*_summary->lastSuccessAt))
                                                  : l.appsDeliveriesNoSuccess()};
        if (_summary->failures > 0) parts << l.appsDeliveriesFailures(_summary->failures);
        parts << l.appsDeliveriesCounts(_summary->pending, _summary->dead);
        column->addWidget(text(parts.join(QStringLiteral(" · ")), _rest, QStringLiteral("app-deliveries-summary"), ColorRole::onSurfaceVariant));
    }
    auto *chips = new QWidget(_rest);
    auto *flow = new FlowLayout(chips, 8, 8);
    const QList<std::pair<std::optional<AppEventStatus>, QString>> filters{
        {std::nullopt, l.appsDeliveriesAll()},
        {AppEventStatus::pending, l.appsDeliveryPending()},
        {AppEventStatus::delivered, l.appsDeliveryDelivered()},
        {AppEventStatus::dead, l.appsDeliveryDead()},
        {AppEventStatus::dropped, l.appsDeliveryDropped()}};
    for (const auto &[status, label] : filters) {
        auto *chip = new QToolButton(chips);
        chip->setText(label);
        chip->setCheckable(true);
        // "All" has no status, and two empty optionals compare equal, so without a filter exactly
        // that chip is checked.
        chip->setChecked(status == _filter);
        chip->setObjectName(QStringLiteral("app-deliveries-filter-") + (status ? appEventStatusWire(*status) : QStringLiteral("all")));
        // A structured binding can't be captured by a lambda before C++20, hence the named copy.
        // It also outlives the local list of filters.
        const std::optional<AppEventStatus> picked = status;
        connect(chip, &QToolButton::clicked, this, [this, picked] { setFilter(picked); });
        flow->addWidget(chip);
    }
    column->addWidget(chips);
    if (_loadError) column->addWidget(new ErrorBanner(AppException::from(_loadError)->messageIn(l), _rest));
    // An empty list means "nothing here" only after a load that worked. While loading, or after an
    // error, the progress bar or the banner speaks instead.
    if (!_loading && !_loadError && _events.isEmpty())
        column->addWidget(text(l.appsDeliveriesEmpty(), _rest, QStringLiteral("app-deliveries-empty"), ColorRole::onSurfaceVariant));
    const AppFormats formats = AppFormats::of(this);
    for (const AppDeliveryEvent &e : _events) {
        auto *row = new QWidget(_rest);
        row->setObjectName(QStringLiteral("app-delivery-") + e.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        // Pending has no test of its own and gets the refresh sign at the end of the chain, as
        // would any status added later.
        const KitGlyph glyph = e.status == AppEventStatus::delivered ? KitGlyph::check
                               : e.status == AppEventStatus::dead    ? KitGlyph::warning
                               : e.status == AppEventStatus::dropped ? KitGlyph::close
                                                                     : KitGlyph::refresh;
        line->addWidget(new KitGlyphIcon(glyph, e.status == AppEventStatus::dead ? ColorRole::error : ColorRole::onSurfaceVariant, 20, row));
        auto *texts = new QVBoxLayout;
        QString title;
        // The verification request is no subscribable event, so it is named first. Known types get
        // their translated label; a type this client doesn't know is shown as the server wrote it,
        // cut and cleaned.
        if (e.type == QLatin1String("url_verification")) title = l.appsEventUrlVerification();
        else if (const auto type = parseAppEventType(e.type)) title = appEventLabel(l, *type);
        else title = safeLabel(e.type);
        texts->addWidget(text(title, row, QStringLiteral("app-delivery-title-") + e.id));
        QStringList parts;
        if (e.createdAt) parts << formats.dateTimeShort(e.createdAt->toLocalTime());
        parts << statusLabel(l, e.status) << l.appsDeliveryAttempts(e.attempts);
        if (e.error) parts << appFailureText(l, *e.error);
        texts->addWidget(text(parts.join(QStringLiteral(" · ")), row, QStringLiteral("app-delivery-state-") + e.id,
                              ColorRole::onSurfaceVariant));
        line->addLayout(texts, 1);
        // Only an event that was given up can be sent again by hand. Verification requests are
        // left out, because "Verify" sends a new one.
        if (e.status == AppEventStatus::dead && e.type != QLatin1String("url_verification")) {
            QPushButton *again = button(l.appsDeliveryResend(), QStringLiteral("app-delivery-resend-") + e.id, row, true);
            again->setEnabled(enabled());
            const QString id = e.id;
            connect(again, &QPushButton::clicked, this, [this, id] {
                auto running = resend(id);
                Q_UNUSED(running);
            });
            line->addWidget(again);
        }
        column->addWidget(row);
    }
    logFooter(column, _rest, QStringLiteral("app-deliveries"), _loading, _next.has_value(), [this] { load(true); });
    showRebuilt(_rest);
    traceApps(window(), QStringLiteral("apps"));
}

// Adjusts the lasting address block in place: whether it shows, what is enabled, and the one line
// about its state. The state is chosen in order: the result of the last try, then the saved
// verification, then unverified.
void AppDeliverySection::updateUrlState() {
    const AppLocalizations l = AppLocalizations::of(this);
    _urlBlock->setVisible(_app.delivery == AppDelivery::webhook);
    _url->setEnabled(enabled());
    _verifyButton->setEnabled(enabled() && !_url->text().trimmed().isEmpty());
    const QString trimmed = _url->text().trimmed();
    QString key, value;
    ColorRole role = ColorRole::secondary;
    if (_verifyResult && _verifyResult->verified) {
        key = QStringLiteral("app-verify-ok");
        value = l.appsVerifiedBody();
        role = ColorRole::primary;
    } else if (_verifyResult) {
        key = QStringLiteral("app-verify-failed");
        value = l.appsVerifyFailed(appFailureText(l, _verifyResult->error.value_or(QStringLiteral("failed"))));
        // Reached only without a result from this visit. The saved verification holds for the
        // saved address alone: adding one letter shows "unverified", and deleting it again brings
        // the verified line back, since the texts are compared.
        role = ColorRole::error;
    } else if (_app.webhookVerifiedAt && trimmed == _app.webhookUrl.value_or(QString())) {
        key = QStringLiteral("app-webhook-verified");
        value = l.appsWebhookVerifiedOn(localDateTime(this, *_app.webhookVerifiedAt));
        role = ColorRole::primary;
    } else {
        key = QStringLiteral("app-webhook-unverified");
        value = l.appsWebhookUnverified();
    }
    // The name changes with the state, so look this label up through _urlState and not by a fixed
    // name.
    _urlState->setObjectName(key);
    _urlState->setText(value);
    setColorRole(_urlState, RolePart::text, role);
}

void AppDeliverySection::verify() {
    if (!enabled() || _url->text().trimmed().isEmpty()) return;
    auto running = verifyUrl();
    Q_UNUSED(running);
}

// Checks the address in steps that end early: first its scheme, then whether a signing secret
// exists, and only then the request. The result is kept in _verifyResult, which updateUrlState
// reads.
QCoro::Task<void> AppDeliverySection::verifyUrl() {
    QPointer<AppDeliverySection> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    const QString url = _url->text().trimmed();
    // Refused here without a request, but written as an ordinary failed result, so the field shows
    // it in the same way as a refusal by the server.
    if (!url.startsWith(QLatin1String("https://"))) {
        _verifyResult = AppVerifyResult{false, QStringLiteral("guard_scheme"), std::nullopt};
        rebuild();
        co_return;
    }
    if (!_summary || !_summary->hasSecret) {
        auto asking = confirmAppsAction(this, QStringLiteral("apps-secret-first"), l.appsSecretFirstTitle(),
                                        {l.appsSecretFirstBody(safeLabel(_app.name))}, l.appsSecretCreate());
        const bool yes = co_await std::move(asking);
        if (yes && self) {
            auto making = makeSecret();
            co_await std::move(making);
        }
        // The verification doesn't go on after a secret was made. The member first has to put the
        // new secret into the app, which needs it to answer, and then presses "Verify" again.
        co_return;
    }
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const std::shared_ptr<AppsAdminRepository> repository = _container.read(appsAdminRepositoryProvider);
    const QString appId = _app.id;
    // Set before the rebuild, which reads it through enabled(); this turns off the field and the
    // buttons for the time of the request.
    _busy = true;
    rebuild();
    std::optional<AppVerifyResult> result;
    try {
        auto checking = withAppsStepUp<AppVerifyResult>(this, _container, [repository, appId, url]() {
            return repository->verifyUrl(appId, url);
        });
        result = co_await std::move(checking);
    } catch (...) {
        // A thrown error is no verdict on the address: it goes to a toast and leaves _verifyResult
        // alone. A check that ran and failed comes back as a result and is shown at the field.
        if (toaster) toaster->showError(std::current_exception());
    }
    if (!self) co_return;
    _busy = false;
    if (result) {
        _verifyResult = result;
        if (result->verified) {
            if (toaster) {
                ToastOptions options;
                options.key = QStringLiteral("app-verified-toast");
                toaster->show(l.appsVerified(), options);
            }
            // The verified address is now part of the app's saved state, so the page reloads its
            // overview, and setApp brings the new state back into this section.
            if (_reload) _reload();
        }
    }
    rebuild();
}

// Makes the first signing secret and shows it. It is awaited by verifyUrl as well as started by
// the button, so it reports its own errors by toast and doesn't throw them on.
QCoro::Task<void> AppDeliverySection::makeSecret() {
    QPointer<AppDeliverySection> self(this);
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const std::shared_ptr<AppsAdminRepository> repository = _container.read(appsAdminRepositoryProvider);
    const QString appId = _app.id;
    _busy = true;
    rebuild();
    std::optional<ShownSecret> secret;
    try {
        auto making = withAppsStepUp<ShownSecret>(this, _container, [repository, appId]() {
            return repository->createSigningSecret(appId);
        });
        secret = co_await std::move(making);
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception());
    }
    if (!self) co_return;
    _busy = false;
    rebuild();
    // None after an error, which was already reported, or after a declined step-up. In both cases
    // there is nothing to show and nothing changed to reload.
    if (!secret) co_return;
    auto showing = showSecret(*secret, false);
    co_await std::move(showing);
    // The reload waits until the dialog is closed. It brings the new summary, with which the
    // button turns from "create" to "rotate".
    if (self) load(false);
}

// Replaces the secret while the old one goes on working for the chosen time. The overlap is asked
// before anything is sent, so cancelling costs nothing; with 24 hours picked, the server is asked
// for an overlap of 24.
QCoro::Task<void> AppDeliverySection::rotateSecret() {
    QPointer<AppDeliverySection> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    auto picking = pickRotationOverlap(this, l.appsSecretRotateTitle(), l.appsSecretRotateBody());
    const std::optional<int> hours = co_await std::move(picking);
    if (!hours || !self) co_return;
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const std::shared_ptr<AppsAdminRepository> repository = _container.read(appsAdminRepositoryProvider);
    const QString appId = _app.id;
    const int overlap = *hours;
    _busy = true;
    rebuild();
    std::optional<ShownSecret> secret;
    try {
        auto rotating = withAppsStepUp<ShownSecret>(this, _container, [repository, appId, overlap]() {
            return repository->rotateSigningSecret(appId, overlap);
        });
        secret = co_await std::move(rotating);
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception());
    }
    if (!self) co_return;
    _busy = false;
    rebuild();
    if (!secret) co_return;
    auto showing = showSecret(*secret, true);
    co_await std::move(showing);
    if (self) load(false);
}

// Used for a new and for a rotated secret. The note about the old one appears only when the answer
// carries an end time, and the introduction is left out after a rotation, where the app already
// has a secret in use.
QCoro::Task<void> AppDeliverySection::showSecret(ShownSecret secret, bool rotation) {
    const AppLocalizations l = AppLocalizations::of(this);
    QString note;
    if (secret.expiresAt()) note = l.appsSecretOldUntil(localDateTime(this, *secret.expiresAt()));
    auto showing = showAppSecretsOnce(window(), l.appsSecretShownTitle(safeLabel(_app.name)),
                                      {ShownValue{QStringLiteral("secret"), l.appsSecretLabel(), secret.value(), note}},
                                      rotation ? QString() : l.appsSecretShownIntro());
    co_await std::move(showing);
}

// Sends a dead event once more. Unlike the other actions it doesn't reload the log afterwards, so
// the rows fetched by "Show more" and the member's place in them stay.
QCoro::Task<void> AppDeliverySection::resend(QString eventId) {
    QPointer<AppDeliverySection> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const std::shared_ptr<AppsAdminRepository> repository = _container.read(appsAdminRepositoryProvider);
    const QString appId = _app.id;
    _busy = true;
    rebuild();
    std::optional<bool> done;
    try {
        // resendEvent gives no value, but withAppsStepUp needs one to tell "done" from "declined".
        // The wrapper returns true once the call has ended without an error.
        auto sending = withAppsStepUp<bool>(this, _container, [repository, appId, eventId]() -> QCoro::Task<bool> {
            auto run = repository->resendEvent(appId, eventId);
            co_await std::move(run);
            co_return true;
        });
        done = co_await std::move(sending);
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception());
    }
    if (!self) co_return;
    _busy = false;
    if (done) {
        // The matching row is changed in place to the state that resent() gives. If a filter or
        // refresh replaced the list meanwhile and the event isn't in it, nothing matches and
        // nothing is changed.
        for (AppDeliveryEvent &e : _events)
            if (e.id == eventId) e = e.resent();
        if (toaster) {
            ToastOptions options;
            options.key = QStringLiteral("app-delivery-resent");
            toaster->show(l.appsDeliveryResent(), options);
        }
    }
    rebuild();
}

// ---- Tokens -------------------------------------------------------------------------------

AppTokensSection::AppTokensSection(ProviderContainer &container, AdminApp app, bool editable, QWidget *parent)
    : QWidget(parent), _container(container), _app(std::move(app)), _editable(editable) {
    setObjectName(QStringLiteral("app-tokens"));
    // The layout installs itself on the widget through its parent argument, and rebuild() gets it
    // back through layout(). It stays for the section's life; only its items change.
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    rebuild();
    load();
}

// Redraws without fetching, since the page calls this on each keystroke in its fields. New tokens
// are fetched by act() after a change.
void AppTokensSection::setApp(const AdminApp &app, bool editable) {
    _app = app;
    _editable = editable;
    rebuild();
}

// Several loads can overlap, for example when two actions end shortly after each other; the
// counter lets only the latest one set the list.
void AppTokensSection::load() {
    auto running = runLoad(QPointer<AppTokensSection>(this), ++_generation);
    Q_UNUSED(running);
}

QCoro::Task<void> AppTokensSection::runLoad(QPointer<AppTokensSection> self, int generation) {
    const std::shared_ptr<AppsAdminRepository> repository = self->_container.read(appsAdminRepositoryProvider);
    std::optional<QList<AppToken>> tokens;
    std::exception_ptr failure;
    try {
        auto loading = repository->tokens(self->_app.id);
        tokens = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != self->_generation) co_return;
    if (tokens) {
        // The error is cleared only together with new tokens. After a failed load the old list, if
        // any, stays below the banner.
        self->_tokens = std::move(tokens);
        self->_error = nullptr;
    } else {
        self->_error = failure;
    }
    self->rebuild();
}

// Draws the section from _tokens, _error and _busy. _tokens without a value means not loaded yet:
// then there is no button and no "empty" text, as neither could be right.
void AppTokensSection::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *column = static_cast<QVBoxLayout *>(layout());
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            retire(w);
        }
        delete item;
    }
    const bool on = _editable && !_busy;
    QPushButton *head = nullptr;
    if (_tokens) {
        // Any token that isn't revoked counts, a suspended one too. With two revoked and one
        // suspended the button says "rotate"; with revoked ones alone, or none, it says "create".
        bool live = false;
        for (const AppToken &t : *_tokens) live = live || t.status != AppTokenStatus::revoked;
        head = live ? button(l.appsRotate(), QStringLiteral("app-token-rotate"), this, true)
                    : button(l.appsTokenCreate(), QStringLiteral("app-token-create"), this, true);
        head->setEnabled(on);
        connect(head, &QPushButton::clicked, this, [this, live] {
            auto running = live ? rotate() : create();
            Q_UNUSED(running);
        });
    }
    column->addWidget(appsSectionHeading(l.appsTokensTitle(), head, this));
    column->addWidget(text(l.appsTokensHelp(), this, {}, ColorRole::onSurfaceVariant));
    if (_error) column->addWidget(new ErrorBanner(AppException::from(_error)->messageIn(l), this));
    if (_tokens && _tokens->isEmpty()) column->addWidget(text(l.appsTokensEmpty(), this, QStringLiteral("app-tokens-empty")));
    const AppFormats formats = AppFormats::of(this);
    // value_or() returns a copy, which lives for the whole loop but not longer. References such as
    // `t` end with it, so the handlers below capture copies.
    for (const AppToken &t : _tokens.value_or(QList<AppToken>{})) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("app-token-") + t.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        line->addWidget(new KitGlyphIcon(KitGlyph::key, ColorRole::onSurfaceVariant, 20, row));
        auto *texts = new QVBoxLayout;
        texts->addWidget(text(l.appsTokenHint(t.hint), row));
        QStringList parts{appTokenStatusText(l, t)};
        if (t.createdAt) parts << l.appsTokenMade(formats.date(t.createdAt->toLocalTime()));
        parts << (t.lastUsedAt ? l.appsTokenUsed(formats.ago(*t.lastUsedAt)) : l.appsTokenNeverUsed());
        // An end date is given only for active tokens; for the others the status text at the front
        // already says what matters.
        if (t.status == AppTokenStatus::active && t.expiresAt) parts << l.appsTokenEndsAt(formats.dateTimeShort(t.expiresAt->toLocalTime()));
        texts->addWidget(text(parts.join(QStringLiteral(" · ")), row, {}, ColorRole::onSurfaceVariant));
        line->addLayout(texts, 1);
        if (t.status == AppTokenStatus::suspended) {
            QPushButton *resume = button(l.appsTokenResume(), QStringLiteral("app-token-resume-") + t.id, row, true);
            resume->setEnabled(on);
            const QString id = t.id;
            connect(resume, &QPushButton::clicked, this, [this, id] {
                const std::shared_ptr<AppsAdminRepository> repository = _container.read(appsAdminRepositoryProvider);
                // The repository is read at the click and captured by value together with the id,
                // so the request needs nothing from this section while it runs.
                auto running = act([repository, id]() -> QCoro::Task<bool> {
                    auto run = repository->resumeToken(id);
                    co_await std::move(run);
                    co_return true;
                }, AppLocalizations::of(this).appsTokenResumed());
                Q_UNUSED(running);
            });
            line->addWidget(resume);
        }
        // A suspended token gets both buttons, an active one just "revoke", and a revoked one
        // neither, since revoking is final here.
        if (t.status != AppTokenStatus::revoked) {
            QPushButton *revokeButton = button(l.appsTokenRevoke(), QStringLiteral("app-token-revoke-") + t.id, row, true);
            revokeButton->setEnabled(on);
            const AppToken token = t;
            connect(revokeButton, &QPushButton::clicked, this, [this, token] {
                auto running = revoke(token);
                Q_UNUSED(running);
            });
            line->addWidget(revokeButton);
        }
        column->addWidget(row);
    }
    showRebuilt(this);
    traceApps(window(), QStringLiteral("apps"));
}

// The common frame for token changes: disable, run with the step-up, report, fetch again. create()
// and rotate() pass an empty `done`, because the dialog with the new token says enough.
QCoro::Task<void> AppTokensSection::act(std::function<QCoro::Task<bool>()> action, QString done) {
    QPointer<AppTokensSection> self(this);
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    _busy = true;
    rebuild();
    try {
        // The action moves into withAppsStepUp's own frame and lives there until that coroutine
        // ends. That is required: the actions are coroutines whose captures lie in the closure,
        // and they would dangle if it were destroyed during their wait.
        auto running = withAppsStepUp<bool>(this, _container, std::move(action));
        const std::optional<bool> result = co_await std::move(running);
        if (result && toaster && !done.isEmpty()) toaster->show(done);
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception());
    }
    if (!self) co_return;
    // load() doesn't redraw by itself, so the buttons stay disabled until the new list or an error
    // has arrived. That keeps the member from acting on a token whose state has just changed.
    _busy = false;
    load();
}

QCoro::Task<void> AppTokensSection::create() {
    QPointer<AppTokensSection> self(this);
    const std::shared_ptr<AppsAdminRepository> repository = _container.read(appsAdminRepositoryProvider);
    const QString appId = _app.id;
    // act() reports only success or not, so the token comes back through this shared holder. Both
    // this coroutine and the action own it, and it stays empty when the step-up was declined or
    // the call failed.
    auto made = std::make_shared<std::optional<ShownSecret>>();
    auto running = act([repository, appId, made]() -> QCoro::Task<bool> {
        auto run = repository->createToken(appId);
        ShownSecret secret = co_await std::move(run);
        *made = std::move(secret);
        co_return true;
    }, {});
    co_await std::move(running);
    // Both are needed: a section to show the dialog from, and a token to show. By now act() has
    // already started the reload, which goes on behind the dialog.
    if (self && *made) {
        auto showing = show(**made);
        co_await std::move(showing);
    }
}

// Makes a new token while the old one keeps working for 1, 24 or 168 hours. Cancelling the choice
// ends here, before any request.
QCoro::Task<void> AppTokensSection::rotate() {
    QPointer<AppTokensSection> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    auto picking = pickRotationOverlap(this, l.appsTokenRotateTitle(), l.appsTokenRotateBody(safeLabel(_app.name)));
    const std::optional<int> hours = co_await std::move(picking);
    if (!hours || !self) co_return;
    const std::shared_ptr<AppsAdminRepository> repository = _container.read(appsAdminRepositoryProvider);
    const QString appId = _app.id;
    const int overlap = *hours;
    auto made = std::make_shared<std::optional<ShownSecret>>();
    auto running = act([repository, appId, overlap, made]() -> QCoro::Task<bool> {
        auto run = repository->rotateToken(appId, overlap);
        ShownSecret secret = co_await std::move(run);
        *made = std::move(secret);
        co_return true;
    }, {});
    co_await std::move(running);
    if (self && *made) {
        auto showing = show(**made);
        co_await std::move(showing);
    }
}

// Asks with the danger look, names the token by its hint, and revokes it through act(). The token
// is taken by value, because the row it came from may be rebuilt while the question is open.
QCoro::Task<void> AppTokensSection::revoke(AppToken token) {
    QPointer<AppTokensSection> self(this);
    const AppLocalizations l = AppLocalizations::of(this);
    auto asking = confirmAppsAction(this, QStringLiteral("apps-token-revoke-confirm"), l.appsTokenRevokeTitle(token.hint),
                                    {l.appsTokenRevokeBody(safeLabel(_app.name))}, l.appsTokenRevoke(), true);
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
    const std::shared_ptr<AppsAdminRepository> repository = _container.read(appsAdminRepositoryProvider);
    const QString id = token.id;
    auto running = act([repository, id]() -> QCoro::Task<bool> {
        auto run = repository->revokeToken(id);
        co_await std::move(run);
        co_return true;
    }, l.appsTokenRevokedToast());
    co_await std::move(running);
}

// Opens the dialog over the window rather than over this section, whose content is being redrawn
// by the reload. The note about the old token appears only when the answer gives its end time.
QCoro::Task<void> AppTokensSection::show(ShownSecret secret) {
    const AppLocalizations l = AppLocalizations::of(this);
    QString note;
    if (secret.expiresAt()) note = l.appsTokenOldUntil(AppFormats::of(this).dateTimeShort(secret.expiresAt()->toLocalTime()));
    auto showing = showAppSecretsOnce(window(), l.appsTokenShownTitle(safeLabel(_app.name)),
                                      {ShownValue{QStringLiteral("token"), l.appsTokenLabel(), secret.value(), note}});
    co_await std::move(showing);
}

// ---- API calls ----------------------------------------------------------------------------

AppCallsSection::AppCallsSection(ProviderContainer &container, AdminApp app, QWidget *parent)
    : QWidget(parent), _container(container), _app(std::move(app)) {
    setObjectName(QStringLiteral("app-calls"));
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    // Also draws the section for the first time, as load() rebuilds before it asks.
    load(false);
}

// Needs no generation number, unlike the other loaders: a call during a load returns at once, so
// two answers can't compete. A request for more without a cursor is ignored as well.
void AppCallsSection::load(bool more) {
    // One page at a time: refresh is disabled and "Show more" hidden while one loads.
    if (_loading || (more && !_cursor)) return;
    _loading = true;
    _error = nullptr;
    rebuild();
    auto running = runLoad(QPointer<AppCallsSection>(this), more);
    Q_UNUSED(running);
}

QCoro::Task<void> AppCallsSection::runLoad(QPointer<AppCallsSection> self, bool more) {
    const std::shared_ptr<AppsAdminRepository> repository = self->_container.read(appsAdminRepositoryProvider);
    const std::optional<AppLogCursor> cursor = more ? self->_cursor : std::nullopt;
    std::optional<AppCallsPage> page;
    std::exception_ptr failure;
    try {
        auto loading = repository->calls(self->_app.id, cursor);
        page = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    self->_loading = false;
    if (page) {
        // A refresh clears the old calls only now, when the new page is here, so the list doesn't
        // go blank meanwhile. After that both cases append, and the cursor always belongs to the
        // last page added.
        if (!more) self->_calls.clear();
        self->_calls += page->items;
        self->_cursor = page->next;
    } else {
        // The calls loaded so far stay under the banner.
        self->_error = failure;
    }
    self->rebuild();
}

// Rebuilds from the top, since the refresh button in the heading and the footer both depend on
// _loading.
void AppCallsSection::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *column = static_cast<QVBoxLayout *>(layout());
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *w = item->widget()) retire(w);
        delete item;
    }
    column->addWidget(
        appsSectionHeading(l.appsCallsTitle(), logRefresh(this, QStringLiteral("app-calls-refresh"), _loading, [this] { load(false); }), this));
    if (_error) column->addWidget(new ErrorBanner(AppException::from(_error)->messageIn(l), this));
    if (!_loading && !_error && _calls.isEmpty())
        column->addWidget(text(l.appsCallsEmpty(), this, QStringLiteral("app-calls-empty"), ColorRole::onSurfaceVariant));
    const AppFormats formats = AppFormats::of(this);
    for (const AppApiCall &c : _calls) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("app-call-") + c.id);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->addWidget(new KitGlyphIcon(c.succeeded() ? KitGlyph::check : KitGlyph::error,
                                         c.succeeded() ? ColorRole::onSurfaceVariant : ColorRole::error, 20, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(text(safeLabel(c.endpoint), row, QStringLiteral("app-call-endpoint-") + c.id));
        // Only the status is certain to be there. Time, error code, duration and targets are added
        // when the call has them, so the joined line has no empty places between its dots.
        QStringList parts;
        if (c.at) parts << formats.dateTimeShort(c.at->toLocalTime());
        parts << l.appsCallStatus(QString::number(c.status));
        if (c.errorCode) parts << safeLabel(*c.errorCode);
        if (c.durationMs) parts << l.appsCallDuration(int(*c.durationMs));
        QStringList targets;
        for (const QString &t : c.targets) targets << safeLabel(t);
        if (!targets.isEmpty()) parts << targets.join(QStringLiteral(", "));
        texts->addWidget(text(parts.join(QStringLiteral(" · ")), row, QStringLiteral("app-call-state-") + c.id, ColorRole::onSurfaceVariant));
        line->addLayout(texts, 1);
        // A single call shows no count; from 2 on the row stands for several calls. The short text
        // stays on one line, and the full sentence is given in the tooltip and to screen readers.
        if (c.repeats >= 2) {
            QLabel *repeats = text(l.appsCallRepeats(int(c.repeats)), row, QStringLiteral("app-call-repeats-") + c.id,
                                   ColorRole::onSurfaceVariant);
            repeats->setWordWrap(false);
            repeats->setToolTip(l.appsCallRepeatsInfo(int(c.repeats)));
            repeats->setAccessibleName(l.appsCallRepeatsInfo(int(c.repeats)));
            line->addWidget(repeats);
        }
        column->addWidget(row);
    }
    logFooter(column, this, QStringLiteral("app-calls"), _loading, _cursor.has_value(), [this] { load(true); });
    showRebuilt(this);
    traceApps(window(), QStringLiteral("apps"));
}

// ---- One app's page -------------------------------------------------------------------------

AppAdminPage::AppAdminPage(ProviderContainer &providers, AppsGoTo go, QString appId, QWidget *parent)
    : AppsBodyBase(providers, std::move(go), parent), _appId(std::move(appId)), _loader(new OverviewLoader(providers, this)) {
    _online = onlineNow(container());
    _connectivity = container().listen<ConnectivityState>(connectivityProvider, [this](ConnectivityState state) {
        const bool online = state != ConnectivityState::offline;
        const bool back = online && !_online;
        _online = online;
        // Losing the connection changes only what is enabled. A rebuild could disturb a name or
        // description being typed, so this page calls refreshEnabled where the list page rebuilds.
        if (back) _loader->load();
        else refreshEnabled();
    });
    // Must come before load(), whose first changed() draws the progress.
    connect(_loader, &OverviewLoader::changed, this, [this] { rebuild(); });
    traceOnScroll(this);
    _loader->load();
}

AppAdminPage::~AppAdminPage() = default;

// Brings the enabled state of the existing widgets in line with editable(), the typed values and
// the app, without making the page's own fields anew. It runs on each keystroke, on changes of
// connection, around each action and after a rebuild.
void AppAdminPage::refreshEnabled() {
    // Without an app on the page, as while loading or after it was deleted, the pointers below are
    // null and there is nothing to set.
    if (!_shown) return;
    const bool on = editable();
    for (QWidget *w : std::initializer_list<QWidget *>{_name, _description, _pictureChange, _pictureRemove})
        if (w) w->setEnabled(on);
    if (_permissions) _permissions->setEditable(on);
    if (_delivery) _delivery->setApp(*_shown, on);
    if (_tokens) _tokens->setApp(*_shown, on);
    // "Save" is on only for a real difference. Both texts are compared trimmed, as saveProfile
    // sends them: the name "Bot" with a blank typed after it still equals "Bot", and the button
    // stays off.
    if (_saveProfile)
        _saveProfile->setEnabled(on && (_name->text().trimmed() != _shown->name || _description->toPlainText().trimmed() != _shown->description));
    // Both sides go through the same conversion to wire names, so ticking a box and clearing it
    // again turns the button off. The scopes that are always included are added first, as
    // savePermissions does before sending.
    if (_savePermissions)
        _savePermissions->setEnabled(on && (scopeWires(withAlwaysScopes(_scopes)) != scopeWires(parseScopes(_shown->scopes)) ||
                                            eventWires(_events) != eventWires(parseEvents(_shown->events))));
    // These buttons have no member pointer and are found by name. "app-enable" has an extra
    // condition: while the platform has stopped the app, the organisation can't turn it on.
    for (QPushButton *b : _body->findChildren<QPushButton *>()) {
        const QString key = b->objectName();
        if (key == QLatin1String("app-enable")) b->setEnabled(on && !_shown->platformDisabledAt);
        else if (key == QLatin1String("app-disable") || key == QLatin1String("app-delete") || key == QLatin1String("app-resume"))
            b->setEnabled(on);
    }
    traceApps(window(), QStringLiteral("apps"));
}

// Runs on each changed() and has two ways. If the app is already drawn, it carries over just the
// differences and keeps the fields; otherwise, or when the layout itself must change, it makes a
// new body.
void AppAdminPage::rebuild() {
    const std::optional<AppsAdminOverview> &overview = _loader->overview();
    const std::optional<AdminApp> app = overview ? overview->app(_appId) : std::nullopt;
    // The same app again (a reload): the sections follow it and edits in progress stay.
    if (app && _shown && _body && _delivery) {
        // A copy, because _shown is overwritten next and the comparisons need the state that is on
        // screen.
        const AdminApp old = *_shown;
        _shown = app;
        // A field is overwritten only when the server's value changed, not when the field differs
        // from it. So a reload after some other action leaves a half-typed name alone.
        if (old.name != app->name) _name->setText(app->name);
        if (old.description != app->description) _description->setPlainText(app->description);
        // Scopes and events are edited and saved together, so a change in either resets both to
        // the server's values.
        if (old.scopes != app->scopes || old.events != app->events) {
            _scopes = parseScopes(app->scopes);
            _events = parseEvents(app->events);
            _permissions->setValues(_scopes, _events);
        }
        for (QLabel *status : _body->findChildren<QLabel *>(QStringLiteral("app-admin-status")))
            status->setText(appStatusText(l10n(), *app));
        for (QLabel *channels : _body->findChildren<QLabel *>(QStringLiteral("app-admin-channels")))
            channels->setText(l10n().appsInChannels(app->channels));
        // A new or removed picture rebuilds: the header's picture and the remove button follow it.
        if (old.isDisabled() == app->isDisabled() && old.isPaused() == app->isPaused() && old.avatarKey == app->avatarKey) {
            // Reached when the disabled and paused states and the picture are unchanged. These
            // decide which widgets exist, such as the paused notice and the on/off button, so a
            // change in them can't be handled by new texts.
            refreshEnabled();
            return;
        }
    }
    // The pointers name children of the body that freshBody is about to replace. They are cleared
    // first, since refreshEnabled and the test above take a non-null pointer as "this widget is on
    // the page".
    _delivery = nullptr;
    _tokens = nullptr;
    _calls = nullptr;
    _permissions = nullptr;
    _name = nullptr;
    _description = nullptr;
    _saveProfile = nullptr;
    _savePermissions = nullptr;
    _pictureChange = nullptr;
    _pictureRemove = nullptr;
    QWidget *body = freshBody(_row, _body, QStringLiteral("app-admin"), 760);
    auto *column = static_cast<QVBoxLayout *>(body->layout());
    const AppLocalizations l = l10n();
    // The overview loaded but doesn't hold the app: it was deleted or the address names none.
    // _shown is cleared, so refreshEnabled returns early and a later overview that has the app
    // builds the page in full.
    if (overview && !app) {
        _shown.reset();
        QLabel *gone = text(l.appsErrorAppNotFound(), body, QStringLiteral("app-admin-gone"));
        gone->setAlignment(Qt::AlignHCenter);
        column->addWidget(gone);
    } else if (app) {
        _shown = app;
        buildBody(column, *app, overview->enabled);
        // Comes after buildBody, when the fields exist. The key carries the app's id, so texts
        // typed for one app are kept apart from those of another.
        keepTypedFields(body, container(), QStringLiteral("app.") + _appId);
    } else if (_loader->loading()) {
        column->addWidget(_online ? progress(body, QStringLiteral("apps-loading")) : overviewTrouble(container(), _loader, false, body));
    } else {
        column->addWidget(overviewTrouble(container(), _loader, _online, body));
    }
    column->addStretch();
    // buildBody leaves the save buttons enabled; this call is what turns them off until something
    // has been edited.
    refreshEnabled();
    traceApps(window(), QStringLiteral("apps"));
}

// Makes the whole page for one app, from the header down to the danger zone. Texts and captured
// flags are those of `app` at this moment; rebuild() decides when they are out of date and the
// body has to be made again.
void AppAdminPage::buildBody(QVBoxLayout *column, const AdminApp &app, bool appsEnabled) {
    const AppLocalizations l = l10n();
    QWidget *body = _body;
    const bool on = editable();
    // Header: picture, name with the badge, state and where it is.
    auto *header = new QHBoxLayout;
    header->addWidget(makeAppAvatar(app.asOrgApp(), app.id, QStringLiteral("?"), 16, avatarServicesOf(container()), body), 0, Qt::AlignTop);
    auto *facts = new QVBoxLayout;
    auto *name = new AppNameWithBadge(app.name.left(kLabelCap), 2, body);
    name->setObjectName(QStringLiteral("app-admin-name"));
    facts->addWidget(name);
    const bool active = !app.isDisabled() && !app.isPaused();
    auto *statusRow = new QHBoxLayout;
    // Disabled is tested before paused, so an app that is both shows as disabled.
    statusRow->addWidget(new KitGlyphIcon(app.isDisabled() ? KitGlyph::close : app.isPaused() ? KitGlyph::info : KitGlyph::check,
                                          active ? ColorRole::primary : ColorRole::error, 18, body));
    statusRow->addWidget(text(appStatusText(l, app), body, QStringLiteral("app-admin-status")), 1);
    facts->addLayout(statusRow);
    if (app.installedAt) facts->addWidget(text(l.appsCardInstalledOn(localDate(this, *app.installedAt)), body, {}, ColorRole::onSurfaceVariant));
    facts->addWidget(text(l.appsInChannels(app.channels), body, QStringLiteral("app-admin-channels"), ColorRole::onSurfaceVariant));
    header->addLayout(facts, 1);
    column->addLayout(header);
    if (!appsEnabled) column->addWidget(text(l.appsOrgSwitchOffNote(), body, QStringLiteral("app-admin-apps-off"), ColorRole::error));
    if (app.isPaused()) {
        auto *paused = new QWidget(body);
        paused->setObjectName(QStringLiteral("app-admin-paused"));
        auto *row = new QHBoxLayout(paused);
        // An app that stopped asking for its events gets its own text; any other reason for a
        // pause is described as failing deliveries.
        row->addWidget(text(app.pausedReason == AppPausedReason::pollIdle ? l.appsPausedIdleBody(safeLabel(app.name))
                                                                          : l.appsPausedFailingBody(safeLabel(app.name)),
                            paused, {}, ColorRole::error), 1);
        QPushButton *resume = button(l.appsResume(), QStringLiteral("app-resume"), paused);
        connect(resume, &QPushButton::clicked, this, [this] {
            const std::shared_ptr<AppsAdminRepository> repository = container().read(appsAdminRepositoryProvider);
            const QString id = _appId;
            const QString done = l10n().appsResumed(safeLabel(_shown->name));
            auto running = run([repository, id]() -> QCoro::Task<bool> {
                auto r = repository->resume(id);
                co_await std::move(r);
                co_return true;
            }, done);
            Q_UNUSED(running);
        });
        row->addWidget(resume);
        column->addWidget(paused);
    }

    column->addWidget(appsSectionHeading(l.appsProfileTitle(), nullptr, body));
    auto *pictures = new QHBoxLayout;
    _pictureChange = button(l.appsPictureChange(), QStringLiteral("app-picture-change"), body);
    _pictureChange->setIcon(themedKitIcon(_pictureChange, KitGlyph::upload, ColorRole::primary, 18));
    pictures->addWidget(_pictureChange);
    connect(_pictureChange, &QPushButton::clicked, this, [this] {
        auto running = changePicture();
        Q_UNUSED(running);
    });
    _pictureRemove = nullptr;
    // Without a picture there is nothing to remove, and the pointer stays null, which
    // refreshEnabled allows for.
    if (app.avatarKey) {
        _pictureRemove = button(l.appsPictureRemove(), QStringLiteral("app-picture-remove"), body, true);
        pictures->addWidget(_pictureRemove);
        connect(_pictureRemove, &QPushButton::clicked, this, [this] {
            auto running = removePicture();
            Q_UNUSED(running);
        });
    }
    pictures->addStretch(1);
    column->addLayout(pictures);
    column->addWidget(text(l.appsNameLabel(), body));
    _name = new QLineEdit(app.name, body);
    _name->setObjectName(QStringLiteral("app-name"));
    _name->setAccessibleName(l.appsNameLabel());
    _name->setMaxLength(40);
    _name->setEnabled(on);
    column->addWidget(_name);
    column->addWidget(text(l.appsNameHelp(), body, {}, ColorRole::onSurfaceVariant));
    _nameError = text(QString(), body, QStringLiteral("app-name-error"), ColorRole::error);
    _nameError->hide();
    column->addWidget(_nameError);
    column->addWidget(text(l.appsDescriptionLabel(), body));
    _description = new QPlainTextEdit(app.description, body);
    _description->setObjectName(QStringLiteral("app-description"));
    _description->setAccessibleName(l.appsDescriptionLabel());
    _description->setFixedHeight(_description->fontMetrics().lineSpacing() * 4 + 12);
    _description->setTabChangesFocus(true);
    _description->setEnabled(on);
    column->addWidget(_description);
    _saveProfile = button(l.appsSaveProfile(), QStringLiteral("app-save-profile"), body);
    column->addWidget(_saveProfile, 0, Qt::AlignRight);
    // Typing clears the message from the server, since it spoke of the old name. textEdited
    // doesn't fire for setText(), so taking over the server's name doesn't clear anything.
    connect(_name, &QLineEdit::textEdited, this, [this] {
        _serverNameError.reset();
        _nameError->hide();
        refreshEnabled();
    });
    // QPlainTextEdit has no maximum length, so the limit is kept here: pasting up to 305
    // characters leaves the first 300. textChanged also fires when rebuild() sets the text, which
    // then only refreshes the buttons.
    connect(_description, &QPlainTextEdit::textChanged, this, [this] {
        if (_description->toPlainText().size() > 300) {
            // Setting the text would fire textChanged again from inside its own handler. The
            // cursor is moved afterwards because setPlainText() puts it at the start.
            const QSignalBlocker block(_description);
            _description->setPlainText(_description->toPlainText().left(300));
            _description->moveCursor(QTextCursor::End);
        }
        refreshEnabled();
    });
    connect(_saveProfile, &QPushButton::clicked, this, [this] {
        auto running = saveProfile();
        Q_UNUSED(running);
    });

    column->addWidget(appsSectionHeading(l.appsPermissionsTitle(), nullptr, body));
    _scopes = parseScopes(app.scopes);
    _events = parseEvents(app.events);
    // The editor reports each change and the page holds the choice in _scopes and _events. Nothing
    // is sent until "Save permissions", unlike the two choices below it.
    _permissions = new AppPermissionsEditor(_scopes, _events, [this](AppScopeSet scopes, AppEventSet events) {
        _scopes = std::move(scopes);
        _events = std::move(events);
        refreshEnabled();
    }, on, body);
    column->addWidget(_permissions);
    _savePermissions = button(l.appsSavePermissions(), QStringLiteral("app-save-permissions"), body);
    connect(_savePermissions, &QPushButton::clicked, this, [this] {
        auto running = savePermissions();
        Q_UNUSED(running);
    });
    column->addWidget(_savePermissions, 0, Qt::AlignRight);
    // Saved as soon as it is picked, with no button of its own. If that fails, run() still reloads
    // the overview.
    column->addWidget(appPolicyChoice(app.channelPolicy, [this](AppChannelPolicy policy) {
        const std::shared_ptr<AppsAdminRepository> repository = container().read(appsAdminRepositoryProvider);
        const QString id = _appId;
        auto running = run([repository, id, policy]() -> QCoro::Task<bool> {
            auto r = repository->setChannelPolicy(id, policy);
            co_await std::move(r);
            co_return true;
        }, l10n().appsPolicySaved());
        Q_UNUSED(running);
    }, on, body));
    column->addWidget(appDeliveryChoice(app.delivery, [this](AppDelivery delivery) {
        const std::shared_ptr<AppsAdminRepository> repository = container().read(appsAdminRepositoryProvider);
        const QString id = _appId;
        auto running = run([repository, id, delivery]() -> QCoro::Task<bool> {
            auto r = repository->setDelivery(id, delivery);
            co_await std::move(r);
            co_return true;
        }, l10n().appsDeliverySaved());
        Q_UNUSED(running);
    }, on, body));
    // The section reloads the page's overview through this callback after a verified address. It
    // may capture the page, because the section is a child of the body and so doesn't outlive it.
    _delivery = new AppDeliverySection(container(), app, on, [this] { _loader->load(); }, body);
    column->addWidget(_delivery);
    _tokens = new AppTokensSection(container(), app, on, body);
    column->addWidget(_tokens);
    _calls = new AppCallsSection(container(), app, body);
    column->addWidget(_calls);

    column->addWidget(appsSectionHeading(l.appsDangerTitle(), nullptr, body));
    if (app.platformDisabledAt) column->addWidget(text(l.appsPlatformDisabledNote(), body, QStringLiteral("app-platform-disabled")));
    auto *danger = new QHBoxLayout;
    QPushButton *toggle = app.isDisabled() ? button(l.appsTurnOn(), QStringLiteral("app-enable"), body)
                                           : button(l.appsTurnOff(), QStringLiteral("app-disable"), body);
    // The flag can be fixed when the button is made: when the disabled state changes, rebuild()
    // makes a new body, so the label and what the click does stay together.
    const bool disabled = app.isDisabled();
    connect(toggle, &QPushButton::clicked, this, [this, disabled] {
        auto running = setDisabled(!disabled);
        Q_UNUSED(running);
    });
    danger->addWidget(toggle);
    QPushButton *remove = button(l.appsDelete(), QStringLiteral("app-delete"), body);
    setColorRole(remove, RolePart::text, ColorRole::error);
    connect(remove, &QPushButton::clicked, this, [this] {
        auto running = deleteApp();
        Q_UNUSED(running);
    });
    danger->addWidget(remove);
    danger->addStretch();
    column->addLayout(danger);
}

// The common frame for changes to the app: disable, run with the step-up, say `done`, reload.
// Declining gives no value and so no toast. saveProfile and deleteApp don't use it, as they treat
// errors or success in their own way.
QCoro::Task<void> AppAdminPage::run(std::function<QCoro::Task<bool>()> action, QString done) {
    QPointer<AppAdminPage> self(this);
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    _busy = true;
    refreshEnabled();
    try {
        auto running = withAppsStepUp<bool>(this, container(), std::move(action));
        const std::optional<bool> result = co_await std::move(running);
        if (result && toaster && !done.isEmpty()) toaster->show(done);
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception());
    }
    if (!self) co_return;
    // Cleared before the reload, whose changed() leads to refreshEnabled and reads it. The other
    // way round, the page would stay disabled until the answer came.
    _busy = false;
    // The server's state afterwards, whether it worked or not.
    _loader->load();
    pullAppsNow(container(), QStringLiteral("apps"));
}

// Picks the image first, then raises the session, then uploads, so a member who cancels the picker
// isn't asked for a code. Each wait may outlast the page, so `self` is checked after both dialogs.
QCoro::Task<void> AppAdminPage::changePicture() {
    QPointer<AppAdminPage> self(this);
    const QString done = l10n().appsPictureUpdated();
    auto picking = pickAppPicture(this, container());
    const std::optional<AppPicture> picture = co_await std::move(picking);
    if (!picture || !self) co_return;
    auto raising = ensureAppsAal2(this, container());
    const bool raised = co_await std::move(raising);
    if (!raised || !self) co_return;
    ProviderContainer *c = &container();
    const QString id = _appId;
    // The picture is captured by value: the bytes must still be there if withAppsStepUp runs the
    // action a second time.
    auto running = run([c, id, picture]() -> QCoro::Task<bool> {
        auto uploading = setAppPicture(*c, id, picture->bytes, picture->contentType);
        co_await std::move(uploading);
        co_return true;
    }, done);
    co_await std::move(running);
}

// Asks for the second level first and for nothing else; there is no question before the picture is
// removed.
QCoro::Task<void> AppAdminPage::removePicture() {
    QPointer<AppAdminPage> self(this);
    const QString done = l10n().appsPictureRemoved();
    auto raising = ensureAppsAal2(this, container());
    const bool raised = co_await std::move(raising);
    if (!raised || !self) co_return;
    ProviderContainer *c = &container();
    const QString id = _appId;
    auto running = run([c, id]() -> QCoro::Task<bool> {
        auto removing = removeAppPicture(*c, id);
        co_await std::move(removing);
        co_return true;
    }, done);
    co_await std::move(running);
}

// Stands apart from run() because an error about the name belongs beside the name field and not in
// a toast. Name and description are sent together, both trimmed, even if only one was edited.
QCoro::Task<void> AppAdminPage::saveProfile() {
    QPointer<AppAdminPage> self(this);
    const AppLocalizations l = l10n();
    _serverNameError.reset();
    const QString name = _name->text().trimmed();
    // Checked after trimming, so "a" with blanks around it counts as 1 and is refused without a
    // request. The upper limit needs no test, as the field takes at most 40 characters.
    if (name.size() < 2) {
        _nameError->setText(appsErrorText(l, AppsErrorCode::invalidName));
        _nameError->show();
        co_return;
    }
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const std::shared_ptr<AppsAdminRepository> repository = container().read(appsAdminRepositoryProvider);
    const QString id = _appId;
    const QString description = _description->toPlainText().trimmed();
    _busy = true;
    refreshEnabled();
    try {
        auto saving = withAppsStepUp<AdminApp>(this, container(), [repository, id, name, description]() {
            return repository->update(id, name, description);
        });
        const std::optional<AdminApp> saved = co_await std::move(saving);
        if (saved && toaster) toaster->show(l.appsSaved());
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // The label belongs to the page, so `self` is part of the condition. If the page has
        // closed, a name error goes to the toast like the others and isn't lost.
        if (const auto code = appsCodeOf(failure); code && isAppsNameError(*code) && self) {
            _serverNameError = appsErrorText(l, *code);
            _nameError->setText(*_serverNameError);
            _nameError->show();
        } else if (toaster) {
            toaster->showError(failure);
        }
    }
    if (!self) co_return;
    _busy = false;
    // Also after an error. The typed name survives this, because rebuild() overwrites the field
    // only when the server's name has changed.
    _loader->load();
    pullAppsNow(container(), QStringLiteral("apps"));
}

QCoro::Task<void> AppAdminPage::savePermissions() {
    QPointer<AppAdminPage> self(this);
    const AppLocalizations l = l10n();
    // Fixed before the waits, so what is confirmed is what is sent, even if boxes are ticked
    // meanwhile.
    const AppScopeSet wanted = withAlwaysScopes(_scopes);
    const AppScopeSet current = parseScopes(_shown->scopes);
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const std::shared_ptr<AppsAdminRepository> repository = container().read(appsAdminRepositoryProvider);
    const QString id = _appId;
    // The question comes only when reading messages is newly added. An app that already has this
    // scope, or is losing it, goes straight to saving.
    if (wanted.contains(AppScope::messagesRead) && !current.contains(AppScope::messagesRead)) {
        // Where it already is, and privately, the question says so before the app reads anything.
        std::optional<AppPrivateChannels> channels;
        try {
            auto fetching = withAppsStepUp<AppPrivateChannels>(this, container(), [repository, id]() { return repository->privateChannels(id); });
            channels = co_await std::move(fetching);
        } catch (...) {
            if (toaster) toaster->showError(std::current_exception());
            // Without the list the member couldn't be told what the app would read, so nothing is
            // saved. A declined step-up ends in the same way just below, but without a toast.
            co_return;
        }
        if (!channels || !self) co_return;
        const QString name = safeLabel(_shown->name);
        QStringList paragraphs{l.appsReadConfirmBody(name)};
        if (channels->any()) paragraphs << l.appsReadConfirmWaits(name);
        const AppPrivateChannels listed = *channels;
        auto asking = confirmAppsAction(this, QStringLiteral("apps-scopes-confirm"), l.appsReadConfirmTitle(name), paragraphs,
                                        l.appsReadConfirmOk(), false, [listed, l](QVBoxLayout *column, QWidget *dialog) {
                                            // The dialog's own rows: the private channels that may
                                            // be named, then a count of the others. Either part
                                            // can be missing; with 0 named and 3 others, only the
                                            // wording for "others alone" appears.
                                            if (!listed.channels.isEmpty())
                                                column->addWidget(text(l.appsReadConfirmPrivate(int(listed.channels.size())), dialog));
                                            for (const AppChannelRef &c : listed.channels) {
                                                auto *row = new QWidget(dialog);
                                                row->setObjectName(QStringLiteral("apps-scopes-private-") + c.id);
                                                auto *line = new QHBoxLayout(row);
                                                line->setContentsMargins(8, 0, 0, 0);
                                                line->addWidget(new KitGlyphIcon(KitGlyph::lock, ColorRole::onSurfaceVariant, 16, row));
                                                line->addWidget(text(safeLabel(c.name), row), 1);
                                                column->addWidget(row);
                                            }
                                            if (listed.others > 0) {
                                                column->addWidget(text(listed.channels.isEmpty() ? l.appsReadConfirmOthersOnly(listed.others)
                                                                                                 : l.appsReadConfirmOthers(listed.others),
                                                                       dialog, QStringLiteral("apps-scopes-private-others")));
                                                column->addSpacing(8);
                                            }
                                        });
        const bool yes = co_await std::move(asking);
        if (!yes || !self) co_return;
    }
    const QStringList scopes = scopeWires(wanted);
    const QStringList events = eventWires(_events);
    auto running = run([repository, id, scopes, events]() -> QCoro::Task<bool> {
        auto r = repository->setScopes(id, scopes, events);
        co_await std::move(r);
        co_return true;
    }, l.appsPermissionsSaved());
    co_await std::move(running);
}

// Turning off asks first, turning on doesn't. The name is taken before the question, so the toast
// names the app as the question did.
QCoro::Task<void> AppAdminPage::setDisabled(bool disabled) {
    QPointer<AppAdminPage> self(this);
    const AppLocalizations l = l10n();
    const QString label = safeLabel(_shown->name);
    if (disabled) {
        auto asking = confirmAppsAction(this, QStringLiteral("apps-disable-confirm"), l.appsDisableTitle(label),
                                        {l.appsDisableBody(label)}, l.appsTurnOff());
        const bool yes = co_await std::move(asking);
        if (!yes || !self) co_return;
    }
    const std::shared_ptr<AppsAdminRepository> repository = container().read(appsAdminRepositoryProvider);
    const QString id = _appId;
    auto running = run([repository, id, disabled]() -> QCoro::Task<bool> {
        auto r = repository->setDisabled(id, disabled);
        co_await std::move(r);
        co_return true;
    }, disabled ? l.appsDisabled(label) : l.appsEnabled(label));
    co_await std::move(running);
}

// Deletes after a question and leaves the page. It doesn't use run(), because reloading an app
// that is gone would show "not found" before the move to the list.
QCoro::Task<void> AppAdminPage::deleteApp() {
    QPointer<AppAdminPage> self(this);
    const AppLocalizations l = l10n();
    const QString label = safeLabel(_shown->name);
    auto asking = confirmAppsAction(this, QStringLiteral("apps-delete-confirm"), l.appsDeleteTitle(label),
                                    {l.appsDeleteChannels(label, _shown->channels), l.appsDeleteTokens(), l.appsDeleteKept(label)},
                                    l.appsDelete(), true);
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
    const std::optional<Toaster> toaster = Toaster::maybeOf(this);
    const std::shared_ptr<AppsAdminRepository> repository = container().read(appsAdminRepositoryProvider);
    const QString id = _appId;
    // Copied for use after the request, when the page may have closed. The container is guarded in
    // the same way, since quitting can end it as well.
    const std::function<void(QString)> goTo = _go;
    QPointer<ProviderContainer> providers(&container());
    _busy = true;
    refreshEnabled();
    bool deleted = false;
    try {
        auto removing = withAppsStepUp<int>(this, container(), [repository, id]() { return repository->remove(id); });
        const std::optional<int> channels = co_await std::move(removing);
        // The call returns a number, and 0 is a success too. So what counts is whether there is a
        // value: none means that the step-up was declined.
        deleted = channels.has_value();
        if (deleted && toaster) toaster->show(l.appsDeleted(label));
    } catch (...) {
        if (toaster) toaster->showError(std::current_exception());
    }
    if (!providers) co_return;
    if (deleted) pullAppsNow(*providers, QStringLiteral("apps"));
    // Nothing of the page is touched after goTo(), since leaving may destroy it. That is why _busy
    // stays set on this way.
    if (deleted && goTo) {
        goTo(kAppsList);
        co_return;
    }
    // Here the app still exists, after an error or a declined step-up. The page stays open, is
    // enabled again and loads the present state.
    if (!self) co_return;
    _busy = false;
    _loader->load();
}

}  // namespace vantery::apps
