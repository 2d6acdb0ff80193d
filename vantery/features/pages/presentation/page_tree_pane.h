#pragma once

// The page tree of the user's channels (or of one channel inside its Docs tab): search, the
// channel filter, drafts that need attention, a new page per channel, opening a page, and
// reordering among siblings by drag and drop or Alt+Up and Alt+Down. One painted tree view.

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "vantery/core/widgets/row_button_stops.h"
#include "vantery/features/pages/domain/page_tree.h"
#include "vantery/features/pages/presentation/page_host.h"

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;

namespace vantery {
class ProviderContainer;
class ShellAppBar;
}

namespace vantery {
class PageSearchList;
}

namespace vantery::pages {

class PageRefresh;

enum class TreeRowKind { attentionHeader, orphanDraft, channelHeader, page, empty, gap };

struct TreeRow {
    TreeRowKind kind = TreeRowKind::page;
    QString id;  // page id, or channel id for a header
    QString channelId;
    std::optional<QString> parentId;
    QString title;
    int depth = 0;
    bool hasChildren = false;
    bool expanded = false;
    bool attention = false;
    bool canReorder = false;  // edit rights and online
    bool canCreate = false;   // edit rights in the channel (header)
    bool archived = false;
    QString key() const;
};

class PageTreeModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { keyRole = Qt::UserRole + 1 };
    using Reorder = std::function<void(QString id, int index)>;
    explicit PageTreeModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    void setRows(std::vector<TreeRow> rows);
    const std::vector<TreeRow> &rows() const { return rows_; }
    const TreeRow *rowAt(int row) const;
    int rowOf(const QString &key) const;
    void setReorder(Reorder reorder) { reorder_ = std::move(reorder); }
    // The index among the source's siblings (without it) that a drop before `destinationChild` means.
    std::optional<int> siblingIndexFor(int sourceRow, int destinationChild) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Only among siblings: hands the new place to the tree controller.
    bool moveRows(const QModelIndex &sourceParent, int sourceRow, int count, const QModelIndex &destinationParent,
                  int destinationChild) override;

private:
    std::vector<TreeRow> rows_;
    Reorder reorder_;
};

class PageTreeView final : public QTreeView {
    Q_OBJECT
public:
    static constexpr int kLeadSlot = 40;
    static constexpr int kIndentPerLevel = 20;
    explicit PageTreeView(QWidget *parent = nullptr);
    PageTreeModel *pageModel() const;
    // The drop line shown: the row and whether it is under it.
    std::optional<std::pair<int, bool>> dropLine() const { return dropLine_; }
    const QString &draggedId() const { return draggedId_; }
    bool offline = false;
    std::function<void(const TreeRow &)> onOpen;
    std::function<void(const TreeRow &)> onToggle;
    std::function<void(const TreeRow &)> onCreate;
    std::function<void(const TreeRow &, int)> onMoveBy;

    // What a drop at `pos` of a page `draggedId` would do: the row and after, or none.
    std::optional<std::pair<int, bool>> dropAt(const QString &draggedId, const QPoint &pos) const;
    // The rectangle of the header's add button, for hit tests and traces.
    static QRect addButtonRect(const QRect &row);
    static QRect toggleRect(const QRect &row, int depth);
    // The row whose "+" Tab is on (a channel's heading), or -1 when the keyboard is on a row.
    int focusedAdd() const { return stops_.at().first; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    void startPageDrag(const TreeRow &row);
    std::optional<std::pair<int, bool>> dropLine_;
    QString draggedId_;
    bool tracePaint_ = false;
    QPoint pressPos_;
    int pressRow_ = -1;
    RowButtonStops stops_;
};

class PageTreePane final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSearchDebounceMs = 250;
    // `host` with a channel: inside that channel's Docs tab (no app bar, no search).
    PageTreePane(ProviderContainer &container, PageHost host, PageGo go, std::optional<QString> selectedId,
                 QWidget *parent = nullptr);
    ~PageTreePane() override;

    PageTreeView *tree() const { return tree_; }
    PageTreeModel *model() const { return model_; }
    QLineEdit *searchField() const { return searchField_; }
    bool searching() const { return searching_; }
    const QString &query() const { return query_; }
    void openSearch();
    void closeSearch();
    // Runs the pending redraw now (tests and traces).
    void settle();
    // Asks to leave the edited page, then opens `pageId` through the host.
    void openPage(const QString &pageId);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyQuery();
    void refresh();
    void refreshSearch();
    std::vector<TreeRow> buildRows(const PageForest &forest, const std::vector<QString> &channelIds);
    ProviderContainer &container_;
    PageHost host_;
    PageGo go_;
    std::optional<QString> selectedId_;
    PageRefresh *refresh_;
    ShellAppBar *bar_ = nullptr;
    QToolButton *searchButton_ = nullptr;
    QToolButton *closeSearchButton_ = nullptr;
    QLineEdit *searchField_ = nullptr;
    QLabel *barTitle_ = nullptr;
    QWidget *filterBar_ = nullptr;
    QLabel *filterLabel_ = nullptr;
    QWidget *docsHeader_ = nullptr;
    QLabel *docsTitle_ = nullptr;
    QToolButton *docsAdd_ = nullptr;
    QStackedWidget *stack_;
    PageTreeView *tree_;
    PageTreeModel *model_;
    QLabel *message_;
    PageSearchList *searchList_ = nullptr;
    PageRefresh *searchWatch_ = nullptr;
    QTimer debounce_;
    bool searching_ = false;
    QString query_;
    QString resultsFor_;
    bool expandedSelection_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantery::pages
