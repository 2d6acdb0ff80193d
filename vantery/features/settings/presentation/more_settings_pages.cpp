/*
 * Builds the settings pages for preferences, storage, integrations and about, with a placeholder
 * page and the about and licence dialogs. Tiles that show live state share one pattern: the
 * constructor makes the widgets and subscribes to providers in a ProviderContainer, and a refresh
 * or rebuild method reads those providers again and paints what they hold. A click therefore
 * writes to a controller or the database, and the display catches up through the change
 * notification. Work that waits, such as a dialog answer or a save, runs in coroutines that hold a
 * QPointer to the widget, because the page can be closed while they are suspended.
 */
#include "vantery/features/settings/presentation/more_settings_pages.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <limits>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/l10n/l10n_providers.h"
#include "vantery/core/links/external_links.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/retention/clear_device_copy.h"
#include "vantery/core/local_db/retention/storage_choices.h"
#include "vantery/core/local_db/retention/storage_policy.h"
#include "vantery/core/local_db/retention/usage.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_queue.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/conversations/presentation/list_order_setting_tile.h"
#include "vantery/features/desktop/application/desktop_updater.h"
#include "vantery/features/desktop/application/launch_at_login.h"
#include "vantery/features/feedback/presentation/feedback_opening.h"
#include "vantery/features/files/data/file_saver.h"
#include "vantery/features/gifs/application/gif_state.h"
#include "vantery/features/gifs/presentation/gif_autoplay_tile.h"
#include "vantery/features/link_previews/presentation/link_preview_settings_views.h"
#include "vantery/features/messages/application/trusted_link_domains_provider.h"
#include "vantery/features/messages/data/trusted_link_domains.h"
#include "vantery/features/messages/presentation/links/trusted_link_domains_tile.h"
#include "vantery/features/messages/presentation/timeline/message_layout_setting.h"
#include "vantery/features/orgs/application/org_offline_policy.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/pages/application/license_registry.h"
#include "vantery/features/settings/application/appearance.h"
#include "vantery/features/settings/application/settings_context.h"
#include "vantery/features/settings/domain/settings_pages.h"
#include "vantery/features/settings/domain/shortcuts.h"
#include "vantery/features/work/application/git_connect.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

QLabel *heading(const QString &text, QWidget *parent, int px = 16) {
    auto *label = titleText(text, parent, px);
    label->setContentsMargins(16, 8, 16, 0);
    return label;
}

// A radio row whose value is a number. askChoice identifies the picked row by that number alone,
// so values must differ within one list; detail may be left empty.
struct Choice {
    qint64 value;
    QString label;
    QString detail;
    QString key;
};

// A radio list that answers the chosen value at once; Cancel and Escape answer nothing.
QCoro::Task<std::optional<qint64>> askChoice(QPointer<QWidget> context, QString title, qint64 current,
                                             std::vector<Choice> choices) {
    // The radio dialog works with strings, so a value goes out as decimal text and comes back
    // through toLongLong: 90 is sent as "90" and returned as 90. The current value is passed in
    // the same form so that it can match one of the rows.
    std::vector<RadioOption> options;
    for (const Choice &c : choices) options.push_back({QString::number(c.value), c.label, c.detail, c.key});
    auto asking = askRadioChoice(context, QStringLiteral("settings-choice-dialog"), title, QString::number(current),
                                 std::move(options), QStringLiteral("settings-choice-cancel"));
    const std::optional<QString> chosen = co_await std::move(asking);
    // A dismissed dialog must stay distinct from 0, because 0 is a real answer in these lists: no
    // history kept, or no files kept.
    if (!chosen) co_return std::nullopt;
    const qint64 value = chosen->toLongLong();
    co_return value;
}

// Zero is a choice of its own, "no files", so it gets words instead of a formatted size. The total
// cap offers no zero and is formatted directly.
QString filesCapLabel(const AppLocalizations &t, const AppFormats &formats, qint64 bytes) {
    return bytes == 0 ? t.settingsStorageFilesNone() : formats.fileSize(bytes);
}

// Saves the complete set of choices, not one field, so a caller copies the current choices,
// changes its part and passes the result. A failure ends here as a toast, which means the caller
// cannot tell a failed save from a finished one.
QCoro::Task<void> saveChoices(QPointer<QWidget> context, ProviderContainer *container, local_db::StorageChoices next) {
    try {
        // The shared pointer lives in the coroutine frame, so the database object stays alive
        // during the save even if the provider lets go of it. With no user database there is
        // nowhere to save and the call ends quietly.
        std::shared_ptr<local_db::UserDatabase> userDb = container->read(local_db::userDbProvider);
        if (!userDb) co_return;
        const QDateTime now = container->read(clockProvider)();
        auto saving = local_db::saveStorageChoices(*userDb, next, now);
        co_await std::move(saving);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

// What becomes of changes that are not sent yet when an organisation's copy is cleared. keepQueued
// is also the answer when the queue is empty.
enum class ClearChoice { keepQueued, discardQueued };

// Opens the confirmation, suspends until it closes and then reads the answer the buttons left
// behind. Cancel, Escape or closing the window gives nullopt, which the caller must treat as
// "clear nothing".
QCoro::Task<std::optional<ClearChoice>> askClear(QPointer<QWidget> context, QString orgName, qint64 queued) {
    // The dialog is a child of the page's window, which may be destroyed while this coroutine
    // waits and would take the dialog with it. The QPointer turns null in that case, and the code
    // after the wait tests it.
    QPointer<QDialog> dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("storage-clear-dialog"));
    dialog->setModal(true);
    const AppLocalizations t = AppLocalizations::of(dialog);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(8);
    column->addWidget(titleText(t.settingsStorageClearConfirmTitle(orgName), dialog, 18));
    // The answer is shared between this coroutine and the button handlers, so it can still be read
    // after the dialog and its handlers are gone. It starts empty, and rejecting the dialog leaves
    // it so.
    auto answer = std::make_shared<std::optional<ClearChoice>>();
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = textButton(t.commonCancel(), dialog, QStringLiteral("storage-clear-cancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    actions->addWidget(cancel);
    // The answer is stored before accept, because closing the dialog is what lets the waiting
    // coroutine go on and read it.
    auto choose = [dialog, answer](ClearChoice c) {
        *answer = c;
        if (dialog) dialog->accept();
    };
    // With nothing queued there is nothing to decide, so one confirm button is enough. With, say,
    // 3 unsent changes the dialog names the count and offers two buttons, discard and keep, beside
    // Cancel.
    if (queued == 0) {
        column->addWidget(bodyText(t.settingsStorageClearConfirmBody(), dialog));
        auto *clear = filledButton(t.settingsStorageClearConfirm(), dialog, QStringLiteral("storage-clear-confirm"));
        QObject::connect(clear, &QPushButton::clicked, dialog, [choose] { choose(ClearChoice::keepQueued); });
        actions->addWidget(clear);
    } else {
        column->addWidget(titleText(t.localDataUnsentChanges(queued), dialog, 16));
        column->addWidget(bodyText(t.settingsStorageClearQueuedBody(), dialog));
        auto *discard =
            textButton(t.settingsStorageClearDiscardQueued(), dialog, QStringLiteral("storage-clear-discard"));
        setKitLook(discard, "danger");
        QObject::connect(discard, &QPushButton::clicked, dialog, [choose] { choose(ClearChoice::discardQueued); });
        actions->addWidget(discard);
        auto *keep = filledButton(t.settingsStorageClearKeepQueued(), dialog, QStringLiteral("storage-clear-keep"));
        QObject::connect(keep, &QPushButton::clicked, dialog, [choose] { choose(ClearChoice::keepQueued); });
        actions->addWidget(keep);
    }
    column->addLayout(actions);
    dialog->open();
    co_await dialogClosed(dialog.data());
    // The dialog does not delete itself on close, so it is removed here. deleteLater is used
    // because this code may be resumed from within one of the dialog's own signals, where an
    // immediate delete would destroy the sender.
    if (dialog) dialog->deleteLater();
    const std::optional<ClearChoice> chosen = *answer;
    co_return chosen;
}

// Counts the unsent changes, asks, then clears. The organisation is taken by value because its id
// is needed after several waits, when the caller's object may be gone. An exception from any of
// these steps ends in the error toast.
QCoro::Task<void> clearCopy(QPointer<QWidget> context, ProviderContainer *container, OrgMembership org) {
    try {
        auto clearer = container->read(local_db::localDataClearerProvider);
        auto counting = clearer->queuedCount(org.orgId);
        const qint64 queued = co_await std::move(counting);
        // If the page closed during the count, there is nobody to ask and nothing is cleared. Once
        // an answer has been given, the clearing no longer depends on the page; context then
        // decides only whether a toast can be shown.
        if (!context) co_return;
        auto asking = askClear(context, org.name, queued);
        const std::optional<ClearChoice> choice = co_await std::move(asking);
        if (!choice) co_return;
        if (*choice == ClearChoice::keepQueued) {
            // The unsent changes stay, so the outbox queue is neither stopped nor replaced on this
            // path.
            auto clearing = clearer->clearOrg(org.orgId);
            co_await std::move(clearing);
        } else {
            // No replay may run while the queue's table is emptied; a fresh queue follows.
            std::exception_ptr failure;
            // A failure is held back until the provider has been invalidated. If clearOrg throws,
            // the queue may already be disposed, and without the invalidation the next reader of
            // the provider would be given that dead queue.
            try {
                auto queue = container->read(outbox::outboxQueueProvider(org.orgId));
                if (queue) {
                    auto stopping = queue->dispose();
                    co_await std::move(stopping);
                }
                auto clearing = clearer->clearOrg(org.orgId, true);
                co_await std::move(clearing);
            } catch (...) {
                failure = std::current_exception();
            }
            container->invalidate(outbox::outboxQueueProvider(org.orgId));
            // Hands the failure to the outer catch, which shows the error and so skips the success
            // toast below.
            if (failure) std::rethrow_exception(failure);
        }
        if (context) showToast(context, AppLocalizations::of(context).settingsStorageCleared());
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

}  // namespace

// ---- Plain page -----------------------------------------------------------------------

PlainSettingsPage::PlainSettingsPage(AccountEnvPtr env, const QString &pageId, QWidget *parent)
    : SettingsPageScaffold(
          std::move(env), QStringLiteral("settings-") + pageId,
          [pageId](const AppLocalizations &t) {
              // The page is looked up when the title is asked for, not once in advance. An id
              // without a page gives an empty title instead of a null dereference.
              const SettingsPageSpec *page = SettingsPages::byId(pageId);
              return page ? page->title(t) : QString();
          },
          parent) {
    // Its rows come with a later part of the app; the page says so instead of standing empty.
    auto *note = bodyText(l10n().settingsPageComingLater(), list());
    note->setObjectName(QStringLiteral("settings-page-coming-later"));
    note->setContentsMargins(16, 0, 16, 0);
    list()->addRow(note);
}

// ---- Language and theme ------------------------------------------------------------------

LanguageSettingsTile::LanguageSettingsTile(ProviderContainer &container, QWidget *parent)
    : SettingsRow(QStringLiteral("settings-language"), AppLocalizations::of(parent).signupLanguageLabel(), parent),
      _container(container) {
    // pick outlives this click, since it waits for the picker. It gets a guarded pointer to the
    // tile so that it can notice when the tile has been destroyed meanwhile.
    setAction([this] { pick(QPointer<LanguageSettingsTile>(this), &_container); });
    auto again = [this](const auto &) { refresh(); };
    // Two sources feed the subtitle: the user's own choice and the device's language. The second
    // matters while there is no choice, because the subtitle then names the device's language.
    _subs.push_back(container.listen<std::shared_ptr<LocaleOverrideController>>(localeOverrideProvider, again));
    _subs.push_back(container.listen<AppLanguage>(deviceLanguageProvider, again));
    refresh();
}

// Shows the chosen language's label or, without a choice, a line that says the device is followed
// and names its language. It reads both providers afresh, so either listener can call it without
// passing a value.
void LanguageSettingsTile::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    const std::optional<AppLanguage> choice = _container.read(localeOverrideProvider)->state();
    const AppLanguage device = _container.read(deviceLanguageProvider);
    setSubtitle(choice ? appLanguage::label(*choice) : t.settingsLanguageFollowingDevice(appLanguage::label(device)));
}

// The window, with its pages, goes before the container.
// await-safe: `container` is read after a wait only once `self` says the page lives
QCoro::Task<void> LanguageSettingsTile::pick(QPointer<LanguageSettingsTile> self, ProviderContainer *container) {
    // What the picker needs is read before the first wait, while the caller guarantees the
    // container.
    const std::optional<AppLanguage> current = container->read(localeOverrideProvider)->state();
    const bool pseudo = container->read(pseudoLocalesEnabledProvider);
    const AppLocalizations t = AppLocalizations::of(self);
    // The window is held separately from the tile, so that an error from chooseLanguage can still
    // be shown if the tile is destroyed while the language is being changed.
    QPointer<QWidget> toaster(self ? self->window() : nullptr);
    std::vector<RadioOption> options;
    // The row for following the device comes first, with the device's language as its detail. "No
    // choice" is written as QString() both here and in the current value passed to the picker, so
    // the two places must stay in step.
    options.push_back({QString(), t.settingsLanguageDevice(),
                       appLanguage::label(container->read(deviceLanguageProvider)), QStringLiteral("language-device")});
    // The flag decides whether pseudo languages are asked for. Those get an explanatory second
    // line, while the others show their label alone.
    for (const AppLanguage language : appLanguage::available(pseudo)) {
        const bool isPseudo = appLanguage::reviewStatus(language) == ReviewStatus::pseudo;
        options.push_back({appLanguage::tag(language), appLanguage::label(language),
                           isPseudo ? t.settingsLanguagePseudo() : QString(),
                           QStringLiteral("language-") + appLanguage::tag(language)});
    }
    QPointer<QWidget> context(self.data());
    auto asking = askRadioChoice(context, QStringLiteral("language-picker"), t.signupLanguageLabel(),
                                 current ? appLanguage::tag(*current) : QString(), std::move(options),
                                 QStringLiteral("language-cancel"));
    const std::optional<QString> answer = co_await std::move(asking);
    // A dismissed picker changes nothing. The test of self also guards the container pointer,
    // which may be used after the wait only while the tile still exists.
    if (!answer || !self) co_return;
    const std::optional<AppLanguage> chosen = appLanguage::fromTag(*answer);
    try {
        auto choosing = chooseLanguage(container, chosen);
        co_await std::move(choosing);
    } catch (...) {
        if (toaster) showErrorToast(toaster, std::current_exception());
    }
}

// A row of checkable buttons, one for each theme mode, in an exclusive group. A click only sets
// the mode in the controller; the provider's notification then runs refresh, so the buttons also
// follow a mode that was changed elsewhere.
ThemeSettingsTile::ThemeSettingsTile(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("settings-theme-tile"));
    const AppLocalizations t = AppLocalizations::of(parent);
    auto *column = formColumn(this, 6);
    column->setContentsMargins(16, 10, 16, 10);
    auto *title = titleText(t.settingsThemeTitle(), this, 15);
    column->addWidget(title);
    column->addWidget(bodyText(t.settingsThemeSubtitle(), this, false, true));
    auto *segments = new QWidget(this);
    segments->setObjectName(QStringLiteral("settings-theme"));
    auto *row = new QHBoxLayout(segments);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(0);
    _segments = new QButtonGroup(this);
    _segments->setExclusive(true);
    const struct {
        ThemeMode mode;
        QString name;
        QString label;
    } modes[] = {{ThemeMode::system, QStringLiteral("system"), t.settingsThemeSystem()},
                 {ThemeMode::light, QStringLiteral("light"), t.settingsThemeLight()},
                 {ThemeMode::dark, QStringLiteral("dark"), t.settingsThemeDark()}};
    for (const auto &m : modes) {
        auto *button = new QPushButton(m.label, segments);
        button->setObjectName(QStringLiteral("settings-theme-") + m.name);
        button->setCheckable(true);
        button->setMinimumHeight(36);
        button->setCursor(Qt::PointingHandCursor);
        // The enum value doubles as the button id: a click casts the id back to ThemeMode, and
        // refresh finds the button by the mode. Qt treats the id -1 as "assign one for me", so no
        // enumerator used here may have that value.
        _segments->addButton(button, int(m.mode));
        row->addWidget(button);
    }
    row->addStretch(1);
    column->addWidget(segments);
    ProviderContainer *c = &container;
    // idClicked comes from a click, not from setChecked, so refresh can check a button without
    // setting the mode a second time. The tile is the connection's context object, which ends the
    // connection when the tile goes.
    connect(_segments, &QButtonGroup::idClicked, this, [c](int id) { c->read(themeModeProvider)->set(ThemeMode(id)); });
    _sub =
        container.listen<std::shared_ptr<ThemeModeController>>(themeModeProvider, [this](const auto &) { refresh(); });
    refresh();
}

void ThemeSettingsTile::refresh() {
    const ThemeMode mode = _container.read(themeModeProvider)->state();
    // The group is exclusive, so checking one button unchecks the one before it. A mode without a
    // button leaves the selection as it is.
    if (auto *button = _segments->button(int(mode))) button->setChecked(true);
    // One change of mode alters two buttons, the newly checked one and the one that lost its
    // check, so the look is applied to the whole group. The constructor's call of refresh is also
    // what gives the buttons their look in the first place.
    for (QAbstractButton *b : _segments->buttons()) setKitLook(b, "segment");
}

// A switch for starting the app at login, driven by an asynchronous controller. Its states are on,
// off and not yet known, and _busy marks a change in progress; refresh combines them into what the
// switch shows and whether it can be used.
DesktopSettingsSection::DesktopSettingsSection(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("desktop-settings"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *column = formColumn(this);
    auto *row = new SettingsRow(QStringLiteral("launch-at-login"), t.desktopLaunchAtLoginTitle(), this);
    row->setSubtitle(t.desktopLaunchAtLoginLinux());
    auto *button = new SwitchButton;
    button->setObjectName(QStringLiteral("launch-at-login-switch"));
    button->setAccessibleName(t.desktopLaunchAtLoginTitle());
    _switch = button;
    row->setTrailing(button);
    column->addWidget(row);
    ProviderContainer *c = &container;
    // clicked is used and not toggled: refresh calls setChecked, which emits toggled, and with
    // that signal every repaint that alters the switch would start another change.
    connect(button, &QAbstractButton::clicked, this,
            [this, c](bool on) { change(QPointer<DesktopSettingsSection>(this), c, on); });
    _sub = container.listen<std::shared_ptr<LaunchAtLoginController>>(launchAtLoginEnabledProvider,
                                                                      [this](const auto &) { refresh(); });
    refresh();
}

void DesktopSettingsSection::refresh() {
    std::shared_ptr<LaunchAtLoginController> controller = _container.read(launchAtLoginEnabledProvider);
    // The provider may hold a new controller by now, so the connection is moved to the current
    // one. Without the disconnect each refresh would add one more connection, and a single change
    // would then run refresh several times.
    QObject::disconnect(_changed);
    _changed = connect(controller.get(), &ControllerBase::changed, this, [this] { refresh(); });
    const std::optional<bool> on = controller->state();
    // An unknown state is shown as off and disabled, so the user cannot flip a value nobody has
    // read yet. A running change disables the switch too.
    _switch->setChecked(on.value_or(false));
    _switch->setEnabled(on.has_value() && !_busy);
}

// Applies a click. The refresh after _busy is set puts the switch back to the controller's state
// and disables it, so the switch moves only when the controller reports the new value. After a
// failed change it therefore shows what the controller holds, not what was clicked.
QCoro::Task<void> DesktopSettingsSection::change(QPointer<DesktopSettingsSection> self, ProviderContainer *container,
                                                 bool on) {
    // One change at a time: a click that arrives while another change is still running is dropped.
    if (!self || self->_busy) co_return;
    self->_busy = true;
    self->refresh();
    // The local shared pointer keeps the controller alive during the wait, even if the provider
    // replaces it.
    std::shared_ptr<LaunchAtLoginController> controller = container->read(launchAtLoginEnabledProvider);
    try {
        auto setting = controller->set(on);
        co_await std::move(setting);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
    // The catch above falls through to here, so _busy is cleared after a failure as well as after
    // success. Leaving early would keep the switch disabled for good.
    if (!self) co_return;
    self->_busy = false;
    self->refresh();
}

// A read-only table of shortcuts, built once: groups, then rows, then one label for each key cap.
// projectsOn is fixed at construction, so a later change of that setting does not alter a table
// that is already shown.
ShortcutsReference::ShortcutsReference(bool projectsOn, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings-shortcuts"));
    const AppLocalizations t = AppLocalizations::of(parent);
    auto *column = formColumn(this, 2);
    column->addWidget(heading(t.settingsShortcutsTitle(), this));
    for (const ShortcutGroup &group : shortcutGroups(projectsOn)) {
        auto *title = new QLabel(group.title(t), this);
        title->setObjectName(QStringLiteral("shortcut-group"));
        title->setContentsMargins(16, 12, 16, 2);
        setKitLook(title, "section-title");
        column->addWidget(title);
        for (const ShortcutRow &r : group.rows) {
            auto *row = new QWidget(this);
            row->setObjectName(QStringLiteral("shortcut-row"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(16, 4, 16, 4);
            // A long action wraps beside its keys in a narrow window.
            auto *action = new QLabel(r.label(t), row);
            action->setWordWrap(true);
            line->addWidget(action, 1);
            // Key caps always read left to right, also in a right-to-left language.
            auto *keys = new QWidget(row);
            keys->setLayoutDirection(Qt::LeftToRight);
            auto *caps = new QHBoxLayout(keys);
            caps->setContentsMargins(0, 0, 0, 0);
            caps->setSpacing(4);
            bool first = true;
            // An action can have several key combinations. Caps stand 4 pixels apart, and 8 more
            // go in front of each combination after the first, so that the reader can see where
            // one ends and the next begins.
            for (const QKeyCombination &k : r.keys) {
                if (!first) caps->addSpacing(8);
                first = false;
                for (const QString &cap : shortcutKeyCaps(k)) {
                    auto *label = new QLabel(cap, keys);
                    label->setObjectName(QStringLiteral("key-cap"));
                    setKitLook(label, "keycap");
                    caps->addWidget(label);
                }
            }
            line->addWidget(keys);
            column->addWidget(row);
        }
    }
}

PreferencesSettingsPage::PreferencesSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          std::move(env), QStringLiteral("settings-preferences"),
          [](const AppLocalizations &t) { return t.settingsPreferencesTitle(); }, parent) {
    // The rows are decided while the page is being built. The settings context is read further
    // down and not listened to, so the code here adds or removes no row when the context changes
    // later.
    list()->addRow(new SettingsAnchor(QStringLiteral("language"), new LanguageSettingsTile(container(), list())));
    list()->addRow(new SettingsAnchor(QStringLiteral("theme"), new ThemeSettingsTile(container(), list())));
    list()->addRow(new SettingsAnchor(QStringLiteral("message-layout"),
                                      new timeline::MessageLayoutSettingsTile(&container(), list())));
    list()->addRow(
        new SettingsAnchor(QStringLiteral("list-order"), new conversations::ListOrderSettingTile(container(), list())));
    // This tile takes the domain list itself, not the container, so the page has to pass it the
    // new object when the provider changes. The listener holds the tile by plain pointer, so the
    // tile must live at least as long as the subscription in _subs.
    auto *trusted =
        new messages::TrustedLinkDomainsTile(container().read(messages::trustedLinkDomainsProvider), list());
    _subs.push_back(container().listen<std::shared_ptr<messages::TrustedLinkDomains>>(
        messages::trustedLinkDomainsProvider, [trusted](const auto &domains) { trusted->setDomains(domains); }));
    list()->addRow(new SettingsAnchor(QStringLiteral("trusted-link-domains"), trusted));
    list()->addRow(
        new SettingsAnchor(QStringLiteral("link-previews"), new LinkPreviewsSettingTile(container(), list())));
    const SettingsContext context = container().read(settingsContextProvider);
    // Without the GIF service there are no GIFs to play.
    if (context.gifs) {
        auto *gifAutoplay = new gifs::GifAutoplaySettingTile(container().read(gifs::gifAutoplayProvider), list());
        // As with the trusted domains, the tile holds a controller object, and the page swaps it
        // when the provider supplies another one.
        _subs.push_back(container().listen<std::shared_ptr<gifs::GifAutoplayController>>(
            gifs::gifAutoplayProvider,
            [gifAutoplay](const auto &controller) { gifAutoplay->setController(controller); }));
        list()->addRow(new SettingsAnchor(QStringLiteral("gif-autoplay"), gifAutoplay));
    }
    // The desktop test stands first so that the launch-at-login provider is not even read on other
    // platforms.
    if (context.desktop && container().read(launchAtLoginProvider)->isSupported()) {
        list()->addRow(
            new SettingsAnchor(QStringLiteral("launch-at-login"), new DesktopSettingsSection(container(), list())));
    }
    if (!context.onPhone) {
        // While it is not known whether projects are on, they count as off for the list of
        // shortcuts.
        list()->addRow(new SettingsAnchor(QStringLiteral("shortcuts"),
                                          new ShortcutsReference(context.projectsOn.value_or(false), list())));
    }
}

// ---- Storage ------------------------------------------------------------------------------

StorageSettingsSection::StorageSettingsSection(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    // What the user sees lives in _body, which rebuild discards and makes again from the
    // providers. The section itself keeps just what must survive a rebuild: the layout, the
    // measured sizes and the subscriptions.
    setObjectName(QStringLiteral("settings-storage"));
    formColumn(this);
    auto again = [this](const auto &) { rebuild(); };
    _subs.push_back(container.listen<std::optional<OrgMembership>>(currentOrgProvider, [this](const auto &org) {
        // The sizes belong to the organisation shown before. They are dropped ahead of the
        // rebuild, or the new organisation's name would stand beside the old figures until the new
        // measurement is ready.
        _usage.reset();
        _usageTotal.reset();
        followServerLimit(org ? std::optional<QString>(org->orgId) : std::nullopt);
        rebuild();
        // The new organisation's copy is measured too, not only the one shown at first.
        if (org) measure(QPointer<StorageSettingsSection>(this), &_container, org->orgId);
    }));
    _subs.push_back(container.listen<bool>(storageSettingsVisibleProvider, again));
    // There are two levels of change: the provider can supply another watch object, and a watch
    // signals changes of its own. A new object means moving the connection to it and rebuilding at
    // once, because its state may already differ.
    _subs.push_back(container.listen<std::shared_ptr<local_db::StorageChoicesWatch>>(
        local_db::storageChoicesProvider, [this](const auto &watch) {
            QObject::disconnect(_choices);
            _choices = connect(watch.get(), &ControllerBase::changed, this, &StorageSettingsSection::rebuild);
            rebuild();
        }));
    // The watch that the provider holds now is connected here; the listener above takes over when
    // it is replaced.
    _choices = connect(container.read(local_db::storageChoicesProvider).get(), &ControllerBase::changed, this,
                       &StorageSettingsSection::rebuild);
    // The organisation present at the start gets the same treatment as one that is switched to
    // later: follow its limit and measure its copy.
    if (auto org = container.read(currentOrgProvider)) {
        followServerLimit(org->orgId);
        measure(QPointer<StorageSettingsSection>(this), &container, org->orgId);
    }
    rebuild();
}

// Moves the section to another organisation's limits. The old connections go first, so that the
// previous organisation can no longer trigger a rebuild; with no organisation the method stops
// there and nothing is followed.
void StorageSettingsSection::followServerLimit(const std::optional<QString> &orgId) {
    QObject::disconnect(_serverLimit);
    QObject::disconnect(_localLimit);
    _serverLimitSub = {};
    if (!orgId) return;
    // The limit has the same two levels as the storage choices: the listener catches a new
    // controller, the connection catches a change within the current one. Both end in rebuild,
    // which reads the limit itself, so no value has to be passed along.
    _serverLimitSub = _container.listen<std::shared_ptr<OfflinePolicyController>>(
        orgOfflinePolicyProvider(*orgId), [this](const std::shared_ptr<OfflinePolicyController> &c) {
            QObject::disconnect(_serverLimit);
            _serverLimit = connect(c.get(), &ControllerBase::changed, this, &StorageSettingsSection::rebuild);
            rebuild();
        });
    _serverLimit = connect(_container.read(orgOfflinePolicyProvider(*orgId)).get(), &ControllerBase::changed, this,
                           &StorageSettingsSection::rebuild);
    // The device's own limit fills the row while the server has not answered.
    QObject::disconnect(_localLimit);
    _localLimit = connect(_container.read(local_db::orgOfflineMaxDaysProvider(*orgId)).get(), &ControllerBase::changed,
                          this, &StorageSettingsSection::rebuild);
}

// The window, with its pages, goes before the container.
QCoro::Task<void> StorageSettingsSection::clearAndMeasure(QPointer<StorageSettingsSection> self,
                                                          // await-safe: read after a wait once `self` says it lives
                                                          ProviderContainer *container, OrgMembership org) {
    // clearCopy takes any widget as the context for its dialog and toasts, hence the second
    // guarded pointer with the plain type.
    QPointer<QWidget> context(self.data());
    auto clearing = clearCopy(context, container, org);
    co_await std::move(clearing);
    if (!self) co_return;
    // clearCopy does not report whether anything was removed, so a cancelled dialog takes this
    // path as well: the sizes go blank and are requested again.
    self->_usage.reset();
    self->_usageTotal.reset();
    self->rebuild();
    auto measuring = measure(self, container, org.orgId);
    co_await std::move(measuring);
}

// Fetches the sizes, stores them as finished text and rebuilds. A failure is logged and not shown,
// because the figures are only information: the usage row then keeps its empty line and the other
// rows work as before.
QCoro::Task<void> StorageSettingsSection::measure(QPointer<StorageSettingsSection> self, ProviderContainer *container,
                                                  QString orgId) {
    try {
        // The task is held in a local variable so that it exists for the whole wait.
        local_db::SharedTask<local_db::LocalDataUsage> usage = container->read(local_db::localDataUsageProvider(orgId));
        auto waiting = usage.wait();
        const local_db::LocalDataUsage measured = co_await waiting;
        if (!self) co_return;
        const AppFormats formats = AppFormats::of(self);
        const AppLocalizations &t = formats.l10n();
        // The detail line starts with org plus user, while the total below also counts files. With
        // 30 MB org, 10 MB user and 60 MB files, the detail begins with 40 MB and the total reads
        // 100 MB.
        self->_usage = t.settingsStorageUsedDetail(formats.fileSize(measured.org + measured.user),
                                                   formats.fileSize(measured.thumbnailBytes()),
                                                   formats.fileSize(measured.fullFiles));
        self->_usageTotal = formats.fileSize(measured.org + measured.files + measured.user);
        self->rebuild();
    } catch (...) {
        logSafe(QStringLiteral("storage settings: the space used could not be measured"), std::current_exception());
    }
}

// Makes all rows anew from the current state of the providers. It runs after any change the
// section follows, so a row's action may rely on the values it captured: when they change, the row
// is replaced by one with new values.
void StorageSettingsSection::rebuild() {
    // The old body is discarded later and not deleted on the spot, since a rebuild can be set off
    // from inside one of its own rows.
    if (_body) discardLater(_body);
    // Cleared before the early return below. A section without an organisation, or one that should
    // not be visible, stays empty and keeps no pointer to the discarded body.
    _body = nullptr;
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    if (!org || !_container.read(storageSettingsVisibleProvider)) return;
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &t = formats.l10n();
    using L = local_db::StorageLimits;
    const auto state = _container.read(local_db::storageChoicesProvider)->state();
    // Until the stored choices have loaded, an empty set stands in for them. The rows then show
    // the default limits at once instead of waiting for the database.
    local_db::StorageChoices choices = state.value.value_or(local_db::StorageChoices{});
    _body = new QWidget(this);
    auto *column = formColumn(_body, 4);
    column->addWidget(heading(t.settingsStorageTitle(), _body));

    auto *usage =
        new SettingsRow(QStringLiteral("settings-storage-usage"), t.settingsStorageUsedTitle(isolatedName(org->name)), _body);
    // While the sizes are measured the row keeps their line empty, so that the rows below stay
    // where they are when the sizes come in.
    if (_usage) usage->setSubtitle(*_usage);
    else usage->reserveSubtitleLine();
    if (_usageTotal) {
        auto *total = new QLabel(*_usageTotal, usage);
        total->setObjectName(QStringLiteral("settings-storage-total-used"));
        usage->setTrailing(total);
    }
    column->addWidget(usage);

    // The organisation's limit: the server's answer once it came (also when it is "none"),
    // else the one this device already follows; without either, no row.
    std::optional<std::optional<qint64>> orgMax;
    // orgMax has three states. Empty outside means the limit is not known yet; empty inside means
    // it is known that there is none; a number is the limit in days. A server answer of 30 gives
    // 30, and a server answer of "none" gives the inner empty value, which still shows the row.
    const AsyncValue<std::optional<int>> server = _container.read(orgOfflinePolicyProvider(org->orgId))->state();
    if (server.value) {
        orgMax = server.value->has_value() ? std::optional<qint64>(**server.value) : std::nullopt;
    } else if (const std::optional<qint64> local = _container.read(local_db::orgOfflineMaxDaysProvider(org->orgId))
                                                       ->state()
                                                       .value.value_or(std::nullopt)) {
        // The device's own record counts only when it holds a number. Without one, orgMax stays
        // unknown and the row waits for the server.
        orgMax = local;
    }
    QPointer<QWidget> self(this);
    ProviderContainer *c = &_container;
    // The organisation's limit caps what the device keeps: the row shows what is kept, and
    // offers no more than the limit.
    const std::optional<qint64> cap = orgMax ? *orgMax : std::nullopt;
    // The smaller of the user's choice and the limit. A choice of 90 under a limit of 30 gives 30;
    // without a limit the largest qint64 takes its place, so 90 stays 90. The stored choice is not
    // rewritten, so it applies again if the limit is raised.
    const qint64 days = std::min(choices.historyDays.value_or(L::kDefaultHistoryDays),
                                 cap.value_or(std::numeric_limits<qint64>::max()));
    auto *history = new SettingsRow(QStringLiteral("settings-storage-history"), t.settingsStorageHistoryTitle(), _body);
    // Nothing on the device: what is not sent yet goes with the app, and the row says so.
    history->setSubtitle(choices.keepOnDevice && days > 0
                             ? t.settingsStorageHistoryDays(days)
                             : t.settingsStorageHistoryNone() + QLatin1Char('\n') + t.localDataMemoryUnsentNote());
    history->setAction([self, c, choices, days, cap] {
        if (!self) return;
        const AppLocalizations tt = AppLocalizations::of(self);
        // Put in the terms of the list below, where 0 is the row for keeping nothing.
        const qint64 current = choices.keepOnDevice ? days : 0;
        // With a limit of 60 the list offers 7 and 30, then 60 as its own row, then none. With a
        // limit of 90 the step already exists and no row is added. With a limit of 0 the only row
        // left is none.
        std::vector<Choice> options;
        for (qint64 d : {7, 30, 90, 180, 365}) {
            if (cap && d > *cap) continue;
            options.push_back({d, tt.settingsStorageHistoryDays(d), {}, QStringLiteral("storage-history-%1").arg(d)});
        }
        // A limit between the steps is a choice of its own, so that what is kept can be chosen.
        if (cap && *cap > 0 &&
            std::none_of(options.begin(), options.end(), [&](const Choice &o) { return o.value == *cap; }))
            options.push_back(
                {*cap, tt.settingsStorageHistoryDays(*cap), {}, QStringLiteral("storage-history-%1").arg(*cap)});
        options.push_back({0, tt.settingsStorageHistoryNone(), tt.settingsStorageHistoryNoneDetail(),
                           QStringLiteral("storage-history-none")});
        // The window, with its pages, goes before the container.
        // await-safe: `c` is read after a wait only once `self` says the page lives
        [](QPointer<QWidget> self, ProviderContainer *c, local_db::StorageChoices choices, qint64 current,
           QString title, std::vector<Choice> options) -> QCoro::Task<void> {
            // The lambda captures nothing and takes what it needs as parameters. Parameters are
            // copied into the coroutine frame, whereas captures would live in the lambda object,
            // which is destroyed right after this call while the coroutine is still waiting.
            auto asking = askChoice(self, title, current, options);
            const std::optional<qint64> chosen = co_await std::move(asking);
            // Picking the value already shown writes nothing. If 90 is stored and the limit cuts
            // it to 30, choosing 30 leaves the stored 90 in place.
            if (!chosen || *chosen == current || !self) co_return;
            local_db::StorageChoices next = choices;
            // Choosing none only turns keeping off and leaves the stored number of days alone.
            // Choosing a number sets both, because a number of days has no effect while keeping is
            // off.
            if (*chosen == 0) {
                next.keepOnDevice = false;
            } else {
                next.keepOnDevice = true;
                next.historyDays = *chosen;
            }
            auto saving = saveChoices(self, c, next);
            co_await std::move(saving);
        }(self, c, choices, current, tt.settingsStorageHistoryTitle(), options);
    });
    column->addWidget(new SettingsAnchor(QStringLiteral("history"), history));

    // While the server's answer and the device's own limit are both still on their way, the row's
    // place is kept, empty: the answer then fills it instead of pushing the rows below down.
    const bool capPending =
        server.isLoading() && _container.read(local_db::orgOfflineMaxDaysProvider(org->orgId))->state().isLoading();
    if (orgMax || capPending) {
        auto *cap = new SettingsRow(QStringLiteral("settings-storage-org-cap"), t.settingsStorageOrgCapTitle(), _body);
        auto *anchor = new SettingsAnchor(QStringLiteral("org-cap"), cap);
        if (orgMax) {
            // A known limit is either a number or "no limit", and each has its own text. A limit
            // of 0 days gets the note about unsent changes too, since the device then keeps no
            // history.
            QString capText =
                *orgMax ? t.settingsStorageOrgMax(isolatedName(org->name), **orgMax) : t.settingsStorageOrgCapNoLimit(isolatedName(org->name));
            if (*orgMax && **orgMax == 0) capText += QLatin1Char('\n') + t.localDataMemoryUnsentNote();
            cap->setSubtitle(capText);
        } else {
            cap->reserveSubtitleLine();
            // A hidden widget normally gives up its place in a layout; retaining its size keeps
            // the gap open. The policy is set on the anchor and not on the row, because the anchor
            // is what the column lays out.
            QSizePolicy kept = anchor->sizePolicy();
            kept.setRetainSizeWhenHidden(true);
            anchor->setSizePolicy(kept);
            anchor->hide();
        }
        column->addWidget(anchor);
    }

    // Builds one row for a byte limit, used for the total and for files; the files flag picks the
    // wording and the field that is written. The outer lambda may capture by reference because it
    // runs only inside rebuild, but the row's action runs long after and so copies its values.
    auto sizeRow = [&](const QString &anchor, const QString &key, const QString &title, qint64 current,
                       std::vector<qint64> values, bool files) {
        auto *row = new SettingsRow(key, title, _body);
        row->setSubtitle(files ? filesCapLabel(t, formats, current) : formats.fileSize(current));
        row->setAction([self, c, choices, current, values, files, key, title] {
            if (!self) return;
            const AppFormats f = AppFormats::of(self);
            std::vector<Choice> options;
            for (qint64 v : values) {
                // An option's key is the row's key without its "settings-" prefix, followed by the
                // value: "settings-storage-total" with 262144000 gives "storage-total-262144000".
                options.push_back(
                    {v,
                     files ? filesCapLabel(f.l10n(), f, v) : f.fileSize(v),
                     {},
                     key.mid(QStringLiteral("settings-").size()) + QLatin1Char('-') + QString::number(v)});
            }
            // The window, with its pages, goes before the container.
            // await-safe: `c` is read after a wait only once `self` says the page lives
            [](QPointer<QWidget> self, ProviderContainer *c, local_db::StorageChoices choices, qint64 current,
               QString title, std::vector<Choice> options, bool files) -> QCoro::Task<void> {
                auto asking = askChoice(self, title, current, options);
                const std::optional<qint64> chosen = co_await std::move(asking);
                // Dismissed, unchanged, or the page has gone: in these cases nothing is saved, and
                // the container is not touched.
                if (!chosen || *chosen == current || !self) co_return;
                // Starts from a copy of the choices, so that the save leaves the other limits and
                // the history setting as they were.
                local_db::StorageChoices next = choices;
                if (files) {
                    next.filesCapBytes = *chosen;
                } else {
                    next.totalCapBytes = *chosen;
                }
                auto saving = saveChoices(self, c, next);
                co_await std::move(saving);
            }(self, c, choices, current, title, options, files);
        });
        column->addWidget(new SettingsAnchor(anchor, row));
    };
    // Sizes in bytes with binary multiples: 262144000 is 250 × 1024 × 1024, and 5368709120 is 5 ×
    // 1024³. A choice the user has not made yet shows the default.
    sizeRow(QStringLiteral("total"), QStringLiteral("settings-storage-total"), t.settingsStorageTotalTitle(),
            choices.totalCapBytes.value_or(L::kDefaultTotalCapBytes),
            {262'144'000, 524'288'000, 1'073'741'824, 2'147'483'648, 5'368'709'120}, false);
    // Unlike the total, this list begins with 0, which means that no files are kept. It ends at 2
    // × 1024³.
    sizeRow(QStringLiteral("files"), QStringLiteral("settings-storage-files"), t.settingsStorageFilesTitle(),
            choices.filesCapBytes.value_or(L::kDefaultFilesCapBytes),
            {0, 262'144'000, 524'288'000, 1'073'741'824, 2'147'483'648}, true);

    auto *clear = new SettingsRow(QStringLiteral("settings-storage-clear"), t.settingsStorageClearTitle(), _body);
    clear->setSubtitle(t.settingsStorageClearSubtitle());
    // A copy for the action, which runs after this method's local org has gone.
    const OrgMembership membership = *org;
    clear->setAction([self, c, membership] {
        // self is a plain widget pointer because the other actions need no more, so it is cast
        // back here. If the section has gone the cast gives null, and clearCopy then stops after
        // counting without clearing anything.
        clearAndMeasure(QPointer<StorageSettingsSection>(qobject_cast<StorageSettingsSection *>(self.data())), c,
                        membership);
    });
    column->addWidget(new SettingsAnchor(QStringLiteral("clear"), clear));
    // The body joins the section's layout once its rows are in place, so the section does not lay
    // out a half-filled column.
    layout()->addWidget(_body);
}

StorageSettingsPage::StorageSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          std::move(env), QStringLiteral("settings-storage-page"),
          [](const AppLocalizations &t) { return t.settingsStorageTitle(); }, parent) {
    list()->addRow(new StorageSettingsSection(container(), list()));
}

// ---- Integrations and about ------------------------------------------------------------

namespace {
// The static lives inside a function, so it is created on first use. Another source file can
// therefore register a tile during its own start-up without depending on the order in which
// globals are initialised.
QHash<QString, IntegrationTileFactory> &integrationTiles() {
    static QHash<QString, IntegrationTileFactory> tiles;
    return tiles;
}
}  // namespace

// Registering a second factory for the same page id replaces the first. The page looks the table
// up while it is being built, so a factory registered afterwards has no effect on a page that is
// already open.
void setIntegrationTile(const QString &pageId, IntegrationTileFactory factory) {
    integrationTiles().insert(pageId, std::move(factory));
}

IntegrationsSettingsPage::IntegrationsSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          std::move(env), QStringLiteral("settings-org-integrations"),
          [](const AppLocalizations &t) { return t.settingsIntegrationsTitle(); }, parent) {
    const AppLocalizations t = l10n();
    const SettingsContext context = container().read(settingsContextProvider);
    for (const char *id : {"org-github", "org-agent-access", "org-apps"}) {
        const SettingsPageSpec *page = SettingsPages::byId(QString::fromLatin1(id));
        // The order of the ids above is the order of the rows. A page that does not exist, or that
        // this context may not see, is skipped without a gap.
        if (!page || !SettingsPages::isVisible(*page, context)) continue;
        const std::optional<QString> orgId = container().read(currentOrgIdProvider);
        if (const auto tile = integrationTiles().constFind(page->id); tile != integrationTiles().cend()) {
            // A registered factory replaces the ordinary row completely. It may return null to
            // show nothing, and the loop still moves on without falling back to the ordinary row.
            if (SettingsRow *row = (*tile)(_env, list())) list()->addRow(row);
            continue;
        }
        // The GitHub tile shows a live connection status and needs an organisation for it. Without
        // one the page gets an ordinary row with just its title.
        auto *row = page->id == QLatin1String("org-github") && orgId
                        ? new GitHubOrgTile(container(), *orgId, list())
                        : new SettingsRow(QStringLiteral("settings-integration-") + page->id, page->title(t));
        row->setIcon(page->icon);
        row->setChevron(true);
        // The path is copied because the action can run long after this loop.
        const QString path = page->path;
        row->setAction([this, path] { go(path); });
        list()->addRow(row);
    }
}

GitHubOrgTile::GitHubOrgTile(ProviderContainer &container, QString orgId, QWidget *parent)
    : SettingsRow(QStringLiteral("org-github"), AppLocalizations::of(parent).gitSettingsTitle(), parent),
      _container(container),
      _orgId(std::move(orgId)) {
    subtitleLabel()->setObjectName(QStringLiteral("org-github-status"));
    const auto status = work::gitConnectionStatusProvider(_orgId);
    const auto flow = work::gitConnectFlowProvider(_orgId);
    // The callbacks are empty on purpose: what counts is holding the subscriptions, which keeps
    // both providers listened to for the life of the tile. The changes themselves arrive through
    // the signals connected below.
    _statusKeep = _container.listen<std::shared_ptr<work::GitStatusController>>(status, [](const auto &) {});
    _flowKeep = _container.listen<std::shared_ptr<work::GitConnectFlow>>(flow, [](const auto &) {});
    connect(_container.read(status).get(), &work::GitStatusController::changed, this, &GitHubOrgTile::refresh);
    connect(_container.read(flow).get(), &work::GitConnectFlow::changed, this, &GitHubOrgTile::refresh);
    refresh();
}

// Combines the connection's status with whether a connect flow is waiting, which is why a change
// in either one leads here. When there is no line to show for the pair, the general description of
// the entry takes its place.
void GitHubOrgTile::refresh() {
    const AppLocalizations t = AppLocalizations::of(this);
    const auto status = _container.read(work::gitConnectionStatusProvider(_orgId))->status();
    const bool waiting = _container.read(work::gitConnectFlowProvider(_orgId))->state().waiting();
    setSubtitle(work::gitStatusLine(t, status, waiting).value_or(t.gitSettingsEntrySubtitle()));
}

// Accepts text only if it parses strictly, uses https and names a host. An http address, or a path
// without scheme and host, gives nullopt. QUrl lower-cases the scheme, so capitals in it do no
// harm.
std::optional<QString> AboutLegalLinks::https(const QString &text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    return url.toString();
}

// Trailing slashes are cut so that exactly one stands before the page name, whether the site was
// given with none, one or several. A result that does not pass the https test stays empty, and the
// about page then leaves out that row.
AboutLegalLinks AboutLegalLinks::parse(const QString &site) {
    QString base = site.trimmed();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return {https(base + QStringLiteral("/privacy")), https(base + QStringLiteral("/terms"))};
}

AboutSettingsPage::AboutSettingsPage(AccountEnvPtr env, QWidget *parent)
    : SettingsPageScaffold(
          std::move(env), QStringLiteral("settings-about"),
          [](const AppLocalizations &t) { return t.settingsAboutTitle(); }, parent) {
    const AppLocalizations t = l10n();
    // The one place for the version text: both rows and both dialogs receive this same string.
    const QString version = QStringLiteral("1.0.0 (187)");
    auto *app = new SettingsRow(QStringLiteral("settings-about-app"), QStringLiteral("Vantery"));
    app->setIcon(QStringLiteral("info"));
    app->setSubtitle(version);
    QPointer<QWidget> page(this);
    app->setAction([page, version] {
        if (page) showAboutDialog(page, version);
    });
    list()->addRow(app);
    auto *versionRow = new SettingsRow(QStringLiteral("settings-about-version"), t.settingsAboutVersion());
    versionRow->setIcon(QStringLiteral("tag"));
    versionRow->setSubtitle(version);
    list()->addRow(new SettingsAnchor(QStringLiteral("version"), versionRow));
    // The updates row: only where an updater runs; it checks on a click and shows what the
    // last check found (a download is offered only once its signature is verified).
    if (const std::shared_ptr<DesktopUpdater> updater = container().read(desktopUpdaterProvider);
        updater->isSupported()) {
        auto *updates = new SettingsRow(QStringLiteral("settings-about-updates"), t.settingsAboutCheckForUpdates());
        updates->setIcon(QStringLiteral("info"));
        QPointer<SettingsRow> row(updates);
        // The handlers below are stored in a connection on the updater itself. A shared pointer in
        // them would let the updater keep itself alive, so they hold a weak one and lock it when
        // they run.
        std::weak_ptr<DesktopUpdater> weak = updater;
        const auto show = [row, weak] {
            const std::shared_ptr<DesktopUpdater> u = weak.lock();
            // Either side may have gone by the time a change arrives, the row with its page or the
            // updater with its provider. There is then nothing to paint.
            if (!row || !u) return;
            const AppLocalizations t = AppLocalizations::of(row);
            const DesktopUpdateStatus &s = u->state();
            using P = DesktopUpdateStatus::Phase;
            // Picks the text for the updater's phase. A phase without a text of its own, such as
            // before a check, shows the hint.
            row->setSubtitle(s.phase == P::checking      ? t.settingsAboutUpdateChecking()
                             : s.phase == P::upToDate    ? t.settingsAboutUpdateUpToDate()
                             : s.phase == P::downloading ? t.settingsAboutUpdateDownloading(s.version)
                             : s.phase == P::downloaded  ? t.settingsAboutUpdateDownloaded(s.version)
                             : s.phase == P::failed      ? t.settingsAboutUpdateFailed()
                                                         : t.settingsAboutCheckForUpdatesHint());
        };
        // A verified download is not installed here (the package manager owns the app): its
        // file is shown in the file manager.
        auto *folder = new SettingsRow(QStringLiteral("settings-about-update-folder"), t.filesShowInFolder());
        folder->setIcon(QStringLiteral("document"));
        auto *folderAnchor = new SettingsAnchor(QStringLiteral("update-folder"), folder);
        // The anchor is shown and hidden as a whole, not just the row inside it, so that no empty
        // frame is left in the list.
        QPointer<QWidget> folderShown(folderAnchor);
        const auto showAll = [show, folderShown, weak] {
            show();
            const std::shared_ptr<DesktopUpdater> u = weak.lock();
            if (folderShown && u) {
                // The row needs both the downloaded phase and a path, since without a path there
                // is no file to show.
                folderShown->setVisible(u->state().phase == DesktopUpdateStatus::Phase::downloaded &&
                                        !u->state().filePath.isEmpty());
            }
        };
        // The updates row is the context object, so the connection ends when the row is destroyed,
        // even if the updater lives on.
        connect(updater.get(), &ControllerBase::changed, updates, showAll);
        updates->setAction([weak] {
            if (const std::shared_ptr<DesktopUpdater> u = weak.lock()) u->checkNow();
        });
        folder->setAction([weak] {
            const std::shared_ptr<DesktopUpdater> u = weak.lock();
            // Tested again at the click, because the updater's state may have changed since the
            // row was last shown.
            if (!u || u->state().filePath.isEmpty()) return;
            // The path is a parameter, so the coroutine owns its copy during the wait even if the
            // updater changes its state. A failure to show the file is logged, as nobody awaits
            // this task and an exception would reach no one.
            auto reveal = [](QString path) -> QCoro::Task<void> {
                try {
                    QCoro::Task<bool> showing = revealInFileManager(std::move(path));
                    co_await std::move(showing);
                } catch (...) {
                    logShowError(std::current_exception());
                }
            };
            reveal(u->state().filePath);
        });
        list()->addRow(new SettingsAnchor(QStringLiteral("updates"), updates));
        list()->addRow(folderAnchor);
        // Runs after the rows have been added. Calling setVisible(true) on a widget that still has
        // no parent would open it as a window of its own.
        showAll();
    }
    const AboutLegalLinks links = AboutLegalLinks::parse(QStringLiteral(VANTERY_WEB_SITE));
    // Makes one row that opens an address outside the app. It is called only for the links that
    // parse accepted, so a missing address means a missing row, not a row that fails when clicked.
    auto link = [this](const QString &anchor, const QString &key, const QString &icon, const QString &title,
                       const QString &address) {
        auto *row = new SettingsRow(key, title);
        row->setIcon(icon);
        row->setTrailing(new KitGlyphIcon(KitGlyph::openInNew, ColorRole::onSurfaceVariant, 18));
        QPointer<QWidget> self(this);
        row->setAction([self, address] {
            // The opening is tried first and the page is tested afterwards: the link does not need
            // the page, only the failure message does.
            if (!openLinkOutside(QUrl(address)) && self) {
                showToast(self, AppLocalizations::of(self).settingsAboutLinkFailed());
            }
        });
        list()->addRow(new SettingsAnchor(anchor, row));
    };
    if (links.privacy) {
        link(QStringLiteral("privacy-policy"), QStringLiteral("settings-about-privacy"), QStringLiteral("privacy"),
             t.settingsAboutPrivacyPolicy(), *links.privacy);
    }
    if (links.terms) {
        link(QStringLiteral("terms"), QStringLiteral("settings-about-terms"), QStringLiteral("gavel"),
             t.settingsAboutTerms(), *links.terms);
    }
    auto *licenses = new SettingsRow(QStringLiteral("settings-about-licenses"), t.settingsAboutLicenses());
    licenses->setIcon(QStringLiteral("document"));
    licenses->setChevron(true);
    licenses->setAction([page, version] {
        if (page) showLicensesDialog(page, version);
    });
    list()->addRow(new SettingsAnchor(QStringLiteral("licenses"), licenses));
    list()->addRow(
        new SettingsAnchor(QStringLiteral("send-feedback"), new feedback::SendFeedbackTile(container(), this)));
}

namespace {
// Common frame for the two dialogs below. It deletes itself on close, so a caller may use the
// returned pointer only while the dialog is open. The theme is taken from the context widget and
// applied explicitly; without a context the dialog has no parent and no theme is applied.
QDialog *dialogWindow(QWidget *context, const QString &key, const QString &title) {
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(key);
    dialog->setWindowTitle(windowTitleText(title));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (context) {
        AppTheme::applyTo(dialog, AppTheme::resolve(context));
    }
    return dialog;
}
}  // namespace

// Opens the dialog and returns at once without waiting for it to close.
QDialog *showAboutDialog(QWidget *context, const QString &version) {
    const AppLocalizations t = AppLocalizations::of(context);
    QDialog *dialog = dialogWindow(context, QStringLiteral("about-dialog"), t.settingsAboutTitle());
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(8);
    column->addWidget(titleText(QStringLiteral("Vantery"), dialog, 22));
    auto *versionText = bodyText(version, dialog, false, true);
    versionText->setObjectName(QStringLiteral("about-version"));
    column->addWidget(versionText);
    column->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *licenses = new QPushButton(t.settingsAboutLicenses(), dialog);
    licenses->setObjectName(QStringLiteral("about-licenses"));
    licenses->setFlat(true);
    auto *close = new QPushButton(t.commonClose(), dialog);
    close->setObjectName(QStringLiteral("about-close"));
    // Makes Enter close the dialog instead of pressing the licences button.
    close->setDefault(true);
    buttons->addWidget(licenses);
    buttons->addWidget(close);
    column->addLayout(buttons);
    QPointer<QWidget> from(context);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(licenses, &QPushButton::clicked, dialog, [dialog, from, version] {
        // This dialog closes first and the licences open from the original context. Opened from
        // here, they would be tied to a dialog that is about to delete itself.
        dialog->accept();
        if (from) showLicensesDialog(from, version);
    });
    dialog->open();
    return dialog;
}

// Shows the packages on the left and the licence of the selected one on the right. The two are
// linked by row number alone, so the list must keep the order of the entries and must not be
// sorted.
QDialog *showLicensesDialog(QWidget *context, const QString &version) {
    const AppLocalizations t = AppLocalizations::of(context);
    QDialog *dialog = dialogWindow(context, QStringLiteral("licenses-dialog"), t.settingsAboutLicenses());
    dialog->resize(720, 520);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    column->addWidget(titleText(QStringLiteral("Vantery"), dialog, 22));
    column->addWidget(bodyText(version, dialog, false, true));
    auto *row = new QHBoxLayout;
    auto *packages = new QListWidget(dialog);
    packages->setObjectName(QStringLiteral("licenses-list"));
    packages->setMaximumWidth(240);
    setKitLook(packages, "list");
    auto *text = new QTextBrowser(dialog);
    text->setObjectName(QStringLiteral("licenses-text"));
    // A click on a link in a licence must not make the browser load another document in place of
    // the text.
    text->setOpenLinks(false);
    // Read when the page opens, not at start-up.
    const std::vector<LicenseEntry> entries = LicenseRegistry::entries();
    for (const LicenseEntry &entry : entries) packages->addItem(entry.packages.join(QStringLiteral(", ")));
    // The handler keeps its own copy of the entries, since the local vector is gone once this
    // function returns. Qt reports row -1 when nothing is selected; the range test turns that into
    // an empty text instead of an invalid index.
    QObject::connect(packages, &QListWidget::currentRowChanged, text, [text, entries](int i) {
        text->setPlainText(i >= 0 && i < int(entries.size()) ? entries[size_t(i)].text : QString());
    });
    // Selected after the connection is made, so that the first licence appears right away. With no
    // entries both sides stay empty.
    if (!entries.empty()) packages->setCurrentRow(0);
    row->addWidget(packages);
    row->addWidget(text, 1);
    column->addLayout(row, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(t.commonClose(), dialog);
    close->setObjectName(QStringLiteral("licenses-close"));
    close->setDefault(true);
    buttons->addWidget(close);
    column->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    return dialog;
}

}  // namespace vantery
