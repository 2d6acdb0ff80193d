#pragma once

// The screen of one work item, in a card or full screen: a toolbar (key, trail, back, open
// full screen, copy link, close), the header (title, status), the tabs Details, Thread and
// History (side by side from 960), the field chips and the details section. It waits for the
// item, its project and the project's configuration; every edit is written through the work
// item repository (local first, queued).

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_item/application/item_actions.h"
#include "vantery/features/work_item/application/item_fields.h"
#include "vantery/features/work_item/application/item_stack.h"
#include "vantery/features/work_item/presentation/item_pickers.h"

class QLabel;
class QMenu;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
class QScrollArea;

namespace vantery {
class OrgMembersController;
}

namespace vantery {
class AppFocus;
}

namespace vantery::agents {
class AgentItemThreadBanner;
}

namespace vantery::work {

class WorkProjectController;
struct ItemFieldChoices;
class WorkProjectConfigController;
template <class T>
class WorkTablesWatch;
class WorkItemRepository;
class ItemInboxReader;
class WorkNotSentController;
class FeedbackItemWatch;

enum class ItemTab { details, thread, history };

// Writes an assignee pick on the item, adding the person to `channelId` first when the pick
// asks for it (a failed add assigns nobody); fails as the write or the add does.
QCoro::Task<void> assignWorkItem(ProviderContainer &container, QString itemId, QString channelId, ItemValue value);
// The same, telling `finished` how it went (null when it went through).
QCoro::Task<void> runAssignWorkItem(ProviderContainer &container, QString itemId, QString channelId, ItemValue value,
                                    std::function<void(std::exception_ptr)> finished);

QString itemTabName(ItemTab tab);
std::optional<ItemTab> itemTabFromName(const QString &name);
// The preferences key of the last tab: "item_tab." + user id.
QString itemTabMemoryKey(const QString &userId);
// The remembered tab: Details without a user, without a value or for a name that is no tab.
ItemTab itemTabFromMemory(const std::optional<QString> &userId, const std::optional<QString> &stored);
// From 960 the thread and history sit in a side column: 34 % of the width within 300–400.
bool itemDetailIsWide(int width);
int itemSideColumnWidth(int width);

// What the card gives the screen inside it.
class ItemCardNavigation {
public:
    virtual ~ItemCardNavigation() = default;
    virtual QList<ItemStackEntry> trail() const = 0;
    virtual void back() = 0;
    virtual void close() = 0;
    virtual void jumpTo(const QString &itemId) = 0;
    virtual void expand() = 0;
    virtual void copyLink() = 0;
};

class ItemTitle;

class WorkItemDetail final : public QWidget {
    Q_OBJECT
public:
    WorkItemDetail(ProviderContainer &container, QString itemId, WorkItemLayout layout,
                   std::optional<QString> comment, ItemCardNavigation *navigation, std::function<void()> onClose,
                   QWidget *parent = nullptr);
    ~WorkItemDetail() override;

    const QString &itemId() const { return _itemId; }
    // Keyboard commands of the host; what the user's access forbids is ignored.
    void command(WorkItemCommand command);
    ItemTab selectedTab() const { return _tab; }
    void selectTab(ItemTab tab);
    // The item's key once the item and its project are there.
    std::optional<QString> key() const;
    bool isLoading() const;
    bool isNotFound() const;
    const std::optional<WorkItem> &item() const { return _item; }
    WorkItemAccess access() const { return _access; }
    ItemTitle *title() const { return _title; }
    // The trail of the card changed (a link followed, back).
    void refreshTrail();

    // The operations of the fields, public for the commands and tests.
    void editField(const ItemField &field);
    // Writes a pick of the assignee picker; a person from outside the channel is added first.
    void applyAssigneePick(const ItemValue &value);
    void changeStatus();
    // Writes a patch; a refusal shows a toast. `done` gets whether it was accepted.
    void write(WorkRow patch, std::function<void(bool)> done = {});
    // The same, ending once the write has ended.
    QCoro::Task<void> writing(WorkRow patch, std::function<void(bool)> done);
    ProviderContainer &container() const { return _container; }
    // The title a full disk keeps, until it is stored: what the user typed.
    std::optional<QString> keptTitle() const;

    bool isWatching() const { return _watching; }
    QWidget *notSentNotice() const { return _notSentNotice; }
    std::optional<qint64> commentCount() const { return _comments; }
    class ItemThreadView *thread() const { return _thread; }
    // The item as its sections and actions see it; none until the item is there.
    std::optional<ItemSectionContext> sectionContext() const;
    // Fills the actions menu with the rows of the item's actions, as they stand now.
    void fillActionsMenu(QMenu *menu);
    // Whether the user looks at the item now: its window is active and the screen is shown.
    bool isPresent() const;
    ItemInboxReader *inboxReader() const { return _reader.get(); }
    class ItemDescriptionSection *description() const { return _description; }
    class ItemSubtasksSection *subtasks() const { return _subtasks; }
    class ItemLinksSection *links() const { return _linksSection; }
    class ItemFeedbackPanel *feedbackPanel() const { return _feedbackPanel; }
    class ItemDevelopmentSection *development() const { return _development; }
    class ItemHistoryView *history() const { return _history; }

Q_SIGNALS:
    void keyKnown(const QString &itemId, const QString &key);
    void loadedChanged();

protected:
    void resizeEvent(QResizeEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void watchItem();
    void watchProject(const QString &projectId);
    void rebuild();
    void rebuildToolbar();
    void rebuildFields();
    void relayoutTabs();
    void showRequiredFields(const WorkflowStatus &status, const QStringList &names);
    void pickValue(const ItemField &field, const std::function<void(std::optional<ItemPick>)> &done,
                   const std::optional<ItemValue> &current = std::nullopt, bool addToChannel = true);
    void watchChannel(const QString &channelId);
    ItemValueContext valueContext() const;
    ItemFieldChoices fieldChoices() const;
    std::optional<WorkItemView> view() const;
    QString generalErrorText(const std::exception_ptr &error) const;
    void trace();
    void readInbox();
    void setWatching(bool watching);
    void showWatching();
    void updatePresence();

    ProviderContainer &_container;
    QString _itemId;
    WorkItemLayout _layout;
    std::optional<QString> _comment;
    ItemCardNavigation *_navigation = nullptr;
    std::function<void()> _onClose;
    ItemTab _tab = ItemTab::details;
    std::optional<QString> _userId;

    std::shared_ptr<WorkItemRepository> _repository;
    std::unique_ptr<WorkTablesWatch<std::optional<WorkItem>>> _itemWatch;
    std::optional<WorkItem> _item;
    bool _itemLoaded = false;
    QString _projectId;
    std::shared_ptr<WorkProjectController> _project;
    std::shared_ptr<WorkProjectConfigController> _config;
    std::shared_ptr<OrgMembersController> _members;
    std::vector<ProviderSubscription> _subs;
    std::vector<ProviderSubscription> _projectSubs;
    // The members of the project's channel: an assignee from outside is added to it first.
    QString _channelId;
    std::optional<QSet<QString>> _channelMemberIds;
    ProviderSubscription _channelSub;
    QMetaObject::Connection _channelChanged;
    QMetaObject::Connection _projectChanged, _configChanged, _membersChanged, _notSentChanged;
    // The item's changes the server refused, above the title.
    QWidget *_notSentNotice = nullptr;
    std::shared_ptr<WorkNotSentController> _notSent;
    std::vector<std::pair<qint64, std::optional<QString>>> _notSentShown;  // seq and error code shown
    void rebuildNotSent();
    void fitHeader();
    // The feedback record of an item reported through Feedback (no reporter of its own).
    std::unique_ptr<FeedbackItemWatch> _feedbackWatch;
    void watchFeedback();
    WorkItemAccess _access;
    std::unique_ptr<ItemInboxReader> _reader;
    // Whether the user looks at the window (focused, visible, not idle), for the read marks.
    std::shared_ptr<AppFocus> _focus;
    int _focusToken = 0;
    // The project's live feed, held while the item is open so that its changes arrive at once.
    std::shared_ptr<class ProjectFeedHold> _feedHold;
    std::unique_ptr<class WorkItemsWatch> _watchingWatch;
    std::unique_ptr<class WorkQueryWatch> _watchingRow;
    // The item's comments (deleted and system messages left out), for the Thread tab's badge.
    std::unique_ptr<class WorkQueryWatch> _commentCount;
    // The newest system line of an agent in the item's thread: what the agent banner starts from.
    std::unique_ptr<class WorkQueryWatch> _agentLine;
    std::optional<qint64> _comments;
    void showCommentCount();
    // The project's items of its epic types, for the epic row and its picker.
    std::unique_ptr<class WorkItemsWatch> _epicsWatch;
    std::unique_ptr<class WorkItemsWatch> _childrenWatch;
    QStringList epicTypeIds() const;
    bool _watching = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

    // Toolbar
    QWidget *_toolbar = nullptr;
    QHBoxLayout *_toolbarRow = nullptr;
    QToolButton *_back = nullptr;
    QWidget *_trail = nullptr;
    QLabel *_keyLabel = nullptr;
    QToolButton *_watch = nullptr;
    QToolButton *_menu = nullptr;  // the item's actions
    QToolButton *_expand = nullptr;
    QToolButton *_copyLink = nullptr;
    QToolButton *_close = nullptr;
    // Body
    QStackedWidget *_states = nullptr;
    QWidget *_loading = nullptr;
    QLabel *_notFound = nullptr;
    QWidget *_content = nullptr;
    QScrollArea *_header = nullptr;
    ItemTitle *_title = nullptr;
    QPushButton *_status = nullptr;
    QTabBar *_tabs = nullptr;
    QWidget *_tabsArea = nullptr;
    QScrollArea *_details = nullptr;
    QWidget *_detailsBody = nullptr;
    QWidget *_side = nullptr;
    QTabBar *_sideTabs = nullptr;
    QStackedWidget *_sideStack = nullptr;
    QWidget *_threadBody = nullptr;
    class ItemThreadView *_thread = nullptr;
    // Above the comments: what the member's agent does with the item.
    class agents::AgentItemThreadBanner *_agentBanner = nullptr;
    int _threadMembers = 0;
    void placeThread(const Project &project);
    QWidget *_historyBody = nullptr;
    class ItemDescriptionSection *_description = nullptr;
    class ItemFeedbackPanel *_feedbackPanel = nullptr;
    class ItemDevelopmentSection *_development = nullptr;
    class ItemSubtasksSection *_subtasks = nullptr;
    class ItemLinksSection *_linksSection = nullptr;
    class ItemHistoryView *_history = nullptr;
    class ItemDocsSection *_docs = nullptr;
    class ItemMentionsSection *_mentionedIn = nullptr;
    class ItemMentionsSection *_watchersSection = nullptr;
    void updateDescription();
    QHBoxLayout *_tabsRow = nullptr;
    QVBoxLayout *_mainColumn = nullptr;
};

// The title of the header: plain text, or a field while editing (at most 255, Enter or
// leaving the field saves, Escape cancels, an empty title is refused).
class ItemTitle final : public QWidget {
    Q_OBJECT
public:
    explicit ItemTitle(WorkItemDetail *detail);
    void setItem(const QString &title, bool canEdit);
    bool isEditing() const { return _field != nullptr; }
    QLineEdit *field() const { return _field; }
    void edit();
    void save();
    void cancel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(const QString &title);
    QCoro::Task<void> saving();
    static QCoro::Task<void> keepForExit(QPointer<ItemTitle> self);
    QString keepKey() const;

    WorkItemDetail *_detail;
    QToolButton *_text = nullptr;
    QLineEdit *_field = nullptr;
    QWidget *_fieldForm = nullptr;  // holds the field while it is open
    bool _keptLooked = false;       // a kept title looked for, to open with
    QString _title;  // as stored
    QString _shown;  // as the button shows it: a rename kept or on its way
    bool _canEdit = false;
    bool _saving = false;
    // While the field is open: every exit saves what it holds, as a click elsewhere does.
    UnsavedEditRegistration _unsaved;
};

}  // namespace vantery::work
