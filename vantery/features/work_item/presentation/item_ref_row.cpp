/*
 * Shows one work item as a pressable line, and swaps it for a disabled lock row when the item is
 * missing or deleted. The watches on the item and its presence lead to refresh(), which rebuilds
 * the row from whatever has arrived so far. The item's value names its project, so watchProject()
 * can only start following that project and its config once the item is there. Until they load,
 * refresh() leaves out the key and falls back to the status category.
 */
#include "vantery/features/work_item/presentation/item_ref_row.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

ItemRefRow::ItemRefRow(ProviderContainer &container, QString itemId,
                       std::function<QString(const QString &, const QString &)> label, QWidget *parent)
    : QWidget(parent), _container(container), _itemId(std::move(itemId)), _label(std::move(label)) {
    setMinimumHeight(28);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    _button = new QToolButton(this);
    _button->setObjectName(QStringLiteral("item-ref"));
    _button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setKitLook(_button, "flat-row");
    _button->hide();
    connect(_button, &QToolButton::clicked, this, [this] {
        const std::shared_ptr<ItemOpener> opener = _container.read(itemOpenerProvider);
        // Read at click time, so a click before the project has loaded opens the item with no
        // channel id.
        const std::optional<Project> project = _project ? _project->state() : std::nullopt;
        if (opener) opener->open(this, _itemId, project ? std::optional<QString>(project->channelId) : std::nullopt);
    });
    row->addWidget(_button, 1, Qt::AlignLeft);
    // A flat row that cannot be pressed, so its text starts where an openable row's would.
    _unavailable = new QToolButton(this);
    _unavailable->setToolButtonStyle(Qt::ToolButtonTextOnly);
    setKitLook(_unavailable, "flat-row");
    _unavailable->setEnabled(false);
    QFont italic = _unavailable->font();
    italic.setItalic(true);
    _unavailable->setFont(italic);
    _unavailable->hide();
    row->addWidget(_unavailable, 1, Qt::AlignLeft);

    const std::shared_ptr<WorkItemRepository> repository = container.read(workItemRepositoryProvider);
    // Without a repository nothing is watched and both buttons stay hidden, since refresh()
    // returns early when there is no item watch.
    if (!repository) return;
    _itemWatch = repository->watchItem(_itemId);
    auto take = [this] {
        // The outer level tells whether a value has arrived, the inner one whether there is an
        // item; both empty cases become none here.
        const std::optional<WorkItem> item = _itemWatch->value() ? *_itemWatch->value() : std::nullopt;
        // Subscribes again only when the project id differs, so ordinary edits to the item keep
        // the present listeners.
        if (item && item->projectId != _projectId) watchProject(item->projectId);
        refresh();
    };
    connect(_itemWatch.get(), &WorkWatchBase::changed, this, take);
    _presenceWatch = repository->watchPresence(_itemId);
    connect(_presenceWatch.get(), &WorkWatchBase::changed, this, [this] { refresh(); });
    // A value the watch already holds is taken now rather than at its next change.
    if (_itemWatch->hasValue()) take();
    refresh();
}

ItemRefRow::~ItemRefRow() = default;

void ItemRefRow::watchProject(const QString &projectId) {
    // Stored before listening, so that a later value of the item with the same project does not
    // come back here.
    _projectId = projectId;
    _subs.clear();
    _subs.push_back(_container.listen<std::shared_ptr<WorkProjectController>>(
        workProjectProvider(projectId),
        [this](const std::shared_ptr<WorkProjectController> &c) {
            _project = c;
            // The provider may deliver another controller later; dropping the old connection first
            // leaves one controller driving refresh(). A null one just leaves the key out.
            disconnect(_projectChanged);
            if (c) _projectChanged = connect(c.get(), &ControllerBase::changed, this, [this] { refresh(); });
            refresh();
        },
        true));
    _subs.push_back(_container.listen<std::shared_ptr<WorkProjectConfigController>>(
        workProjectConfigProvider(projectId),
        [this](const std::shared_ptr<WorkProjectConfigController> &c) {
            _config = c;
            disconnect(_configChanged);
            if (c) _configChanged = connect(c.get(), &ControllerBase::changed, this, [this] { refresh(); });
            refresh();
        },
        true));
}

// isHidden() reflects the explicit hide() and show() calls, so the answer holds even while a
// parent is not on screen, where isVisible() would be false.
bool ItemRefRow::isUnavailable() const { return !_unavailable->isHidden(); }

void ItemRefRow::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    if (!_itemWatch || !_itemWatch->hasValue()) return;  // loading: the row keeps its height
    const std::optional<WorkItem> item = _itemWatch->value() ? *_itemWatch->value() : std::nullopt;
    if (!item || item->deletedAt) {
        // A missing item alone reads as "No access". Once the presence watch reports it deleted,
        // its own refresh() call changes the text to "Deleted".
        const bool deleted = (item && item->deletedAt) ||
                             (_presenceWatch && _presenceWatch->value() && *_presenceWatch->value() == WorkItemPresence::deleted);
        _button->hide();
        _unavailable->setText(QStringLiteral("🔒 ") + (deleted ? l.workAccessDeleted() : l.workAccessNoAccess()));
        _unavailable->setObjectName(QStringLiteral("item-ref-unavailable"));
        _unavailable->show();
        return;
    }
    _unavailable->hide();
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const QString key = project ? workKeyLabelText(l, project->key, item->number) : QString();
    // Looked up in the local config, which therefore has to stay in scope for as long as status is
    // used.
    const WorkflowStatus *status = config ? config->status(item->statusId) : nullptr;
    const QString statusName = status ? workStatusName(l, *status) : workCategoryName(l, item->statusCategory);
    const bool compact = itemRefRowIsCompact(width());
    const QString title = isolatedName(item->title, l.workItemUntitled());
    QString text = key.isEmpty() ? title : key + QStringLiteral("  ") + title;
    if (!compact) text += QStringLiteral("  ·  ") + isolatedName(statusName);
    // Qt takes a single ampersand in a button's text as a shortcut mark, so "R&D" is set as "R&&D"
    // to be drawn as "R&D". The accessible name below gets the title undoubled.
    _button->setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    _button->setIcon(workStatusDotIcon(workStatusColor(status, item->statusCategory)));
    _button->setToolTip(compact ? statusName : QString());
    // Done and canceled items read quieter.
    const bool closed = item->statusCategory == WorkStatusCategory::done || item->statusCategory == WorkStatusCategory::canceled;
    QPalette pal = _button->palette();
    const ThemePtr theme = AppTheme::resolve(this);
    pal.setColor(QPalette::ButtonText, theme->color(closed ? ColorRole::onSurfaceVariant : ColorRole::onSurface));
    _button->setPalette(pal);
    if (_label) _button->setAccessibleName(_label(key, title));
    _button->show();
}

void ItemRefRow::resizeEvent(QResizeEvent *e) {
    // The width decides whether the status name is written out: at 479 it moves to the tooltip, at
    // 480 it is back in the text.
    QWidget::resizeEvent(e);
    refresh();
}

}  // namespace vantery::work
