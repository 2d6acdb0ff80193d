/*
 * Builds two settings views: the user's own link preview switch, and an organisation's section
 * with its preview switch, blocked domains and embed switch. The user's tile mirrors a shared
 * controller. The section instead keeps its own copy of the settings, and rebuild() draws all its
 * widgets from that copy and a few state fields, so a change updates the fields first and then
 * rebuilds. Switch changes and removals run through guard(), which locks the controls meanwhile;
 * adds queue behind one another through _adding. Coroutines hold a copy of _alive and check it
 * after waiting, before they touch the section again.
 */
#include "vantery/features/link_previews/presentation/link_preview_settings_views.h"

#include <QCoroFuture>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/link_previews/application/link_preview_state.h"
#include "vantery/features/link_previews/data/link_preview_settings_repository.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

// Runs a task to its end and gives a future that several callers can wait on, whereas a task is
// awaited by one. The future finishes normally even when the task throws, so a task that must
// report an error has to do so itself, as guard() and add() do.
QFuture<void> futureOf(QCoro::Task<void> task) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    // The lambda captures nothing and takes the task and promise as parameters. Parameters are
    // moved into the coroutine's frame, while captures would die with the lambda when futureOf()
    // returns, possibly before the task ends.
    auto run = [](QCoro::Task<void> t, std::shared_ptr<QPromise<void>> p) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        p->finish();
    };
    run(std::move(task), promise);
    return future;
}

QLabel *dimLabel(const QString &text, QWidget *parent, const QString &key = {}) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (!key.isEmpty()) label->setObjectName(key);
    setColorRole(label, RolePart::text, ColorRole::onSurfaceVariant);
    return label;
}

// A settings row: leading glyph, title over subtitle, trailing widget.
QWidget *switchRow(const QString &key, KitGlyph glyph, const QString &title, const QString &subtitle,
                   SwitchButton *toggle, QWidget *parent) {
    // The row takes over the toggle, which callers create without a parent. A null toggle gives a
    // plain heading row, as used above the blocked domains.
    auto *row = new QWidget(parent);
    row->setObjectName(key);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(16, 8, 16, 8);
    line->setSpacing(16);
    auto *icon = new QLabel(row);
    setThemedKitIcon(icon, glyph, ColorRole::onSurfaceVariant, 24);
    line->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new QLabel(title, row);
    titleLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(dimLabel(subtitle, row, key + QStringLiteral("-subtitle")));
    line->addLayout(texts, 1);
    if (toggle) {
        toggle->setParent(row);
        line->addWidget(toggle, 0, Qt::AlignVCenter);
    }
    return row;
}

}  // namespace

// ---- The user's switch ------------------------------------------------------------------------

LinkPreviewsSettingTile::LinkPreviewsSettingTile(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("link-previews"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    _switch = new SwitchButton;
    _switch->setObjectName(QStringLiteral("link-previews-switch"));
    _switch->setAccessibleName(t.settingsLinkPreviewsTitle());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(switchRow(QStringLiteral("link-previews-row"), KitGlyph::openInNew, t.settingsLinkPreviewsTitle(),
                                t.settingsLinkPreviewsSubtitle(), _switch, this));
    ProviderContainer *c = &container;
    // clicked comes from the user's action and not from setChecked(), so follow() can update the
    // switch without writing the setting back.
    connect(_switch, &QAbstractButton::clicked, this, [this, c](bool wanted) {
        // The coroutine may outlast the tile. The shared pointer keeps the controller alive until
        // set() ends, and the QPointer turns null if the tile is deleted, in which case the error
        // is dropped.
        auto run = [](std::shared_ptr<ShowLinkPreviewsController> controller, bool value,
                      QPointer<QWidget> tile) -> QCoro::Task<void> {
            try {
                co_await controller->set(value);
            } catch (...) {
                if (tile) showErrorToast(tile, std::current_exception());
            }
        };
        // The controller is read at the click, so a replaced one is not written to by mistake.
        run(c->read(showLinkPreviewsProvider), wanted, QPointer<QWidget>(this));
    });
    // There are two levels of change: the provider may hand out another controller, which is
    // handled here, and the current controller may change its state, which follow() connects to.
    _sub = container.listen<std::shared_ptr<ShowLinkPreviewsController>>(
        showLinkPreviewsProvider, [this](const auto &controller) { follow(controller); });
    follow(container.read(showLinkPreviewsProvider));
}

// Moves the switch to the given controller. The old connection goes first, or a replaced
// controller could still flip the switch. On the first call _changed is empty and disconnecting it
// does nothing.
void LinkPreviewsSettingTile::follow(const std::shared_ptr<ShowLinkPreviewsController> &controller) {
    QObject::disconnect(_changed);
    _switch->setChecked(controller->state());
    _changed = connect(controller.get(), &ControllerBase::changed, this,
                       [this, raw = controller.get()] { _switch->setChecked(raw->state()); });
}

// ---- The organisation's section ----------------------------------------------------------------

OrgLinkPreviewsSection::OrgLinkPreviewsSection(ProviderContainer &container, OrgMembership membership, QWidget *parent)
    : QWidget(parent), _container(container), _membership(std::move(membership)) {
    setObjectName(QStringLiteral("org-link-previews-section"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    // The task starts running inside this call and may reach rebuild() before it returns, so
    // _column has to exist by now. The rebuild() below shows the progress bar if the answer is
    // still to come.
    _fetching = futureOf(fetch());
    rebuild();
    // The error label's colour is resolved into its palette during rebuild(), so a theme change
    // needs a new build to replace it.
    followTheme(this, [this](QWidget *) { rebuild(); });
}

bool OrgLinkPreviewsSection::isAdmin() const {
    return _membership.role == OrgRole::owner || _membership.role == OrgRole::admin;
}

// Waits for the fetch that is current at the time of the call; a later retry puts another future
// in _fetching. It completes after a failed fetch too, since futureOf() swallows errors.
QCoro::Task<void> OrgLinkPreviewsSection::loaded() {
    QFuture<void> f = _fetching;
    co_await std::move(f);
}

// Waits until no change is running. Each round works on a copy of the list, as new tasks may be
// appended during a wait, and another round follows whenever something was waited for. It returns
// only after a round in which every future was already finished.
QCoro::Task<void> OrgLinkPreviewsSection::settled() {
    for (;;) {
        QList<QFuture<void>> running = _running;
        if (_adding.isValid()) running.append(_adding);
        bool waited = false;
        for (QFuture<void> f : running) {
            if (!f.isFinished()) {
                co_await std::move(f);
                waited = true;
            }
        }
        if (!waited) co_return;
    }
}

void OrgLinkPreviewsSection::track(QCoro::Task<void> &&task) { _running.append(futureOf(std::move(task))); }

QCoro::Task<void> OrgLinkPreviewsSection::fetch() {
    // The frame's own copy of the flag can still be read once the section is gone, which the
    // member itself could not.
    std::shared_ptr<bool> alive = _alive;
    std::shared_ptr<LinkPreviewSettingsRepository> repo = _container.read(linkPreviewSettingsRepositoryProvider);
    std::optional<link_previews::OrgLinkPreviewSettings> settings;
    std::exception_ptr error;
    try {
        auto fetching = repo->fetchOrg(_membership.orgId);
        settings = co_await std::move(fetching);
    } catch (...) {
        error = std::current_exception();
    }
    if (!*alive) co_return;
    if (!_settings) {  // a change made meanwhile wins over the fetched value
        _settings = settings;
    }
    // A successful fetch stores null here and so clears an earlier error. After a failure
    // rebuild() shows the error view only while there are no settings to show.
    _fetchError = error;
    rebuild();
}

// Replaces the whole body with one drawn from the current fields. It is called from click handlers
// and from coroutines, so nothing may hold on to a widget of the body across a call.
void OrgLinkPreviewsSection::rebuild() {
    // Text not yet submitted is saved before its field goes and put into the new one, so a theme
    // change or a finished switch does not lose a half-typed domain.
    if (_input) _typed = _input->text();
    if (_body) {
        // Out of the tree at once (a click handler of one of its buttons may still run).
        _body->hide();
        _body->setParent(nullptr);
        _body->deleteLater();
    }
    // The old field is about to be deleted. Paths that build no new one, such as the progress bar
    // or a member's read-only view, must leave null here, as the next rebuild() and add() test it.
    _input = nullptr;
    _body = new QWidget(this);
    _column->addWidget(_body);
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const AppLocalizations t = AppLocalizations::of(this);
    if (!_settings) {
        if (_fetchError) {
            // Retry clears the error before fetching, so the rebuild shows progress again. The
            // view whose callback is running is only deleted later, so its callback can finish.
            column->addWidget(new ErrorView(_fetchError, [this] {
                _fetchError = nullptr;
                _fetching = futureOf(fetch());
                rebuild();
            }, _body));
        } else {
            auto *progress = new QProgressBar(_body);
            progress->setObjectName(QStringLiteral("org-link-previews-progress"));
            progress->setRange(0, 0);
            progress->setMaximumWidth(120);
            column->addWidget(progress, 0, Qt::AlignCenter);
        }
        return;
    }
    _body->setObjectName(QStringLiteral("org-link-previews"));
    const link_previews::OrgLinkPreviewSettings s = *_settings;
    const bool admin = isAdmin();
    // Members who are neither owner nor admin see the same switches disabled, with this note added
    // to both subtitles.
    const QString readOnly = admin ? QString() : QStringLiteral(" ") + t.adminLinkPreviewsReadOnly();

    auto *enabled = new SwitchButton;
    enabled->setObjectName(QStringLiteral("org-link-previews-switch-toggle"));
    enabled->setChecked(s.enabled);
    enabled->setEnabled(admin && !_busy);
    enabled->setAccessibleName(t.adminLinkPreviewsTitle());
    // The switch has already flipped on screen, but _settings has not. If the request fails,
    // guard() rebuilds from the old value and the switch goes back.
    connect(enabled, &QAbstractButton::clicked, this, [this](bool v) {
        track(guard([this, v] { return setEnabled(v); }));
    });
    column->addWidget(switchRow(QStringLiteral("org-link-previews-switch"), KitGlyph::openInNew, t.adminLinkPreviewsTitle(),
                                t.adminLinkPreviewsSubtitle() + readOnly, enabled, _body));

    column->addWidget(switchRow(QStringLiteral("org-link-preview-blocklist"), KitGlyph::lock,
                                t.adminLinkPreviewBlocklistTitle(), t.adminLinkPreviewBlocklistSubtitle(), nullptr, _body));
    if (s.blockedDomains.isEmpty()) {
        auto *empty = dimLabel(t.adminLinkPreviewBlocklistEmpty(), _body, QStringLiteral("org-link-preview-blocklist-empty"));
        empty->setContentsMargins(56, 0, 16, 8);
        column->addWidget(empty);
    }
    for (const QString &domain : s.blockedDomains) {
        auto *row = new QWidget(_body);
        row->setObjectName(QStringLiteral("blocked-domain-") + domain);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(56, 0, 16, 0);
        auto *label = new QLabel(domain, row);
        // Domains read left to right even when the interface runs right to left. Plain text keeps
        // the label from treating a domain as markup.
        label->setLayoutDirection(Qt::LeftToRight);
        label->setTextFormat(Qt::PlainText);
        line->addWidget(label, 1);
        if (admin) {
            auto *unblock = new QToolButton(row);
            unblock->setObjectName(QStringLiteral("unblock-") + domain);
            setThemedKitIcon(unblock, KitGlyph::close, ColorRole::onSurfaceVariant, 18);
            unblock->setToolTip(t.adminLinkPreviewBlocklistRemove(domain));
            unblock->setAccessibleName(t.adminLinkPreviewBlocklistRemove(domain));
            unblock->setAutoRaise(true);
            unblock->setEnabled(!_busy);
            // The domain is captured by value, since the loop's reference points into a local copy
            // of the settings that is gone when the button is clicked.
            connect(unblock, &QToolButton::clicked, this, [this, domain] {
                track(guard([this, domain] { return removeDomain(domain); }));
            });
            line->addWidget(unblock);
        }
        column->addWidget(row);
    }
    if (admin) {
        auto *row = new QWidget(_body);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(56, 4, 16, 4);
        auto *field = new QVBoxLayout;
        _input = new QLineEdit(row);
        fieldNeedNotKeep(_input, "a value: a domain to block, carried across the list's rebuilds");
        _input->setObjectName(QStringLiteral("blocked-domain-field"));
        _input->setPlaceholderText(t.adminLinkPreviewBlocklistHint());
        _input->setAccessibleName(t.adminLinkPreviewBlocklistHint());  // a reader reads no placeholder
        _input->setInputMethodHints(Qt::ImhUrlCharactersOnly);
        _input->setText(_typed);
        _input->setEnabled(!_busy);
        field->addWidget(_input);
        if (_error) {
            auto *error = new QLabel(*_error, row);
            error->setObjectName(QStringLiteral("blocked-domain-error"));
            QPalette pal = error->palette();
            pal.setColor(QPalette::WindowText, AppTheme::resolve(this)->color(ColorRole::error));
            error->setPalette(pal);
            field->addWidget(error);
        }
        line->addLayout(field, 1);
        auto *block = new QPushButton(t.adminLinkPreviewBlocklistAdd(), row);
        block->setObjectName(QStringLiteral("blocked-domain-add"));
        block->setEnabled(!_busy);
        line->addWidget(block, 0, Qt::AlignTop);
        // Shared by the button and the Return key. The current _adding is copied into add() as the
        // future to wait for, and only then replaced by the new one. Three quick adds therefore
        // form a chain: the third waits for the second, which waits for the first.
        const auto start = [this] {
            const QString text = _input ? _input->text().trimmed() : QString();
            _adding = futureOf(add(text, _adding));
        };
        connect(block, &QPushButton::clicked, this, start);
        connect(_input, &QLineEdit::returnPressed, this, start);
        column->addWidget(row);
    }

    auto *embeds = new SwitchButton;
    embeds->setObjectName(QStringLiteral("org-embeds-switch-toggle"));
    embeds->setChecked(s.embedsEnabled);
    embeds->setEnabled(admin && !_busy);
    embeds->setAccessibleName(t.adminEmbedsTitle());
    connect(embeds, &QAbstractButton::clicked, this, [this](bool v) { track(guard([this, v] { return setEmbeds(v); })); });
    column->addWidget(switchRow(QStringLiteral("org-embeds-switch"), KitGlyph::upload, t.adminEmbedsTitle(),
                                t.adminEmbedsSubtitle() + readOnly, embeds, _body));
}

// Runs one change with the controls disabled. The function is taken by value so that it lives in
// this frame while the action runs. An error ends in a toast, and the last rebuild() enables the
// controls again and shows whatever _settings holds by then, changed or not.
QCoro::Task<void> OrgLinkPreviewsSection::guard(std::function<QCoro::Task<void>()> action) {
    std::shared_ptr<bool> alive = _alive;
    _busy = true;
    rebuild();
    std::exception_ptr error;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    // Both the toast and the fields need a living section; if it is gone, the error is dropped.
    if (!*alive) co_return;
    if (error) showErrorToast(this, error);
    _busy = false;
    rebuild();
}

// The server comes first, so a refused change throws before the section's copy or the local
// database is touched. The id, repository and database are held as locals, which lets the local
// write still happen if the section is closed during the request.
QCoro::Task<void> OrgLinkPreviewsSection::setEnabled(bool value) {
    std::shared_ptr<bool> alive = _alive;
    const QString orgId = _membership.orgId;
    auto repo = _container.read(linkPreviewSettingsRepositoryProvider);
    auto db = _container.read(local_db::orgDbProvider(orgId));
    auto setting = repo->setOrgEnabled(orgId, value);
    co_await std::move(setting);
    if (*alive && _settings) _settings->enabled = value;
    if (db) {
        auto writing = writeOrgLinkPreviewsEnabled(db, orgId, value);  // the composer follows before the next sync
        co_await std::move(writing);
    }
}

QCoro::Task<void> OrgLinkPreviewsSection::setEmbeds(bool value) {
    std::shared_ptr<bool> alive = _alive;
    const QString orgId = _membership.orgId;
    auto repo = _container.read(linkPreviewSettingsRepositoryProvider);
    auto db = _container.read(local_db::orgDbProvider(orgId));
    auto setting = repo->setOrgEmbedsEnabled(orgId, value);
    co_await std::move(setting);
    // Updated only once the request has succeeded; guard() then rebuilds the switch from it.
    if (*alive && _settings) _settings->embedsEnabled = value;
    if (db) {
        auto writing = writeOrgEmbedsEnabled(db, orgId, value);
        co_await std::move(writing);
    }
}

// The whole list is sent, not just the removed entry, so it must be read after any wait. With
// a.com stored and b.com being added, removing a.com waits, reads both and sends b.com alone.
// Reading first would send an empty list and drop b.com.
QCoro::Task<void> OrgLinkPreviewsSection::removeDomain(QString domain) {
    std::shared_ptr<bool> alive = _alive;
    if (_adding.isValid() && !_adding.isFinished()) {
        QFuture<void> before = _adding;  // an add in flight lands first, so its domain is kept
        co_await std::move(before);
        if (!*alive) co_return;
    }
    QStringList list = _settings ? _settings->blockedDomains : QStringList{};
    list.removeAll(domain);
    auto repo = _container.read(linkPreviewSettingsRepositoryProvider);
    auto saving = repo->setBlocklist(_membership.orgId, list);
    const QStringList saved = co_await std::move(saving);
    // The list that the repository returns is kept, not the one sent, so the rows show its form of
    // the entries.
    if (*alive && _settings) _settings->blockedDomains = saved;
}

// Checks and saves one domain, with its own error handling instead of guard(): problems with the
// input appear under the field, others in a toast. The field is not locked by an add, so the user
// can type the next domain meanwhile. The text stays in the field unless the save succeeds.
QCoro::Task<void> OrgLinkPreviewsSection::add(QString text, QFuture<void> before) {
    std::shared_ptr<bool> alive = _alive;
    if (before.isValid() && !before.isFinished()) {
        co_await std::move(before);  // an add in flight lands first: its domain must not be lost
        if (!*alive) co_return;
    }
    const AppLocalizations t = AppLocalizations::of(this);
    if (!link_previews::looksLikeDomain(text)) {
        _error = t.adminLinkPreviewBlocklistInvalid();
        rebuild();
        co_return;
    }
    // Read after the wait above, so the list already has the previous add's domain. The limit is
    // tested before appending: one entry below it an add still goes through, at the limit it is
    // refused without a request.
    QStringList list = _settings ? _settings->blockedDomains : QStringList{};
    if (list.size() >= link_previews::kMaxBlockedDomains) {
        _error = t.adminLinkPreviewBlocklistFull(link_previews::kMaxBlockedDomains);
        rebuild();
        co_return;
    }
    // Takes down the message of an earlier attempt before the request starts, not when it ends.
    _error.reset();
    rebuild();
    list.append(text);
    auto repo = _container.read(linkPreviewSettingsRepositoryProvider);
    std::exception_ptr failure;
    QStringList saved;
    try {
        auto saving = repo->setBlocklist(_membership.orgId, list);
        saved = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) {
        const std::shared_ptr<const AppException> error = AppException::from(failure);
        // The server can refuse a domain that passed the check above; this gives the same message
        // in the same place as the local check.
        if (error->code() == QStringLiteral("invalid_blocked_domain")) {
            _error = t.adminLinkPreviewBlocklistInvalid();
            rebuild();
        } else {
            showErrorToast(this, failure);
        }
        co_return;
    }
    if (_settings) _settings->blockedDomains = saved;
    // The field is emptied only if it still holds the domain just saved. If a.com was saved while
    // the user typed b.org, b.org stays. The field itself must be cleared, as rebuild() copies its
    // text back into _typed.
    if (_input && _input->text().trimmed() == text) {
        _typed.clear();
        _input->clear();
    }
    rebuild();
}

}  // namespace vantery
