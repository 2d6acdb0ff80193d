#pragma once

// "My work": the signed-in user's items across the organisation's live projects, in three
// views and six date groups, one painted list (headers and rows laid out once per width and
// item version, no widget per row).

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/models/work/work_date.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_hub/domain/work_hub_rules.h"

class QPushButton;
class QLabel;
class QTimer;

namespace vantery::work {
class WorkItemsWatch;
class WorkNotSentController;
class WorkProjectConfigController;
struct Project;
template <class T>
class WorkRowsWatch;
}  // namespace vantery::work

namespace vantery::work_hub {

struct MyWorkLine {
    bool header = false;
    MyWorkGroup group = MyWorkGroup::toDo;
    int count = 0;
    bool expanded = true;
    work::WorkItemSummary item;
};

// The lines of one view: each non-empty group's header, then its rows (closed rows only when shown).
QList<MyWorkLine> myWorkLines(const QList<work::WorkItemSummary> &items, const work::WorkDate &today, bool showClosed);

class MyWorkListView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int headerHeight = 36;
    static constexpr int rowHeight = 44;
    static constexpr int twoLineRowHeight = 64;
    static constexpr int oneLineFrom = 560;

    explicit MyWorkListView(QWidget *parent = nullptr);
    void setLines(QList<MyWorkLine> lines, QHash<QString, QString> projectKeys, work::WorkDate today, bool showAssignee);
    void setSelected(const QString &itemId);
    // The projects' configurations (types and workflow statuses), as far as they are read.
    void setConfigs(QHash<QString, work::ProjectConfig> configs);
    // Items with a change the server refused: their rows wear the not-sent mark.
    void setNotSent(QSet<QString> itemIds);
    const QList<MyWorkLine> &lines() const { return _lines; }
    // Keyed lines on screen ("work-my-work-row-" + id, "work-my-work-group-" + group), for tests.
    QList<std::pair<QString, QRect>> visibleKeys() const;
    bool oneLine() const { return viewport()->width() >= oneLineFrom; }
    // What a row says: key, title and status, as drawn ("" for an item not listed).
    QString rowText(const QString &itemId) const;

Q_SIGNALS:
    void activated(const QString &itemId);
    // The row's status chip was pressed (at `globalPos`).
    void statusTapped(const QString &itemId, const QPoint &globalPos);
    void closedToggled();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    struct RowLayout {
        qint64 version = -1;
        int width = -1;
        QString key;
        QString title;
        QString due;
        QString status;
        bool notSent = false;
    };
    const RowLayout &layoutOf(const work::WorkItemSummary &item) const;
    void relayout();
    int lineAt(int y) const;
    int heightOf(const MyWorkLine &line) const;

    QList<MyWorkLine> _lines;
    QList<int> _tops;
    int _content = 0;
    QHash<QString, QString> _projectKeys;
    work::WorkDate _today;
    bool _showAssignee = false;
    QString _selected;
    QHash<QString, work::ProjectConfig> _configs;
    QSet<QString> _notSent;
    // Where each row's status chip was last painted, in viewport coordinates.
    mutable QHash<QString, QRect> _statusChips;
    int _hover = -1;
    mutable QHash<QString, RowLayout> _layouts;
    QString _traced;
};

class MyWorkScreen final : public QWidget {
    Q_OBJECT
public:
    explicit MyWorkScreen(ProviderContainer &container, QWidget *parent = nullptr);
    ~MyWorkScreen() override;
    MyWorkListView *list() const { return _list; }
    MyWorkTab tab() const { return _tab; }
    // The spinner shown while the projects or the items are not read yet.
    bool loading() const;
    void setTab(MyWorkTab tab);
    // The ids of the rows shown, in order (the overlay's previous and next).
    QStringList shownIds() const;
    // Re-reads the clock; regroups when the date changed (also after a clock jump).
    void checkToday();
    // The item card on top changed (empty: closed); its row is the selected one.
    Q_INVOKABLE void overlayItemChanged(const QString &itemId);

private:
    void watchSource();
    void refresh();
    void armMidnight();
    // Follows the configuration of every project the rows come from.
    void watchConfigs(const QList<work::WorkItemSummary> &items);
    void configsChanged();
    // The status picker of a row's item, when its project and configuration are known and it
    // is live; else the item opens.
    void pickStatus(const QString &itemId, const QPoint &globalPos);

    ProviderContainer &_container;
    MyWorkTab _tab = MyWorkTab::assigned;
    bool _showClosed = false;
    work::WorkDate _today;
    QList<QPushButton *> _chips;
    MyWorkListView *_list;
    QLabel *_message;
    QWidget *_loading;
    QTimer *_midnight;
    QTimer *_clockCheck;
    QDateTime _armedAt;
    std::unique_ptr<work::WorkRowsWatch<work::Project>> _projects;
    std::unique_ptr<work::WorkItemsWatch> _items;
    QHash<QString, std::shared_ptr<work::WorkProjectConfigController>> _configs;
    std::vector<ProviderSubscription> _subs;
    std::shared_ptr<work::WorkNotSentController> _notSent;
    QMetaObject::Connection _notSentChanged;
};

}  // namespace vantery::work_hub
