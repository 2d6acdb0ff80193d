#pragma once

// The children of an item: a subtask's parent lists its subtasks, an epic the items in it, with
// a completion bar and an inline title field that creates a child through the repository (local
// first, so offline too). A subtask has no such section.

#include <QCoroTask>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_item/application/item_actions.h"

class QLineEdit;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

namespace vantery::work {

class ItemSectionFrame;
class WorkItemsWatch;

class ItemSubtasksSection final : public QWidget {
    Q_OBJECT
public:
    ItemSubtasksSection(ProviderContainer &container, QString itemId, QWidget *parent = nullptr);
    ~ItemSubtasksSection() override;
    void setContext(const std::optional<ItemSectionContext> &context);

    void showField();
    // Creates a child with the field's title (Enter).
    void submit();
    QLineEdit *field() const { return _field; }
    bool isBusy() const { return _busy; }
    int childCount() const;

private:
    QCoro::Task<void> create(QString title);
    void rebuild();
    void rebuildRows();

    ProviderContainer &_container;
    QString _itemId;
    std::optional<ItemSectionContext> _context;
    std::unique_ptr<WorkItemsWatch> _children;
    QStringList _shownIds;
    bool _adding = false;
    bool _busy = false;
    ItemSectionFrame *_frame = nullptr;
    QToolButton *_add = nullptr;
    QProgressBar *_progress = nullptr;
    QWidget *_rows = nullptr;
    QWidget *_fieldRow = nullptr;
    QLineEdit *_field = nullptr;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work
