/*
 * Shows the current organisation's projects as a painted list and turns a click on a row into a
 * location handed to `_go`. Two sources drive it, the project watch and the conversation list, and
 * a change in either ends in refresh(), which rebuilds everything from their latest values.
 * refresh() fills `_rows` and `_model` in step, so a row number means the same project in both;
 * the click handler depends on that. The delegate paints only from the custom roles that refresh()
 * sets on the items.
 */
#include "vantery/features/projects/presentation/work_projects_screen.h"

#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/application/channel_tabs.h"
#include "vantery/features/projects/domain/project_templates.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

namespace {

// Numbered above Qt::UserRole so they can't collide with the roles Qt itself uses.
enum Role { keyRole = Qt::UserRole + 1, channelRole, templateRole };

// One row: the key in bold, then the channel and the template, all as plain text.
class ProjectRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The height is the same for each row, which setUniformItemSizes(true) below relies on. Rows
    // of varying height would need that call removed.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override {
        return {option.rect.width(), 48};
    }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // The view's painter is shared between rows, so the font and pen set here must be undone
        // by restore().
        p->save();
        const QRect r = option.rect.adjusted(16, 0, -16, 0);
        if (option.state & QStyle::State_MouseOver) p->fillRect(option.rect, option.palette.color(QPalette::AlternateBase));
        QFont bold = option.font;
        bold.setWeight(QFont::DemiBold);
        p->setFont(bold);
        p->setPen(option.palette.color(QPalette::Text));
        // A row 400 wide leaves 368 after the insets: 80 for the key and 288 for the rest. The
        // channel is elided at 144, leaving the other half for the right-aligned template.
        const int keyWidth = 80;
        p->drawText(QRect(r.left(), r.top(), keyWidth, r.height()), Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data(keyRole).toString());
        p->setFont(option.font);
        const QString channel = QStringLiteral("#") + index.data(channelRole).toString();
        const QRect rest(r.left() + keyWidth, r.top(), r.width() - keyWidth, r.height());
        p->drawText(rest, Qt::AlignVCenter | Qt::TextSingleLine,
                    option.fontMetrics.elidedText(channel, Qt::ElideRight, rest.width() / 2));
        p->setPen(option.palette.color(QPalette::PlaceholderText));
        p->drawText(rest, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, index.data(templateRole).toString());
        p->restore();
    }
};

}  // namespace

WorkProjectsScreen::WorkProjectsScreen(ProviderContainer &container, std::function<void(QString)> go, QWidget *parent)
    : QWidget(parent), _container(container), _go(std::move(go)) {
    setObjectName(QStringLiteral("work-projects-screen"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    auto *title = titleText(l.projectWorkScreenTitle(), this);
    title->setContentsMargins(16, 0, 16, 8);
    column->addWidget(title);
    _empty = new QLabel(l.projectWorkScreenEmpty(), this);
    _empty->setObjectName(QStringLiteral("work-projects-empty"));
    // Plain text stops QLabel from detecting and rendering markup in the string.
    _empty->setTextFormat(Qt::PlainText);
    _empty->setContentsMargins(16, 0, 16, 0);
    column->addWidget(_empty);
    _model = new QStandardItemModel(this);
    _list = new QListView(this);
    _list->setObjectName(QStringLiteral("work-projects"));
    _list->setModel(_model);
    // setItemDelegate() doesn't take ownership; the `_list` parent is what deletes the delegate.
    _list->setItemDelegate(new ProjectRowDelegate(_list));
    _list->setMouseTracking(true);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setUniformItemSizes(true);
    column->addWidget(_list, 1);
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.row() < _rows.size() && _go) _go(locationOf(_container, _rows[index.row()]));
    });
    // Without an organisation `_projects` stays null, and refresh() then shows neither rows nor
    // the empty label.
    if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
        _projects = container.read(work::projectRepositoryProvider)->watchProjects(*orgId);
        connect(_projects->relay(), &work::WorkWatchBase::changed, this, [this] { refresh(); });
    }
    // The rows take their channel names from the conversation list, so they are rebuilt when its
    // controller is replaced or changes.
    _subs.push_back(container.listen<std::shared_ptr<conversations::ConversationListController>>(
        conversations::conversationListProvider,
        [this](const std::shared_ptr<conversations::ConversationListController> &list) {
            if (list) connect(list.get(), &ControllerBase::changed, this, [this] { refresh(); }, Qt::UniqueConnection);
            refresh();
        },
        true));
    // Needed even when there is nothing to list: a child label is visible by default, and this
    // call hides it until the projects have arrived.
    refresh();
}

// A remembered chat tab counts as no memory, so the row still leads to a project tab.
QString WorkProjectsScreen::locationOf(ProviderContainer &container, const work::Project &project) {
    const ChannelTab last = container.read(channelTabMemoryProvider)->lastTab(project.channelId);
    if (last != ChannelTab::chat) return channelTab::location(last, project.channelId);
    const QList<ChannelTab> tabs = visibleChannelTabs(true, false, work::ChannelProject::of(project, false));
    // The first tab after chat and docs.
    return channelTab::location(tabs.value(2, ChannelTab::board), project.channelId);
}

void WorkProjectsScreen::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    const auto list = _container.read(conversations::conversationListProvider);
    const conversations::ConversationListPtr data = list ? list->current() : nullptr;
    _rows.clear();
    _model->clear();
    if (_projects && _projects->hasValue()) {
        for (const work::Project &p : _projects->value()) {
            // Skipped before either append, to keep `_rows` and the model aligned. With A, B
            // (archived) and C, C becomes row 1 in both, and a click on row 1 opens C.
            if (p.archivedAt) continue;
            _rows.append(p);
            const conversations::ConversationSummary *channel = data ? data->byId(p.channelId) : nullptr;
            auto *item = new QStandardItem;
            item->setData(p.key, keyRole);
            item->setData(channel ? channel->conversation.name.value_or(QString()) : QString(), channelRole);
            item->setData(projectTemplateName(l, p.templateKey), templateRole);
            // The painted text lives in custom roles that assistive tools don't read, so the key
            // is supplied here.
            item->setData(p.key, Qt::AccessibleTextRole);
            // Standard items are editable by default, and a double click would open an editor over
            // the painted row.
            item->setEditable(false);
            _model->appendRow(item);
        }
    }
    // Shown only after the watch has delivered a value with no live project in it, so loading is
    // not mistaken for an empty organisation.
    _empty->setVisible(_projects && _projects->hasValue() && _rows.isEmpty());
}

}  // namespace vantery::projects
