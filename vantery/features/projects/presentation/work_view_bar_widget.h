#pragma once

// The bar above every work view: a debounced text search, the filter button, menus for
// grouping, sorting and optional columns, the saved views, and the caller's own controls at
// the end. It edits the view state of one key. Below 640 px (or where the wide search field
// was squeezed) it folds its menus into one options button.

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_view.h"
#include "vantery/core/providers/provider_container.h"

class QLineEdit;
class QMenu;

namespace vantery::work {
class WorkViewController;
}

namespace vantery::projects {

class WorkSavedViews;

struct WorkViewBarOptions {
    work::WorkViewKey viewKey;
    // Names of the bar's parts: prefix + "-search", "-filter", "-group", "-sort", "-columns",
    // "-views", "-options"; menu entries prefix + "-group-none", "-group-<key>", "-sort-<field>",
    // "-column-<column>" and the saved views' (see `WorkSavedViews`).
    QString keyPrefix = QStringLiteral("work-view");
    // The search field's name when it is not prefix + "-search".
    QString searchKey;
    // The trace name of the bar's menus; prefix + "-menu" when empty.
    QString menuTrace;
    QStringList groupings;
    bool allowUngrouped = false;
    QStringList sortFields;
    QStringList columnChoices;
    // The caller's controls at the end of the wide bar, and of the compact one (`actions` when
    // absent). A control may sit in both.
    QList<QWidget *> actions;
    std::optional<QList<QWidget *>> compactActions;
    bool showFilter = true;
    QSet<QString> descendingSorts;
    // Replaces the project filter editor: called with the current filter, it hands the edited
    // one to `done` (or never, when dismissed).
    std::function<void(QWidget *bar, const work::WorkFilter &filter, std::function<void(work::WorkFilter)> done)>
        editFilter;
    // The view's own column toggle and shown columns, when it keeps more than the choices (the
    // table keeps stored columns its project hides for now).
    std::function<void(const QString &column)> toggleColumn;
    std::function<QStringList()> shownColumns;
};

// Properties of an action: `kWorkBarHidden` true keeps it out of the bar (call `relayout`
// with `relayout` after changing it); `kWorkBarLabelFrom` (a width) shows a tool button with its
// label in the wide form from that bar width on, and as its icon alone otherwise.
inline constexpr char kWorkBarHidden[] = "workBarHidden";
inline constexpr char kWorkBarLabelFrom[] = "workBarLabelFrom";

// A tool button with a count in a small disc at its top end corner (none at 0).
class WorkBadgeButton final : public QToolButton {
public:
    using QToolButton::QToolButton;
    void setBadge(int count);
    int badge() const { return _badge; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _badge = 0;
};

class WorkViewBar final : public QWidget {
    Q_OBJECT
public:
    WorkViewBar(ProviderContainer &container, WorkViewBarOptions options, QWidget *parent = nullptr);
    ~WorkViewBar() override;

    // What the menus offer can follow the project (its sprints, releases, fields).
    void setGroupings(QStringList groupings);
    void setSortFields(QStringList fields);
    void setColumnChoices(QStringList choices);
    void setActions(QList<QWidget *> actions, std::optional<QList<QWidget *>> compactActions = std::nullopt);
    // Lays the bar out again (after an action was shown, hidden or relabelled).
    void relayout();
    const WorkViewBarOptions &options() const { return _options; }

    bool isCompact() const { return _compact; }
    // The bar width at which the wide search came out narrower than 120, if it did.
    std::optional<qreal> squeezedAt() const { return _squeezedAt; }
    QLineEdit *searchField() const { return _search; }
    // Moves the keyboard focus to the search field, its text selected ("/").
    void focusSearch();
    WorkSavedViews *savedViews() const { return _saved; }
    std::shared_ptr<work::WorkViewController> viewState() const { return _state; }

    // The menus as the buttons open them; each is traced under the bar's menu name.
    QMenu *showGroupMenu();
    QMenu *showSortMenu();
    QMenu *showColumnsMenu();
    QMenu *showViewsMenu();
    QMenu *showOptionsMenu();
    // The filter button's press: the given editor, else the project's filter editor.
    void editFilter();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The search text reached the view state (after the pause, on Enter or by the clear button).
    void textApplied(const QString &text);
    // A menu of the bar opened.
    void menuShown(QMenu *menu);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString key(const QString &part) const { return _options.keyPrefix + part; }
    QString menuTrace() const;
    std::optional<work::ProjectConfig> config() const;
    std::optional<work::Project> project() const;
    void fillGroupMenu(QMenu *menu);
    void fillSortMenu(QMenu *menu);
    void fillColumnsMenu(QMenu *menu);
    QMenu *popup(QToolButton *under, const std::function<void(QMenu *)> &fill);
    void applyText();
    void followState();
    void updateTexts();
    void updateIcons();
    int barHeight() const;

    ProviderContainer &_container;
    WorkViewBarOptions _options;
    std::shared_ptr<work::WorkViewController> _state;
    WorkSavedViews *_saved = nullptr;
    QLineEdit *_search = nullptr;
    QTimer _debounce;
    WorkBadgeButton *_filter = nullptr;
    QToolButton *_group = nullptr;
    QToolButton *_sort = nullptr;
    QToolButton *_columns = nullptr;
    QToolButton *_views = nullptr;
    QToolButton *_optionsButton = nullptr;
    QList<QWidget *> _shownActions;
    bool _compact = false;
    bool _overflowing = false;
    std::optional<qreal> _squeezedAt;
    std::vector<ProviderSubscription> _subs;
};

// The views' "New item" button (keyed `key`): the add icon and its label, the icon alone in a
// compact bar.
QToolButton *workViewNewItemButton(QWidget *parent, const QString &key);

}  // namespace vantery::projects
