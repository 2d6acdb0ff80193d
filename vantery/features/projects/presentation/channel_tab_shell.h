#pragma once

// Wraps the chat view of every conversation. A channel gets its tab strip with the channel
// menu beside it; the route's tab shows above the chat view, which stays alive underneath.
// A tab the channel cannot show yet waits for the project, pulls once, or falls back to the
// chat and comes back when the project arrives within 30 seconds.

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/projects/application/channel_tabs.h"
#include "vantery/features/projects/presentation/channel_menu.h"

class QToolButton;
class QGridLayout;
class QVBoxLayout;
class QDialog;

namespace vantery::projects {

class RouteTabBar;

// What the route says about the tab: chat for the plain conversation route.
struct ChannelTabScope {
    ChannelTab tab = ChannelTab::chat;
    std::optional<QString> pageId;
    bool openedPlainly = false;
    bool editDocs = false;
};

// The glyph of a tab in the More sheet.
KitGlyph channelTabGlyph(ChannelTab tab);
// The tabs that do not fit the strip, in a sheet resting on the window's bottom edge: a row per
// tab with its icon and label (key "channel-tab-more-" + its name), the shown one marked.
// Choosing a row closes the sheet and gives its tab to `picked`.
QDialog *showChannelTabMoreSheet(QWidget *parent, const QList<ChannelTab> &more, ChannelTab shown,
                                 std::function<void(ChannelTab)> picked);

class ChannelTabShell final : public QWidget {
    Q_OBJECT
public:
    ChannelTabShell(ProviderContainer &container, QString conversationId, ChannelTabScope scope, QWidget *chatView,
                    std::function<void(QString)> go, std::function<void()> openDetails, QWidget *parent = nullptr);
    ~ChannelTabShell() override;

    ChannelTab shownTab() const { return _shown; }
    std::function<void(QString)> go() const { return _go; }
    QList<ChannelTab> visibleTabs() const { return _visible; }
    RouteTabBar *bar() const { return _bar; }
    QToolButton *menuButton() const { return _menuButton; }
    QList<ChannelMenuEntry> menuEntries() const { return _entries; }
    QList<ChannelTab> moreTabs() const { return _fit.more; }

    void select(ChannelTab tab);
    void showMore();
    // The location moved within this channel: show its tab (and docs page). `arrived`: the page
    // comes back from elsewhere, so a plain open restores the remembered tab as at the start.
    void setScope(ChannelTabScope scope, bool arrived);
    const ChannelTabScope &scope() const { return _scope; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void startFromMemory();
    // What the shell reads from the conversation list.
    struct ListFacts {
        bool loaded = false;
        int kind = -1;
        QString name;
        bool orgWide = false;
        bool archived = false;
        bool operator==(const ListFacts &) const = default;
    };

    void follow();
    void refresh();
    // A refresh on the next turn of the loop; asks meanwhile join it.
    void refreshSoon();
    ListFacts listFacts() const;
    void layoutBar();
    void showBody();
    void checkProject(ChannelTab tab);
    void clearLate();
    void goTo(const QString &location);
    void afterFrame(std::function<void()> step);
    void openMenu();
    // Once the tab chosen from More shows, the focus goes into it.
    void focusChosenTab();

    ProviderContainer &_container;
    QString _conversationId;
    ChannelTabScope _scope;
    QPointer<QWidget> _chat;
    std::function<void(QString)> _go;
    std::function<void()> _openDetails;

    QVBoxLayout *_column;
    QWidget *_barRow;
    RouteTabBar *_bar;
    QToolButton *_menuButton;
    QWidget *_body;
    QGridLayout *_stack;
    QPointer<QWidget> _tabScreen;
    std::optional<ChannelTab> _tabScreenFor;

    std::vector<ProviderSubscription> _subs;
    QString _notifyKey;  // the project whose notification level the menu shows
    ProviderSubscription _notify;
    std::unique_ptr<work::WorkRowWatch<work::Project>> _anyProject;
    std::unique_ptr<work::WorkRowsWatch<work::ProjectAdmin>> _admins;
    QString _adminsOf;

    ChannelTab _remembered = ChannelTab::chat;
    std::optional<ChannelTab> _restoreTarget;
    std::optional<ChannelTab> _redirected;
    bool _projectSeen = false;
    QSet<int> _checked;
    std::optional<ChannelTab> _checking;

    ChannelTab _shown = ChannelTab::chat;
    std::optional<ChannelTab> _focusChosen;
    QList<ChannelTab> _visible;
    TabFit _fit;
    int _padding = 16;
    std::optional<work::ChannelProject> _project;
    QList<ChannelMenuEntry> _entries;
    bool _refreshing = false;
    bool _refreshQueued = false;
    ListFacts _listFacts;
    const void *_listSeen = nullptr;  // the list controller last heard from, only compared
};

}  // namespace vantery::projects
