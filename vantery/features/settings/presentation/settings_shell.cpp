#include "vantery/features/settings/presentation/settings_shell.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/connectivity/connection_loss.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/local_db/lifecycle/local_databases.h"
#include "vantery/core/local_db/lifecycle/local_db_location.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/lifecycle/unstored_ledger.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/local_db/schema/kept_ledger.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/local_db/wipe/kept_session.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/reader_gate.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/settings/presentation/settings_screens.h"
#include "vantery/features/settings/presentation/two_factor_settings_page.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Organisations kept only in memory whose database is open: what a quit would lose.
QStringList openInMemoryOrgIds(ProviderContainer *container) {
    QStringList ids;
    if (!container->exists(local_db::localDatabasesProvider)) return ids;
    const std::shared_ptr<local_db::LocalDatabases> registry = container->read(local_db::localDatabasesProvider);
    for (const QString &id : registry->openOrgIds()) {
        if (registry->isInMemory(id)) ids.append(id);
    }
    return ids;
}

// The count opens every copy and may outlast the container (a quit meanwhile): it is looked at
// after each wait. `select` (a fixed statement, never built from input) answers one row of
// counts in each copy; their sums, column by column.
QCoro::Task<std::vector<int>> countRows(QPointer<ProviderContainer> container, bool inMemoryOnly, QString select) {
    std::vector<int> total;
    const std::optional<QString> user = container->read(currentUserIdProvider);
    if (!user) {
        co_return total;
    }
    QStringList ids;
    bool unlisted = false;
    auto add = [&ids](const QString &id) {
        if (!id.isEmpty() && !ids.contains(id)) ids.append(id);
    };
    if (inMemoryOnly) {
        ids = openInMemoryOrgIds(container);
    } else {
        // Open and closing databases, the current organisation and every organisation copy on disk.
        if (container->exists(local_db::localDatabasesProvider)) {
            for (const QString &id : container->read(local_db::localDatabasesProvider)->heldOrgIds(*user)) add(id);
        }
        if (const auto current = container->read(currentOrgIdProvider)) add(*current);
        for (const OrgMembership &org :
             container->read(myOrgsProvider)->state().value.value_or(QList<OrgMembership>())) {
            add(org.orgId);
        }
        try {
            auto listing = container->read(local_db::localDbLocationProvider)->orgIds(*user);
            const QStringList onDisk = co_await std::move(listing);
            for (const QString &id : onDisk) add(id);
        } catch (...) {
            // A copy not listed may hold queued writes: the count is not 0.
            unlisted = true;
            logSafe(QStringLiteral("settings: the organisation copies on this device could not be listed"),
                    std::current_exception());
        }
    }
    bool unknown = unlisted;
    for (const QString &orgId : ids) {
        if (!container) {
            unknown = true;
            break;
        }
        try {
            std::shared_ptr<local_db::OrgDatabase> db = container->read(local_db::orgDbProvider(orgId));
            // No store for a copy that is there (closed or wiped under the count): not "nothing waits".
            if (!db) throw std::runtime_error("no store for an organisation copy");
            auto open = db->ensureOpen();
            co_await std::move(open);
            const local_db::SqlArgs none;
            auto selecting = db->executor().runSelect(select, none);
            const local_db::SqlResultSet rows = co_await std::move(selecting);
            if (!rows.rows.empty()) {
                const std::vector<local_db::SqlValue> &row = rows.rows[0];
                if (total.size() < row.size()) total.resize(row.size(), 0);
                for (size_t i = 0; i < row.size(); ++i) {
                    if (const auto *n = std::get_if<qint64>(&row[i])) total[i] += static_cast<int>(*n);
                }
            }
        } catch (...) {
            // A copy that cannot be read may hold queued writes: the count is not 0.
            unknown = true;
            logSafe(QStringLiteral("settings: unsent changes of an organisation could not be counted"),
                    std::current_exception());
        }
    }
    if (unknown) throw UnsentChangesUnknown(total.empty() ? 0 : total[0]);
    co_return total;
}

// Everything the ledger counts in the copies kept in memory only: a quit loses all of it.
QCoro::Task<int> countKeptInMemory(QPointer<ProviderContainer> container) {
    auto counting = countRows(container, true, local_db::keptCountSql());
    const std::vector<int> counts = co_await std::move(counting);
    int total = 0;
    for (const int n : counts) total += n;
    co_return total;
}

QCoro::Task<int> countOutboxRows(QPointer<ProviderContainer> container, bool inMemoryOnly) {
    auto counting = countRows(container, inMemoryOnly, QStringLiteral("SELECT count(*) FROM \"outbox\""));
    const std::vector<int> counts = co_await std::move(counting);
    co_return counts.empty() ? 0 : counts[0];
}

}  // namespace

const Provider<UnsentChangesCount> unsentChangesCounterProvider(QStringLiteral("unsentChangesCounterProvider"),
                                                                [](Ref &ref) -> UnsentChangesCount {
                                                                    ProviderContainer *container = &ref.container();
                                                                    return [container] {
                                                                        return countOutboxRows(container, false);
                                                                    };
                                                                });

bool mayHoldUnsentInMemory(ProviderContainer &container) {
    return local_db::appUnstoredWrites().count() > 0 || !openInMemoryOrgIds(&container).isEmpty();
}

void offerUnstoredText(ConfirmRequest &request, const AppLocalizations &t, const QString &key,
                       std::function<QStringList()> texts) {
    request.extra = t.messagesActionCopyText();
    request.extraKey = key;
    request.onExtra = [texts = std::move(texts)] {
        const QStringList copied = texts ? texts() : local_db::appUnstoredWrites().texts();
        if (QClipboard *clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(copied.join(QStringLiteral("\n\n")));
        }
    };
}

namespace {
// What a full disk keeps in memory for `user`, by the kind a person knows it by.
KeptKinds unstoredKinds(const std::optional<QString> &user) {
    using local_db::UnstoredKind;
    KeptKinds kinds;
    if (!user) return kinds;
    const local_db::UnstoredWrites &writes = local_db::appUnstoredWrites();
    const QList<int> n = writes.countsByKind(writes.idsOf(*user));
    for (int i = 0; i < n.size(); ++i) {
        switch (UnstoredKind(i)) {
        case UnstoredKind::message:
        case UnstoredKind::comment: kinds.messages += n[i]; break;
        case UnstoredKind::messageEdit: kinds.edits += n[i]; break;
        case UnstoredKind::draft: kinds.drafts += n[i]; break;
        case UnstoredKind::reply: kinds.replies += n[i]; break;
        case UnstoredKind::page:
            kinds.pages += n[i];
            break;
        case UnstoredKind::description:
            kinds.descriptions += n[i];
            break;
        default: kinds.other += n[i]; break;
        }
    }
    return kinds;
}
}  // namespace

// await-safe: `container` is read after a wait only once `held` says it lives
QCoro::Task<UnsentLeft> countUnsentLeft(ProviderContainer &container) {
    UnsentLeft left;
    QPointer<ProviderContainer> held(&container);
    const std::optional<QString> user = container.read(currentUserIdProvider);
    try {
        auto counting = container.read(unsentChangesCounterProvider)();
        left.queued = co_await std::move(counting);
    } catch (const UnsentChangesUnknown &) {
        // Some copy could not be read: asked as if changes were queued there.
    }
    // Each kind named by its own word: a composer's draft waiting to reach the account is no
    // unsent change, and neither is what was typed and kept only here.
    if (left.queued && *left.queued > 0 && held) {
        try {
            auto kinds = countRows(held, false,
                                   QStringLiteral("SELECT coalesce(sum(op = 'saveDraft'), 0), coalesce(sum(op IN "
                                                  "('sendMessage', 'sendMessageWithAttachment')), 0), "
                                                  "coalesce(sum(op = 'editMessage'), 0) FROM \"outbox\""));
            const std::vector<int> n = co_await std::move(kinds);
            if (n.size() == 3) {
                left.drafts = std::min(n[0], *left.queued);
                left.messages = std::min(n[1], *left.queued - left.drafts);
                left.edits = std::min(n[2], *left.queued - left.drafts - left.messages);
            }
        } catch (...) {
            logSafe(QStringLiteral("settings: queued drafts could not be counted"), std::current_exception());
        }
    }
    try {
        if (!held) throw UnsentChangesUnknown(0);
        // The ledger counts the queued edits with the typed ones: those of `queued` are left out.
        auto typed = countRows(held, false, local_db::keptCountSql());
        const std::vector<int> n = co_await std::move(typed);
        if (n.size() == size_t(local_db::kKeptKinds)) {
            using local_db::KeptKind;
            left.typedEdits = std::max(0, n[size_t(KeptKind::messageEdit)] - left.edits);
            left.replies = n[size_t(KeptKind::reply)];
            left.pageEdits = n[size_t(KeptKind::pageEdit)];
            left.descriptionEdits = n[size_t(KeptKind::descriptionEdit)];
        }
    } catch (...) {
        logSafe(QStringLiteral("settings: the drafts kept on this device could not be counted"),
                std::current_exception());
    }
    // What a full disk keeps in memory is lost with the copy too, whatever the outbox holds.
    left.unstored = local_db::appUnstoredWrites().count();
    left.unstoredKinds = unstoredKinds(user);
    co_return left;
}

QString keptKindsText(const AppLocalizations &t, const KeptKinds &kinds) {
    QStringList parts;
    if (kinds.messages) parts << t.localDataKindMessages(kinds.messages);
    if (kinds.edits) parts << t.localDataKindEdits(kinds.edits);
    if (kinds.drafts) parts << t.localDataKindDrafts(kinds.drafts);
    if (kinds.replies) parts << t.localDataKindReplies(kinds.replies);
    if (kinds.pages) parts << t.localDataUnstoredPages(kinds.pages);
    if (kinds.descriptions) parts << t.localDataUnstoredDescriptions(kinds.descriptions);
    if (kinds.other) parts << t.localDataKindOtherChanges(kinds.other);
    return parts.join(QStringLiteral(", "));
}

KeptKinds UnsentLeft::kinds() const {
    KeptKinds k;
    const int sends = queued ? *queued - drafts : 0;
    k.messages = messages + unstoredKinds.messages;
    k.edits = edits + typedEdits + unstoredKinds.edits;
    k.drafts = drafts + unstoredKinds.drafts;
    k.replies = replies + unstoredKinds.replies;
    k.pages = pageEdits + unstoredKinds.pages;
    k.descriptions = descriptionEdits + unstoredKinds.descriptions;
    k.other = sends - messages - edits + unstoredKinds.other;
    return k;
}

ConfirmRequest unsentLeftRequest(const AppLocalizations &t, const UnsentLeft &left, const QString &key,
                                 const QString &confirmKey, const QString &queuedBody, const QString &unstoredBody,
                                 const QString &confirm, const QString &tail) {
    // Sent or stored by nobody if the copy goes: what waits to reach the account, and the
    // typed text only this device keeps (drafts, edits, replies), named by their kinds.
    const int typed = left.drafts + left.deviceTyped();
    const int sends = left.queued ? *left.queued - left.drafts : 0;
    QString body = queuedBody;
    if (left.unstored > 0) {
        body = unstoredBody;
        if (left.queued != 0) body += QStringLiteral(" ") + t.settingsSignOutStoredAlsoBody();
    }
    const bool onlyDrafts = left.queued && sends == 0 && left.unstored == 0;
    if (onlyDrafts) {
        body = t.settingsSignOutDraftsBody(typed);
    } else if (typed > 0) {
        body += QStringLiteral(" ") + t.settingsSignOutDraftsAlsoBody(typed);
    }
    const QString kinds = keptKindsText(t, left.kinds());
    if (!kinds.isEmpty()) body += QStringLiteral(" ") + t.localDataKeptKinds(kinds);
    if (!tail.isEmpty()) body += QStringLiteral(" ") + tail;
    const QString title = !left.queued ? t.settingsSignOutUnsentUnknown()
                          : onlyDrafts ? t.localDataUnsavedDrafts(typed)
                                       : t.localDataUnsentChanges(sends + left.unstored);
    ConfirmRequest request{key, title, body, confirm, confirmKey, key + QStringLiteral("-cancel"), true};
    if (left.unstored > 0) offerUnstoredText(request, t, key + QStringLiteral("-copy"));
    return request;
}

namespace {
// What the writes a quit would lose wait for: room on the disk, the sign-in of their account, or
// an organisation other than the one open (whose writes are tried only while it is).
QString unstoredReason(ProviderContainer &container, const AppLocalizations &t, int unstored) {
    if (!container.read(currentUserIdProvider)) return t.localDataQuitWaitingSignInBody();
    const QString open = container.read(currentOrgIdProvider).value_or(QString());
    const local_db::UnstoredWrites &writes = local_db::appUnstoredWrites();
    const QStringList elsewhere = writes.orgsBesides(open);
    if (elsewhere.isEmpty()) return t.localDataQuitUnstoredBody();
    const AsyncValue<QList<OrgMembership>> orgs = container.read(myOrgsProvider)->state();
    QStringList names;
    for (const QString &orgId : elsewhere) {
        for (const OrgMembership &m : orgs.value.value_or(QList<OrgMembership>())) {
            if (m.orgId == orgId) names.append(isolatedName(m.name));
        }
    }
    const QString waiting = names.isEmpty() ? t.localDataQuitWaitingOtherOrgBody()
                                            : t.localDataQuitWaitingOrgBody(names.join(QStringLiteral(", ")));
    if (writes.countBesides(open) >= unstored) return waiting;
    return t.localDataQuitUnstoredBody() + QStringLiteral(" ") + waiting;
}
}  // namespace

QCoro::Task<bool> confirmQuit(QWidget *context, ProviderContainer &container) {
    QPointer<QWidget> page(context);
    const std::optional<QString> user = container.read(currentUserIdProvider);
    std::optional<int> unsent;
    try {
        auto counting = countKeptInMemory(&container);
        unsent = co_await std::move(counting);
    } catch (const UnsentChangesUnknown &) {
        // A copy in memory could not be read: ask as if changes were queued there.
    }
    // Writes a full disk kept from being stored are in memory only, whatever the organisation keeps.
    const int unstored = local_db::appUnstoredWrites().count();
    if (unsent == 0 && unstored == 0) co_return true;
    if (!page) co_return false;
    const AppLocalizations t = AppLocalizations::of(page);
    const std::optional<int> total = unsent ? std::optional<int>(*unsent + unstored) : std::nullopt;
    // What the full disk holds, by kind (a draft as a draft); what waits in a copy kept in memory
    // only as changes.
    KeptKinds kinds = unstoredKinds(user);
    kinds.other += unsent.value_or(0);
    const QString named = keptKindsText(t, kinds);
    ConfirmRequest request{QStringLiteral("quit-unsent"),
                           total ? t.localDataUnsentChanges(*total) : t.settingsSignOutUnsentUnknown(),
                           (unstored > 0 ? unstoredReason(container, t, unstored) : t.localDataQuitUnsentBody()) +
                               (named.isEmpty() ? QString() : QStringLiteral(" ") + t.localDataKeptKinds(named)),
                           t.localDataQuitUnsentConfirm(),
                           QStringLiteral("quit-unsent-confirm"),
                           QStringLiteral("quit-unsent-cancel"),
                           true};
    if (unstored > 0) offerUnstoredText(request, t, QStringLiteral("quit-unsent-copy"));
    auto asking = askConfirm(page, request);
    const bool yes = co_await std::move(asking);
    // Lost knowingly: the next start does not tell of it again.
    if (yes && unstored > 0) local_db::forgetUnstoredOnQuit();
    co_return yes;
}

// ---- List page and scaffold ------------------------------------------------------------

SettingsListPage::SettingsListPage(QWidget *parent) : QWidget(parent), _column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("settings-list"));
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(4);
    _column->addStretch();
}

void SettingsListPage::addRow(QWidget *row) {
    row->setParent(this);
    _column->insertWidget(_column->count() - 1, row);
}

SettingsPageScaffold::SettingsPageScaffold(AccountEnvPtr env, const QString &key, TitleFn title, QWidget *parent)
    : QWidget(parent), _env(std::move(env)) {
    setObjectName(key);
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    installLocaleScope(this, *_env->container);
    auto *outer = formColumn(this);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *body = new QWidget(scroll);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(32, 24, 32, 24);
    auto *column = new QVBoxLayout;
    column->setSpacing(16);
    auto *headingRow = new QHBoxLayout;
    headingRow->setSpacing(8);
    auto *back = makeBackButton(body, QStringLiteral("settings-back"), AppLocalizations::of(this).commonBack(),
                                BackKind::back, ColorRole::onSurface, 20);
    back->setCursor(Qt::PointingHandCursor);
    back->setFixedSize(36, 36);
    QFont arrow = back->font();
    arrow.setPixelSize(20);
    back->setFont(arrow);
    back->hide();
    connect(back, &QToolButton::clicked, this, [this] {
        if (_onBack) _onBack();
    });
    _back = back;
    headingRow->addWidget(back);
    auto *heading = titleText(title(AppLocalizations::of(this)), body, 22);
    heading->setObjectName(QStringLiteral("settings-page-title"));
    headingRow->addWidget(heading, 1);
    column->addLayout(headingRow);
    _list = new SettingsListPage(body);
    column->addWidget(_list, 1);
    auto *limit = new QWidget(body);
    limit->setLayout(column);
    limit->setMaximumWidth(720);
    row->addWidget(limit, 1);
    row->addStretch(0);
    scroll->setWidget(body);
    // The page's own background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    outer->addWidget(scroll);
}

void SettingsPageScaffold::setBack(std::function<void()> back) {
    _onBack = std::move(back);
    _back->setVisible(bool(_onBack));
}

AppLocalizations SettingsPageScaffold::l10n() const { return AppLocalizations::of(this); }

QString SettingsPageScaffold::errorText(const std::exception_ptr &error) const {
    const AppLocalizations table = l10n();
    return L10nContext(table, _env->container).errorText(error);
}

void SettingsPageScaffold::go(const QString &location) const {
    if (_env->go) _env->go(location);
}

namespace {
// Paints the anchor's highlight over its row without taking its clicks.
class AnchorOverlay : public QWidget {
public:
    AnchorOverlay(SettingsAnchor *anchor) : QWidget(anchor), _anchor(anchor) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("anchor-highlight"));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const double opacity = _anchor->highlightOpacity();
        if (opacity <= 0) return;
        QColor c = AppTheme::resolve(this)->color(ColorRole::primary);
        c.setAlphaF(opacity);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    SettingsAnchor *_anchor;
};

QScrollArea *scrollAreaAround(QWidget *widget) {
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(w)) return area;
    }
    return nullptr;
}
}  // namespace

SettingsAnchor::SettingsAnchor(const QString &id, QWidget *child, QWidget *parent) : QWidget(parent), _id(id) {
    setObjectName(QStringLiteral("anchor-") + id);
    auto *layout = formColumn(this);
    child->setParent(this);
    layout->addWidget(child);
    _overlay = new AnchorOverlay(this);
    _overlay->hide();
}

double SettingsAnchor::highlightOpacity() const {
    if (!_flash || _flash->state() != QAbstractAnimation::Running) return 0;
    return (1.0 - _flash->currentValue().toDouble()) * 0.16;
}

void SettingsAnchor::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _overlay->setGeometry(rect());
}

void SettingsAnchor::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (!_scopeChanged) {
        if (const auto *scope = SettingsPageScope::maybeOf(this)) {
            _scopeChanged = connect(scope, &SettingsPageScope::changed, this, &SettingsAnchor::followScope);
        }
    }
    followScope();
}

void SettingsAnchor::followScope() {
    const SettingsPageScope *scope = SettingsPageScope::maybeOf(this);
    if (!scope) return;
    const std::optional<QString> focus = scope->focus();
    if (focus != _id) {
        _revealedFor.reset();
        return;
    }
    if (_revealedFor == focus) return;
    _revealedFor = focus;
    QPointer<SettingsAnchor> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->reveal();
    });
}

void SettingsAnchor::reveal() {
    if (!isVisible()) return;
    // The platform style's animation switch (the desktop's "reduce motion" where it has one).
    if (style()->styleHint(QStyle::SH_Widget_Animation_Duration, nullptr, this) > 0) {
        if (!_flash) {
            _flash = new QVariantAnimation(this);
            _flash->setStartValue(0.0);
            _flash->setEndValue(1.0);
            _flash->setDuration(1500);
            connect(_flash, &QVariantAnimation::valueChanged, _overlay, qOverload<>(&QWidget::update));
            connect(_flash, &QVariantAnimation::finished, _overlay, &QWidget::hide);
        }
        _overlay->setGeometry(rect());
        _overlay->show();
        _overlay->raise();
        _flash->stop();
        _flash->start();
    }
    scrollIntoView();
    // Rows above may still be laying out: keep the row in view for 1.5 s unless the user scrolls.
    _followUntil = QDateTime::currentMSecsSinceEpoch() + 1500;
    auto *follow = new QTimer(this);
    follow->setInterval(16);
    QPointer<SettingsAnchor> self(this);
    connect(follow, &QTimer::timeout, this, [self, follow] {
        QScrollArea *area = self ? scrollAreaAround(self) : nullptr;
        if (!self || !area || QDateTime::currentMSecsSinceEpoch() > self->_followUntil ||
            area->verticalScrollBar()->value() != self->_lastOffset) {
            follow->deleteLater();
            follow->stop();
            return;
        }
        self->scrollIntoView();
    });
    follow->start();
}

void SettingsAnchor::scrollIntoView() {
    QScrollArea *area = scrollAreaAround(this);
    if (!area || !area->widget()) return;
    const int top = mapTo(area->widget(), QPoint(0, 0)).y();
    const int free = std::max(0, area->viewport()->height() - height());
    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(std::clamp(top - int(free * 0.1), bar->minimum(), bar->maximum()));
    _lastOffset = bar->value();
}

// ---- Row ------------------------------------------------------------------------------

namespace {

// A row reads as its title, with its subtitle as the description; a row that opens something
// is a button a reader can press.
class SettingsRowAccessible final : public QAccessibleWidget {
public:
    explicit SettingsRowAccessible(SettingsRow *row) : QAccessibleWidget(row, QAccessible::Button) {}

    QAccessible::Role role() const override { return row()->hasAction() ? QAccessible::Button : QAccessible::Grouping; }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return row()->title();
        if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty()) return row()->subtitle();
        return QAccessibleWidget::text(t);
    }

    // The sidebar's current page reads as selected.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (row()->isSelected()) s.selectable = s.selected = true;
        return s;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (row()->hasAction() && widget()->isEnabled()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &name) override {
        if (!readerMayActOn(this)) return;
        if (name == pressAction()) {
            // Later: what the row opens must not hold the reader's call.
            QPointer<SettingsRow> target(row());
            QMetaObject::invokeMethod(
                target.data(),
                [target] {
                    if (target) target->activate();
                },
                Qt::QueuedConnection);
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    SettingsRow *row() const { return static_cast<SettingsRow *>(widget()); }
};

// Asked about every object, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) QAccessibleInterface *settingsRowAccessible(const QString &, QObject *object) {
    auto *row = qobject_cast<SettingsRow *>(object);
    return row ? new SettingsRowAccessible(row) : nullptr;
}

}  // namespace

namespace {

// A row's title and the badge after it: the badge on the title's line while both fit whole,
// else on a line of its own below the title, so that no translation cuts either.
class TitleLine final : public QLayout {
public:
    TitleLine(QLabel *title) : _title(title) { setContentsMargins(0, 0, 0, 0); }
    ~TitleLine() override {
        while (QLayoutItem *item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem *item) override { _items.append(item); }
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override {
        return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override {
        const QSize title = item(0) ? item(0)->sizeHint() : QSize();
        const QSize badge = badgeSize();
        return {title.width() + (badge.isValid() ? kGap + badge.width() : 0), std::max(title.height(), badge.height())};
    }
    QSize minimumSize() const override {
        const QSize title = item(0) ? item(0)->minimumSize() : QSize();
        return {std::max(title.width(), badgeSize().width()), title.height()};
    }
    void setGeometry(const QRect &rect) override {
        QLayout::setGeometry(rect);
        place(rect, true);
    }

private:
    static constexpr int kGap = 8;
    QLayoutItem *item(int i) const { return _items.value(i); }
    QSize badgeSize() const {
        QLayoutItem *badge = item(1);
        return badge && !badge->isEmpty() ? badge->sizeHint() : QSize();
    }
    // Lays the title and the badge out in `rect` (when `apply`); returns the height they take.
    int place(const QRect &rect, bool apply) const {
        QLayoutItem *title = item(0);
        if (!title) return 0;
        const QSize badge = badgeSize();
        const bool rtl = _title->layoutDirection() == Qt::RightToLeft;
        const auto flip = [&](QRect r) {
            if (rtl) r.moveLeft(rect.left() + rect.right() - r.right());
            return r;
        };
        const int oneLine = _title->fontMetrics().horizontalAdvance(_title->text()) + _title->contentsMargins().left() +
                            _title->contentsMargins().right();
        if (!badge.isValid() || oneLine + kGap + badge.width() <= rect.width()) {
            // On one line the title ends where its text does and the badge follows it.
            const int titleWidth = badge.isValid() ? std::min(oneLine, rect.width() - kGap - badge.width()) : rect.width();
            const int titleHeight = title->heightForWidth(titleWidth) > 0 ? title->heightForWidth(titleWidth)
                                                                           : title->sizeHint().height();
            const int height = std::max(titleHeight, badge.height());
            if (apply) {
                title->setGeometry(flip(QRect(rect.left(), rect.top() + (height - titleHeight) / 2, titleWidth, titleHeight)));
                if (badge.isValid())
                    item(1)->setGeometry(flip(QRect(rect.left() + titleWidth + kGap, rect.top() + (height - badge.height()) / 2,
                                                    badge.width(), badge.height())));
            }
            return height;
        }
        const int titleHeight = title->heightForWidth(rect.width()) > 0 ? title->heightForWidth(rect.width())
                                                                         : title->sizeHint().height();
        if (apply) {
            title->setGeometry(flip(QRect(rect.left(), rect.top(), rect.width(), titleHeight)));
            item(1)->setGeometry(flip(QRect(rect.left(), rect.top() + titleHeight + 2, badge.width(), badge.height())));
        }
        return titleHeight + 2 + badge.height();
    }
    QLabel *_title;
    QList<QLayoutItem *> _items;
};

}  // namespace

SettingsRow::SettingsRow(const QString &key, const QString &title, QWidget *parent) : QFrame(parent) {
    static const bool readable = [] {
        QAccessible::installFactory(settingsRowAccessible);
        return true;
    }();
    (void)readable;
    setObjectName(key);
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new QLabel(title, this);
    _title->setObjectName(key + QStringLiteral("-title"));
    QFont f = _title->font();
    f.setPixelSize(15);
    _title->setFont(f);
    _title->setWordWrap(true);
    _subtitle = new QLabel(this);
    _subtitle->setObjectName(key + QStringLiteral("-subtitle"));
    _subtitle->setWordWrap(true);
    QFont s = _subtitle->font();
    s.setPixelSize(13);
    _subtitle->setFont(s);
    _subtitle->hide();
    _titleLine = new TitleLine(_title);
    _titleLine->addWidget(_title);
    texts->addLayout(_titleLine);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    _trailingHost = new QWidget(this);
    auto *trailing = new QHBoxLayout(_trailingHost);
    trailing->setContentsMargins(0, 0, 0, 0);
    _trailingHost->hide();
    row->addWidget(_trailingHost);
    _chevron = new QLabel(layoutDirection() == Qt::RightToLeft ? QStringLiteral("‹") : QStringLiteral("›"), this);
    QFont c = _chevron->font();
    c.setPixelSize(22);
    _chevron->setFont(c);
    _chevron->hide();
    row->addWidget(_chevron);
    followTheme(this, [](QWidget *w) { static_cast<SettingsRow *>(w)->restyle(); });
}

void SettingsRow::restyle() {
    // Roles, not colours: the root style sheet paints them in the theme in force.
    setColorRole(_title, RolePart::text, _danger ? ColorRole::error : ColorRole::onSurface);
    setColorRole(_subtitle, RolePart::text, ColorRole::onSurfaceVariant);
    setColorRole(_chevron, RolePart::text, ColorRole::onSurfaceVariant);
    if (_icon) _icon->setRole(_danger ? ColorRole::error : ColorRole::onSurfaceVariant);
    setKitLook(this, "row");
    if (_selected) {
        setColorRole(this, RolePart::fill, ColorRole::secondaryContainer);
    } else {
        clearColorRole(this, RolePart::fill);
    }
    if (_action && isEnabled() && !_selected) {
        setColorRole(this, RolePart::hover, ColorRole::surfaceContainerHigh);
    } else {
        clearColorRole(this, RolePart::hover);
    }
}

void SettingsRow::setSubtitle(const QString &text) {
    _subtitle->setText(text);
    _subtitle->setMinimumHeight(0);
    _subtitle->setVisible(!text.isEmpty());
}

void SettingsRow::reserveSubtitleLine() {
    // As tall as one line of text laid out in the label.
    _subtitle->setText(QStringLiteral("X"));
    const int line = _subtitle->heightForWidth(1000);
    _subtitle->setText(QString());
    _subtitle->setMinimumHeight(line > 0 ? line : _subtitle->fontMetrics().lineSpacing());
    _subtitle->show();
}

void SettingsRow::setTrailing(QWidget *widget) {
    widget->setParent(_trailingHost);
    // Centred at its own height: a badge beside a title of two lines keeps its shape.
    static_cast<QBoxLayout *>(_trailingHost->layout())->addWidget(widget, 0, Qt::AlignVCenter);
    _trailingHost->show();
}

void SettingsRow::setTitleBadge(QWidget *widget) {
    widget->setParent(this);
    _titleLine->addWidget(widget);
}

void SettingsRow::setLeading(QWidget *widget) {
    widget->setParent(this);
    static_cast<QBoxLayout *>(layout())->insertWidget(0, widget, 0, Qt::AlignVCenter);
}

void SettingsRow::setIcon(const QString &name) {
    const std::optional<KitGlyph> glyph = kitGlyphNamed(name);
    if (!glyph) return;
    if (_icon) _icon->deleteLater();
    _icon = new KitGlyphIcon(*glyph, _danger ? ColorRole::error : ColorRole::onSurfaceVariant, 24, this);
    _icon->setObjectName(objectName() + QStringLiteral("-icon"));
    setLeading(_icon);
}

void SettingsRow::setChevron(bool on) { _chevron->setVisible(on); }

void SettingsRow::setSelected(bool on) {
    _selected = on;
    restyle();
}

void SettingsRow::setDanger(bool on) {
    _danger = on;
    restyle();
}

void SettingsRow::setAction(std::function<void()> action) {
    _action = std::move(action);
    setCursor(_action ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(_action ? Qt::StrongFocus : Qt::NoFocus);
    restyle();
}

QString SettingsRow::title() const { return _title->text(); }
QString SettingsRow::subtitle() const { return _subtitle->isHidden() ? QString() : _subtitle->text(); }

void SettingsRow::activate() {
    if (_action && isEnabled()) _action();
}

void SettingsRow::mouseReleaseEvent(QMouseEvent *event) {
    QFrame::mouseReleaseEvent(event);
    if (rect().contains(event->position().toPoint())) activate();
}

void SettingsRow::keyPressEvent(QKeyEvent *event) {
    if (_action && isEnabled() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Space)) {
        _action();
        return;
    }
    QFrame::keyPressEvent(event);
}

void SettingsRow::changeEvent(QEvent *event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) restyle();
    // The chevron points along the line of reading.
    if (event->type() == QEvent::LayoutDirectionChange) {
        _chevron->setText(layoutDirection() == Qt::RightToLeft ? QStringLiteral("‹") : QStringLiteral("›"));
    }
}

// ---- Dialogs --------------------------------------------------------------------------

namespace {
// Online, what was just stored goes out within moments: the question waits that long.
constexpr std::chrono::seconds kSignOutSendWait{5};
constexpr std::chrono::milliseconds kSignOutSendPoll{200};

// Text typed and not yet stored is stored for this account first; online, the sign-out then
// waits a little for what is queued to be sent, so that only what cannot go is asked about.
// Answers how many editors were still storing their text when the wait for them ended.
QCoro::Task<int> keepTypedAndSend(QPointer<ProviderContainer> container) {
    auto keeping = container->read(unsavedEditsProvider)->keepAll(UnsavedExit::signOut, kKeepUnsavedLimit);
    const int stillKeeping = co_await std::move(keeping);
    if (!container || container->read(connectivityProvider) != ConnectivityState::online) co_return stillKeeping;
    const UnsentChangesCount count = container->read(unsentChangesCounterProvider);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < std::chrono::milliseconds(kSignOutSendWait).count()) {
        try {
            auto counting = count();
            if (co_await std::move(counting) == 0) co_return stillKeeping;
        } catch (...) {
            co_return stillKeeping;
        }
        auto pause = delayFor(*systemTimerFactory(), kSignOutSendPoll);
        co_await std::move(pause);
        if (!container) co_return stillKeeping;
    }
    co_return stillKeeping;
}
}  // namespace

namespace {
// The window the question stands over: the one asked from, unless that is a popup (the account
// menu, which goes as its entry is pressed), else the app's main window. A sign-out the user
// asked for is never dropped without a word because its menu went while the edits were kept.
QWidget *questionWindow(QWidget *context) {
    QWidget *asked = context ? context->window() : nullptr;
    if (asked && asked->isVisible() && asked->windowType() != Qt::Popup && asked->windowType() != Qt::ToolTip) {
        return asked;
    }
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowType() == Qt::Window) return top;
    }
    return asked;
}
}  // namespace

// await-safe: `container` is read after a wait only once `held` says it lives
QCoro::Task<bool> confirmSignOut(QWidget *context, ProviderContainer &container) {
    QPointer<QWidget> page(questionWindow(context));
    QPointer<ProviderContainer> held(&container);
    int stillKeeping = 0;
    {
        auto keeping = keepTypedAndSend(held);
        stillKeeping = co_await std::move(keeping);
    }
    if (!held) co_return false;
    // What a full disk keeps in memory goes on after the sign-out, for this account's next
    // sign-in only: the window counts it too, in the disk's words, and offers its text.
    auto counting = countUnsentLeft(container);
    UnsentLeft left = co_await std::move(counting);
    // Text an editor was still storing when the wait for it ended is a draft not yet saved:
    // asked about, never cut by the sign-out unannounced.
    if (left.queued) left.queued = *left.queued + stillKeeping;
    left.drafts += stillKeeping;
    if (!left.any()) co_return true;
    if (!held) co_return false;
    if (!page) page = questionWindow(nullptr);
    if (!page) {
        logSafe(QStringLiteral("settings: no window to ask before signing out; staying signed in"));
        co_return false;
    }
    const AppLocalizations t = AppLocalizations::of(page);
    const bool online = container.read(connectivityProvider) == ConnectivityState::online;
    const ConfirmRequest request =
        unsentLeftRequest(t, left, QStringLiteral("sign-out-queued"), QStringLiteral("sign-out-queued-confirm"),
                          online ? t.settingsSignOutQueuedOnlineBody() : t.settingsSignOutQueuedBody(),
                          t.settingsSignOutUnstoredBody(), t.settingsSignOutQueuedConfirm());
    // The next sign-in of another address warns of what stays kept for this one.
    const std::shared_ptr<AuthController> controller = container.read(authControllerProvider);
    const AuthSnapshot auth = controller ? controller->state() : AuthSnapshot{};
    auto asking = askConfirm(page, request);
    const bool yes = co_await std::move(asking);
    if (yes && left.unstored > 0 && auth.user) {
        local_db::appUnstoredWrites().setOwnerEmail(auth.user->id, auth.user->email);
    }
    // The changes the user let go of stop where they are: a send or an upload under way is cut
    // as at a lost connection, not finished during the sign-out or the next account's session.
    if (yes && left.queued != 0) container.read(connectionLossProvider)->lost();
    co_return yes && page;
}

namespace {
QCoro::Task<void> runSignOutConfirmed(QPointer<QWidget> page, QPointer<ProviderContainer> container) {
    try {
        auto asking = confirmSignOut(page, *container);
        const bool yes = co_await std::move(asking);
        if (!yes || !container) co_return;
        auto out = container->read(authControllerProvider)->signOut();
        co_await std::move(out);
    } catch (...) {
        if (page) showErrorToast(page, std::current_exception());
    }
}
}  // namespace

void signOutConfirmed(QWidget *context, ProviderContainer &container) {
    runSignOutConfirmed(QPointer<QWidget>(context), QPointer<ProviderContainer>(&container));
}

// ---- Account page ---------------------------------------------------------------------

AccountSettingsPage::AccountSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          std::move(env), QStringLiteral("settings-account-page"),
          [](const AppLocalizations &t) { return t.settingsAccountTitle(); }, parent) {
    const AppLocalizations t = l10n();
    const AuthSnapshot auth = container().read(authControllerProvider)->state();
    auto *email = new SettingsRow(QStringLiteral("settings-email"), t.authEmailLabel());
    email->setIcon(QStringLiteral("e-mail"));
    email->setSubtitle(auth.user ? auth.user->email : QString());
    list()->addRow(new SettingsAnchor(QStringLiteral("email"), email));

    auto *password = new SettingsRow(QStringLiteral("settings-change-password"), t.settingsChangePassword());
    password->setIcon(QStringLiteral("password"));
    password->setChevron(true);
    password->setAction([this] { go(QStringLiteral("/settings/account/password")); });
    list()->addRow(new SettingsAnchor(QStringLiteral("password"), password));

    list()->addRow(new SettingsAnchor(QStringLiteral("two-factor"), new TwoFactorSettingsTile(_env, this)));

    auto *signOut = new SettingsRow(QStringLiteral("sign-out"), t.authSignOut());
    signOut->setIcon(QStringLiteral("logout"));
    signOut->setAction([this] { signOutConfirmed(this, container()); });
    list()->addRow(new SettingsAnchor(QStringLiteral("sign-out"), signOut));

    auto *remove = new SettingsRow(QStringLiteral("settings-delete-account"), t.settingsAccountDeleteSubmit());
    remove->setDanger(true);
    remove->setIcon(QStringLiteral("person-remove"));
    remove->setChevron(true);
    remove->setAction([this] { go(QStringLiteral("/settings/account/delete")); });
    list()->addRow(new SettingsAnchor(QStringLiteral("delete-account"), remove));
}

}  // namespace vantery
