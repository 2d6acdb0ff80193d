/*
 * Shows one work item as a live screen: a toolbar, a pinned title and status, and the details,
 * thread and history as tabs or as two columns. The item's watch delivers the item, the item names
 * its project, and the project's controllers bring the project and its configuration; changes to
 * these lead to rebuild(), which picks the loading, not-found or content page and refreshes the
 * parts. Edits run the other way: a picker or ItemTitle produces a patch, writing() hands it to
 * the repository, and the watch brings the stored result back. rebuild() works out `_access`
 * first, because the parts after it read it. The write coroutines own copies of their arguments
 * and their callbacks hold a QPointer, so the card may be closed while a write runs.
 */
#include "vantery/features/work_item/presentation/work_item_detail.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/focus/app_focus.h"
#include "vantery/core/focus/focus_providers.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/models/chat/channel_event.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/orgs/visible_name.h"
#include "vantery/core/models/work/work_filter.h"
#include "vantery/core/models/work/workflow_rules.h"
#include "vantery/core/notifications/notification_clearer.h"
#include "vantery/core/prefs/account_prefs.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/sync/realtime/project_feed.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/button_accessible.h"
#include "vantery/core/widgets/popup_place.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/agents/presentation/agent_item_banner.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/data/channel_repository.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_not_sent.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/data/feedback_host_repository.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work/presentation/work_not_sent_sheet.h"
#include "vantery/features/work/presentation/work_pickers.h"
#include "vantery/features/work_item/application/feedback_texts.h"
#include "vantery/features/work_item/application/item_inbox_reader.h"
#include "vantery/features/work_item/presentation/item_description_section.h"
#include "vantery/features/work_item/presentation/item_development_section.h"
#include "vantery/features/work_item/presentation/item_docs_section.h"
#include "vantery/features/work_item/presentation/item_feedback_panel.h"
#include "vantery/features/work_item/presentation/item_history_view.h"
#include "vantery/features/work_item/presentation/item_links_section.h"
#include "vantery/features/work_item/presentation/item_mentions_section.h"
#include "vantery/features/work_item/presentation/item_pickers.h"
#include "vantery/features/work_item/presentation/item_ref_row.h"
#include "vantery/features/work_item/presentation/item_required_fields.h"
#include "vantery/features/work_item/presentation/item_subtasks_section.h"
#include "vantery/features/work_item/presentation/item_thread_view.h"
#include "vantery/features/work_item/presentation/work_item_sections.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::work {

// These strings are what selectTab() stores in the preferences, so renaming one makes tabs
// remembered earlier unreadable, and they then open as details. A value outside the enum gives an
// empty string.
QString itemTabName(ItemTab tab) {
    switch (tab) {
        case ItemTab::details:
            return QStringLiteral("details");
        case ItemTab::thread:
            return QStringLiteral("thread");
        case ItemTab::history:
            return QStringLiteral("history");
    }
    return {};
}

// Inverts itemTabName() by trying each tab against it, so the two directions cannot drift apart. A
// new tab has to join this list or its stored name is not recognised.
std::optional<ItemTab> itemTabFromName(const QString &name) {
    for (ItemTab t : {ItemTab::details, ItemTab::thread, ItemTab::history})
        if (itemTabName(t) == name) return t;
    return std::nullopt;
}

namespace {
// The preference is kept per account: the real key is made from the user id in itemTabMemoryKey().
const AccountPref kItemTab("item_tab");
}  // namespace

QString itemTabMemoryKey(const QString &userId) { return kItemTab.key(userId); }

// Details is the answer for no user, nothing stored and an unknown stored name alike. selectTab()
// relies on this when it removes the key for details instead of storing it.
ItemTab itemTabFromMemory(const std::optional<QString> &userId, const std::optional<QString> &stored) {
    if (!userId || !stored) return ItemTab::details;
    return itemTabFromName(*stored).value_or(ItemTab::details);
}

// The one breakpoint between tabs and two columns: 959 shows tabs, 960 shows the details beside
// the thread or history. The layout, the details column's width and the description's visibility
// all ask here, so they change together.
bool itemDetailIsWide(int width) { return width >= 960; }

namespace {
// The details column within the screen's width, without its margins.
int detailsColumnWidth(int width) {
    // The 32 are the 16 px margins on the left and right of the details column. A width of 1000
    // gives 1000 - 340 - 1 - 32 = 627, and 700, where no side column is taken off, gives 668. At
    // 960 it is still 601, so the stacked rows below 320 occur only in the tab layout.
    return (itemDetailIsWide(width) ? width - itemSideColumnWidth(width) - 1 : width) - 32;
}
}  // namespace
// About a third of the width, kept between 300 and 400: 960 gives 326, and 1200 gives 408, which
// is cut to 400. The lower bound is reached only below about 883, where the layout has no side
// column.
int itemSideColumnWidth(int width) { return std::clamp(int(width * 0.34), 300, 400); }

namespace {

// Qt reads a single & in button and menu text as the mark of a shortcut letter, so "R&D" would
// lose its ampersand; doubled to "R&&D" it is shown as written. Names that come from data pass
// through here before they reach a button or menu. Plain-text labels and accessible names must
// not.
QString buttonText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// The number of comments on a pill next to the Thread tab's label.
class CountBadge final : public QLabel {
public:
    explicit CountBadge(QWidget *parent) : QLabel(parent) {
        setObjectName(QStringLiteral("work-item-thread-count"));
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setContentsMargins(6, 0, 6, 0);
        QFont f = font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        setFont(f);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, AppTheme::resolve(parent)->color(ColorRole::onSecondaryContainer));
        setPalette(pal);
    }

protected:
    // Draws the pill first and lets QLabel draw the number over it.
    void paintEvent(QPaintEvent *e) override {
        const ThemePtr theme = AppTheme::resolve(this);
        {
            // The inner block ends this painter before QLabel::paintEvent() opens its own; Qt
            // allows one active painter per widget at a time.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(theme->color(ColorRole::secondaryContainer));
            p.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        QLabel::paintEvent(e);
    }
};

// Empties a layout along with its widgets and nested layouts. Widgets meant to survive have to be
// taken out with removeWidget() beforehand, as rebuildFields() does with its sections.
void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // A widget given to deleteLater() stays alive until the event loop runs again; unless
            // hidden now it would still be painted among its replacements. It cannot be deleted on
            // the spot, since the rebuild may have been started by that widget's own click.
            w->hide();
            w->deleteLater();
        }
        // For a nested layout the item is the layout itself, so it is emptied first and the delete
        // below then removes it.
        if (QLayout *inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

// Turns the repository's task into one call of `finished`, with null for success and the exception
// otherwise. The parameters are taken by value so that they live in the coroutine's frame: the
// write goes on even when the card that started it is gone.
QCoro::Task<void> runItemPatch(std::shared_ptr<WorkItemRepository> repository, QString id, WorkRow values,
                               std::function<void(std::exception_ptr)> finished) {
    std::exception_ptr error;
    try {
        auto patching = repository->patch(std::move(id), std::move(values));
        co_await std::move(patching);
    } catch (...) {
        error = std::current_exception();
    }
    // Called outside the try block, so that something thrown by `finished` is not taken for a
    // failed write and reported through a second call.
    finished(error);
}

// Goes through UTF-8, the form the JSON library keeps its strings in.
Json jsonOf(const QString &s) { return Json(s.toStdString()); }

}  // namespace

// Holds one project on the organisation's feed and lets it go when dropped.
class ProjectFeedHold {
public:
    // The object's own address is the holder named to the feed, and the destructor releases with
    // the same address. It therefore has to stay where it was built, which is why it is kept
    // through a shared pointer. Without a feed both calls are skipped.
    ProjectFeedHold(std::shared_ptr<sync::ProjectFeed> feed, QString projectId)
        : _feed(std::move(feed)), _projectId(std::move(projectId)) {
        if (_feed) _feed->watchOpen(_projectId, this);
    }
    ~ProjectFeedHold() {
        if (_feed) _feed->release(_projectId, this);
    }

private:
    std::shared_ptr<sync::ProjectFeed> _feed;
    QString _projectId;
};

// ---- the screen ----

WorkItemDetail::WorkItemDetail(ProviderContainer &container, QString itemId, WorkItemLayout layout,
                               std::optional<QString> comment, ItemCardNavigation *navigation,
                               std::function<void()> onClose, QWidget *parent)
    : QWidget(parent),
      _container(container),
      _itemId(std::move(itemId)),
      _layout(layout),
      _comment(std::move(comment)),
      _navigation(navigation),
      _onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("work-item-detail"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    // Read once: the remembered tab, the access rules and the watcher query below all work with
    // this user for the life of the card.
    _userId = container.read(currentUserIdProvider);
    // A comment to open decides the tab, since it is found in the thread; the remembered tab
    // counts only when no comment was asked for.
    if (_comment) {
        _tab = ItemTab::thread;
    } else if (const std::shared_ptr<PrefsStore> prefs = container.read(prefsStoreProvider); prefs && _userId) {
        _tab = itemTabFromMemory(_userId, prefs->getString(itemTabMemoryKey(*_userId)));
    }

    _mainColumn = new QVBoxLayout(this);
    _mainColumn->setContentsMargins(0, 0, 0, 0);
    _mainColumn->setSpacing(0);

    _toolbar = new QWidget(this);
    _toolbar->setObjectName(QStringLiteral("work-item-toolbar"));
    _toolbar->setFixedHeight(56);
    _toolbarRow = new QHBoxLayout(_toolbar);
    _toolbarRow->setContentsMargins(4, 0, 4, 0);
    _toolbarRow->setSpacing(4);
    _back = new QToolButton(_toolbar);
    _back->setObjectName(QStringLiteral("item-nav-back"));
    makeBack(_back);
    _back->setArrowType(Qt::LeftArrow);
    _back->setAutoRaise(true);
    // `_navigation` is null when the card is shown without a trail, so every button that uses it
    // asks first.
    connect(_back, &QToolButton::clicked, this, [this] {
        if (_navigation) _navigation->back();
    });
    _toolbarRow->addWidget(_back);
    _trail = new QWidget(_toolbar);
    _trail->setObjectName(QStringLiteral("item-trail"));
    _trail->setAccessibleName(l.workItemTrail());
    auto *trailRow = new QHBoxLayout(_trail);
    trailRow->setContentsMargins(0, 0, 0, 0);
    trailRow->setSpacing(2);
    _toolbarRow->addWidget(_trail);
    _keyLabel = new QLabel(_toolbar);
    _keyLabel->setObjectName(QStringLiteral("work-item-header"));
    _keyLabel->setTextFormat(Qt::PlainText);
    _toolbarRow->addWidget(_keyLabel, 1);
    _watch = new QToolButton(_toolbar);
    _watch->setObjectName(QStringLiteral("work-item-watch"));
    _watch->setCheckable(true);
    _watch->setAutoRaise(true);
    // A checkable button flips its own checked state on a click. The wish is therefore taken from
    // `_watching`, not from the button, and showWatching() sets the button back to what is known
    // once the write has ended.
    connect(_watch, &QToolButton::clicked, this, [this] { setWatching(!_watching); });
    _toolbarRow->addWidget(_watch);
    _menu = new QToolButton(_toolbar);
    _menu->setObjectName(QStringLiteral("work-item-menu"));
    _menu->setText(QStringLiteral("⋮"));
    _menu->setToolTip(l.messagesHoverMore());
    _menu->setAccessibleName(l.messagesHoverMore());
    _menu->setAutoRaise(true);
    // One menu serves every opening: fillActionsMenu() clears and refills it, which also drops the
    // actions of the last opening with their connections.
    auto *actionsMenu = new QMenu(_menu);
    actionsMenu->setObjectName(QStringLiteral("work-item-menu-rows"));
    // Built as it opens, so connectivity and the item are the current ones.
    connect(_menu, &QToolButton::clicked, this, [this, actionsMenu] {
        fillActionsMenu(actionsMenu);
        popupUnder(actionsMenu, _menu);
    });
    _toolbarRow->addWidget(_menu);
    _expand = new QToolButton(_toolbar);
    _expand->setObjectName(QStringLiteral("item-nav-expand"));
    _expand->setText(l.workItemExpand());
    _expand->setToolTip(l.workItemExpand());
    _expand->setAutoRaise(true);
    connect(_expand, &QToolButton::clicked, this, [this] {
        if (_navigation) _navigation->expand();
    });
    _copyLink = new QToolButton(_toolbar);
    _copyLink->setObjectName(QStringLiteral("item-nav-copy-link"));
    _copyLink->setText(l.conversationsDetailsCopyLink());
    _copyLink->setToolTip(l.conversationsDetailsCopyLink());
    _copyLink->setAutoRaise(true);
    connect(_copyLink, &QToolButton::clicked, this, [this] {
        if (_navigation) _navigation->copyLink();
    });
    _close = new QToolButton(_toolbar);
    _close->setObjectName(QStringLiteral("work-item-close"));
    _close->setText(QStringLiteral("✕"));
    _close->setToolTip(l.commonClose());
    _close->setAccessibleName(l.commonClose());
    _close->setAutoRaise(true);
    // `_onClose` comes before the navigation's own close. The actions menu and the discarded
    // creation below keep the same order, so all ways of closing end in the same place.
    connect(_close, &QToolButton::clicked, this, [this] {
        if (_onClose)
            _onClose();
        else if (_navigation)
            _navigation->close();
    });
    _toolbarRow->addWidget(_expand);
    _toolbarRow->addWidget(_copyLink);
    _toolbarRow->addWidget(_close);
    _mainColumn->addWidget(_toolbar);
    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, AppTheme::resolve(parent ? parent : this)->color(ColorRole::outlineVariant));
    divider->setPalette(line);
    _mainColumn->addWidget(divider);

    // Three pages, of which rebuild() shows one. isLoading() and isNotFound() compare against the
    // current page, so the page is itself the state and no separate flag has to be kept in step.
    _states = new QStackedWidget(this);
    auto *loading = new QProgressBar(_states);
    loading->setObjectName(QStringLiteral("work-item-loading"));
    // An empty range makes the bar a busy indicator without an end.
    loading->setRange(0, 0);
    loading->setTextVisible(false);
    loading->setMaximumWidth(160);
    _loading = new QWidget(_states);
    auto *loadingBox = new QVBoxLayout(_loading);
    loadingBox->addStretch();
    loadingBox->addWidget(loading, 0, Qt::AlignCenter);
    loadingBox->addStretch();
    _notFound = new QLabel(l.workErrorItemNotFound(), _states);
    _notFound->setObjectName(QStringLiteral("work-item-not-found"));
    _notFound->setTextFormat(Qt::PlainText);
    _notFound->setAlignment(Qt::AlignCenter);
    _notFound->setWordWrap(true);
    _content = new QWidget(_states);
    _states->addWidget(_loading);
    _states->addWidget(_notFound);
    _states->addWidget(_content);
    _mainColumn->addWidget(_states, 1);

    auto *contentColumn = new QVBoxLayout(_content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    // A scroll area so that a long title or many notices can scroll inside it: its height is set
    // by fitHeader(), not by the layout.
    _header = new QScrollArea(_content);
    _header->setObjectName(QStringLiteral("work-item-pinned-header"));
    _header->setWidgetResizable(true);
    _header->setFrameShape(QFrame::NoFrame);
    auto *headerBody = new QWidget(_header);
    auto *headerColumn = new QVBoxLayout(headerBody);
    headerColumn->setContentsMargins(16, 12, 16, 12);
    headerColumn->setSpacing(8);
    // The title takes the card both as its parent and as its way to the container and the writes.
    // It is then moved into the header's body, while its pointer to the card stays.
    _title = new ItemTitle(this);
    _title->setParent(headerBody);
    _notSentNotice = new QFrame(headerBody);
    _notSentNotice->setObjectName(QStringLiteral("work-item-not-sent"));
    // Handing the frame to the constructor installs the layout on it; rebuildNotSent() fetches it
    // again through layout().
    new QVBoxLayout(_notSentNotice);
    _notSentNotice->hide();
    headerColumn->addWidget(_notSentNotice);
    headerColumn->addWidget(_title);
    _status = new QPushButton(headerBody);
    _status->setObjectName(QStringLiteral("work-item-status"));
    connect(_status, &QPushButton::clicked, this, [this] { changeStatus(); });
    headerColumn->addWidget(_status, 0, Qt::AlignLeft);
    _header->setWidget(headerBody);
    contentColumn->addWidget(_header);

    _tabs = new QTabBar(_content);
    _tabs->setObjectName(QStringLiteral("work-item-tabs"));
    _tabs->setAccessibleName(l.projectEnableConfirmTabs());
    // The order of the tabs has to match the numeric values of ItemTab: a clicked index is cast to
    // the enum, and relayoutTabs() casts back.
    _tabs->addTab(l.workItemDetails());
    _tabs->addTab(l.workItemTabThread());
    _tabs->addTab(l.workItemTabHistory());
    _tabs->setExpanding(false);
    // tabBarClicked comes from the user alone, so the setCurrentIndex() calls in relayoutTabs() do
    // not lead back into selectTab(). A click beside the tabs arrives as -1 and is dropped.
    connect(_tabs, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0) selectTab(ItemTab(index));
    });
    contentColumn->addWidget(_tabs);
    _tabsArea = new QWidget(_content);
    _tabsRow = new QHBoxLayout(_tabsArea);
    _tabsRow->setContentsMargins(0, 0, 0, 0);
    _tabsRow->setSpacing(0);
    _details = new QScrollArea(_tabsArea);
    _details->setObjectName(QStringLiteral("work-item-body"));
    _details->setWidgetResizable(true);
    _details->setFrameShape(QFrame::NoFrame);
    _detailsBody = new QWidget(_details);
    auto *detailsColumn = new QVBoxLayout(_detailsBody);
    detailsColumn->setContentsMargins(16, 8, 16, 16);
    detailsColumn->setSpacing(8);
    _details->setWidget(_detailsBody);
    // Where the sections are after a scroll, for the journeys.
    connect(_details->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { trace(); });
    _tabsRow->addWidget(_details, 1);
    _side = new QWidget(_tabsArea);
    _side->setObjectName(QStringLiteral("work-item-side-column"));
    auto *sideColumn = new QVBoxLayout(_side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    _sideTabs = new QTabBar(_side);
    _sideTabs->setObjectName(QStringLiteral("work-item-activity-tabs"));
    _sideTabs->setAccessibleName(l.projectEnableConfirmTabs());
    // Without a details tab the indexes differ from those of `_tabs`: here 0 is the thread and 1
    // the history. The click handler, relayoutTabs() and showCommentCount() each translate for
    // themselves.
    _sideTabs->addTab(l.workItemTabThread());
    _sideTabs->addTab(l.workItemTabHistory());
    connect(_sideTabs, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0) selectTab(index == 0 ? ItemTab::thread : ItemTab::history);
    });
    sideColumn->addWidget(_sideTabs);
    _sideStack = new QStackedWidget(_side);
    // The thread and the history are filled by their own screens; until then they stay empty.
    _threadBody = new QWidget(_sideStack);
    _threadBody->setObjectName(QStringLiteral("work-item-thread"));
    (new QVBoxLayout(_threadBody))->setContentsMargins(0, 0, 0, 0);
    _historyBody = new QWidget(_sideStack);
    _historyBody->setObjectName(QStringLiteral("work-item-history-list"));
    {
        auto *historyColumn = new QVBoxLayout(_historyBody);
        historyColumn->setContentsMargins(0, 0, 0, 0);
        // Built once with the card; rebuild() gives it the item, project and role through
        // setContext().
        _history = new ItemHistoryView(container, _itemId, _historyBody);
        historyColumn->addWidget(_history);
    }
    _sideStack->addWidget(_threadBody);
    _sideStack->addWidget(_historyBody);
    sideColumn->addWidget(_sideStack, 1);
    _tabsRow->addWidget(_side);
    contentColumn->addWidget(_tabsArea, 1);

    _repository = container.read(workItemRepositoryProvider);
    if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
        _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
            orgMembersProvider(*orgId),
            [this](const std::shared_ptr<OrgMembersController> &c) {
                _members = c;
                // The provider may hand over another controller. Without dropping the old
                // connection the former one would go on rebuilding this card.
                disconnect(_membersChanged);
                if (c) _membersChanged = connect(c.get(), &ControllerBase::changed, this, [this] { rebuild(); });
                rebuild();
            },
            true));
    }
    // The user's role comes with the membership, and rebuild() derives what may be edited from it.
    _subs.push_back(container.listen<std::optional<OrgMembership>>(
        currentOrgProvider, [this](const std::optional<OrgMembership> &) { rebuild(); }));
    _subs.push_back(container.listen<std::shared_ptr<WorkNotSentController>>(
        workNotSentProvider,
        [this](const std::shared_ptr<WorkNotSentController> &c) {
            _notSent = c;
            disconnect(_notSentChanged);
            if (c) _notSentChanged = connect(c.get(), &ControllerBase::changed, this, [this] { rebuildNotSent(); });
            rebuildNotSent();
        },
        true));
    // Comes after all widgets and the repository are in place, because a watch that already holds
    // a value runs rebuild() from inside this call.
    watchItem();
    // Needed even after watchItem(): without a watch, or with one that has no value yet, nothing
    // has chosen a page so far.
    rebuild();
    // Counts, times and dates are composed here: a new language composes them again.
    followLanguage(this, [this] { rebuild(); });
}

WorkItemDetail::~WorkItemDetail() {
    *_alive = false;
    // The focus object is shared with others and can live longer than this card, so the listener
    // is taken back by its token.
    if (_focus && _focusToken) _focus->removeListener(_focusToken);
    // Ends the reader while the rest of the card still exists.
    if (_reader) _reader->dispose();
}

// Runs with every value the item's watch delivers but builds the reader once, and not before the
// item itself is there. Without an inbox repository it leaves nothing behind, so the next value
// tries again.
void WorkItemDetail::readInbox() {
    if (_reader || !_item) return;
    ItemInboxReader::Deps deps;
    deps.repository = _container.read(workInboxRepositoryProvider);
    if (!deps.repository) return;
    // The reader's callbacks take the container and the id rather than the card, so they do not
    // depend on the card's members. The container has to outlive the reader.
    ProviderContainer *container = &_container;
    deps.offline = [container] { return container->read(connectivityProvider) == ConnectivityState::offline; };
    // Agent cards are not part of this build: no card waits.
    deps.waitingCards = [] { return QSet<QString>{}; };
    // Once marked read, the item's delivered desktop notifications go.
    deps.cleanUp = [container, id = _itemId] {
        if (const auto clearer = container->read(notificationClearerProvider))
            clearer->clearRead(ClearTarget::workItem(id));
    };
    deps.timers = _container.read(timerFactoryProvider);
    _reader = std::make_unique<ItemInboxReader>(_itemId, deps);
    _reader->start();
    // Reading that waited for a connection is scheduled again as soon as the device is back
    // online. The guard at the top of the method keeps this subscription from being added twice.
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider, [this](const ConnectivityState &state) {
        if (_reader && state == ConnectivityState::online) _reader->schedule();
    }));
    if (!_focus) {
        // The window's focus may not be obtainable. `_focus` then stays null and isPresent()
        // judges by the window itself.
        try {
            // Listened to, so that it lives (a read alone lets it go at the next turn, with the
            // listener added to it): coming back to the window reaches this view.
            _subs.push_back(_container.listen<std::shared_ptr<AppFocus>>(
                windowFocusProvider(windowFocusKey(std::nullopt)), [](const std::shared_ptr<AppFocus> &) {}));
            _focus = _container.read(windowFocusProvider(windowFocusKey(std::nullopt)));
        } catch (...) {
            _focus = nullptr;
        }
        if (_focus) {
            // The listener is held by the focus object, not by this widget, so it looks whether
            // the card still exists before it calls it.
            QPointer<WorkItemDetail> self(this);
            _focusToken = _focus->addListener([self] {
                if (self) self->updatePresence();
            });
        }
    }
    // The reader starts without knowing whether the card is in view, and the show event may
    // already have passed, so it is told now.
    updatePresence();
}

// Answers whether the user is plausibly looking at the item, which the inbox reader is told
// through updatePresence(). A hidden card is never present, whatever the window does.
bool WorkItemDetail::isPresent() const {
    if (!isVisible()) return false;
    // The app's own answer when it has one: focused, shown and the user not away.
    if (_focus) return _focus->isLooking();
    // Without a focus object the window has to be the active one and not minimised.
    const QWidget *w = window();
    return w && w->isActiveWindow() && !w->isMinimized();
}

// Does nothing until the reader exists; readInbox() calls it again once it has built one.
void WorkItemDetail::updatePresence() {
    if (_reader) _reader->setItemPresent(isPresent());
}

// Qt marks the widget visible before it sends this event, so isPresent() already sees the new
// state. The same holds the other way round in hideEvent().
void WorkItemDetail::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    updatePresence();
}

void WorkItemDetail::hideEvent(QHideEvent *e) {
    QWidget::hideEvent(e);
    updatePresence();
}

void WorkItemDetail::changeEvent(QEvent *e) {
    QWidget::changeEvent(e);
    // These two events cover what the fallback in isPresent() tests: whether the window is active
    // and whether it is minimised.
    if (e->type() == QEvent::ActivationChange || e->type() == QEvent::WindowStateChange) updatePresence();
}

void WorkItemDetail::watchItem() {
    // No id (an address value that names nothing) reads nothing: the item is not found.
    _itemWatch = _repository && !_itemId.isEmpty() ? _repository->watchItem(_itemId) : nullptr;
    // Live subtasks keep the item from becoming one.
    _childrenWatch = _repository && !_itemId.isEmpty() ? _repository->watchChildren(_itemId) : nullptr;
    // Counts as loaded with no item, which rebuild() shows as not found. The constructor calls
    // rebuild() right after, so nothing is drawn here.
    if (!_itemWatch) {
        _itemLoaded = true;
        return;
    }
    auto take = [this] {
        _itemLoaded = true;
        // Two levels of optional: the outer one is empty while nothing has been read, the inner
        // one when the item does not exist. Either way `_item` ends up empty.
        _item = _itemWatch->value() ? *_itemWatch->value() : std::nullopt;
        // `_projectId` starts empty, so the first item always sets up its project; later this runs
        // again only when the item has moved to another one.
        if (_item && _item->projectId != _projectId) watchProject(_item->projectId);
        // Comes before rebuild(), because placeThread() passes the reader on to the thread.
        readInbox();
        rebuild();
        Q_EMIT loadedChanged();
    };
    connect(_itemWatch.get(), &WorkWatchBase::changed, this, take);
    // A failed read ends the loading page. `_item` is left as it was: with nothing read before,
    // the card shows not found, and otherwise the last known item stays.
    connect(_itemWatch.get(), &WorkWatchBase::failed, this, [this] {
        _itemLoaded = true;
        rebuild();
        Q_EMIT loadedChanged();
    });
    // A value that was there before the connection was made brings no signal, so it is taken by
    // hand.
    if (_itemWatch->hasValue()) take();
}

// Ties the card to one project: its place on the feed, its project and configuration controllers,
// and its lists. It also starts the item queries that need the organisation's database. It runs
// again when the item changes project.
void WorkItemDetail::watchProject(const QString &projectId) {
    _projectId = projectId;
    // Lets go of the former project before the new one is held. Without a current organisation no
    // hold is taken.
    _feedHold.reset();
    if (const std::optional<QString> orgId = _container.read(currentOrgIdProvider))
        _feedHold = std::make_shared<ProjectFeedHold>(_container.read(sync::projectFeedProvider(*orgId)), projectId);
    // Ends the listeners of the former project first, so that its late changes cannot overwrite
    // `_project` or `_config`.
    _projectSubs.clear();
    _projectSubs.push_back(_container.listen<std::shared_ptr<WorkProjectController>>(
        workProjectProvider(projectId),
        [this](const std::shared_ptr<WorkProjectController> &c) {
            _project = c;
            disconnect(_projectChanged);
            if (c)
                _projectChanged = connect(c.get(), &ControllerBase::changed, this, [this] {
                    rebuild();
                    // The key, the access and the content page depend on the project as much as on
                    // the item, so its arrival is announced as loading too.
                    Q_EMIT loadedChanged();
                });
            rebuild();
        },
        true));
    _projectSubs.push_back(_container.listen<std::shared_ptr<WorkProjectConfigController>>(
        workProjectConfigProvider(projectId),
        [this](const std::shared_ptr<WorkProjectConfigController> &c) {
            _config = c;
            disconnect(_configChanged);
            if (c)
                _configChanged = connect(c.get(), &ControllerBase::changed, this, [this] {
                    rebuild();
                    Q_EMIT loadedChanged();
                });
            rebuild();
        },
        true));
    // Whether the user watches the item: the project's watched items hold it.
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    const std::shared_ptr<local_db::OrgDatabase> db =
        orgId ? _container.read(local_db::orgDbProvider(*orgId)) : nullptr;
    // Both queries depend on the item's id alone, so they are made once and kept when the item
    // moves to another project. Deleted messages and system lines are not counted.
    if (db && !_commentCount) {
        _commentCount = std::make_unique<WorkQueryWatch>(
            *db,
            QStringLiteral(
                "SELECT COUNT(*) AS n FROM messages WHERE parent_id = ? AND deleted_at IS NULL AND kind <> 'system'"),
            local_db::SqlArgs{_itemId}, QSet<QString>{QStringLiteral("messages")});
        connect(_commentCount.get(), &WorkWatchBase::changed, this, [this] { showCommentCount(); });
        if (_commentCount->hasValue()) showCommentCount();
        // Fetches just the newest of the three agent events. The id settles the order between
        // lines of the same moment, so the choice does not waver.
        _agentLine = std::make_unique<WorkQueryWatch>(
            *db,
            QStringLiteral(
                "SELECT event FROM messages WHERE parent_id = ? AND deleted_at IS NULL AND kind = 'system' AND "
                "json_extract(event, '$.type') IN ('agent_item_waiting', 'agent_item_picked_up', "
                "'agent_thread_handed') "
                "ORDER BY created_at DESC, id DESC LIMIT 1"),
            local_db::SqlArgs{_itemId}, QSet<QString>{QStringLiteral("messages")});
        // A new agent line changes the banner above the thread only, so the thread is placed again
        // without rebuilding the fields.
        connect(_agentLine.get(), &WorkWatchBase::changed, this, [this] {
            if (const std::optional<Project> project = _project ? _project->state() : std::nullopt; project && _item)
                placeThread(*project);
        });
    }
    if (db && _userId) {
        // The item's own watcher row: one indexed read, where the project's watched items would
        // scan every item of the project.
        _watchingRow = std::make_unique<WorkQueryWatch>(
            *db,
            QStringLiteral("SELECT 1 FROM work_item_watchers WHERE work_item_id = ? AND user_id = ? AND watching = 1 "
                           "LIMIT 1"),
            local_db::SqlArgs{_itemId, *_userId}, QSet<QString>{QStringLiteral("work_item_watchers")});
        auto take = [this] {
            // The query selects a constant for the matching row, so having a row at all is the
            // answer: one row means watched, none means not watched.
            const bool watching = !_watchingRow->rows().isEmpty();
            // Other changes to the table end here, without redrawing the star or tracing again.
            if (watching == _watching) return;
            _watching = watching;
            showWatching();
            trace();
        };
        connect(_watchingRow.get(), &WorkWatchBase::changed, this, take);
        if (_watchingRow->hasValue()) take();
    } else if (_repository) {
        // Without the database or a user the answer comes from the project's list of watched
        // items, searched for this id.
        WorkFilter watched;
        watched.watching = true;
        _watchingWatch = _repository->watchItems(projectId, watched);
        auto take = [this] {
            bool watching = false;
            for (const WorkItemSummary &s : _watchingWatch->items()) watching = watching || s.id == _itemId;
            if (watching == _watching) return;
            _watching = watching;
            showWatching();
            trace();
        };
        connect(_watchingWatch.get(), &WorkWatchBase::changed, this, take);
        if (_watchingWatch->hasValue()) take();
    }
    // Sprints and releases are read by the value texts and the pickers.
    _projectSubs.push_back(_container.listen<std::shared_ptr<WorkListController<Sprint>>>(
        workSprintsProvider(projectId), [](const std::shared_ptr<WorkListController<Sprint>> &) {}, true));
    _projectSubs.push_back(_container.listen<std::shared_ptr<WorkListController<Release>>>(
        workReleasesProvider(projectId), [](const std::shared_ptr<WorkListController<Release>> &) {}, true));
}

std::optional<QString> WorkItemDetail::key() const {
    // An item without a number yet, or one whose project is not loaded, has no key. Callers treat
    // that as not known rather than as empty text.
    if (!_item || !_item->number || !_project || !_project->state()) return std::nullopt;
    return _item->keyWith(_project->state()->key);
}

bool WorkItemDetail::isLoading() const { return _states->currentWidget() == _loading; }
bool WorkItemDetail::isNotFound() const { return _states->currentWidget() == _notFound; }

// Brings the whole card in line with the current item, project, configuration and role. It is
// called from many listeners and at any time, so it has to give the same result when repeated and
// to cope with every part still missing.
void WorkItemDetail::rebuild() {
    if (!_itemLoaded) {
        _states->setCurrentWidget(_loading);
        rebuildToolbar();
        return;
    }
    // Loaded but empty: the item does not exist, cannot be read or was asked for without an id.
    if (!_item) {
        _states->setCurrentWidget(_notFound);
        rebuildToolbar();
        trace();
        return;
    }
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    // The item is known but its project or configuration is not. Status names and access need
    // both, so the loading page stays.
    if (!project || !config) {
        _states->setCurrentWidget(_loading);
        rebuildToolbar();
        return;
    }
    // Has to come before the fields are rebuilt, since the description takes the channel's id and
    // members from here.
    if (project->channelId != _channelId) watchChannel(project->channelId);
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    // Everything below reads `_access`, so it is worked out before any part is refreshed. Without
    // a membership the role is passed as unknown.
    _access =
        workItemAccess(*config, *_item, *project, org ? std::optional<OrgRole>(org->role) : std::nullopt, _userId);
    _states->setCurrentWidget(_content);
    rebuildToolbar();
    // Sent with every rebuild once the key is known, so a receiver has to accept the same key
    // again.
    if (const std::optional<QString> k = key()) Q_EMIT keyKnown(_itemId, *k);

    const AppLocalizations l = AppLocalizations::of(this);
    // Wider than the rule for the other fields, which ask itemCanEdit(): a guest who reported the
    // item may change its title, and nobody may in an archived project.
    const bool titleEditable = !_access.projectArchived && (!_access.guest || _access.reporter);
    _title->setItem(_item->title.written(), titleEditable);  // its own edit field; shown isolated
    // A status missing from the configuration gives null. The name and the colour then come from
    // the item's status category, so the button still says something meaningful.
    const WorkflowStatus *status = config->status(_item->statusId);
    const QString statusName = status ? workStatusName(l, *status) : workCategoryName(l, _item->statusCategory);
    _status->setText(buttonText(statusName));
    _status->setAccessibleName(accessibleText(l.workCommonFieldStatus() + QStringLiteral(": ") + statusName));
    _status->setIcon(workStatusDotIcon(workStatusColor(status, _item->statusCategory)));
    _status->setEnabled(itemCanEdit(_access));
    rebuildNotSent();
    // rebuildNotSent() leaves early when its entries are unchanged, but the title may have grown
    // or shrunk, so the header is fitted here in any case.
    fitHeader();
    watchFeedback();
    placeThread(*project);
    _history->setContext(sectionContext());
    rebuildFields();
    // Comes after rebuildFields(), which creates the description that relayoutTabs() updates for
    // the visible tab.
    relayoutTabs();
    trace();
}

namespace {
// The agent event of the thread's newest agent line, if any.
std::optional<agents::AgentItemLine> newestAgentLine(const WorkQueryWatch *watch) {
    // A missing watch, a thread without agent lines, an event that is not text and one that cannot
    // be understood all mean that there is no line.
    if (!watch || !watch->hasValue() || watch->rows().isEmpty()) return std::nullopt;
    const WorkRow &row = watch->rows().first();
    if (!row.contains("event") || !row["event"].is_string()) return std::nullopt;
    // The event is stored as JSON text inside the row and is read with Qt's parser, because
    // ChannelEvent takes a Qt object.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(row["event"].get<std::string>()));
    const std::optional<ChannelEvent> event = ChannelEvent::fromJson(doc.object());
    if (!event) return std::nullopt;
    agents::AgentItemLine line;
    // True for the waiting event alone; the other two kinds the query lets through, picked up and
    // handed over, leave it false.
    line.waiting = event->type == ChannelEventType::agentItemWaiting;
    line.appId = event->app.value_or(QString());
    line.to = event->to.value_or(QString());
    return line;
}
}  // namespace

// Creates the agent banner and the thread on the first call and afterwards only passes new values
// in, so a comment being typed and the scroll position survive a rebuild.
void WorkItemDetail::placeThread(const Project &project) {
    QHash<QString, MemberProfile> members;
    if (_members && _members->state().value) members = *_members->state().value;
    // The banner is added to the layout before the thread and therefore sits above it.
    if (!_agentBanner) {
        _agentBanner = new agents::AgentItemThreadBanner(_container, _itemId, _threadBody);
        _threadBody->layout()->addWidget(_agentBanner);
    }
    if (_item)
        _agentBanner->setItem(project.id, _item->assigneeId, _item->assigneeAgentAppId, _item->needs, members,
                              newestAgentLine(_agentLine.get()));
    if (_thread) {
        if (members.size() != _threadMembers) {
            _threadMembers = int(members.size());
            _thread->setMembers(members);
        }
        // Passed again with each call, since the reader may have been created after the thread.
        _thread->setInboxReader(_reader.get());
        return;
    }
    ItemThreadInputs in;
    in.itemId = _itemId;
    in.conversationId = project.channelId;
    in.commentId = _comment;
    in.canComment = !_access.projectArchived;
    // The same condition as in watchFeedback(): no reporter of its own, and not seen by a guest.
    in.mayComeFromFeedback = !_item->reporterId && !_access.guest;
    in.members = members;
    in.myId = _userId.value_or(QString());
    // The channel's name as the conversation list knows it, for a comment's "Share to #".
    const auto list = _container.read(conversations::conversationListProvider);
    // Gives an empty name while the list is loading, when the channel is not in it, or when the
    // channel has no name. It takes the list as an argument so that both the first read and the
    // later signal can use it.
    const auto nameIn = [channelId = project.channelId](const conversations::ConversationListController &list) {
        if (const conversations::ConversationListPtr loaded = list.current())
            if (const conversations::ConversationSummary *channel = loaded->byId(channelId))
                return channel->conversation.name.value_or(QString());
        return QString();
    };
    if (list) in.context.channelName = nameIn(*list);
    _threadMembers = int(members.size());
    _thread = new ItemThreadView(_container, in, _threadBody);
    if (list && in.context.channelName.isEmpty()) {
        // The list may still be loading: the name comes once it is there.
        conversations::ConversationListController *source = list.get();
        // The thread is the receiver, so the connection ends with it. The list is captured as a
        // plain pointer: it is the sender, so the callback cannot run after it is gone, and the
        // connection does not keep it alive.
        connect(source, &ControllerBase::changed, _thread,
                [thread = _thread, source, nameIn] { thread->setChannelName(nameIn(*source)); });
    }
    _threadBody->layout()->addWidget(_thread);
    _thread->setInboxReader(_reader.get());
}

void WorkItemDetail::rebuildToolbar() {
    const AppLocalizations l = AppLocalizations::of(this);
    const QList<ItemStackEntry> trail = _navigation ? _navigation->trail() : QList<ItemStackEntry>{};
    // The trail ends with the shown item itself, so there is something to go back to only from two
    // entries on.
    const bool canBack = trail.size() >= 2;
    _back->setVisible(canBack);
    if (canBack) {
        // The entry before the shown one: for a trail of A, B, C the size is 3 and index 1 is B.
        // An entry whose key is not known yet shows "…".
        const ItemStackEntry &previous = trail[trail.size() - 2];
        _back->setToolTip(l.workItemBackTo(previous.key.value_or(QStringLiteral("…"))));
    }
    _expand->setVisible(_navigation != nullptr);
    _copyLink->setVisible(_navigation != nullptr);
    _watch->setVisible(_item.has_value());
    // The actions need a project as well as the item, so the menu appears later than the star.
    _menu->setVisible(_item.has_value() && _project && _project->state());
    showWatching();

    // The key label: type, key, type name and an archived mark.
    const std::optional<Project> project = _project ? _project->state() : std::nullopt;
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    // A general name stands here until the item and the project are known; the type is added only
    // when the configuration has it.
    QString label = l.messagesLinkPreviewWorkItem();
    if (_item && project) {
        label = workKeyLabelText(l, project->key, _item->number);
        if (const WorkItemType *type = config ? config->type(_item->typeId) : nullptr)
            label += QStringLiteral(" · ") + workTypeName(l, *type);
        if (project->archivedAt) label += QStringLiteral(" · ") + l.workAccessArchived();
    }
    _keyLabel->setText(label);

    // The trail: crumbs before the shown item (first, "…", last past four entries).
    QLayout *row = _trail->layout();
    // The crumbs are made anew each time. The click that led here may come from one of them, which
    // clearLayout() allows for by deleting later.
    clearLayout(row);
    _trail->setVisible(canBack);
    if (!canBack) return;
    // Gives indexes into the trail, divided into those shown as crumbs and those moved into the
    // "…" menu.
    const ItemTrailCrumbs crumbs = itemTrailCrumbs(int(trail.size()));
    auto crumb = [this, &l, row](const ItemStackEntry &entry) {
        auto *b = new QToolButton(_trail);
        b->setObjectName(QStringLiteral("item-trail-") + entry.itemId);
        const QString text = entry.key.value_or(QStringLiteral("…"));
        b->setText(buttonText(text));
        b->setToolTip(l.workItemBackTo(text));
        b->setAutoRaise(true);
        makeBack(b);
        // Copied into the handler, because `entry` refers to the local trail, which is gone by the
        // time of a click.
        const QString id = entry.itemId;
        connect(b, &QToolButton::clicked, this, [this, id] {
            if (_navigation) _navigation->jumpTo(id);
        });
        row->addWidget(b);
        // Each crumb is followed by a separator; the last separator leads on to the key label,
        // which names the shown item.
        row->addWidget(new QLabel(QStringLiteral("›"), _trail));
    };
    for (int n = 0; n < crumbs.shown.size(); ++n) {
        crumb(trail[crumbs.shown[n]]);
        // The hidden entries belong between the first crumb and the next one, so their menu is
        // added right after the first.
        if (n == 0 && !crumbs.hidden.isEmpty()) {
            auto *more = new QToolButton(_trail);
            more->setObjectName(QStringLiteral("item-trail-more"));
            more->setText(QStringLiteral("…"));
            more->setToolTip(l.workItemTrailMore());
            more->setPopupMode(QToolButton::InstantPopup);
            auto *menu = new QMenu(more);
            for (int i : crumbs.hidden) {
                const ItemStackEntry &entry = trail[i];
                QAction *a = menu->addAction(buttonText(entry.key.value_or(QStringLiteral("…"))));
                a->setObjectName(QStringLiteral("item-trail-more-") + entry.itemId);
                const QString id = entry.itemId;
                connect(a, &QAction::triggered, this, [this, id] {
                    if (_navigation) _navigation->jumpTo(id);
                });
            }
            more->setMenu(menu);
            row->addWidget(more);
            row->addWidget(new QLabel(QStringLiteral("›"), _trail));
        }
    }
}

// The trail is read from `_navigation` whenever the toolbar is rebuilt; this redraws it after a
// change there without touching the content.
void WorkItemDetail::refreshTrail() { rebuildToolbar(); }

// Shows one line for each change to this item that was not sent. The lines carry state of their
// own, so they are replaced only when the set of refusals has changed.
void WorkItemDetail::rebuildNotSent() {
    if (!_notSentNotice) return;
    const WorkNotSentEntries entries = _notSent ? _notSent->entriesOf(_itemId) : WorkNotSentEntries{};
    // The fingerprint of the notice: sequence number and error code of every entry, in order. With
    // entries 4 and 6 unchanged the lines stay; when 4 is gone, two pairs have become one and the
    // lines are made again.
    std::vector<std::pair<qint64, std::optional<QString>>> shown;
    for (const outbox::OutboxEntry &e : entries) shown.emplace_back(e.seq, e.errorCode);
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    // The lines keep their own state (a retry running) while the same refusals stand.
    if (shown == _notSentShown) {
        // The lines stay, but each gets the current copy of its entry, found by sequence number,
        // and the current configuration for its texts.
        for (WorkNotSentLine *line : _notSentNotice->findChildren<WorkNotSentLine *>())
            for (const outbox::OutboxEntry &e : entries)
                if (e.seq == line->entry().seq) line->setEntry(e, config);
        return;
    }
    _notSentShown = shown;
    clearLayout(_notSentNotice->layout());
    _notSentNotice->setVisible(!entries.empty());
    // The last entry has gone: the notice is already hidden, and the header gives its space back
    // to the tabs.
    if (entries.empty()) {
        fitHeader();
        trace();
        return;
    }
    const ThemePtr theme = AppTheme::resolve(this);
    QPalette tint = _notSentNotice->palette();
    QColor fill = theme->color(ColorRole::errorContainer);
    // A light tint of the error colour, so that the lines on it stay readable.
    fill.setAlphaF(0.35);
    tint.setColor(QPalette::Window, fill);
    _notSentNotice->setPalette(tint);
    _notSentNotice->setAutoFillBackground(true);
    // Closing the card from a line destroys the card, so the handler holds it weakly and does
    // nothing after the close.
    QPointer<WorkItemDetail> self(this);
    for (const outbox::OutboxEntry &e : entries) {
        auto *line = new WorkNotSentLine(
            _container, e, config,
            [self](const outbox::OutboxEntry &discarded) {
                // A creation the server refused and the user dropped: the item will not exist.
                if (!self || discarded.op != outbox::OutboxOp::createWorkItem) return;
                if (self->_onClose)
                    self->_onClose();
                else if (self->_navigation)
                    self->_navigation->close();
            },
            _notSentNotice);
        line->setObjectName(QStringLiteral("line-%1").arg(e.seq));
        _notSentNotice->layout()->addWidget(line);
    }
    // The header's height is fixed, so new lines would be cut off without fitting it again.
    fitHeader();
    trace();
}

void WorkItemDetail::showCommentCount() {
    // Empty means the count is not known yet, which differs from zero: the accessible name then
    // leaves the number out.
    std::optional<qint64> count;
    if (_commentCount && _commentCount->hasValue()) {
        count = 0;
        if (!_commentCount->rows().isEmpty()) {
            const WorkRow &row = _commentCount->rows().first();
            if (row.contains("n") && row["n"].is_number()) count = row["n"].get<qint64>();
        }
    }
    // Any change to the messages can bring the query back with the same number; the badges are
    // then left alone.
    if (count == _comments) return;
    _comments = count;
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats formats = AppFormats::of(this);
    // The thread sits at a different index in each bar. Both bars are kept up to date, because a
    // resize can swap them at any time.
    for (auto [bar, index] : {std::pair<QTabBar *, int>{_tabs, int(ItemTab::thread)}, {_sideTabs, 0}}) {
        // Qt only hides a tab button that is replaced and does not delete it, so the old badge is
        // detached and deleted here.
        if (QWidget *old = bar->tabButton(index, QTabBar::RightSide)) {
            bar->setTabButton(index, QTabBar::RightSide, nullptr);
            old->deleteLater();
        }
        bar->setAccessibleTabName(index, count ? l.workItemTabThreadCount(int(*count)) : l.workItemTabThread());
        // No badge for zero comments, though the accessible name above still gives the count.
        if (count && *count > 0) {
            auto *badge = new CountBadge(bar);
            badge->setText(formats.number(*count));
            bar->setTabButton(index, QTabBar::RightSide, badge);
        }
    }
    trace();
}

void WorkItemDetail::fitHeader() {
    // As high as the notice, title and status need, at most 40 % of the screen's body; it
    // scrolls beyond that.
    QWidget *body = _header->widget();
    if (!body) return;
    const int width = _header->viewport()->width();
    // The title may wrap, so the height depends on the width. Before the first layout the width is
    // 0 and the size hint has to do.
    const int needed = body->hasHeightForWidth() && width > 0 ? body->heightForWidth(width) : body->sizeHint().height();
    // With a body of 700 the limit is 280, so a need of 120 gives 122 and a need of 400 gives 280.
    // With a body of 150 the 40 % would be 60, and the floor of 80 keeps the title usable.
    const int limit = std::max(int(_states->height() * 0.4), 80);
    _header->setFixedHeight(std::min(needed + 2, limit));
}

void WorkItemDetail::watchFeedback() {
    // Only an item without a reporter of its own came through Feedback; guests never see it.
    if (_feedbackWatch || !_item || _item->reporterId || _access.guest) return;
    const std::shared_ptr<FeedbackHostRepository> feedback = _container.read(feedbackHostRepositoryProvider);
    if (!feedback) return;
    _feedbackWatch = feedback->watchItem(_itemId);
    // The fields alone are rebuilt: the feedback supplies the reporter's row there when the item
    // has no reporter.
    connect(_feedbackWatch.get(), &WorkWatchBase::changed, this, [this] { rebuildFields(); });
}

// A snapshot of what the sections need, copied so that they do not refer to this card's state. The
// project and configuration may still be empty in it; only a missing item gives no context at all.
std::optional<ItemSectionContext> WorkItemDetail::sectionContext() const {
    if (!_item) return std::nullopt;
    ItemSectionContext c;
    c.item = *_item;
    c.project = _project ? _project->state() : std::nullopt;
    c.config = _config ? _config->state() : std::nullopt;
    c.userId = _userId;
    if (const std::optional<OrgMembership> org = _container.read(currentOrgProvider)) c.role = org->role;
    return c;
}

void WorkItemDetail::fillActionsMenu(QMenu *menu) {
    menu->clear();
    const std::optional<ItemSectionContext> context = sectionContext();
    const std::shared_ptr<WorkItemSections> sections = _container.read(workItemSectionsProvider);
    // The menu has been cleared by now, so a missing item or missing sections leave it empty
    // rather than with old rows.
    if (!context || !sections) return;
    QPointer<WorkItemDetail> self(this);
    // Handed to the actions, which may call it after the card has gone, hence the weak pointer.
    auto close = [self] {
        if (!self) return;
        if (self->_onClose)
            self->_onClose();
        else if (self->_navigation)
            self->_navigation->close();
    };
    // Deleted children do not count. While the children have not been read the answer is no.
    bool hasChildren = false;
    if (_childrenWatch && _childrenWatch->hasValue())
        for (const WorkItemSummary &child : _childrenWatch->items())
            if (!child.deletedAt) hasChildren = true;
    const QList<WorkItemAction> actions = sections->actions(_container, this, *context, hasChildren, close);
    QList<ItemActionEntry> entries;
    // An action that is not enabled is passed on as pending; itemActionRows() then decides the
    // order, the separators and what being offline blocks.
    for (const WorkItemAction &a : actions)
        entries.append({a.action, a.enabled ? std::nullopt : std::optional(ItemActionBlock::pending)});
    const bool offline = _container.read(connectivityProvider) == ConnectivityState::offline;
    for (const ItemActionRow &row : itemActionRows(entries, offline)) {
        if (!row.action) {
            menu->addSeparator();
            continue;
        }
        // The result is used without a check, which relies on itemActionRows() returning only
        // actions it was given.
        const auto it = std::find_if(actions.begin(), actions.end(),
                                     [&](const WorkItemAction &a) { return a.action == *row.action; });
        // Offline, what needs a connection says so in the row itself (a disabled row shows no
        // tooltip): after a tab, the menu's second column.
        const bool needsConnection = !row.enabled && offline && it->needsConnection;
        const QString why = AppLocalizations::of(this).localDataNeedsConnection();
        QAction *entry =
            menu->addAction(buttonText(it->label) + (needsConnection ? QLatin1Char('\t') + why : QString()));
        entry->setObjectName(QStringLiteral("work-item-action-") + it->id);
        entry->setEnabled(row.enabled);
        if (needsConnection) entry->setToolTip(why);
        // Copied out, since `actions` is gone by the time the row is chosen.
        const std::function<void()> run = it->run;
        connect(entry, &QAction::triggered, this, [run] { run(); });
    }
    menu->setToolTipsVisible(true);
    traceMenuRowsLater(menu, QStringLiteral("work-item-menu"));
}

// Follows the members of the project's channel. The ids are only stored here: the pickers and the
// description read them the next time they open or update.
void WorkItemDetail::watchChannel(const QString &channelId) {
    _channelId = channelId;
    // The former channel's members must not be offered for the new one; empty means not known yet.
    _channelMemberIds.reset();
    disconnect(_channelChanged);
    _channelSub = _container.listen<std::shared_ptr<channels::ChannelMembersStream>>(
        channels::conversationMembersProvider(channelId),
        [this](const std::shared_ptr<channels::ChannelMembersStream> &stream) {
            disconnect(_channelChanged);
            auto take = [this, stream] {
                // While the members are loading there is no set, and the last known ids are kept
                // rather than wiped.
                if (std::optional<QSet<QString>> ids = channels::loadedMemberIds(stream))
                    _channelMemberIds = std::move(ids);
            };
            if (stream) _channelChanged = connect(stream.get(), &ControllerBase::changed, this, take);
            // The stream may already be loaded, in which case no signal would follow. A null
            // stream also goes through here.
            take();
        },
        true);
}

// Assigns a person, letting them join the channel first when the pick asks for that. The order
// matters: if joining fails, the exception leaves before the patch and the item keeps its
// assignee. `container` is a reference, but it is read only before the first wait.
QCoro::Task<void> assignWorkItem(ProviderContainer &container, QString itemId, QString channelId, ItemValue value) {
    const std::shared_ptr<WorkItemRepository> items = container.read(workItemRepositoryProvider);
    if (const auto *add = std::get_if<ItemAddMember>(&value)) {
        const std::shared_ptr<channels::ChannelRepository> channels =
            container.read(channels::channelRepositoryProvider);
        // Adding a member has no local form here, so without the channel repository it is reported
        // as needing a connection.
        if (!channels) throw WorkNeedsConnection();
        auto adding = channels->addMembers(std::move(channelId), QStringList{add->userId});
        co_await std::move(adding);
    }
    // The patch is built from an empty item: this function knows the id and the chosen value, not
    // the loaded item.
    auto patching = items->patch(std::move(itemId), ItemField::of(ItemFieldKind::assignee).patch(WorkItem{}, value));
    co_await std::move(patching);
}

// Turns the outcome into one call of `finished`, null meaning success, in the same way as
// runItemPatch().
QCoro::Task<void> runAssignWorkItem(ProviderContainer &container, QString itemId, QString channelId, ItemValue value,
                                    std::function<void(std::exception_ptr)> finished) {
    std::exception_ptr error;
    try {
        auto assigning = assignWorkItem(container, std::move(itemId), std::move(channelId), std::move(value));
        co_await std::move(assigning);
    } catch (...) {
        error = std::current_exception();
    }
    finished(error);
}

void WorkItemDetail::applyAssigneePick(const ItemValue &value) {
    if (!_item) return;
    // Everyone already in the channel, as well as clearing the assignee, takes the ordinary path
    // through write().
    if (!std::holds_alternative<ItemAddMember>(value))
        return write(ItemField::of(ItemFieldKind::assignee).patch(*_item, value));
    // A person from outside the channel joins it first; a failure assigns nobody.
    QPointer<WorkItemDetail> self(this);
    // Copied now, because the error text is composed after the wait, when the configuration may
    // have changed or gone.
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    auto finished = [self, config](std::exception_ptr error) {
        // Success needs no message: the item's watch brings the new assignee.
        if (!self || !error) return;
        const AppLocalizations l = AppLocalizations::of(self);
        showToast(self, itemWriteErrorText(l, error, config.value_or(ProjectConfig{}), self->generalErrorText(error)));
    };
    // The coroutine starts at once and goes on after this handle is dropped, so the handle needs
    // no owner.
    auto running = runAssignWorkItem(_container, _itemId, _channelId, value, finished);
    Q_UNUSED(running);
}

void WorkItemDetail::showWatching() {
    const AppLocalizations l = AppLocalizations::of(this);
    // Also undoes the flip the button made by itself on the click, so that it shows what is
    // stored.
    _watch->setChecked(_watching);
    _watch->setText(_watching ? QStringLiteral("★") : QStringLiteral("☆"));
    _watch->setToolTip(_watching ? l.workCommonUnwatch() : l.workCommonWatch());
    // A toggle keeps its name; its checked state says whether the item is watched.
    _watch->setAccessibleName(l.workCommonWatch());
    // The star in ink that stands out from the bar, in either state.
    setColorRole(_watch, RolePart::text, _watching ? ColorRole::primary : ColorRole::onSurfaceVariant);
}

namespace {
// The same shape as runItemPatch(): it owns its arguments and reports once, outside the try block.
QCoro::Task<void> runItemWatching(std::shared_ptr<WorkItemRepository> repository, QString id, bool watching,
                                  std::function<void(std::exception_ptr)> finished) {
    std::exception_ptr error;
    try {
        auto setting = repository->setWatching(std::move(id), watching);
        co_await std::move(setting);
    } catch (...) {
        error = std::current_exception();
    }
    finished(error);
}
}  // namespace

void WorkItemDetail::setWatching(bool watching) {
    if (!_repository || !_item) return;
    QPointer<WorkItemDetail> self(this);
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    auto finished = [self, config](std::exception_ptr error) {
        if (!self) return;
        // The star follows what the repository reports.
        self->showWatching();
        if (!error) return;
        const AppLocalizations l = AppLocalizations::of(self);
        showToast(self, itemWriteErrorText(l, error, config.value_or(ProjectConfig{}), self->generalErrorText(error)));
    };
    auto running = runItemWatching(_repository, _itemId, watching, finished);
    Q_UNUSED(running);
}

// A project or configuration that is not loaded is passed as null.
ItemValueContext WorkItemDetail::valueContext() const {
    return itemValueContext(_project && _project->state() ? &*_project->state() : nullptr,
                            _config && _config->state() ? &*_config->state() : nullptr, fieldChoices());
}

// Empty both while the configuration is missing and in a project without epic types; either way
// rebuildFields() shows no epic row.
QStringList WorkItemDetail::epicTypeIds() const {
    QStringList ids;
    if (_config && _config->state())
        for (const WorkItemType &t : _config->state()->activeTypes())
            if (t.level == WorkItemLevel::epic) ids << t.id;
    return ids;
}

// Builds the details column again from the top: the chips, the rows and the order of the sections.
// Simple widgets are thrown away and made anew, while sections with state of their own are kept
// and only put back in place.
void WorkItemDetail::rebuildFields() {
    QLayout *column = _detailsBody->layout();
    // The description keeps its edit session across rebuilds.
    if (_description) column->removeWidget(_description);
    if (_feedbackPanel) column->removeWidget(_feedbackPanel);
    if (_subtasks) column->removeWidget(_subtasks);
    if (_linksSection) column->removeWidget(_linksSection);
    if (_docs) column->removeWidget(_docs);
    if (_mentionedIn) column->removeWidget(_mentionedIn);
    if (_watchersSection) column->removeWidget(_watchersSection);
    if (_development) column->removeWidget(_development);
    clearLayout(column);
    // The rows need the item, the configuration and the project together; until all are there the
    // column stays empty.
    if (!_item || !_config || !_config->state() || !_project || !_project->state()) return;
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats formats = AppFormats::of(this);
    const ProjectConfig &config = *_config->state();
    const Project &project = *_project->state();
    const ItemValueContext context = valueContext();
    const ThemePtr theme = AppTheme::resolve(this);
    const bool editable = itemCanEdit(_access);

    // The field chips under the title.
    auto *chips = new QWidget(_detailsBody);
    chips->setObjectName(QStringLiteral("work-item-primary-fields"));
    auto *chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(8);
    // `shown`: what the chip says when it differs from what a reader hears after the label (an
    // unset date shows the field's name; said after the label it would be said twice).
    auto chip = [&](const QString &key, const QString &label, const QString &value, bool muted,
                    const ItemField &field, const std::optional<QString> &shown = std::nullopt) {
        auto *b = new QPushButton(buttonText(shown.value_or(value)), chips);
        b->setObjectName(key);
        b->setToolTip(label);
        b->setAccessibleName(accessibleText(label + QStringLiteral(": ") + value));
        b->setMinimumHeight(32);
        if (muted) {
            QPalette pal = b->palette();
            pal.setColor(QPalette::ButtonText, theme->color(ColorRole::onSurfaceVariant));
            b->setPalette(pal);
        }
        b->setEnabled(editable);
        // The field is captured as a copy, since the local it refers to ends with this rebuild.
        connect(b, &QPushButton::clicked, this, [this, field] { editField(field); });
        chipRow->addWidget(b);
        return b;
    };
    {
        const ItemField assignee = ItemField::of(ItemFieldKind::assignee);
        const std::optional<QString> text = itemFieldValueText(formats, context, assignee, assignee.valueOn(*_item));
        chip(QStringLiteral("work-item-assignee"), l.workCommonFieldAssignee(), text.value_or(l.workCommonUnassigned()),
             !text, assignee);
        chip(QStringLiteral("work-item-priority"), l.workCommonFieldPriority(), workPriorityName(l, _item->priority),
             false, ItemField::of(ItemFieldKind::priority));
        const ItemField due = ItemField::of(ItemFieldKind::dueDate);
        const std::optional<QString> dueText = itemFieldValueText(formats, context, due, due.valueOn(*_item));
        // Without a date the chip reads as the field's name in muted colour, while a reader hears
        // the label followed by the text for no value. With a date it shows the composed due text.
        chip(QStringLiteral("work-item-due"), l.workCommonFieldDueDate(),
             dueText.value_or(l.workListNoValue()), !dueText, due,
             dueText ? l.workItemDue(*dueText) : l.workCommonFieldDueDate());
        if (dueText && editable) {
            auto *clear = new QToolButton(chips);
            clear->setObjectName(QStringLiteral("work-item-field-clear"));
            clear->setText(QStringLiteral("✕"));
            clear->setToolTip(l.searchClear());
            clear->setAutoRaise(true);
            connect(clear, &QToolButton::clicked, this, [this] {
                WorkRow patch = WorkRow::object();
                // An explicit null clears the date; a field that is missing from a patch is one
                // the patch does not mention.
                patch["due_date"] = nullptr;
                write(patch);
            });
            chipRow->addWidget(clear);
        }
        // A project without an estimate scale has no estimates, so the chip is left out rather
        // than shown empty.
        if (project.estimateScale != EstimateScale::none) {
            const ItemField estimate = ItemField::of(ItemFieldKind::estimate);
            const std::optional<QString> est = itemFieldValueText(formats, context, estimate, estimate.valueOn(*_item));
            chip(QStringLiteral("work-item-estimate"), l.workCommonFieldEstimate(),
                 est.value_or(l.workListNoValue()), !est, estimate, est.value_or(l.workCommonFieldEstimate()));
        }
        chipRow->addStretch();
    }
    column->addWidget(chips);
    // Made once and then moved back in, so that a half-written description survives each rebuild.
    if (!_description) _description = new ItemDescriptionSection(_container, _itemId, _detailsBody);
    column->addWidget(_description);
    updateDescription();

    // The details section.
    auto *section = new QWidget(_detailsBody);
    section->setObjectName(QStringLiteral("work-item-details"));
    auto *rows = new QVBoxLayout(section);
    rows->setContentsMargins(0, 16, 0, 0);
    rows->setSpacing(4);
    auto *heading = new QLabel(l.workItemDetails(), section);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    rows->addWidget(heading);
    // In the tab layout a width of 351 leaves 319 and stacks each name above its value; 352 leaves
    // 320 and puts them side by side.
    const bool stacked = detailsColumnWidth(width()) < 320;
    // Remembered for resizeEvent(), which rebuilds the rows only when this answer changes.
    setProperty("stackedRows", stacked);
    // Adds one row of name and value. Whether `onTap` is set decides the kind of control: a label
    // without it, a flat button with it.
    auto detailRow = [&](const QString &key, const QString &label, const std::optional<QString> &value,
                         std::function<void()> onTap) {
        auto *row = new QWidget(section);
        auto *box = new QBoxLayout(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, row);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(stacked ? 2 : 12);
        auto *name = new QLabel(label, row);
        name->setTextFormat(Qt::PlainText);
        // The same width for every name makes the values line up in one column.
        if (!stacked) name->setFixedWidth(128);
        QPalette muted = name->palette();
        muted.setColor(QPalette::WindowText, theme->color(ColorRole::onSurfaceVariant));
        name->setPalette(muted);
        box->addWidget(name);
        if (!onTap) {
            // A value nothing edits is text to a reader, not a button that does nothing.
            auto *text = new QLabel(value.value_or(l.workListNoValue()), row);
            text->setObjectName(key);
            text->setTextFormat(Qt::PlainText);
            text->setContentsMargins(18, 6, 12, 6);  // where the buttons' padding puts their text
            text->setAccessibleName(accessibleText(label + QStringLiteral(": ") + value.value_or(l.workListNoValue())));
            box->addWidget(text, 1, Qt::AlignLeft);
            rows->addWidget(row);
            return;
        }
        auto *b = new QToolButton(row);
        b->setText(buttonText(value.value_or(l.workListNoValue())));
        b->setObjectName(key);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        setKitLook(b, "flat-row");
        b->setAccessibleName(accessibleText(label + QStringLiteral(": ") + value.value_or(l.workListNoValue())));
        connect(b, &QToolButton::clicked, this, onTap);
        box->addWidget(b, 1, Qt::AlignLeft);
        rows->addWidget(row);
    };
    // A row for a field whose value has a text form. It can be tapped only when the item may be
    // edited and the caller allows it for this field.
    auto fieldRow = [&](const ItemField &field, bool canTap, const QString &key) {
        const std::optional<QString> text = itemFieldValueText(formats, context, field, field.valueOn(*_item));
        std::function<void()> tap;
        if (editable && canTap) tap = [this, field] { editField(field); };
        detailRow(key, field.label(l), text, tap);
    };
    // The epic of a standard item (where the project has epic types), the parent of a subtask.
    {
        const WorkItemType *type = config.type(_item->typeId);
        // A type missing from the configuration counts as standard, so the epic row still appears
        // for it.
        const WorkItemLevel level = type ? type->level : WorkItemLevel::standard;
        const QStringList epics = epicTypeIds();
        const bool epicRow = level == WorkItemLevel::standard && !epics.isEmpty();
        // A subtask gets the row only while it has a parent, so the branch for no value below is
        // reached by the epic row alone.
        const bool parentRow = level == WorkItemLevel::subtask && _item->parentId;
        // The project's epics are read from the first time a card needs them, and are then kept
        // for the picker, which waits for them in pickValue().
        if (epicRow && !_epicsWatch && _repository) {
            WorkFilter filter;
            filter.types = epics;
            _epicsWatch = _repository->watchItems(_projectId, filter);
        }
        if (epicRow || parentRow) {
            const QString key =
                epicRow ? QStringLiteral("work-item-detail-epic") : QStringLiteral("work-item-detail-parent");
            auto *row = new QWidget(section);
            row->setObjectName(key);
            auto *box = new QBoxLayout(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, row);
            box->setContentsMargins(0, 0, 0, 0);
            box->setSpacing(stacked ? 2 : 12);
            auto *name = new QLabel(epicRow ? l.workTypeEpic() : l.workCommonFieldParent(), row);
            name->setTextFormat(Qt::PlainText);
            if (!stacked) name->setFixedWidth(128);
            QPalette muted = name->palette();
            muted.setColor(QPalette::WindowText, theme->color(ColorRole::onSurfaceVariant));
            name->setPalette(muted);
            box->addWidget(name);
            if (_item->parentId) {
                // Both values are captured as copies, because the row holds on to this and may ask
                // for the label later, when the key and title are known.
                auto label = [epicRow, l](const QString &k, const QString &title) {
                    return epicRow ? l.workItemEpicOpen(k, isolatedName(title))
                                   : l.workItemParentOpen(k, isolatedName(title));
                };
                auto *ref = new ItemRefRow(_container, *_item->parentId, label, row);
                ref->setObjectName(key + QStringLiteral("-link"));
                ref->button()->setObjectName(key + QStringLiteral("-link-open"));
                box->addWidget(ref, 1);
            } else {
                // A flat row like every other value, so its text sits in the same column.
                auto *none = new QToolButton(row);
                none->setObjectName(key + QStringLiteral("-none"));
                none->setText(buttonText(l.workListNoValue()));
                none->setToolButtonStyle(Qt::ToolButtonTextOnly);
                setKitLook(none, "flat-row");
                none->setAccessibleName(name->text() + QStringLiteral(": ") + l.workListNoValue());
                // Looks like the other rows without a value, but opens the picker only when the
                // epic may be changed.
                none->setEnabled(epicRow && editable);
                if (epicRow && editable)
                    connect(none, &QToolButton::clicked, this,
                            [this] { editField(ItemField::of(ItemFieldKind::epic)); });
                box->addWidget(none, 1, Qt::AlignLeft);
            }
            // Tapping the epic itself opens that item, so changing it needs a button of its own.
            if (epicRow && editable) {
                auto *edit = new QToolButton(row);
                edit->setObjectName(key + QStringLiteral("-edit"));
                edit->setText(QStringLiteral("✎"));
                edit->setToolTip(l.workItemEpicChange());
                edit->setAccessibleName(l.workItemEpicChange());
                edit->setAutoRaise(true);
                connect(edit, &QToolButton::clicked, this, [this] { editField(ItemField::of(ItemFieldKind::epic)); });
                box->addWidget(edit);
            }
            rows->addWidget(row);
        }
    }
    if (project.sprintsEnabled)
        fieldRow(ItemField::of(ItemFieldKind::sprint), true, QStringLiteral("work-item-detail-sprint"));
    if (project.releasesEnabled)
        fieldRow(ItemField::of(ItemFieldKind::fixRelease), true, QStringLiteral("work-item-detail-fixRelease"));
    // Shown when there are labels to choose from or the item still carries some. In the second
    // case alone it cannot be tapped, as there would be nothing to pick.
    if (!config.labels.isEmpty() || !_item->labelIds.isEmpty())
        fieldRow(ItemField::of(ItemFieldKind::labels), !config.labels.isEmpty(),
                 QStringLiteral("work-item-detail-labels"));
    // A guest sees this row only when it has something in it, and cannot change it.
    if (!_access.guest || !_item->needs.isEmpty())
        fieldRow(ItemField::of(ItemFieldKind::needs), !_access.guest, QStringLiteral("work-item-detail-needs"));
    fieldRow(ItemField::of(ItemFieldKind::startDate), true, QStringLiteral("work-item-detail-startDate"));
    // Only the fields that the configuration assigns to the item's type, in its order.
    for (const CustomFieldDef &f : config.fieldsFor(_item->typeId)) {
        const ItemField field = ItemField::ofCustom(f);
        if (f.kind == CustomFieldKind::checkbox) {
            const ItemValue v = field.valueOn(*_item);
            // Ticked only for a stored true; no value, or a value of another kind, counts as not
            // ticked.
            const bool ticked =
                std::holds_alternative<Json>(v) && std::get<Json>(v).is_boolean() && std::get<Json>(v).get<bool>();
            std::function<void()> tap;
            if (editable)
                tap = [this, field, ticked] {
                    // A tap writes at once, without a picker. Unticking clears the value instead
                    // of storing false, so an unticked box and one never touched are the same.
                    write(field.patch(*_item, ticked ? ItemValue() : ItemValue(Json(true))));
                };
            detailRow(QStringLiteral("work-item-custom-") + f.id, f.name,
                      ticked ? l.workListYes() : l.workItemCheckboxNo(), tap);
            continue;
        }
        fieldRow(field, true, QStringLiteral("work-item-custom-") + f.id);
    }
    {
        std::optional<QString> reporter;
        // A reporter who is not among the known members gets the text for an unknown person.
        // Without a reporter the feedback names one if it is loaded, and otherwise the row shows
        // no value.
        if (_item->reporterId) {
            reporter = context.members.value(*_item->reporterId, l.agentAccessUnknownPerson());
        } else if (_feedbackWatch && _feedbackWatch->item()) {
            reporter = feedbackReporterValue(l, *_feedbackWatch->item());
        }
        detailRow(QStringLiteral("work-item-detail-reporter"), l.workCommonFieldReporter(), reporter, {});
    }
    auto when = [&](const std::optional<WorkTime> &t) -> std::optional<QString> {
        if (!t) return std::nullopt;
        // The stored time is in microseconds and Qt wants milliseconds: 1700000000000000 becomes
        // 1700000000000. The result is then turned to local time.
        return formats.dateTimeShort(QDateTime::fromMSecsSinceEpoch(*t / 1000).toLocalTime());
    };
    if (_item->createdAt)
        detailRow(QStringLiteral("work-item-detail-created"), l.workItemCreated(), when(_item->createdAt), {});
    if (_item->updatedAt)
        detailRow(QStringLiteral("work-item-detail-updated"), l.workItemUpdated(), when(_item->updatedAt), {});
    // The column's order: feedback, subtasks, links, development, docs, the details, watchers,
    // mentions.
    if (!_feedbackPanel) _feedbackPanel = new ItemFeedbackPanel(_container, _itemId, _detailsBody);
    column->addWidget(_feedbackPanel);
    {
        // The panel keeps this handler to lead to the thread, so it holds the card weakly.
        QPointer<WorkItemDetail> self(this);
        _feedbackPanel->setContext(sectionContext(), [self] {
            if (self) self->selectTab(ItemTab::thread);
        });
    }
    if (!_subtasks) _subtasks = new ItemSubtasksSection(_container, _itemId, _detailsBody);
    column->addWidget(_subtasks);
    _subtasks->setContext(sectionContext());
    if (!_linksSection) _linksSection = new ItemLinksSection(_container, _itemId, _detailsBody);
    column->addWidget(_linksSection);
    _linksSection->setContext(sectionContext());
    if (!_development) _development = new ItemDevelopmentSection(_container, _itemId, _item->projectId, _detailsBody);
    column->addWidget(_development);
    // The key may still be missing here, for an item without a number.
    _development->setItem(key(), _item->title.written(), _access.guest);  // for a branch's name
    if (!_docs) _docs = new ItemDocsSection(_container, _itemId, _detailsBody);
    column->addWidget(_docs);
    _docs->setContext(sectionContext());
    column->addWidget(section);
    if (!_watchersSection)
        _watchersSection =
            new ItemMentionsSection(_container, _itemId, ItemMentionsSection::Kind::watchers, _detailsBody);
    column->addWidget(_watchersSection);
    if (!_mentionedIn)
        _mentionedIn =
            new ItemMentionsSection(_container, _itemId, ItemMentionsSection::Kind::mentionedIn, _detailsBody);
    column->addWidget(_mentionedIn);
    // Takes up the spare height so the sections stay at the top. The column is made as a vertical
    // box in the constructor, which is what the cast rests on; the stretch of the last pass went
    // with clearLayout().
    static_cast<QVBoxLayout *>(column)->addStretch();
}

// Passes the current item, access and channel on to the description. It also runs on its own after
// a change of tab or width, when the fields are not rebuilt.
void WorkItemDetail::updateDescription() {
    if (!_description || !_item) return;
    ItemDescriptionView view;
    view.item = *_item;
    view.config = _config ? _config->state() : std::nullopt;
    view.access = _access;
    view.channelId = _channelId;
    view.channelMemberIds = _channelMemberIds;
    // In the wide layout the details are always on screen, whatever tab is chosen; in the narrow
    // one only on their own tab.
    const bool shown = itemDetailIsWide(width()) || _tab == ItemTab::details;
    _description->setView(view, _details->width() < 600, shown);
}

// Applies `_tab` and the width to the widgets. The same widgets serve both layouts and are only
// shown, hidden and resized, so nothing typed in them is lost.
void WorkItemDetail::relayoutTabs() {
    const bool wide = itemDetailIsWide(width());
    // Details and side column are visible together only in the wide layout, so this recognises the
    // moment of leaving it.
    if (!wide && _side->isVisible() && _details->isVisible()) {
        // Turning into tabs: the tab holding the keys is the one shown, so that they stay where
        // they were (a comment half typed) rather than pass to a control of a hidden tab.
        const QWidget *focused = QApplication::focusWidget();
        if (focused && _side->isAncestorOf(focused))
            _tab = _sideStack->currentWidget() == _historyBody ? ItemTab::history : ItemTab::thread;
        else if (focused && _details->isAncestorOf(focused))
            _tab = ItemTab::details;
    }
    _tabs->setVisible(!wide);
    _sideTabs->setVisible(wide);
    if (wide) {
        _details->show();
        _side->show();
        _side->setFixedWidth(itemSideColumnWidth(width()));
        // With details chosen, the side column shows the thread, but `_tab` itself stays as it is:
        // made narrow again, the card returns to the details.
        const ItemTab sideTab = _tab == ItemTab::history ? ItemTab::history : ItemTab::thread;
        _sideTabs->setCurrentIndex(sideTab == ItemTab::thread ? 0 : 1);
        _sideStack->setCurrentWidget(sideTab == ItemTab::thread ? _threadBody : _historyBody);
    } else {
        // Undoes the fixed width of the wide layout, which sets both the minimum and the maximum;
        // otherwise the thread would stay 300 to 400 wide on its tab.
        _side->setMinimumWidth(0);
        _side->setMaximumWidth(QWIDGETSIZE_MAX);
        _tabs->setCurrentIndex(int(_tab));
        _details->setVisible(_tab == ItemTab::details);
        _side->setVisible(_tab != ItemTab::details);
        _sideStack->setCurrentWidget(_tab == ItemTab::history ? _historyBody : _threadBody);
    }
    // The description has to learn whether it is now on screen and whether its column is narrow.
    updateDescription();
}

void WorkItemDetail::selectTab(ItemTab tab) {
    _tab = tab;
    relayoutTabs();
    trace();
    if (const std::shared_ptr<PrefsStore> prefs = _container.read(prefsStoreProvider); prefs && _userId) {
        const QString key = itemTabMemoryKey(*_userId);
        // Details is what an absent key already means, so the key is removed instead of being
        // written.
        if (tab == ItemTab::details) {
            // Nothing waits for the preference to be stored; the tab has already changed on
            // screen.
            auto removing = prefs->remove(key);
            Q_UNUSED(removing);
        } else {
            auto storing = prefs->setString(key, itemTabName(tab));
            Q_UNUSED(storing);
        }
    }
}

void WorkItemDetail::resizeEvent(QResizeEvent *e) {
    QWidget::resizeEvent(e);
    // The other pages need no fitting, and rebuild() does it all when it turns to the content.
    if (_item && _states->currentWidget() == _content) {
        fitHeader();
        relayoutForWidth(this, [this] { relayoutTabs(); });
        const bool stacked = detailsColumnWidth(width()) < 320;
        // The rows are built again only on crossing the limit, not at every step of a drag. From
        // 360 to 340 the column goes from 328 to 308 and they are rebuilt; from 340 to 330 they
        // are not.
        if (stacked != property("stackedRows").toBool()) {
            setProperty("stackedRows", stacked);
            relayoutForWidth(this, [&] { rebuildFields(); });
        }
    }
}

void WorkItemDetail::keyPressEvent(QKeyEvent *e) {
    // Handled keys return without reaching the base class, so they do not travel on to the parent.
    // On macOS Qt reports the Command key as this modifier.
    if (e->modifiers() & Qt::ControlModifier) {
        switch (e->key()) {
            case Qt::Key_1:
                return selectTab(ItemTab::details);
            case Qt::Key_2:
                return selectTab(ItemTab::thread);
            case Qt::Key_3:
                return selectTab(ItemTab::history);
            default:
                break;
        }
    }
    QWidget::keyPressEvent(e);
}

// Entry point for commands given from outside the card. They are ignored until the content is on
// screen, since they act on widgets and access that rebuild() has filled in.
void WorkItemDetail::command(WorkItemCommand command) {
    if (!_item || _states->currentWidget() != _content) return;
    switch (command) {
        case WorkItemCommand::editTitle:
            // The title checks its own right to be edited, which is wider than the rule the other
            // two commands ask for here.
            _title->edit();
            return;
        case WorkItemCommand::assign:
            if (itemCanEdit(_access)) editField(ItemField::of(ItemFieldKind::assignee));
            return;
        case WorkItemCommand::changeStatus:
            if (itemCanEdit(_access)) changeStatus();
            return;
    }
}

// The text for errors that have nothing to do with work items; the callers pass it to
// itemWriteErrorText() as the general wording.
QString WorkItemDetail::generalErrorText(const std::exception_ptr &error) const {
    const AppLocalizations l = AppLocalizations::of(this);
    return L10nContext(l, &_container).errorText(error);
}

void WorkItemDetail::write(WorkRow patch, std::function<void(bool)> done) {
    // Starts the write and drops the handle; the coroutine goes on by itself. Whoever has to wait
    // for the end, like the title on exit, awaits writing() instead.
    auto running = writing(std::move(patch), std::move(done));
    Q_UNUSED(running);
}

// The common path of the field edits. It shows a refusal to the user itself, so `done` only has to
// learn whether the write was accepted.
QCoro::Task<void> WorkItemDetail::writing(WorkRow patch, std::function<void(bool)> done) {
    if (!_item || !_repository) {
        if (done) done(false);
        co_return;
    }
    QPointer<WorkItemDetail> self(this);
    const std::optional<ProjectConfig> config = _config ? _config->state() : std::nullopt;
    auto finished = [self, config, done](std::exception_ptr error) {
        // When the card has been closed, neither the message nor `done` follows, so `done` must
        // not be the only thing that releases something.
        if (!self) return;
        if (error) {
            const AppLocalizations l = AppLocalizations::of(self);
            showToast(self,
                      itemWriteErrorText(l, error, config.value_or(ProjectConfig{}), self->generalErrorText(error)));
        }
        if (done) done(!error);
    };
    // Nothing of the card is read after the wait: it may be closed meanwhile.
    auto running = runItemPatch(_repository, _itemId, std::move(patch), finished);
    co_await std::move(running);
}

// A title that could not be stored because the disk is full is held under an id made from the item
// and the field. It is shown in place of the stored title until it has been written.
std::optional<QString> WorkItemDetail::keptTitle() const {
    return _container.read(local_db::diskFullWritesProvider)->keptText(keptWorkWriteId(_itemId, QStringLiteral("title")));
}

// Collects what the pickers can offer from whatever is loaded at this moment; a list not read yet
// is left at its default. It is called anew for each picker, so the choices are current.
ItemFieldChoices WorkItemDetail::fieldChoices() const {
    ItemFieldChoices c;
    if (_members && _members->state().value) c.members = *_members->state().value;
    c.channelMemberIds = _channelMemberIds;
    c.container = &_container;
    if (!_projectId.isEmpty()) {
        if (const auto sprints = _container.read(workSprintsProvider(_projectId))) c.sprints = sprints->state();
        if (const auto releases = _container.read(workReleasesProvider(_projectId))) c.releases = releases->state();
    }
    if (_epicsWatch) c.epics = _epicsWatch->items();
    return c;
}

// A complete copy for the pickers and the required fields, or nothing while any of the three parts
// is missing. Callers can then use it without further checks.
std::optional<WorkItemView> WorkItemDetail::view() const {
    if (!_item || !_config || !_config->state() || !_project || !_project->state()) return std::nullopt;
    WorkItemView v;
    v.item = *_item;
    v.project = *_project->state();
    v.config = *_config->state();
    v.access = _access;
    return v;
}

void WorkItemDetail::pickValue(const ItemField &field, const std::function<void(std::optional<ItemPick>)> &done,
                               const std::optional<ItemValue> &currentValue, bool addToChannel) {
    if (!view()) return;
    QPointer<WorkItemDetail> self(this);
    // May run up to two seconds after the tap, so the card, the item and the choices are looked up
    // again here rather than captured.
    auto show = [self, field, done, currentValue, addToChannel] {
        if (!self) return done(std::nullopt);
        const std::optional<WorkItemView> v = self->view();
        if (!v) return done(std::nullopt);
        pickItemFieldValue(self, *v, self->fieldChoices(), field, currentValue, addToChannel, done);
    };
    // The epic picker waits for the project's epics, once read (at most 2 s; then what is there).
    if (field.kind != ItemFieldKind::epic || !_epicsWatch || _epicsWatch->hasValue()) return show();
    // Receiver of the two signals and the timer. As a child of the card it goes with it, and then
    // none of the three can fire.
    auto *waiting = new QObject(this);
    auto once = [waiting, show]() mutable {
        // Whichever of the three comes first wins. deleteLater() takes effect only in a later
        // turn, so the mark keeps a second one from opening another picker.
        if (waiting->property("done").toBool()) return;
        waiting->setProperty("done", true);
        waiting->deleteLater();
        show();
    };
    connect(_epicsWatch.get(), &WorkWatchBase::changed, waiting, once);
    connect(_epicsWatch.get(), &WorkWatchBase::failed, waiting, once);
    QTimer::singleShot(2000, waiting, once);
}

void WorkItemDetail::editField(const ItemField &field) {
    if (!_item || !itemCanEdit(_access)) return;
    QPointer<WorkItemDetail> self(this);
    pickValue(field, [self, field](std::optional<ItemPick> pick) {
        // The item may have gone while the picker was open. The patch is then built from the item
        // as it is now, not as it was when the picker opened.
        if (!self || !pick || !self->_item) return;
        // An assignee may first have to join the channel, which a plain patch cannot do.
        if (field.kind == ItemFieldKind::assignee) return self->applyAssigneePick(pick->value);
        self->write(field.patch(*self->_item, pick->value));
    });
}

void WorkItemDetail::changeStatus() {
    if (!_item || !_config || !_config->state() || !itemCanEdit(_access)) return;
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats formats = AppFormats::of(this);
    const ProjectConfig config = *_config->state();
    // The choices already carry the fields each status still needs, which decides below between
    // writing at once and asking first.
    const QList<ItemStatusChoice> choices =
        itemStatusChoices(config, _project ? _project->state() : std::nullopt, *_item, _access);
    ItemPickerSpec spec;
    spec.key = QStringLiteral("work-item-status-picker");
    spec.title = l.workItemChangeStatus();
    spec.searchable = false;
    spec.selected = _item->statusId;
    for (const ItemStatusChoice &c : choices) {
        ItemPickerOption o;
        o.value = c.status.id;
        o.label = workStatusName(l, c.status);
        o.dot = workStatusColor(&c.status, c.status.category);
        o.key = QStringLiteral("work-item-status-") + c.status.id;
        if (!c.needs.isEmpty()) {
            QStringList labels;
            // A required name that the configuration cannot resolve to a field is left out of the
            // hint; if none remain, the option has no hint.
            for (const QString &name : c.needs)
                if (const std::optional<ItemField> f = ItemField::ofRequired(name, config)) labels << f->label(l);
            if (!labels.isEmpty()) o.detail = l.workItemStatusNeeds(formats.list(labels));
        }
        spec.options.push_back(o);
    }
    QPointer<WorkItemDetail> self(this);
    showItemPicker(this, spec, [self, choices](std::optional<QString> picked) {
        // Choosing the status the item has by now writes nothing, even if it changed while the
        // picker was open.
        if (!self || !picked || !self->_item || *picked == self->_item->statusId) return;
        for (const ItemStatusChoice &c : choices) {
            if (c.current || c.status.id != *picked) continue;
            // A status with open requirements leads to a form for them; without any, the status
            // alone is written.
            if (!c.needs.isEmpty()) return self->showRequiredFields(c.status, c.needs);
            WorkRow patch = WorkRow::object();
            patch["status_id"] = jsonOf(c.status.id);
            return self->write(patch);
        }
    });
}

void WorkItemDetail::showRequiredFields(const WorkflowStatus &status, const QStringList &names) {
    const std::optional<WorkItemView> v = view();
    if (!v) return;
    QPointer<WorkItemDetail> self(this);
    // Copied, because `status` is a reference that need not last until the form is finished.
    const QString statusId = status.id;
    showItemRequiredFields(this, _container, *v, status, names, [self, statusId](std::optional<WorkRow> values) {
        if (!self || !values) return;
        // The status and the values it requires go into one patch, so the new status is never sent
        // without them. Dismissing the form writes neither.
        WorkRow patch = WorkRow::object();
        patch["status_id"] = jsonOf(statusId);
        for (auto it = values->begin(); it != values->end(); ++it) patch[it.key()] = it.value();
        self->write(patch);
    });
}

// Leaves a trace of the card's parts after a change, for the tests that drive the app from
// outside.
void WorkItemDetail::trace() { traceItemKeysLater(this, QStringLiteral("work-item")); }

// ---- the title ----

ItemTitle::ItemTitle(WorkItemDetail *detail) : QWidget(detail), _detail(detail) {
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    _text = new QToolButton(this);
    _text->setObjectName(QStringLiteral("work-item-title"));
    _text->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Its text starts where the chips and headings below it start.
    setKitLook(_text, "flat-title");
    QFont f = _text->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setBold(true);
    _text->setFont(f);
    // The title is a button, so a click and the keyboard both open the field; edit() itself checks
    // whether that is allowed.
    connect(_text, &QToolButton::clicked, this, &ItemTitle::edit);
    box->addWidget(_text, 0, Qt::AlignLeft);
}

// One key per item, so that text typed into one card's title is not offered in another's.
QString ItemTitle::keepKey() const { return QStringLiteral("item-title.") + _detail->itemId(); }

// Called with every rebuild, also while the field is open; only the button's text changes then,
// not what is being typed. `_title` is the stored title and `_shown` the one on display, and they
// differ while a write is under way or kept.
void ItemTitle::setItem(const QString &title, bool canEdit) {
    _title = title;
    _canEdit = canEdit;
    show(_detail->keptTitle().value_or(title));
    // A title typed and kept on the device (the app ended while it was being typed) opens its
    // field again with it, once per card.
    if (_canEdit && !_field && !_keptLooked) {
        _keptLooked = true;
        const std::optional<QString> kept =
            keptFieldText(_detail->container(), keepKey(), QStringLiteral("work-item-title-field"));
        // Text that differs from the shown title was left unfinished, so the field opens again for
        // it. Text that equals it has nothing left to save and is forgotten.
        if (kept && *kept != _shown) {
            edit();
        } else if (kept) {
            forgetKeptFields(_detail->container(), keepKey());
        }
    }
}

// Puts a text on the button and records it as shown. Within this class the name hides QWidget's
// own show().
void ItemTitle::show(const QString &title) {
    _shown = title;
    // As the list row shows it: the title's own direction controls cannot turn the header round.
    // A title that shows nothing reads as the app's placeholder, here as in the list.
    const QString untitled = AppLocalizations::of(this).workItemUntitled();
    _text->setText(buttonText(isolatedName(title, untitled)));
    // Stays enabled even when the title may not be changed, so that it is not greyed out; taking
    // away the focus and the check in edit() keep it from acting.
    _text->setEnabled(true);
    _text->setFocusPolicy(_canEdit ? Qt::StrongFocus : Qt::NoFocus);
    _text->setToolTip(_canEdit ? AppLocalizations::of(this).workItemTitleEdit() : QString());
    // Read as the title itself (not its escaped button text): a heading, a button that edits it
    // when it may be edited.
    _text->setAccessibleName(accessibleText(hasVisibleText(title) ? title : untitled));
    _text->setAccessibleDescription(_text->toolTip());
    setAccessibleRole(_text, _canEdit ? QAccessible::Button : QAccessible::Heading);
}

void ItemTitle::edit() {
    // A second call while the field is open does nothing, so a command or a second click does not
    // replace what is being typed.
    if (!_canEdit || _field) return;
    // The field's own form: what it holds is kept on the device while it is typed, and goes
    // when the field closes.
    _fieldForm = new QWidget(this);
    auto *formBox = new QVBoxLayout(_fieldForm);
    formBox->setContentsMargins(0, 0, 0, 0);
    _field = new QLineEdit(_shown, _fieldForm);
    _field->setObjectName(QStringLiteral("work-item-title-field"));
    _field->setMaxLength(255);
    _field->setFont(_text->font());
    _field->setPlaceholderText(AppLocalizations::of(this).workCommonFieldTitle());
    _field->setAccessibleName(AppLocalizations::of(this).workCommonFieldTitle());
    // The filter sees the two ways out that have no signal of their own here: losing the focus and
    // Escape.
    _field->installEventFilter(this);
    connect(_field, &QLineEdit::returnPressed, this, &ItemTitle::save);
    formBox->addWidget(_field);
    layout()->addWidget(_fieldForm);
    // The field takes the place of the button, which cancel() brings back.
    _text->hide();
    _field->selectAll();
    // While this registration lives, leaving the app runs keepForExit() and so saves the open
    // field. cancel() ends it as soon as the field closes.
    _unsaved = UnsavedEditRegistration(_detail->container().read(unsavedEditsProvider), QStringLiteral("item title"),
                                       [self = QPointer<ItemTitle>(this)](UnsavedExit) { return keepForExit(self); });
    markTypedFieldKept(_field);
    keepTypedFields(_fieldForm, _detail->container(), keepKey());
    QPointer<QLineEdit> field(_field);
    // The focus is asked for now and again in the next turn, once the event that opened the field
    // has been dealt with, as that event may still move the focus itself.
    QTimer::singleShot(0, this, [field] {
        if (field) field->setFocus();
    });
    _field->setFocus();
    // For the outside-in tests: the field is there to type into.
    traceItemScreenLater(this);
}

bool ItemTitle::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _field) {
        // Leaving the field saves it. The save waits one turn, so the focus change is finished
        // before the field is taken down.
        if (event->type() == QEvent::FocusOut && !_saving) {
            QTimer::singleShot(0, this, [this] {
                // By then Escape or Enter may already have closed the field, so both conditions
                // are asked again.
                if (_field && !_saving) save();
            });
        } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            cancel();
            // The key counts as handled here, so it does not reach the surrounding dialog and
            // close that as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ItemTitle::save() {
    auto running = saving();
    Q_UNUSED(running);
}

QCoro::Task<void> ItemTitle::saving() {
    // Enter, the lost focus and the exit can all lead here for the same text; only the first one
    // goes on.
    if (!_field || _saving) co_return;
    const QString text = _field->text().trimmed();
    // Compared with what is shown, without outer spaces: opening the field and leaving it
    // untouched writes nothing.
    if (text == _shown) {
        cancel();
        co_return;
    }
    // A title of spaces or invisible characters is refused with a message, and the former title
    // returns.
    if (!hasVisibleText(text)) {
        showToast(this, AppLocalizations::of(this).workItemTitleRequired());
        cancel();
        co_return;
    }
    // Set before the field closes and cleared when the write reports back, so no second save
    // starts in between.
    _saving = true;
    WorkRow patch = WorkRow::object();
    patch["title"] = text.toStdString();
    QPointer<ItemTitle> self(this);
    // Shown as typed at once; the item's watch brings it stored. A refusal shows the stored title
    // again, a full disk what it keeps until it is stored.
    cancel();
    show(text);
    auto writing = _detail->writing(patch, [self](bool accepted) {
        if (!self) return;
        self->_saving = false;
        // `_title` still holds the stored title, since only the watch changes it; a text kept
        // because of a full disk comes first.
        if (!accepted) self->show(self->_detail->keptTitle().value_or(self->_title));
    });
    // Nothing of the title is read after the wait: the card may be closed meanwhile.
    co_await std::move(writing);
}

// The exit waits for this, so the write has ended before the app goes. With no field open, or with
// a save already running, saving() returns at once.
QCoro::Task<void> ItemTitle::keepForExit(QPointer<ItemTitle> self) {
    if (!self) co_return;
    auto running = self->saving();
    co_await std::move(running);
}

// Closes the field without writing. saving() uses it too, so closing looks the same whether the
// text is kept or dropped.
void ItemTitle::cancel() {
    _unsaved.reset();
    if (!_field) return;
    QLineEdit *field = _field;
    // Cleared before anything is hidden: hiding a focused field sends a loss of focus, and the
    // handlers ask `_field` before they save.
    _field = nullptr;
    field->removeEventFilter(this);
    // Hiding the focused field would hand the focus to the next control, far down the scrolled
    // fields, and scroll them there: the title it turns back into keeps it.
    _text->show();
    if (field->hasFocus()) _text->setFocus(Qt::OtherFocusReason);
    field->hide();
    if (QWidget *form = std::exchange(_fieldForm, nullptr)) {
        form->hide();
        // Deleted later, because this often runs inside an event of that very field. The field is
        // a child of the form and goes with it.
        form->deleteLater();
    }
}

}  // namespace vantery::work
