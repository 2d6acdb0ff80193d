#pragma once

// The work items linked to a page: how many, the list to open one or unlink it (a popup menu
// in a wide window, else a sheet along the window's bottom), and a search dialog to link another. Linking and unlinking are online only; the list
// follows the organisation database, never the click.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <memory>

#include "vantery/core/models/work/work_keys.h"
#include "vantery/core/models/work/work_query.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/pages/application/editor/page_work_refs.h"
#include "vantery/features/pages/presentation/page_host.h"

class QLineEdit;
namespace vantery {
class AppLocalizations;
}
class QListWidget;
class QLabel;
class QMenu;
class QToolButton;

namespace vantery {
class ProviderContainer;
class NeedsConnection;
namespace work {
class WorkRefLookup;
class WorkWatchBase;
template <class T>
class WorkTablesWatch;
}  // namespace work
}  // namespace vantery

namespace vantery::pages {

// Opens a work reference from a page (the join question for a joinable item, "no access", else
// the item); the app binds the work area's opener. Without one: the item's location, or the
// no-access toast.
using PageWorkRefOpener = std::function<void(QWidget *context, const work::WorkRef &ref,
                                             const std::optional<work::WorkRefTarget> &target)>;
extern const Provider<PageWorkRefOpener> pageWorkRefOpenerProvider;
void openPageWorkRef(QWidget *context, ProviderContainer &container, const PageGo &go, const work::WorkRef &ref,
                     const std::optional<work::WorkRefTarget> &target);

// How one linked item reads: a lock and "No access" without access, its key struck through and
// "Deleted" when deleted, a lock, the peek's title and "in #" the channel when joinable, else a
// status dot, the key and the title.
struct LinkedItemLook {
    bool lock = false;
    QColor dot;
    QString key;
    bool struck = false;
    QString title;
    QString channel;
};
LinkedItemLook linkedItemLook(const AppLocalizations &l, const work::WorkRef &ref,
                              const std::optional<work::WorkRefTarget> &target);
// `text` broken into at most `lines` lines of `width`, the last one elided.
QString linkedItemLines(const QFont &font, const QString &text, int width, int lines);

class PageLinkedItemsButton final : public QWidget {
    Q_OBJECT
public:
    PageLinkedItemsButton(ProviderContainer &container, QString pageId, bool canEdit, PageGo go,
                          QWidget *parent = nullptr);
    ~PageLinkedItemsButton() override;
    const QList<work::WorkRef> &refs() const { return refs_; }
    // The list as it opens (not shown); it follows the lookup and the connection while open.
    QMenu *buildList();
    QPointer<QMenu> openList() const { return list_; }
    // The same list in a sheet (a narrow window), with a heading of the count; not shown.
    QDialog *buildSheet();
    QPointer<QDialog> openSheet() const { return sheet_; }
    // The menu in a wide window, else the sheet.
    void showList();
    QCoro::Task<void> link();

private:
    void refresh();
    void holdRefs();
    void follow(std::shared_ptr<PageLinkedItems> links);
    void takeLinks();
    void refillOpen();
    void fillList(QMenu *menu);
    void fillSheet(QDialog *sheet);
    QWidget *itemRow(QWidget *parent, const work::WorkRef &ref, bool asSheet, bool offline,
                     std::function<void()> close);
    std::optional<work::WorkRefTarget> targetOf(const work::WorkRef &ref) const;
    QCoro::Task<void> unlink(QString itemId);
    ProviderContainer &container_;
    QString pageId_;
    bool canEdit_;
    PageGo go_;
    QToolButton *countButton_;
    QToolButton *linkButton_;
    NeedsConnection *linkWrap_;
    std::shared_ptr<PageLinkedItems> links_;
    ProviderSubscription linksFollowed_;
    std::shared_ptr<work::WorkRefLookup> lookup_;
    QMetaObject::Connection lookupChanged_;
    QList<work::WorkRef> refs_;
    QList<work::WorkRef> held_;
    QPointer<QMenu> list_;
    QPointer<QDialog> sheet_;
    ProviderSubscription connectivity_;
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
