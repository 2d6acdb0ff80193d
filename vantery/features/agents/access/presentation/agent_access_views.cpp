/*
 * Builds the widgets of the agent access screens and turns tokens and logged calls into localized
 * text. The token list and the call section subscribe to providers; a notification makes them read
 * the controller's current state and replace their rows whole instead of patching them. Clicks go
 * the other way, to the controller's reload or load-more or into the revoke coroutine, and new
 * data comes back through the same subscriptions. Names of tokens, people and tools go through the
 * agent text helpers before they are shown. Callbacks that may outlive a widget or controller hold
 * it by QPointer or weak_ptr and check it first.
 */
#include "vantery/features/agents/access/presentation/agent_access_views.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/flow_layout.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/agents/access/domain/agent_token_rules.h"
#include "vantery/features/agents/presentation/agent_views.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::agents {

namespace {

// Plain text is set explicitly because QLabel otherwise guesses the format, and a token name or
// backend message that looks like markup would be rendered instead of shown as typed.
QLabel *line(const QString &text, QWidget *parent, const QString &key = {}) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
    if (!key.isEmpty()) label->setObjectName(key);
    return label;
}

// The rows are children of the section, not of the layout, so taking an item out does not remove
// its widget. Both have to be disposed of here: the widget and the layout item, which takeAt hands
// over to the caller.
void clearRows(QVBoxLayout *rows) {
    while (QLayoutItem *item = rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // deleteLater only acts once control is back in the event loop, so the old row is
            // hidden now or it would be painted together with the new ones. Immediate deletion is
            // no option, since the refresh may have been started by a button inside this very row.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

QString errorTextOf(const AppLocalizations &l, const std::exception_ptr &error) {
    return AppException::from(error)->messageIn(l);
}

// Backend times are microseconds since the epoch in UTC. The integer division drops what is below
// a millisecond: 1700000000123456 becomes 1700000000123 ms, which is then moved to the local zone.
QDateTime localOf(qint64 micros) { return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC).toLocalTime(); }

}  // namespace

// The child has the only stretch factor, so it takes all the width up to its maximum, and just the
// surplus goes to the two empty sides. In a frame 1000 wide the child gets 840 and each side 80;
// in one 600 wide the child gets all 600.
QWidget *agentAccessWidth(QWidget *child, QWidget *parent) {
    auto *frame = new QWidget(parent);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(0);
    child->setParent(frame);
    child->setMaximumWidth(kAgentAccessMaxWidth);
    row->addWidget(child, 1, Qt::AlignTop);
    row->addStretch(0);
    return frame;
}

QLabel *agentAccessHeading(const QString &text, QWidget *parent) {
    QLabel *heading = titleText(text, parent, 16);
    heading->setContentsMargins(0, 12, 0, 4);
    return heading;
}

// The stretches of 1 above and 2 below put the content above the middle: of 300 spare pixels, 100
// go over the icon and 200 under the last item. `action` may be null; otherwise the layout makes
// it a child of the notice, which then owns it.
QWidget *agentAccessNotice(KitGlyph icon, const QString &text, QWidget *action, const QString &key, QWidget *parent) {
    auto *notice = new QWidget(parent);
    notice->setObjectName(key);
    auto *column = new QVBoxLayout(notice);
    column->setContentsMargins(24, 48, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    auto *glyph = new QLabel(notice);
    glyph->setPixmap(themedKitIcon(glyph, icon, ColorRole::onSurfaceVariant, 48).pixmap(48, 48));
    glyph->setAlignment(Qt::AlignCenter);
    column->addWidget(glyph);
    QLabel *body = bodyText(text, notice, true);
    body->setObjectName(key + QStringLiteral("-text"));
    column->addWidget(body);
    if (action) column->addWidget(action, 0, Qt::AlignHCenter);
    column->addStretch(2);
    return notice;
}

QWidget *agentAccessOfflineView(QWidget *parent) {
    return agentAccessNotice(KitGlyph::offline, AppLocalizations::of(parent).agentAccessOfflineBody(), nullptr,
                             QStringLiteral("agent-access-offline"), parent);
}

QLabel *agentAccessBadge(const QString &text, ColorRole fill, ColorRole ink, const QString &key, QWidget *parent) {
    auto *badge = new QLabel(text, parent);
    badge->setTextFormat(Qt::PlainText);
    badge->setObjectName(key);
    setColorRole(badge, RolePart::fill, fill);
    setColorRole(badge, RolePart::text, ink);
    badge->setContentsMargins(8, 1, 8, 1);
    QFont small = badge->font();
    small.setPixelSize(11);
    badge->setFont(small);
    // Maximum makes the size hint the upper limit of the width, so a badge stays as wide as its
    // text and is not stretched across the column.
    badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return badge;
}

// The object name comes from the status alone, so tiles with the same status carry badges of the
// same name; look one up below its tile, not from the window.
QLabel *agentTokenStatusBadge(AgentTokenStatus status, QWidget *parent) {
    const QString text = agentTokenStatusText(AppLocalizations::of(parent), status);
    const QString key = QStringLiteral("token-status-") + agentTokenStatusName(status);
    switch (status) {
    case AgentTokenStatus::active:
        return agentAccessBadge(text, ColorRole::primaryContainer, ColorRole::onPrimaryContainer, key, parent);
    case AgentTokenStatus::suspended:
        return agentAccessBadge(text, ColorRole::tertiaryContainer, ColorRole::onTertiaryContainer, key, parent);
    // Revoked and expired tokens land here and get the neutral colours, as they can no longer be
    // used.
    default:
        return agentAccessBadge(text, ColorRole::surfaceContainerHighest, ColorRole::onSurfaceVariant, key, parent);
    }
}

QWidget *agentAccessInlineError(const std::exception_ptr &error, std::function<void()> retry, QWidget *parent) {
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    auto *icon = new QLabel(row);
    icon->setPixmap(themedKitIcon(icon, KitGlyph::warning, ColorRole::error, 20).pixmap(20, 20));
    layout->addWidget(icon);
    QLabel *text = line(errorTextOf(l, error), row, QStringLiteral("agent-access-error"));
    layout->addWidget(text, 1);
    QPushButton *again = textButton(l.commonTryAgain(), row, QStringLiteral("agent-access-retry"));
    // The row is the context object of the connection, so the retry callback is dropped together
    // with the row and cannot fire after a refresh has deleted it.
    QObject::connect(again, &QPushButton::clicked, row, std::move(retry));
    layout->addWidget(again);
    return row;
}

// The status name is the argument that picks the translation and also the end of the badge's
// object name, so renaming a status touches both.
QString agentTokenStatusText(const AppLocalizations &l, AgentTokenStatus status) {
    return l.agentAccessTokenStatus(agentTokenStatusName(status));
}

// A missing list means no limit of that kind, while a list that is present but empty is still a
// limit, counted as 0. With two projects and no channel list the text names the 2 projects only;
// with both lists missing it says that there are no limits.
QString agentLimitsText(const AppFormats &f, const AgentToken &token) {
    const AppLocalizations &l = f.l10n();
    if (!token.projectIds && !token.channelIds) return l.agentAccessLimitsNone();
    QStringList parts;
    if (token.projectIds) parts << l.agentAccessLimitsProjects(int(token.projectIds->size()));
    if (token.channelIds) parts << l.agentAccessLimitsChannels(int(token.channelIds->size()));
    return l.agentAccessLimitsSome(f.list(parts));
}

QString agentCallErrorText(const AppLocalizations &l, const QString &code) {
    // Maps backend codes to the argument that selects the refusal text. The match is exact, and
    // the table is built once, on the first call.
    static const QHash<QString, QString> reasons{{QStringLiteral("token_revoked"), QStringLiteral("revoked")},
                                                 {QStringLiteral("token_expired"), QStringLiteral("expired")},
                                                 {QStringLiteral("token_suspended"), QStringLiteral("suspended")},
                                                 {QStringLiteral("agent_access_off"), QStringLiteral("off")},
                                                 {QStringLiteral("rate_limited"), QStringLiteral("limited")}};
    const auto reason = reasons.constFind(code);
    // Any other code is the backend's own text, shown as it came (made safe like other outside text).
    return reason != reasons.cend() ? l.agentAccessCallRefusal(*reason) : plainAgentText(code);
}

// The deleted-user id is tested first, so it wins even when a name was stored with the record. A
// name of blanks only counts as missing; trimming serves that test alone, and the name itself is
// passed on untrimmed.
QString agentPersonName(const AppLocalizations &l, const std::optional<QString> &userId, const std::optional<QString> &userName) {
    if (userId && *userId == kDeletedUserId) return l.profileDeletedUser();
    if (userName && !userName->trimmed().isEmpty()) return plainAgentText(*userName);
    return l.agentAccessUnknownPerson();
}

QString agentScopeDescription(const AppLocalizations &l, AgentScope scope) {
    // There is no default case, so compilers that check switches over enums can report a scope
    // added without a description. The empty return below is for values outside the enumerators.
    switch (scope) {
    case AgentScope::projectsRead: return l.agentAccessScopeProjectsReadInfo();
    case AgentScope::projectsWrite: return l.agentAccessScopeProjectsWriteInfo();
    case AgentScope::projectsDelete: return l.agentAccessScopeProjectsDeleteInfo();
    case AgentScope::projectsAdmin: return l.agentAccessScopeProjectsAdminInfo();
    case AgentScope::pagesRead: return l.agentAccessScopePagesReadInfo();
    case AgentScope::pagesWrite: return l.agentAccessScopePagesWriteInfo();
    case AgentScope::chatRead: return l.agentAccessScopeChatReadInfo();
    case AgentScope::filesRead: return l.agentsScopeFilesReadInfo();
    case AgentScope::filesWrite: return l.agentsScopeFilesWriteInfo();
    }
    return {};
}

QString agentShortDateTime(const AppFormats &f, qint64 micros) { return f.dateTimeShort(localOf(micros)); }
QString agentLocalDate(const AppFormats &f, qint64 micros) { return f.date(localOf(micros)); }

void traceAgentAccessKeys(QWidget *root, const QString &what) {
    traceKeys(root, what, "VANTERY_AGENTS_TRACE", [](const QString &name) {
        // This test has to come first: the secret's field also begins with "agent-" and would pass
        // the prefix check below. A control whose name has none of the listed prefixes is left out
        // of the trace.
        if (name == QLatin1String("agent-token-value")) return false;
        return name.startsWith(QLatin1String("agent-")) || name.startsWith(QLatin1String("token-")) ||
               name.startsWith(QLatin1String("revoke-token")) || name.startsWith(QLatin1String("confirm-")) ||
               name.startsWith(QLatin1String("org-agent-access"));
    });
}

// All texts, dates and badges are worked out once, from the token copy passed in. The tile has no
// way to update itself; the list makes a new one when the tokens change.
AgentTokenTile::AgentTokenTile(ProviderContainer &container, AgentToken token, bool showOwner, QWidget *parent)
    : QWidget(parent), _container(container), _token(std::move(token)) {
    setObjectName(QStringLiteral("agent-token-") + _token.id);
    // The parent may be null, as its default is; formats and clock are then looked up from the
    // tile itself.
    const AppFormats f = AppFormats::of(parent ? parent : this);
    const AppLocalizations &l = f.l10n();
    // Brought to microseconds, the unit of the token's own times, because daysLeft compares the
    // two.
    const qint64 now = AppClock::of(parent ? parent : this)().toMSecsSinceEpoch() * 1000;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    auto *icon = new QLabel(this);
    const KitGlyph glyph = _token.kind == AgentTokenKind::session ? KitGlyph::robot : KitGlyph::key;
    icon->setPixmap(themedKitIcon(icon, glyph, ColorRole::onSurfaceVariant, 24).pixmap(24, 24));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    QLabel *title = titleText(plainAgentText(_token.name, kAgentTokenNameMax), this, 14);
    title->setObjectName(QStringLiteral("agent-token-name-") + _token.id);
    column->addWidget(title);
    if (showOwner) column->addWidget(line(l.agentAccessCreatedBy(agentPersonName(l, _token.userId, _token.userName)), this));
    if (!_token.scopes.isEmpty()) column->addWidget(line(agentScopesText(f, _token.scopes), this));
    column->addWidget(line(agentLimitsText(f, _token), this, QStringLiteral("agent-token-limits-") + _token.id));
    column->addWidget(line(_token.lastUsedAt ? l.agentAccessLastUsed(agentShortDateTime(f, *_token.lastUsedAt))
                                             : l.agentAccessNeverUsed(),
                           this, QStringLiteral("agent-token-used-") + _token.id));
    // A revoked token with a known date shows that date in place of its expiry. A token that has
    // neither date gets no line at all.
    if (_token.status == AgentTokenStatus::revoked && _token.revokedAt) {
        column->addWidget(line(l.agentAccessRevokedOn(agentLocalDate(f, *_token.revokedAt)), this));
    } else if (_token.expiresAt) {
        const QString date = agentLocalDate(f, *_token.expiresAt);
        column->addWidget(line(_token.status == AgentTokenStatus::expired ? l.agentAccessExpiredOn(date) : l.agentAccessExpiresOn(date), this));
    }
    if (_token.tokenHint && !_token.tokenHint->isEmpty())
        column->addWidget(line(l.agentAccessTokenEndsWith(plainAgentText(*_token.tokenHint, 16)), this));
    auto *badges = new QWidget(this);
    auto *flow = new FlowLayout(badges, 6, 4);
    flow->addWidget(agentTokenStatusBadge(_token.status, badges));
    if (_token.kind == AgentTokenKind::session)
        flow->addWidget(agentAccessBadge(l.agentAccessKindSession(_token.appName ? agentText(*_token.appName) : l.appsSomeApp()),
                                         ColorRole::secondaryContainer, ColorRole::onSecondaryContainer,
                                         QStringLiteral("token-kind-session"), badges));
    // The result is optional, so it is tested before it is compared. Only active tokens get the
    // warning: for a suspended, expired or revoked one the days left are no reason to hurry.
    const std::optional<qint64> days = _token.daysLeft(now);
    if (_token.status == AgentTokenStatus::active && days && *days <= kAgentTokenSoonDays)
        flow->addWidget(agentAccessBadge(l.agentAccessExpiresInDays(int(*days)), ColorRole::errorContainer,
                                         ColorRole::onErrorContainer, QStringLiteral("token-expires-soon"), badges));
    column->addWidget(badges);
    row->addLayout(column, 1);
    // Expired and revoked tokens get no button. They also skip the connectivity subscription
    // below, so `_link` stays unset for them.
    if (_token.status == AgentTokenStatus::active || _token.status == AgentTokenStatus::suspended) {
        auto *revoke = new QToolButton(this);
        revoke->setObjectName(QStringLiteral("revoke-token-") + _token.id);
        revoke->setIcon(themedKitIcon(revoke, KitGlyph::close, ColorRole::error, 20));
        revoke->setToolTip(l.agentAccessRevoke());
        revoke->setAccessibleName(l.agentAccessRevoke());
        revoke->setCursor(Qt::PointingHandCursor);
        revoke->setAutoRaise(true);
        auto *guard = new NeedsConnection(revoke, NeedsConnectionHint::tooltip, this);
        row->addWidget(guard, 0, Qt::AlignTop);
        // The handler captures the container pointer, a guarded pointer and a copy of the token
        // rather than reading the tile's members, because the coroutine it starts can go on after
        // the tile is deleted.
        ProviderContainer *c = &_container;
        QPointer<QWidget> self(this);
        const AgentToken shown = _token;
        connect(revoke, &QToolButton::clicked, this, [self, c, shown] {
            // A QCoro task starts running when it is called and goes on when its handle is
            // destroyed, so dropping `t` at the end of the handler does not cancel the revocation.
            auto t = revokeAgentToken(self, c, shown);
            Q_UNUSED(t);
        });
        // `guard` can be captured as a bare pointer: it is a child of the tile, and the member
        // `_link` is destroyed before QWidget deletes the children.
        _link = _container.listen<ConnectivityState>(
            connectivityProvider, [guard](const ConnectivityState &state) { guard->setConnectivity(state); }, true);
    }
}

AgentTokenList::AgentTokenList(ProviderContainer &container, AgentTokensKey key, QString emptyText, QWidget *parent)
    : QWidget(parent), _container(container), _key(std::move(key)), _emptyText(std::move(emptyText)) {
    setObjectName(_key.all ? QStringLiteral("agent-tokens-all") : QStringLiteral("agent-tokens-mine-list"));
    _rows = new QVBoxLayout(this);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    QPointer<AgentTokenList> self(this);
    // The constructor makes no refresh() call of its own, so the first rows also come from this
    // subscription. `_rows` is therefore created before it.
    _keep = _container.listen<std::shared_ptr<AgentTokensController>>(
        agentTokensProvider(_key),
        [self](const auto &) {
            if (self) self->refresh();
        },
        true);
    _follow = new QTimer(this);
    _follow->setInterval(kFollowMs);
    connect(_follow, &QTimer::timeout, this, [this] {
        const auto controller = _container.read(agentTokensProvider(_key));
        // A tick that comes while a load is still under way is skipped, so a slow answer does not
        // pile up further requests.
        if (controller && !controller->state().loading) controller->reload();
    });
}

// Starting the timer does not read at once; the first reload comes one full interval, 15 seconds,
// after the list appears.
void AgentTokenList::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    _follow->start();
}

void AgentTokenList::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Only the polling stops. The subscription stays, so a hidden list still redraws when the
    // provider reports new tokens.
    _follow->stop();
}

void AgentTokenList::refresh() {
    const AgentAccessLoad<QList<AgentToken>> load = _container.read(agentTokensProvider(_key))->state();
    // A reload that brings the same tokens keeps the rows (and the focus inside them).
    if (load.value && _shown && *load.value == *_shown) return;
    // Remembered also when there is no value. After a failed first load `_shown` is empty, so the
    // next list is drawn even if it equals one shown earlier, and the error row goes away.
    _shown = load.value;
    clearRows(_rows);
    // The value decides, not the error: if a load carries both, the tokens are shown and the error
    // row is left out.
    if (!load.value) {
        if (load.error) {
            ProviderContainer *c = &_container;
            const AgentTokensKey key = _key;
            // The controller is looked up at the time of the click, so the retry reaches whichever
            // one the provider holds then.
            _rows->addWidget(agentAccessInlineError(load.error, [c, key] { c->read(agentTokensProvider(key))->reload(); }, this));
        } else {
            auto *bar = new QLabel(this);
            bar->setObjectName(QStringLiteral("agent-tokens-loading"));
            bar->setFixedHeight(2);
            setColorRole(bar, RolePart::fill, ColorRole::primary);
            _rows->addWidget(bar);
        }
        return;
    }
    if (load.value->isEmpty()) {
        _rows->addWidget(line(_emptyText, this, QStringLiteral("agent-tokens-empty")));
    } else {
        for (const AgentToken &t : *load.value) _rows->addWidget(new AgentTokenTile(_container, t, _key.all, this));
    }
    traceAgentAccessKeys(window(), QStringLiteral("access"));
}

// await-safe: `container` is read after the wait only once `context` (in the window, let go before it) lives
QCoro::Task<void> revokeAgentToken(QPointer<QWidget> context, ProviderContainer *container, AgentToken token) {
    if (!context) co_return;
    const AppLocalizations l = AppLocalizations::of(context);
    ConfirmRequest ask{QStringLiteral("revoke-token-dialog"), l.agentAccessRevokeTitle(agentText(token.name, kAgentTokenNameMax)),
                       l.agentAccessRevokeBody(), l.agentAccessRevoke(), QStringLiteral("confirm-revoke-token"), {}, true};
    // The question is started first and awaited two lines later, so the trace can be asked for
    // while the dialog is open.
    auto asking = askConfirm(context, ask);
    traceAgentAccessKeys(context->window(), QStringLiteral("revoke"));
    const bool yes = co_await std::move(asking);
    // A refusal, or a context that was destroyed during the wait, ends the flow before the
    // container is touched.
    if (!yes || !context) co_return;
    // Toaster and text are fetched before the second wait, because the tile behind `context` may
    // be gone when the revocation ends. After that wait `context` is not used again.
    const std::optional<Toaster> toaster = Toaster::maybeOf(context->window());
    const QString done = l.agentAccessRevoked();
    try {
        auto revoking = access::revoke(container, token.id);
        co_await std::move(revoking);
        if (toaster) toaster->show(done);
    } catch (...) {
        // The error stops here and does not leave the coroutine, whose task nobody awaits in the
        // tile's click handler. Without a toaster the outcome stays silent, though the revocation
        // itself is still made.
        if (toaster) toaster->showError(std::current_exception(), QStringLiteral("agent-token-revoke-error"));
    }
}

AgentCallsSection::AgentCallsSection(ProviderContainer &container, QString orgId, bool all, QString title,
                                     std::optional<AgentTokensKey> filterFrom, QWidget *parent)
    : QWidget(parent), _container(container), _orgId(std::move(orgId)), _all(all) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(agentAccessHeading(title, this));
    if (filterFrom) {
        _filter = new QComboBox(this);
        _filter->setObjectName(QStringLiteral("agent-calls-filter"));
        _filter->setAccessibleName(AppLocalizations::of(parent ? parent : this).agentAccessActivityFilter());
        // Hidden until refreshFilter() finds at least one token to choose from.
        _filter->hide();
        column->addWidget(_filter);
        // Set before the subscription, because refreshFilter() returns at once while the key is
        // missing.
        _filterKey = filterFrom;
        QPointer<AgentCallsSection> self(this);
        _tokens = _container.listen<std::shared_ptr<AgentTokensController>>(
            agentTokensProvider(*filterFrom),
            [self](const auto &) {
                if (self) self->refreshFilter();
            },
            true);
        // `activated` is emitted only for a choice by the user, not for changes from code. So
        // refilling the box in refreshFilter() does not switch the log, as currentIndexChanged
        // would.
        connect(_filter, &QComboBox::activated, this, [this](int index) {
            const QString id = _filter->itemData(index).toString();
            // The entry for all tokens carries no id and becomes nullopt, which leaves the log
            // unfiltered. Choosing the current entry again returns below without a new
            // subscription.
            const std::optional<QString> chosen = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
            if (chosen == _tokenId) return;
            _tokenId = chosen;
            follow();
        });
    }
    // The rows layout has to exist before the connectivity listener and follow() are set up, since
    // both lead to refresh(), which begins by clearing it. The filter's listener above may come
    // earlier, as it touches only the combo box.
    _rows = new QVBoxLayout;
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(0);
    column->addLayout(_rows);
    QPointer<AgentCallsSection> self(this);
    // A change of connectivity redraws the log so that the load-more button is enabled or disabled
    // anew.
    _link = _container.listen<ConnectivityState>(
        connectivityProvider,
        [self](const ConnectivityState &) {
            if (self) self->refresh();
        });
    follow();
}

// Subscribes to the log for the current token choice; assigning `_keep` replaces the subscription
// to the previous one. `_tokenId` must be set before the call, because this key and the one in
// refresh() are both built from it.
void AgentCallsSection::follow() {
    QPointer<AgentCallsSection> self(this);
    _keep = _container.listen<std::shared_ptr<AgentCallsController>>(
        agentCallsProvider(AgentCallsKey{_all, _orgId, _tokenId}),
        [self](const auto &) {
            if (self) self->refresh();
        },
        true);
}

void AgentCallsSection::refreshFilter() {
    if (!_filter || !_filterKey) return;
    const AgentAccessLoad<QList<AgentToken>> load = _container.read(agentTokensProvider(*_filterKey))->state();
    if (!load.value || load.value->isEmpty()) {
        _filter->hide();
        return;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    // Clearing also loses the selection. The choice itself lives in `_tokenId`, from which the
    // index is set again once the entries are back.
    _filter->clear();
    _filter->addItem(l.agentAccessActivityAllTokens(), QString());
    // The person's name stands beside the token's, so tokens of the same name from different
    // people can be told apart. The id goes in as item data, which the `activated` handler reads.
    for (const AgentToken &t : *load.value)
        _filter->addItem(l.agentAccessTokenOption(agentText(t.name, kAgentTokenNameMax), agentPersonName(l, t.userId, t.userName)), t.id);
    const int at = _tokenId ? _filter->findData(*_tokenId) : 0;
    _filter->setCurrentIndex(std::max(at, 0));
    _filter->show();
}

namespace {

QWidget *callTile(const AgentCall &call, bool showPerson, QWidget *parent) {
    const AppFormats f = AppFormats::of(parent);
    const AppLocalizations &l = f.l10n();
    auto *tile = new QWidget(parent);
    tile->setObjectName(QStringLiteral("agent-call-") + call.id);
    auto *column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(2);
    // The tool name comes first, then the endpoint; a call with neither gets an empty title.
    const QString title = call.tool ? *call.tool : call.endpoint.value_or(QString());
    QLabel *head = titleText(plainAgentText(title), tile, 14);
    head->setObjectName(QStringLiteral("agent-call-title-") + call.id);
    column->addWidget(head);
    const QString token = call.tokenName ? plainAgentText(*call.tokenName, kAgentTokenNameMax) : l.agentAccessUnknownToken();
    column->addWidget(line(showPerson ? l.agentAccessCallBy(agentPersonName(l, call.userId, call.userName), token)
                                      : l.agentAccessCallVia(token),
                           tile, QStringLiteral("agent-call-by-") + call.id));
    column->addWidget(line(agentShortDateTime(f, call.at), tile));
    if (!call.targets.isEmpty()) {
        QStringList targets;
        for (const QString &t : call.targets) targets << plainAgentText(t);
        column->addWidget(line(l.agentAccessCallTargets(f.list(targets)), tile));
    }
    auto *badges = new QWidget(tile);
    auto *flow = new FlowLayout(badges, 6, 4);
    if (call.succeeded()) {
        flow->addWidget(agentAccessBadge(l.agentAccessCallSucceeded(), ColorRole::secondaryContainer,
                                         ColorRole::onSecondaryContainer, QStringLiteral("agent-call-result-") + call.id, badges));
    } else {
        // An error code is preferred to the bare status number. A failed call with status 500 and
        // no code shows the formatted 500, and one with neither is marked as failed without a
        // detail.
        const QString detail = call.errorCode ? agentCallErrorText(l, *call.errorCode)
                               : call.status  ? f.number(*call.status)
                                              : QString();
        flow->addWidget(agentAccessBadge(l.agentAccessCallFailed(detail), ColorRole::errorContainer, ColorRole::onErrorContainer,
                                         QStringLiteral("agent-call-result-") + call.id, badges));
    }
    // One entry can stand for several calls. A count of 1 says nothing new, so the badge begins at
    // 2; its tooltip and accessible name carry the longer explanation.
    if (call.repeats >= 2) {
        QLabel *repeats = agentAccessBadge(l.agentAccessCallRepeats(call.repeats), ColorRole::surfaceContainerHighest,
                                           ColorRole::onSurfaceVariant, QStringLiteral("agent-call-repeats-") + call.id, badges);
        repeats->setToolTip(l.agentAccessCallRepeatsInfo(call.repeats));
        repeats->setAccessibleName(l.agentAccessCallRepeatsInfo(call.repeats));
        flow->addWidget(repeats);
    }
    column->addWidget(badges);
    return tile;
}

}  // namespace

// Unlike the token list, this compares nothing: each notification rebuilds all rows, because the
// page's loading and error state can change while the calls stay the same.
void AgentCallsSection::refresh() {
    clearRows(_rows);
    const AgentCallsKey key{_all, _orgId, _tokenId};
    const std::shared_ptr<AgentCallsController> controller = _container.read(agentCallsProvider(key));
    const AgentAccessLoad<AgentCallsPage> &load = controller->state();
    const AppLocalizations l = AppLocalizations::of(this);
    if (!load.value) {
        if (load.error) {
            // Held weakly so that a button does not keep the controller of an earlier filter
            // choice alive; if it is gone by the time of the click, nothing happens.
            std::weak_ptr<AgentCallsController> weak = controller;
            _rows->addWidget(agentAccessInlineError(load.error, [weak] {
                if (auto c = weak.lock()) c->reload();
            }, this));
        } else {
            auto *bar = new QLabel(this);
            bar->setObjectName(QStringLiteral("agent-calls-loading"));
            bar->setFixedHeight(2);
            setColorRole(bar, RolePart::fill, ColorRole::primary);
            _rows->addWidget(bar);
        }
        return;
    }
    const AgentCallsPage &page = *load.value;
    if (page.calls.isEmpty()) _rows->addWidget(line(l.agentAccessActivityEmpty(), this, QStringLiteral("agent-calls-empty")));
    for (const AgentCall &call : page.calls) _rows->addWidget(callTile(call, _all, this));
    // A failed further page leaves the calls already loaded in place and puts its error below
    // them. The load-more button still follows when there is more, so the user can try again.
    if (page.moreError) {
        QLabel *error = line(errorTextOf(l, page.moreError), this, QStringLiteral("agent-calls-more-error"));
        // Replaces the muted text colour that line() has set.
        setColorRole(error, RolePart::text, ColorRole::error);
        _rows->addWidget(error);
    }
    if (page.hasMore) {
        QPushButton *more = textButton(l.agentAccessLoadMore(), this, QStringLiteral("agent-calls-more"));
        auto *guard = new NeedsConnection(more, NeedsConnectionHint::tooltip, this);
        const ConnectivityState link = _container.read(connectivityProvider);
        guard->setConnectivity(link);
        // Set after the guard has its state, so this value is the one that stands. While a page is
        // loading the button is off, so a second click cannot ask for another page meanwhile.
        more->setEnabled(link != ConnectivityState::offline && !page.loadingMore);
        std::weak_ptr<AgentCallsController> weak = controller;
        connect(more, &QPushButton::clicked, this, [weak] {
            if (auto c = weak.lock()) c->loadMore();
        });
        _rows->addWidget(guard, 0, Qt::AlignHCenter);
    }
    traceAgentAccessKeys(window(), QStringLiteral("access"));
}

}  // namespace vantery::agents
