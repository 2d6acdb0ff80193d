#pragma once

// The work items linked to a page: how many, the list to open one or unlink it (a popup
// menu), and a search dialog to link another. Linking and unlinking are online only; the list
// follows the organisation database, never the click.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <memory>

#include "vantery/core/models/work/work_keys.h"
#include "vantery/features/pages/presentation/page_host.h"

class QLineEdit;
class QListWidget;
class QLabel;
class QMenu;
class QToolButton;

namespace vantery {
class ProviderContainer;
class NeedsConnection;
namespace work {
class WorkItemsWatch;
class WorkWatchBase;
template <class T>
class WorkTablesWatch;
}  // namespace work
}  // namespace vantery

namespace vantery::pages {

class PageLinkedItemsButton final : public QWidget {
    Q_OBJECT
public:
    PageLinkedItemsButton(ProviderContainer &container, QString pageId, bool canEdit, PageGo go,
                          QWidget *parent = nullptr);
    ~PageLinkedItemsButton() override;
    const QList<work::WorkRef> &refs() const { return refs_; }
    // The list as it opens (not shown).
    QMenu *buildList();
    QCoro::Task<void> link();

private:
    void refresh();
    void followItems();
    QCoro::Task<void> unlink(QString itemId);
    ProviderContainer &container_;
    QString pageId_;
    bool canEdit_;
    PageGo go_;
    QToolButton *countButton_;
    QToolButton *linkButton_;
    NeedsConnection *linkWrap_;
    std::unique_ptr<work::WorkTablesWatch<QList<work::WorkRef>>> links_;
    std::unique_ptr<work::WorkItemsWatch> items_;
    QList<work::WorkRef> refs_;
};

// Finds a work item to link: 250 ms after typing stops (at once on Enter), at most 30 item
// hits, the linked ones left out.
class WorkItemSearchDialog final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 250;
    static constexpr int kMaxHits = 30;
    WorkItemSearchDialog(ProviderContainer &container, QSet<QString> excludedIds, QWidget *parent = nullptr);
    ~WorkItemSearchDialog() override;
    QLineEdit *field() const { return field_; }
    QListWidget *hits() const { return hits_; }
    const QString &query() const { return query_; }
    std::optional<QString> chosen() const { return chosen_; }
    void runSearch();

private:
    ProviderContainer &container_;
    QSet<QString> excluded_;
    QLineEdit *field_;
    QListWidget *hits_;
    QLabel *empty_;
    QTimer debounce_;
    QString query_;
    int generation_ = 0;
    std::optional<QString> chosen_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantery::pages
