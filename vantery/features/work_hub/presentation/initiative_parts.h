#pragma once

// The small pieces the initiative screens draw: the status chip, the progress bar, and the
// painted rows of the initiative list (key column, name, owner's avatar, target, progress).

#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QWidget>
#include <QtCore/QHash>
#include <optional>

#include "vantery/core/models/work/project_config.h"

#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/theme/theme.h"
#include "vantery/features/work_hub/domain/initiative_rules.h"

namespace vantery::work_hub {

// A rounded chip in the status colour at 14 %: an 8-pixel dot and the name. Paints at `at`
// (left edge, vertical centre) and returns its width; measures only when `p` is null.
qreal paintInitiativeStatusChip(QPainter *p, QPointF at, work::InitiativeStatus status, const QString &name,
                                const Theme &theme, const QFont &font);
// The 4-pixel bar alone: the track, then done of total in green.
void paintWorkProgressTrack(QPainter &p, const QRectF &bar, const WorkProgress &progress, const Theme &theme);

class InitiativeStatusChip final : public QWidget {
    Q_OBJECT
public:
    InitiativeStatusChip(work::InitiativeStatus status, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    work::InitiativeStatus _status;
};

// Nothing without progress or with a total of 0; else the bar and "1 of 2 done" under it.
class WorkProgressBar final : public QWidget {
    Q_OBJECT
public:
    explicit WorkProgressBar(std::optional<WorkProgress> progress, std::optional<int> width = std::nullopt,
                             QWidget *parent = nullptr);
    void setProgress(std::optional<WorkProgress> progress);
    const std::optional<WorkProgress> &progress() const { return _progress; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<WorkProgress> _progress;
    std::optional<int> _width;
};

// What a row of the initiative list shows (item data roles of its model).
enum InitiativeRowRole {
    initiativeRowKey = Qt::UserRole + 10,
    initiativeRowName,
    initiativeRowOwner,   // the owner's name; absent without an owner
    initiativeRowTarget,  // "Target …", or absent
    initiativeRowDone,    // with initiativeRowTotal: the progress, absent while loading
    initiativeRowTotal,
    initiativeRowArchived,
    initiativeRowHeader,   // a group header: the status as an int
    initiativeRowCount,    // the group's count text
    initiativeRowOwnerId,  // the owner's user id, the colour of their avatar
};

// One line on a wide list (key column, name, avatar, target, progress), two on a narrow one.
class InitiativeRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit InitiativeRowDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}
    void setCompact(bool compact) { _compact = compact; }
    bool compact() const { return _compact; }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    bool _compact = false;
};

// What an epic row shows beyond its key and title (model roles): looked up per epic id.
struct EpicRowLook {
    std::optional<work::WorkItemType> type;
    QString statusName;
    QColor statusColor;
    std::optional<WorkProgress> progress;
};
enum EpicRowRole {
    epicRowId = Qt::UserRole + 30,
    epicRowKey,
    epicRowTitle,
    epicRowHeading,  // a project's heading: its text
};

// An epic per row: type icon, key column, title, on a wide window its own progress, the
// workflow status chip and, when it may be unlinked, the unlink button at the end.
class EpicRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit EpicRowDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}
    void setLooks(QHash<QString, EpicRowLook> looks) { _looks = std::move(looks); }
    // `unlink`: the button is shown; `offline`: shown disabled.
    void setActions(bool wide, bool unlink, bool offline) {
        _wide = wide;
        _unlink = unlink;
        _offline = offline;
    }
    // The unlink button of a row laid out in `row` (empty when there is none).
    QRect unlinkRect(const QRect &row) const;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // Over the unlink button: "Unlink epic", or why it is off.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    QString unlinkTip(const QWidget *context) const;

private:
    QHash<QString, EpicRowLook> _looks;
    bool _wide = true;
    bool _unlink = false;
    bool _offline = false;
};

}  // namespace vantery::work_hub
