/*
 * Builds the settings rows of a channel and runs the changes behind them. Permissions and the
 * channel's project link drive it: a change in either rebuilds the whole block from scratch, so a
 * row never has to be updated in place. A click starts a coroutine that may ask first, then sends
 * the change through a repository. Those coroutines can outlast the widgets they began from, so
 * they hold the section by QPointer and test it after a wait before touching the container again.
 */
#include "vantery/features/channels/presentation/channel_settings_section.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/data/channel_repository.h"
#include "vantery/features/channels/presentation/channel_dialogs.h"
#include "vantery/features/channels/presentation/channel_ui.h"
#include "vantery/features/channels/presentation/details_blocks.h"
#include "vantery/features/messages/application/message_pin_providers.h"
#include "vantery/features/messages/data/message_pins.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery::channels {

namespace {
// The height follows the label: text with a line break gets at least 52 pixels, as the pin policy
// row does with its title above the current choice, and a single line gets 44.
QToolButton *rowButton(const QString &text, const QIcon &icon, QWidget *parent) {
    auto *b = new QToolButton(parent);
    b->setText(text);
    b->setIcon(icon);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIconSize(QSize(20, 20));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setMinimumHeight(text.contains(QLatin1Char('\n')) ? 52 : 44);
    setKitLook(b, "flat-row");
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// await-safe: `container` is read after a wait only once `context`, a widget within it, says it lives
QCoro::Task<void> setPrivateFlow(QPointer<QWidget> context, ProviderContainer &container,
                                 conversations::Conversation conversation, bool makePrivate) {
    // The context is read here before any check, so the caller must pass a live widget; the row
    // handlers do, as they run from a click inside the section.
    const AppLocalizations l10n = AppFormats::of(context).l10n();
    const QString name = isolatedName(conversation.name.value_or(QString()));
    // Only the branch taken is called, so a single dialog opens.
    auto ask = makePrivate ? confirmChannelChange(context, l10n.conversationsSettingsMakePrivateTitle(name),
                                                  l10n.conversationsSettingsMakePrivateBody(),
                                                  l10n.conversationsSettingsMakePrivate(), QStringLiteral("make-private-dialog"))
                           : confirmChannelChange(context, l10n.conversationsSettingsMakePublicTitle(name),
                                                  l10n.conversationsSettingsMakePublicBody(),
                                                  l10n.conversationsSettingsMakePublic(), QStringLiteral("make-public-dialog"));
    const bool ok = co_await std::move(ask);
    // Both a refusal and a closed section end the flow here, before the container is reached. The
    // conversation is a by-value parameter kept in the coroutine's frame, so its id stays valid
    // after the wait.
    if (!ok || !context) co_return;
    auto change = container.read(channelRepositoryProvider)->setPrivate(conversation.id, makePrivate);
    auto run = runChannelChange(context, std::move(change));
    co_await std::move(run);
}

// await-safe: `container` is read after a wait only once `context`, a widget within it, says it lives
QCoro::Task<void> archiveFlow(QPointer<QWidget> context, ProviderContainer &container,
                              conversations::Conversation conversation) {
    // Only archiving asks first. For a channel already archived this block is skipped and the
    // change is sent without a dialog.
    if (!conversation.isArchived) {
        const AppLocalizations l10n = AppFormats::of(context).l10n();
        auto ask = confirmChannelChange(context, l10n.conversationsSettingsArchiveTitle(isolatedName(conversation.name.value_or(QString()))),
                                        l10n.conversationsSettingsArchiveBody(), l10n.conversationsArchiveChannel(),
                                        QStringLiteral("archive-dialog"));
        const bool ok = co_await std::move(ask);
        if (!ok || !context) co_return;
    }
    // The new state is the opposite of the copy taken when the rows were built: isArchived true
    // sends false, and false sends true.
    auto change = container.read(channelRepositoryProvider)->setArchived(conversation.id, !conversation.isArchived);
    auto run = runChannelChange(context, std::move(change));
    co_await std::move(run);
}
}  // namespace

// await-safe: `container` is read after a wait only once `context`, a widget within it, says it lives
QCoro::Task<void> deleteChannelFlow(QPointer<QWidget> context, ProviderContainer &container,
                                    conversations::Conversation conversation) {
    // Unlike the two flows above, this one can be called from outside this file, so it accepts a
    // context that is already gone and does nothing.
    if (!context) co_return;
    const QString name = conversation.name.value_or(QString());
    // The dialog may be destroyed while it is open, for instance along with its surroundings. The
    // QPointer then turns null, and the reads below treat that as a refusal with an empty
    // confirmation.
    QPointer<DeleteChannelDialog> dialog = new DeleteChannelDialog(name, context);
    dialog->open();
    co_await dialogClosed(dialog.data());
    const bool ok = dialog && dialog->result() == QDialog::Accepted;
    const QString typed = dialog ? dialog->confirmation() : QString();
    // The result and the typed text are copied out above, so the dialog can go now whichever way
    // the flow continues.
    if (dialog) dialog->deleteLater();
    if (!ok || !context) co_return;
    // The toaster, the navigation function and the finished message are all fetched before the
    // removal is awaited. The section may be gone once the channel is deleted, and the success
    // path below therefore uses neither context nor container.
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    const std::function<void(QString)> go = container.read(channelGoProvider);
    const QString deleted = AppFormats::of(context).l10n().conversationsSettingsDeleted(name);
    try {
        auto remove = container.read(channelRepositoryProvider)->remove(conversation.id, typed);
        co_await std::move(remove);
        go(QStringLiteral("/conversations"));
        if (toaster) toaster->show(deleted);
    } catch (...) {
        // The error toast needs a living widget; if the section has closed meanwhile, the failure
        // ends here without a message.
        if (context) showErrorToast(context, std::current_exception());
    }
}

// One generic handler serves both subscriptions, although their values differ in type, because it
// ignores the value and lets refresh read the current state. The direct call at the end builds the
// first set of rows.
ChannelSettingsSection::ChannelSettingsSection(ProviderContainer &container, QString conversationId, QWidget *parent)
    : QWidget(parent), _container(container), _conversationId(std::move(conversationId)) {
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    auto changed = [this](const auto &) { refresh(); };
    _subs.push_back(container.listen<std::optional<ChannelPermissions>>(channelPermissionsProvider(_conversationId), changed));
    _subs.push_back(container.listen<bool>(channelHasProjectProvider(_conversationId), changed));
    refresh();
}

// Lists the keys of the rows now shown, and nothing when there are none. Only direct children
// count: the pin policy menu also has a name starting with "settings-", but it sits below its
// button and must not appear as a row.
QStringList ChannelSettingsSection::rowKeys() const {
    QStringList keys;
    if (!_rows) return keys;
    for (QWidget *w : _rows->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->objectName().startsWith(QLatin1String("settings-"))) keys << w->objectName();
    }
    return keys;
}

// Needs _rows to exist with its layout set. The key names the widget returned by guardOnline, not
// the button, because that widget is what goes into the layout and what rowKeys finds.
void ChannelSettingsSection::addRow(const QString &key, const QString &label, const QIcon &icon, std::function<void()> action,
                                    bool danger) {
    auto *button = rowButton(label, icon, _rows);
    if (danger) {
        setColorRole(button, RolePart::text, ColorRole::error);
    }
    connect(button, &QToolButton::clicked, this, [action] { action(); });
    QWidget *guarded = guardOnline(_container, button, _rowSubs);
    guarded->setObjectName(key);
    _rows->layout()->addWidget(guarded);
}

// Drops the old rows and builds new ones for the current permissions. Each early return leaves
// _rows null, which is how the other methods recognise an empty section.
void ChannelSettingsSection::refresh() {
    if (_rows) {
        // The subscriptions of the old rows go first, so they don't pile up over rebuilds.
        // Deletion is deferred because a refresh can arrive while a row's own signal is still
        // being handled; hiding keeps the old block from showing beside the new one until then.
        _rowSubs.clear();
        _rows->deleteLater();
        _rows->hide();
        _rows = nullptr;
    }
    const std::optional<ChannelPermissions> p = _container.read(channelPermissionsProvider(_conversationId));
    if (!p) return;
    // Without this test, a viewer with no rights would see the divider and heading above nothing.
    const bool any = p->canRename() || p->canAdd() || p->canMakePrivate() || p->canMakePublic() || p->canSetOrgWide() ||
                     p->canArchive() || p->canDelete();
    if (!any) return;
    const conversations::Conversation c = p->conversation();
    const AppLocalizations l10n = AppFormats::of(this).l10n();
    _rows = new QWidget(this);
    _rows->setObjectName(QStringLiteral("channel-settings"));
    auto *column = new QVBoxLayout(_rows);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(0);
    auto *line = new QFrame(_rows);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    column->addWidget(new DetailsHeading(l10n.conversationsSettingsHeading(), nullptr, _rows));
    // The handlers copy this pointer, the guarded section and the conversation, so each acts on
    // the channel as it was when the rows were built. A later change reaches them through a
    // rebuild.
    ProviderContainer *container = &_container;
    QPointer<QWidget> self(this);
    if (p->canRename()) {
        addRow(QStringLiteral("settings-rename"), l10n.conversationsSettingsRename(), themedKitIcon(_rows, KitGlyph::document, ColorRole::onSurfaceVariant),
               [self, container, c] { renameChannel(self, *container, c); });
    }
    if (p->canAdd()) {
        addRow(QStringLiteral("settings-description"), l10n.conversationsDetailsEditDescription(),
               themedKitIcon(_rows, KitGlyph::document, ColorRole::onSurfaceVariant), [self, container, c] { editChannelDescription(self, *container, c); });
    }
    if (p->canMakePrivate()) {
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // an owner.
        addRow(QStringLiteral("settings-make-private"), l10n.conversationsSettingsMakePrivate(), themedKitIcon(_rows, KitGlyph::lock, ColorRole::onSurfaceVariant),
               [self, container, c] { setPrivateFlow(self, *container, c, true); });
    }
    if (p->canMakePublic()) {
        addRow(QStringLiteral("settings-make-public"), l10n.conversationsSettingsMakePublic(), themedKitIcon(_rows, KitGlyph::openInNew, ColorRole::onSurfaceVariant),
               [self, container, c] { setPrivateFlow(self, *container, c, false); });
    }
    // The pin policy has no permission of its own here; it appears with the right to rename.
    if (p->canRename()) {
        // Who may pin: a menu of the two policies, the current one checked.
        const bool managers = c.pinPolicy == conversations::PinPolicy::managers;
        auto *button = rowButton(l10n.messagesPinPolicyTitle() + QStringLiteral("\n") +
                                     (managers ? l10n.messagesPinPolicyManagers() : l10n.messagesPinPolicyEveryone()),
                                 themedKitIcon(_rows, KitGlyph::check, ColorRole::onSurfaceVariant), _rows);
        auto *menu = new QMenu(button);
        menu->setObjectName(QStringLiteral("settings-pin-policy-menu"));
        for (const bool toManagers : {false, true}) {
            QAction *item = menu->addAction(
                (toManagers ? l10n.messagesPinPolicyManagers() : l10n.messagesPinPolicyEveryone()) + QStringLiteral(" — ") +
                (toManagers ? l10n.messagesPinPolicyManagersHint() : l10n.messagesPinPolicyEveryoneHint()));
            item->setObjectName(toManagers ? QStringLiteral("settings-pin-policy-managers")
                                           : QStringLiteral("settings-pin-policy-everyone"));
            item->setCheckable(true);
            item->setChecked(toManagers == managers);
            // Picking the current policy sends nothing. With managers true, the "managers" item
            // returns at once and the "everyone" item sends the change.
            connect(item, &QAction::triggered, this, [self, container, c, toManagers, managers] {
                if (toManagers == managers) return;
                auto change = container->read(messages::messagePinRepositoryProvider)
                                  ->setPolicy(c.id, toManagers ? messages::PinPolicy::managers : messages::PinPolicy::everyone);
                runChannelChange(self, std::move(change));
            });
        }
        button->setMenu(menu);
        // The menu opens on press and the button has no click action, so this row is put together
        // here instead of through addRow.
        button->setPopupMode(QToolButton::InstantPopup);
        QWidget *guarded = guardOnline(_container, button, _rowSubs);
        guarded->setObjectName(QStringLiteral("settings-pin-policy"));
        column->addWidget(guarded);
    }
    if (p->canSetOrgWide()) {
        auto *toggle = new QCheckBox(l10n.conversationsSettingsOrgWide(), _rows);
        // The state is set before toggled is connected; the other way round, building the row for
        // an org-wide channel would itself send a change.
        toggle->setChecked(c.isOrgWide);
        toggle->setToolTip(l10n.conversationsSettingsOrgWideHint());
        setKitLook(toggle, "roomy");
        connect(toggle, &QCheckBox::toggled, this, [self, container, c](bool on) {
            auto change = container->read(channelRepositoryProvider)->setOrgWide(c.id, on);
            runChannelChange(self, std::move(change));
        });
        QWidget *guarded = guardOnline(_container, toggle, _rowSubs);
        guarded->setObjectName(QStringLiteral("settings-org-wide"));
        column->addWidget(guarded);
    }
    if (p->canArchive()) {
        // Key, label and the direction taken in archiveFlow all depend on the same flag, so they
        // agree.
        addRow(c.isArchived ? QStringLiteral("settings-unarchive") : QStringLiteral("settings-archive"),
               c.isArchived ? l10n.conversationsSettingsUnarchive() : l10n.conversationsArchiveChannel(),
               themedKitIcon(_rows, KitGlyph::upload, ColorRole::onSurfaceVariant), [self, container, c] { archiveFlow(self, *container, c); });
    }
    if (p->canDelete()) {
        // A channel with a project gets a disabled label giving the reason in place of the button,
        // under its own key. The subscription to this provider in the constructor swaps the two
        // when the link changes.
        if (_container.read(channelHasProjectProvider(_conversationId))) {
            auto *blocked = new QLabel(l10n.conversationsSettingsDelete() + QStringLiteral("\n") +
                                           l10n.conversationsSettingsDeleteBlocked(),
                                       _rows);
            blocked->setObjectName(QStringLiteral("settings-delete-blocked"));
            blocked->setEnabled(false);
            blocked->setWordWrap(true);
            blocked->setContentsMargins(16, 10, 16, 10);
            column->addWidget(blocked);
        } else {
            addRow(QStringLiteral("settings-delete"), l10n.conversationsSettingsDelete(), themedKitIcon(_rows, KitGlyph::close, ColorRole::error),
                   [self, container, c] { deleteChannelFlow(self, *container, c); }, true);
        }
    }
    _column->addWidget(_rows);
}

}  // namespace vantery::channels
