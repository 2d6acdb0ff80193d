#pragma once

// The dropdown under the top bar's search field: with an empty field the last searches and
// conversations to jump to; with a query the conversations whose names match, then messages,
// pages and work items (a few of each), and a footer that opens every result. Keyboard driven:
// the controller's highlight is the row Enter opens.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/router/routes.h"
#include "vantery/core/search/local_search.h"
#include "vantery/features/search/application/found_pages.h"
#include "vantery/features/search/presentation/search_panel_controller.h"

class QLayout;
class QVBoxLayout;

namespace vantery {

class ProviderContainer;
class ProviderSubscription;
class MessageSearch;
class RecentSearches;
class DeviceCopySince;

class SearchPanel : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> conversationId;  // enables the scope row
        int perSection = 3;
        bool keyboard = true;
        // False: nothing is read or searched until start() (the top bar's dropdown starts when
        // first shown, not while the app is still being put together).
        bool startNow = true;
    };
    SearchPanel(ProviderContainer &container, SearchPanelController *controller,
                std::function<void(const SearchTarget &)> open, Options options, QWidget *parent = nullptr);
    ~SearchPanel() override;
    void start();
    void setConversation(std::optional<QString> conversationId);
    // The row keys in display order (tests, diagnostics).
    QStringList rowKeys() const;
    bool searching() const;
    QLayout *rowsLayout() const;

Q_SIGNALS:
    // The rows were built again (the dropdown follows their height).
    void rebuilt();

private:
    void restartSearches();
    void rebuild();
    void rebuildSoon();
    ProviderContainer &_container;
    SearchPanelController *_controller;
    std::function<void(const SearchTarget &)> _open;
    Options _options;
    QVBoxLayout *_list = nullptr;
    QWidget *_body = nullptr;
    QString _searched;
    QString _announced;  // the highlighted row the reader was last told of
    SearchPanelScope _searchedScope = SearchPanelScope::everywhere;
    // Recent searches, item keys, conversations and members belong to an account in an
    // organisation: another account on the device, in the same organisation, gets its own.
    std::optional<QString> _searchedOrg;
    std::optional<QString> _searchedUser;
    std::unique_ptr<ProviderSubscription> _userWatch;
    std::unique_ptr<MessageSearch> _messages;
    std::unique_ptr<RecentSearches> _recent;
    std::unique_ptr<DeviceCopySince> _since;
    QString _sinceFor;  // the account and organisation of `_since`
    class SearchProgress *_progress = nullptr;
    class SearchDeviceNote *_note = nullptr;
    class SearchItemKeys *_itemKeys = nullptr;
    std::shared_ptr<FoundPages> _pageSearch;
    QList<work::WorkSearchHit> _items;
    bool _itemsDone = true;
    bool _itemsDeviceOnly = false;
    int _generation = 0;
    bool _rebuildQueued = false;
    bool _started = false;
    // The conversation list and the member directory feed the rows: a change rebuilds them.
    QMetaObject::Connection _listWatch;
    QMetaObject::Connection _membersWatch;
    std::shared_ptr<QObject> _listHeld;
    std::shared_ptr<QObject> _membersHeld;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Adds the typed query to the recent searches (not for a conversation jump), then opens it.
void openFromSearch(ProviderContainer &container, const QString &typed, const SearchTarget &target,
                    const std::function<void(const QString &location)> &go, const QWidget *context = nullptr);
// Opens a target: a work item through the app's item opener (a card where a host above
// `context` has room, else its full-screen route), anything else by going to its location.
void openSearchTarget(ProviderContainer &container, const QWidget *context, const SearchTarget &target,
                      const std::function<void(const QString &location)> &go);
// Where a target leads.
QString searchTargetLocation(const SearchTarget &target);
// The page search of `query` as the dropdown and the search screen show it (pageFinderProvider).
// `changed` runs on `owner` at every new stage; none when the pages cannot be searched.
std::shared_ptr<FoundPages> startPageSearch(ProviderContainer &container, const QString &query, QObject *owner, std::function<void()> changed);
// The work search's results in turn through `emit`; `failed` while `owner` lives when it fails.
QCoro::Task<void> runWorkSearch(QPointer<QObject> owner, std::shared_ptr<work::LocalWorkSearchRepository> repo,
                                QString query, std::function<bool(const work::WorkSearchResults &)> emit,
                                std::function<void()> failed);
// "Search messages, pages and work items" with projects on, else "Search messages and pages".
QString searchPanelHint(const class AppLocalizations &l10n, bool projectsOn);

}  // namespace vantery
