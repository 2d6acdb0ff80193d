/*
 * Puts a tool button in each of two small widgets, one for a work view and one for a saved filter,
 * and turns its click into a menu of CSV exports. A click builds a new menu, places it under the
 * button and emits `shown`, so role, connection and texts are read at that moment. Choosing an
 * export reads the current view state or filter only then and hands it to the export functions.
 * The view's menu can also open the import wizard, whose later rebuilds are passed on through the
 * same signal.
 */
#include "vantery/features/work_transfer/presentation/work_transfer_menu.h"

#include <QtCore/QPointer>
#include <QtGui/QIcon>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <qcoro/qcorotask.h>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work_transfer/application/work_export.h"
#include "vantery/features/work_transfer/presentation/work_import_wizard.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/widgets/popup_place.h"

namespace vantery::work_transfer {

using namespace vantery::work;

WorkViewTransferMenu::WorkViewTransferMenu(ProviderContainer &container, WorkViewKey viewKey, QString channelId,
                                           bool collapsible, QWidget *parent)
    : QWidget(parent), _container(container), _viewKey(std::move(viewKey)), _channelId(std::move(channelId)),
      _collapsible(collapsible) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _button = new QToolButton(this);
    _button->setObjectName(QStringLiteral("work-transfer-menu"));
    _button->setText(QStringLiteral("⇅"));
    _button->setToolTip(AppLocalizations::of(parent ? parent : this).workExportMenuTooltip());
    _button->setAccessibleName(_button->toolTip());
    row->addWidget(_button);
    // The stretch takes the spare width, so the button keeps its own size at the start of the row.
    if (collapsible) row->addStretch();
    connect(_button, &QToolButton::clicked, this, [this] {
        QMenu *menu = buildMenu();
        // Each click makes another child menu, and without this attribute they would pile up until
        // the widget dies. `buildMenu` leaves it unset, so a direct caller's menu lives as long as
        // this widget.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        popupUnder(menu, _button);
        Q_EMIT shown(menu, QStringLiteral("work-list-menu"));
    });
    // Keeps the channel's project (and its admin flag) loaded while the menu is shown.
    _subs.push_back(container.listen<std::shared_ptr<ChannelProjectController>>(
        channelProjectProvider(_channelId), [](const std::shared_ptr<ChannelProjectController> &) {}));
}

WorkViewTransferMenu::~WorkViewTransferMenu() = default;

// Asks the button and not the layout, which leaves hidden widgets out of its hint. The hint
// therefore survives hiding, and a row can give the width back.
QSize WorkViewTransferMenu::sizeHint() const { return _button->sizeHint(); }

void WorkViewTransferMenu::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    // At 47 px the button hides, at 48 px it shows again; without `_collapsible` the width is
    // never looked at.
    if (_collapsible) _button->setVisible(width() >= 48);
}

QMenu *WorkViewTransferMenu::buildMenu() {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-transfer-entries"));
    QAction *shownCols = menu->addAction(l.workExportMenuShown());
    shownCols->setObjectName(QStringLiteral("work-export-shown"));
    connect(shownCols, &QAction::triggered, this, [this] { exportScope(false); });
    QAction *all = menu->addAction(l.workExportMenuAll());
    all->setObjectName(QStringLiteral("work-export-all"));
    connect(all, &QAction::triggered, this, [this] { exportScope(true); });
    // Stays empty when there is no controller or it has no project yet, and the menu then simply
    // lacks the import entry. A menu already open does not gain it later.
    std::optional<ChannelProject> project;
    if (const auto c = _container.read(channelProjectProvider(_channelId))) project = c->state();
    if (project && project->isAdmin) {
        menu->addSeparator();
        const bool offline = _container.read(connectivityProvider) == ConnectivityState::offline;
        QString text = l.workImportMenuImport();
        // Qt reads a single & in an action's text as a shortcut mark, so "A & B" must become "A &&
        // B" to be drawn as written.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (offline) text += QStringLiteral("\n") + l.localDataNeedsConnection();
        QAction *import = menu->addAction(text);
        import->setObjectName(QStringLiteral("work-import-open"));
        import->setEnabled(!offline);
        connect(import, &QAction::triggered, this, &WorkViewTransferMenu::openImport);
    }
    return menu;
}

// The view's columns are passed for both scopes; `all` changes only the scope value. A view
// without a project passes an empty id.
void WorkViewTransferMenu::exportScope(bool all) {
    const auto state = _container.read(workViewStateProvider(_viewKey))->state();
    auto exporting = exportProjectItemsCsv(this, &_container, workExportViewColumns(state.layout.columns), state.filter,
                                           _viewKey.projectId.value_or(QString()),
                                           all ? WorkExportScope::all : WorkExportScope::shown, state.layout.sort);
    Q_UNUSED(exporting);
}

void WorkViewTransferMenu::openImport() {
    QDialog *dialog = showWorkImportWizard(this, &_container, _viewKey.projectId.value_or(QString()));
    // The wizard announces itself again on every rebuild because its content widgets change. Using
    // `this` as context ends the connection with this widget, and the guard turns null if the
    // wizard goes first.
    if (auto *wizard = qobject_cast<WorkImportWizard *>(dialog)) {
        QPointer<WorkImportWizard> guard(wizard);
        connect(wizard, &WorkImportWizard::rebuilt, this, [this, guard] {
            if (guard) Q_EMIT shown(guard, QStringLiteral("work-import"));
        });
    }
    if (dialog) Q_EMIT shown(dialog, QStringLiteral("work-import"));
}

WorkSavedFilterExportButton::WorkSavedFilterExportButton(ProviderContainer &container, SavedFilter filter,
                                                         QWidget *parent)
    : QWidget(parent), _container(container), _filter(std::move(filter)) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _button = new QToolButton(this);
    _button->setObjectName(QStringLiteral("work-filter-export"));
    _button->setIcon(QIcon::fromTheme(QStringLiteral("document-save")));
    _button->setText(QStringLiteral("⤓"));
    _button->setToolTip(AppLocalizations::of(parent ? parent : this).workExportFilterTooltip());
    _button->setAccessibleName(_button->toolTip());
    row->addWidget(_button);
    connect(_button, &QToolButton::clicked, this, [this] {
        QMenu *menu = buildMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        popupUnder(menu, _button);
        Q_EMIT shown(menu, QStringLiteral("work-filter-export-menu"));
    });
}

WorkSavedFilterExportButton::~WorkSavedFilterExportButton() = default;

QMenu *WorkSavedFilterExportButton::buildMenu() {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("work-filter-export-entries"));
    // The connection is read as the menu opens, so a menu opened offline says so.
    const bool enabled = _filter.projectId || _container.read(connectivityProvider) != ConnectivityState::offline;
    // Both entries share one `enabled`: a filter with a project keeps them on even offline, since
    // the connection is tested only when it has none.
    const auto entry = [&](const QString &text, const QString &icon, const QString &key, bool all) {
        QString label = text;
        label.replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (!enabled) label += QStringLiteral("\n") + l.localDataNeedsConnection();
        QAction *action = menu->addAction(QIcon::fromTheme(icon), label);
        action->setObjectName(key);
        action->setEnabled(enabled);
        // `all` is captured by value because the action fires long after `entry` has returned.
        connect(action, &QAction::triggered, this, [this, all] { exportScope(all); });
    };
    entry(l.workExportMenuShown(), QStringLiteral("document-save"), QStringLiteral("work-filter-export-shown"), false);
    entry(l.workExportMenuAll(), QStringLiteral("x-office-spreadsheet"), QStringLiteral("work-filter-export-all"), true);
    return menu;
}

// `_filter` is read here, so a `setFilter` made while the menu is open decides what is exported.
// Nothing here waits for the export to end.
void WorkSavedFilterExportButton::exportScope(bool all) {
    auto exporting =
        exportSavedFilterCsv(this, &_container, _filter, all ? WorkExportScope::all : WorkExportScope::shown);
    Q_UNUSED(exporting);
}

}  // namespace vantery::work_transfer
