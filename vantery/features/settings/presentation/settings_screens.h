#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/router/route_tree.h"
#include "vantery/features/settings/domain/settings_pages.h"

class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vantery {

class ListDetailSplit;

// The page on screen and its route's query, for the rows of the page (anchors, tabs).
class SettingsPageScope : public QObject {
    Q_OBJECT
public:
    SettingsPageScope(const SettingsPageSpec *page, QHash<QString, QString> query, QWidget *owner);
    static const SettingsPageScope *maybeOf(const QWidget *widget);
    const SettingsPageSpec *page() const { return _page; }
    const QHash<QString, QString> &query() const { return _query; }
    std::optional<QString> focus() const;
    // Same page and query: nothing happens; else anchors below look at the focus again.
    void update(const SettingsPageSpec *page, const QHash<QString, QString> &query);

Q_SIGNALS:
    void changed();

private:
    const SettingsPageSpec *_page;
    QHash<QString, QString> _query;
};

// What the settings screens need of the app around them.
struct SettingsEnv {
    ProviderContainer *container = nullptr;
    std::function<void(QString)> go;
    // Builds a page's content for the matched route, placed under `parent`.
    std::function<QWidget *(const RouteMatch &match, QWidget *parent)> buildPage;
    // Leaves the settings area (the home shell's last section); empty outside the shell.
    std::function<void()> leave;
    // The organisation switcher for settings; empty: none.
    std::function<QWidget *(QWidget *parent)> orgSwitcher;
};

// The search box: a field ("settings-search") and its clear button ("settings-search-clear").
class SettingsSearchField : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSearchField(QWidget *parent = nullptr);
    QLineEdit *edit() const { return _edit; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeClear();
    QLineEdit *_edit;
    QToolButton *_clear;
    QAction *_searchIcon = nullptr;
};

// The results of one query: a row per hit ("settings-search-<page>-<entry|page>").
class SettingsSearchResults : public QWidget {
    Q_OBJECT
public:
    SettingsSearchResults(const SettingsEnv &env, const QString &query, std::function<void()> onSelected,
                          QWidget *parent = nullptr);
};

// The grouped list of pages the user may open.
class SettingsGroups : public QWidget {
    Q_OBJECT
public:
    SettingsGroups(const SettingsEnv &env, const SettingsPageSpec *selected, bool dense, bool hideProfile,
                   QWidget *parent = nullptr);
    void setSelected(const SettingsPageSpec *selected);

private:
    void rebuild();
    SettingsEnv _env;
    const SettingsPageSpec *_selected;
    bool _dense;
    bool _hideProfile;
    QWidget *_body = nullptr;
    std::vector<ProviderSubscription> _subs;
};

// The list pane of the wide layout ("settings-sidebar"): search over the grouped pages.
class SettingsSidebar : public QWidget {
    Q_OBJECT
public:
    SettingsSidebar(const SettingsEnv &env, QWidget *parent = nullptr);
    void setSelected(const SettingsPageSpec *selected);
    SettingsSearchField *search() const { return _search; }

private:
    void followSearch();
    SettingsEnv _env;
    SettingsSearchField *_search;
    QStackedWidget *_stack;
    SettingsGroups *_groups;
    QScrollArea *_resultsScroll;
};

// The narrow layout's list of settings: app bar with close, search, the user, the groups.
class SettingsListScreen : public QWidget {
    Q_OBJECT
public:
    SettingsListScreen(const SettingsEnv &env, QWidget *parent = nullptr);
    SettingsSearchField *search() const { return _search; }

private:
    void followSearch();
    SettingsEnv _env;
    SettingsSearchField *_search;
    QWidget *_listBody;
    QVBoxLayout *_resultsBox;
    QWidget *_results = nullptr;
};

// One registered page: its content when the user may see it, else an empty frame that
// sends the user to the page's fallback.
class SettingsPageView : public QWidget {
    Q_OBJECT
public:
    SettingsPageView(const SettingsEnv &env, const SettingsPageSpec &page, const RouteMatch &match,
                     QWidget *parent = nullptr);
    const SettingsPageSpec &page() const { return *_page; }
    QWidget *content() const { return _content; }
    void setQuery(const QHash<QString, QString> &query);
    const QHash<QString, QString> &query() const { return _scope->query(); }
    // Shows the back button (wide: only for a sub-page).
    void setWide(bool wide);
    // The back button runs `back` instead (a page the shell keeps on its own).
    void setBack(std::function<void()> back);

private:
    void check();
    SettingsEnv _env;
    const SettingsPageSpec *_page;
    SettingsPageScope *_scope;
    QWidget *_content = nullptr;
    bool _wide = false;
    bool _leaving = false;
    std::vector<ProviderSubscription> _subs;
};

// The settings area: below 840 px the list, or one page above it; from 840 px the sidebar
// beside the open page. It keeps its list, sidebar and search while the location moves
// within settings. Escape goes back one level, and from the top leaves settings.
class SettingsShell : public QWidget {
    Q_OBJECT
public:
    SettingsShell(const SettingsEnv &env, QWidget *parent = nullptr);
    // Shows the settings location of `match`.
    void follow(const RouteMatch &match);
    bool isWide() const { return _wide; }
    SettingsPageView *pageView() const { return _page; }
    SettingsSidebar *sidebar() const { return _sidebar; }
    SettingsListScreen *listScreen() const { return _list; }
    void setWindowWidthOverride(std::optional<int> width);
    void goBack();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    int windowWidth() const;
    SettingsEnv _env;
    RouteMatch _match;
    bool _wide = false;
    std::optional<int> _windowWidth;
    QStackedWidget *_layouts;
    QStackedWidget *_narrow;
    SettingsListScreen *_list;
    QWidget *_wideBox;
    SettingsSidebar *_sidebar;
    QStackedWidget *_detail;
    SettingsPageView *_page = nullptr;
    ListDetailSplit *_split = nullptr;
    // The index's profile kept on screen as the window narrowed while it was worked in.
    bool _profileKept = false;
};

}  // namespace vantery
