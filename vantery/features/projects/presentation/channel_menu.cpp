/*
 * Builds the project part of a channel's menu from facts gathered beforehand, and runs the flows
 * its entries start: turning a project on, turning it off, restoring it and choosing its
 * notification level. Building the list does no waiting; the flows are coroutines that open a
 * dialog or call the backend. Widgets and the container can disappear during a wait, so the flows
 * hold them through QPointer and check again before using them afterwards. Strings and ids are
 * passed by value for the same reason.
 */
#include "vantery/features/projects/presentation/channel_menu.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/sync/projects/project_scope_loader.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/projects/application/channel_tabs.h"
#include "vantery/features/projects/application/project_admin_actions.h"
#include "vantery/features/projects/application/project_menu_rules.h"
#include "vantery/features/projects/application/project_notify.h"
#include "vantery/features/projects/presentation/enable_project_dialog.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

namespace {

// For entries that need the backend. Offline, the entry stays in the list but is disabled, with
// the reason as its subtitle, so the user sees that the action exists. The action is set either
// way, so it is `enabled` that holds it back.
ChannelMenuEntry onlineEntry(const QString &key, const QString &title, bool offline, const AppLocalizations &l,
                             std::function<void()> action) {
    ChannelMenuEntry e;
    e.key = key;
    e.title = title;
    e.enabled = !offline;
    e.subtitle = offline ? l.localDataNeedsConnection() : QString();
    e.action = std::move(action);
    return e;
}

// Waits until the channel's project is on the device, at most five seconds.
QCoro::Task<void> waitForChannelProject(QPointer<ProviderContainer> container, QString channelId) {
    // Looks first and waits after, so a project that is already there costs no delay; otherwise it
    // makes up to 50 passes of 100 ms. The container is checked on each pass because it may go
    // away between ticks. The caller gets no result, so it cannot tell a found project from a
    // timeout.
    QTimer tick;
    tick.setInterval(100);
    tick.start();
    for (int i = 0; i < 50; ++i) {
        if (!container || container->read(work::channelProjectProvider(channelId))->state()) co_return;
        co_await nextSignal(&tick, &QTimer::timeout);
    }
}

// Turns a finished call into `true`, which gives runProjectAdmin<bool> a value to hand back. If
// the call throws, co_return is not reached and the exception goes on to the caller. `remote` is
// held by reference and must outlive the task.
QCoro::Task<bool> archiveAnswering(ProjectAdminRemote &remote, QString projectId) {
    auto archiving = remote.archive(projectId);
    co_await std::move(archiving);
    co_return true;
}

// The same wrapping for the restore call.
QCoro::Task<bool> restoreAnswering(ProjectAdminRemote &remote, QString projectId) {
    auto restoring = remote.restore(projectId);
    co_await std::move(restoring);
    co_return true;
}

}  // namespace

QList<ChannelMenuEntry> channelMenuItems(QWidget *context, ProviderContainer &container, const ChannelMenuContext &menu,
                                         const ChannelMenuFacts &facts) {
    const AppLocalizations l = AppLocalizations::of(context);
    QList<ChannelMenuEntry> entries;
    // An entry may be clicked after the screen that built the menu is gone, so the callbacks that
    // need a widget test this pointer first.
    QPointer<QWidget> screen(context);
    ProviderContainer *c = &container;
    if (menu.openDetails) {
        ChannelMenuEntry details;
        details.key = QStringLiteral("channel-menu-details");
        details.title = l.conversationsDetailsTitle();
        details.action = menu.openDetails;
        entries.append(details);
    }
    // With projects switched off, the details entry is the most a menu can hold.
    if (!menu.projectsOn) return entries;
    const auto go = menu.go;
    if (menu.project) {
        if (menu.project->isAdmin) {
            ChannelMenuEntry settings;
            settings.key = QStringLiteral("project-menu-settings");
            settings.title = l.projectEnableMenuSettings();
            // Worked out now and captured by value, because `menu` is only a reference and may no
            // longer exist when the entry is clicked. Settings is plain navigation, so unlike
            // turning off it stays enabled offline.
            const QString location = channelTab::location(ChannelTab::settings, menu.conversationId);
            settings.action = [go, location] {
                if (go) go(location);
            };
            entries.append(settings);
            const QString projectId = menu.project->projectId;
            const QString channelId = menu.conversationId;
            entries.append(onlineEntry(QStringLiteral("project-menu-turn-off"), l.projectEnableMenuTurnOff(), facts.offline, l,
                                       [screen, c, projectId, channelId, go] {
                                           if (screen) turnOffProject(screen, *c, projectId, channelId, go);
                                       }));
        }
    } else if (facts.anyProjectKnown) {
        // Reached only once it is known whether the channel has a project. Until then neither
        // turning on nor restoring is offered, as either could be the wrong choice.
        if (!facts.anyProject) {
            // The channel name is required because the dialog is given it, so the value_or below
            // never has to fall back.
            const bool mayTurnOn = facts.channelName && !facts.archivedChannel && canTurnOnProject(facts.orgWide, facts.role);
            if (mayTurnOn) {
                const QString channelId = menu.conversationId;
                const QString name = facts.channelName.value_or(QString());
                const QString orgId = menu.orgId;
                entries.append(onlineEntry(QStringLiteral("project-menu-turn-on"), l.projectEnableMenuTurnOn(), facts.offline, l,
                                           [screen, c, channelId, name, orgId, go] {
                                               if (screen) turnOnProject(screen, *c, channelId, name, orgId, go);
                                           }));
            }
        } else if (facts.anyProject->archivedAt && facts.admins) {
            // The archived project can be judged only with its admin list loaded, so no entry
            // appears before that. This flag says whether the current user is on the list;
            // `someoneElse` is already true when the list has any row or the channel has an admin
            // or owner.
            bool isProjectAdmin = false;
            for (const work::ProjectAdmin &a : *facts.admins)
                if (a.userId == facts.userId) isProjectAdmin = true;
            const bool someoneElse = facts.adminOrOwnerInChannel || !facts.admins->isEmpty();
            if (canRestoreProject(someoneElse, isProjectAdmin, facts.orgWide, facts.role)) {
                // Copied out of `facts`, which may be gone by the time the entry is clicked.
                const work::Project project = *facts.anyProject;
                entries.append(onlineEntry(QStringLiteral("project-menu-restore"), l.projectEnableMenuRestore(), facts.offline,
                                           l, [screen, c, project] {
                                               if (screen) restoreProject(screen, *c, project);
                                           }));
            }
        }
    }
    // Work notifications of a live project.
    if (menu.project) {
        // Offered to everyone in a live project, not just its admins.
        ChannelMenuEntry notify;
        notify.key = QStringLiteral("project-notify-menu");
        notify.title = l.workNotifyMenuEntry();
        // Until the stored level is read, say so rather than show a level that may not be it.
        notify.subtitle = facts.offline          ? l.localDataNeedsConnection()
                          : facts.notifyLevel ? notifyLevelLabel(l, *facts.notifyLevel)
                                              : l.workNotifyLevelLoading();
        // Needs both a connection and a known level: a level already read does not enable the
        // entry while offline. This also keeps the dialog from being opened from here before there
        // is a level to mark as chosen.
        notify.enabled = !facts.offline && facts.notifyLevel.has_value();
        // Only admins have the settings and turn-off entries above this one, so only they need a
        // line between.
        notify.dividerBefore = menu.project->isAdmin;
        const QString orgId = menu.orgId;
        const QString projectId = menu.project->projectId;
        notify.action = [screen, c, orgId, projectId] {
            if (screen) showProjectNotifyDialog(screen, *c, orgId, projectId);
        };
        entries.append(notify);
    }
    return entries;
}

QCoro::Task<void> turnOnProject(QWidget *context, ProviderContainer &container, QString channelId, QString channelName,
                                QString orgId, std::function<void(QString)> go) {
    // The toaster and the texts are taken before the first wait, because `context` may be
    // destroyed while the dialog is open and is not touched afterwards.
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<ProviderContainer> c(&container);
    auto showing = showEnableProjectDialog(context, container, channelId, MemberText(channelName), orgId);
    const std::optional<QString> projectId = co_await std::move(showing);
    // No project id means that the dialog ended without a project being turned on, so there is
    // nowhere to go and nothing to announce.
    if (!projectId || !c) co_return;
    // The board is opened after giving the new project time to arrive on the device. If the wait
    // runs out, the navigation and the message still follow.
    auto waiting = waitForChannelProject(c, channelId);
    co_await std::move(waiting);
    if (go) go(channelTab::location(ChannelTab::board, channelId));
    if (toaster) toaster->show(l.projectEnableDone());
}

// await-safe: `container` is read after a wait only once `held` says it lives
QCoro::Task<void> turnOffProject(QWidget *context, ProviderContainer &container, QString projectId, QString channelId,
                                 std::function<void(QString)> go) {
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<QWidget> screen(context);
    QPointer<ProviderContainer> held(&container);
    // The window owns the dialog and may delete it while the coroutine waits, so it is held
    // through a QPointer.
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("turn-off-dialog"));
    dialog->setWindowTitle(l.projectEnableTurnOffTitle());
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    column->addWidget(titleText(l.projectEnableTurnOffTitle(), dialog));
    QLabel *message = bodyText(l.projectEnableTurnOffMessage(), dialog);
    message->setWordWrap(true);
    column->addWidget(message);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *no = textButton(l.commonCancel(), dialog, QStringLiteral("turn-off-cancel"));
    auto *yes = filledButton(l.projectEnableTurnOffConfirm(), dialog, QStringLiteral("turn-off-confirm"));
    QPalette danger = yes->palette();
    danger.setColor(QPalette::Button, QColor(0xDC, 0x26, 0x26));
    danger.setColor(QPalette::ButtonText, Qt::white);
    yes->setPalette(danger);
    buttons->addWidget(no);
    buttons->addWidget(yes);
    column->addLayout(buttons);
    // Shared between the button handler and the coroutine, so it can still be read if the dialog
    // is already deleted. It starts as false, and only the confirm button changes it, so
    // cancelling or closing the dialog counts as no.
    auto answer = std::make_shared<bool>(false);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, answer] {
        *answer = true;
        dialog->accept();
    });
    dialog->setFixedWidth(440);
    // open() returns at once, unlike exec(); the coroutine really pauses at dialogClosed below.
    dialog->open();
    traceKeyedLater(dialog, QStringLiteral("turn-off"));
    co_await dialogClosed(dialog.data());
    if (dialog) dialog->deleteLater();
    // Past this point both the screen and the container are known to be alive, which is what
    // allows `container` to be used again below.
    if (!*answer || !screen || !held) co_return;
    // Captures the id by value, since the action runs later, when runProjectAdmin supplies the
    // remote.
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [projectId](ProjectAdminRemote &remote) {
        return archiveAnswering(remote, projectId);
    };
    ProjectAdminRun run;
    run.projectId = projectId;
    run.done = l.projectEnableTurnedOff();
    auto running = runProjectAdmin<bool>(screen, container, std::move(action), run);
    const std::optional<bool> done = co_await std::move(running);
    // An empty result means the archive did not go through, so the user stays where they are. On
    // success the chat tab is opened.
    if (done && go) go(channelTab::location(ChannelTab::chat, channelId));
}

QCoro::Task<void> restoreProject(QWidget *context, ProviderContainer &container, work::Project project) {
    const AppLocalizations l = AppLocalizations::of(context);
    // Guards the loading step, which comes after the wait for the backend.
    QPointer<ProviderContainer> c(&container);
    const QString projectId = project.id;
    std::function<QCoro::Task<bool>(ProjectAdminRemote &)> action = [projectId](ProjectAdminRemote &remote) {
        return restoreAnswering(remote, projectId);
    };
    ProjectAdminRun run;
    run.projectId = projectId;
    run.done = l.projectEnableRestored(project.key);
    auto running = runProjectAdmin<bool>(context, container, std::move(action), run);
    const std::optional<bool> done = co_await std::move(running);
    // The project is loaded only after a successful restore.
    if (!done || !c) co_return;
    try {
        // The local shared_ptr keeps the loader alive while it is awaited.
        std::shared_ptr<sync::ProjectScopeLoader> loader = c->read(sync::projectScopeLoaderProvider(project.orgId));
        if (loader) {
            auto loading = loader->loadProject(projectId);
            co_await std::move(loading);
        }
    } catch (...) {
        // The restore itself has already succeeded here, so a failed load is logged and not shown
        // to the user as an error.
        logSafe(QStringLiteral("projects: loading a restored project failed"), std::current_exception());
    }
}

// await-safe: `container` is read after a wait only once `held` says it lives
QCoro::Task<void> showProjectNotifyDialog(QWidget *context, ProviderContainer &container, QString orgId, QString projectId) {
    const AppLocalizations l = AppLocalizations::of(context);
    QPointer<QWidget> screen(context);
    QPointer<ProviderContainer> held(&container);
    const ProjectNotifyKey key{orgId, projectId};
    // Kept for the dialog's life: the stored level, not a fresh unloaded read.
    const std::shared_ptr<MyProjectNotifyController> stored = container.read(myProjectNotifyProvider(key.text()));
    // A level that has not been read counts as `all`, so one of the three rows is always marked.
    const work::ProjectNotifyLevel current = stored->state().value_or(work::ProjectNotifyLevel::all);
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("project-notify-dialog"));
    dialog->setWindowTitle(l.workNotifyDialogTitle());
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->addWidget(titleText(l.workNotifyDialogTitle(), dialog));
    // Empty until a row is clicked, which keeps "closed without choosing" apart from every real
    // level, `none` included.
    auto answer = std::make_shared<std::optional<work::ProjectNotifyLevel>>();
    for (work::ProjectNotifyLevel level :
         {work::ProjectNotifyLevel::all, work::ProjectNotifyLevel::mine, work::ProjectNotifyLevel::none}) {
        auto *row = new QRadioButton(notifyLevelLabel(l, level) + QLatin1Char('\n') + notifyLevelHint(l, level), dialog);
        row->setObjectName(QStringLiteral("project-notify-") + work::wireName(level));
        row->setChecked(level == current);
        column->addWidget(row);
        // A click on a row is the whole answer: it stores the level and closes the dialog, so
        // there is no confirm button. `clicked` also fires for the row already marked, so choosing
        // the current level closes the dialog too.
        QObject::connect(row, &QRadioButton::clicked, dialog, [dialog, answer, level] {
            *answer = level;
            dialog->accept();
        });
    }
    QLabel *note = bodyText(l.workNotifyDialogNote(), dialog, false, true);
    note->setWordWrap(true);
    column->addWidget(note);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = textButton(l.commonCancel(), dialog, QStringLiteral("project-notify-cancel"));
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    dialog->setFixedWidth(560);
    dialog->open();
    traceKeyedLater(dialog, QStringLiteral("notify"));
    co_await dialogClosed(dialog.data());
    if (dialog) dialog->deleteLater();
    // Nothing is sent when the choice changes nothing: with `mine` stored, clicking `mine` ends
    // here.
    if (!*answer || **answer == current || !screen || !held) co_return;
    try {
        std::shared_ptr<ProjectNotifyActions> actions = container.read(projectNotifyActionsProvider);
        auto setting = actions->set(key, **answer);
        co_await std::move(setting);
    } catch (...) {
        // The screen is tested again because it may have closed while the level was being saved;
        // then there is nowhere to show the error.
        if (screen) showErrorToast(screen, std::current_exception());
    }
}

}  // namespace vantery::projects
