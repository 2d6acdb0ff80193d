#pragma once

// The dropdown under the top bar's search field: with an empty field the last searches and
// conversations to jump to; with a query the conversations whose names match, then messages,
// pages and work items (a few of each), and a footer that opens every result. Keyboard driven:
// the controller's highlight is the row Enter opens.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/features/search/presentation/search_panel_controller.h"

class QVBoxLayout;

namespace vantery {

class ProviderContainer;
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
    };
    SearchPanel(ProviderContainer &container, SearchPanelController *controller,
                std::function<void(const SearchTarget &)> open, Options options, QWidget *parent = nullptr);
    ~SearchPanel() override;
    void setConversation(std::optional<QString> conversationId);
    // The row keys in display order (tests, diagnostics).
    QStringList rowKeys() const;
    bool searching() const;

private:
    void restartSearches();
    void rebuild();
    ProviderContainer &_container;
    SearchPanelController *_controller;
    std::function<void(const SearchTarget &)> _open;
    Options _options;
    QVBoxLayout *_list = nullptr;
    QWidget *_body = nullptr;
    QString _searched;
    SearchPanelScope _searchedScope = SearchPanelScope::everywhere;
    std::optional<QString> _searchedOrg;
    std::unique_ptr<MessageSearch> _messages;
    std::unique_ptr<RecentSearches> _recent;
    std::unique_ptr<DeviceCopySince> _since;
    QList<search::LocalHit> _pages;
    bool _pagesDone = true;
    QList<work::WorkSearchHit> _items;
    bool _itemsDone = true;
    bool _itemsDeviceOnly = false;
    int _generation = 0;
    bool _rebuildQueued = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Adds the typed query to the recent searches (not for a conversation jump), then opens it.
void openFromSearch(ProviderContainer &container, const QString &typed, const SearchTarget &target,
                    const std::function<void(const QString &location)> &go);
// Where a target leads.
QString searchTargetLocation(const SearchTarget &target);
// "/search?conversation=…&org=…&q=…" with the parts given.
QString searchLocation(const std::optional<QString> &query, const std::optional<QString> &conversationId = {},
                       const std::optional<QString> &orgId = {});
// "Search messages, pages and work items" with projects on, else "Search messages and pages".
QString searchPanelHint(const class AppLocalizations &l10n, bool projectsOn);

}  // namespace vantery
