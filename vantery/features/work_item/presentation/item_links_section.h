#pragma once

// The typed links of an item (blocks, duplicates, relates) read from this item, each removable,
// and the picker that adds one: another item of this project from the device, or of another
// project from the core's work search, with the reading to create. Links are written online.

#include <QCoroTask>
#include <QtCore/QSet>
#include <QtWidgets/QDialog>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/orgs/member_text.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_satellites.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/data/work_search.h"
#include "vantery/features/work_item/application/item_actions.h"

class QComboBox;
class QLineEdit;
class QListView;
class QStandardItemModel;
class QTimer;
class QLabel;
class QToolButton;

namespace vantery::work {

class ItemSectionFrame;
class WorkItemsWatch;
template <class T>
class WorkRowsWatch;

inline constexpr int kItemPickerRows = 30;
inline constexpr int kItemPickerDebounceMs = 250;

struct PickedItem {
    QString id;
    MemberText title;  // the item's or hit's, as written
    std::optional<QString> key;
    friend bool operator==(const PickedItem &, const PickedItem &) = default;
};

struct WorkLinkEnds {
    QString from;
    QString to;
    WorkLinkKind kind = WorkLinkKind::relates;
    friend bool operator==(const WorkLinkEnds &, const WorkLinkEnds &) = default;
};

QString workLinkReadingText(const AppLocalizations &l, WorkLinkReading reading);

// How a new link reads from the item: a full-width choice labelled "This item" (key
// "item-link-kind") of the five readings, blocks first; `reading()` is the one chosen.
class LinkReadingField final : public QWidget {
    Q_OBJECT
public:
    explicit LinkReadingField(WorkLinkReading initial, QWidget *parent = nullptr);
    WorkLinkReading reading() const;

private:
    class QComboBox *_choice;
};
// The new link's ends and kind for a reading chosen on `thisId` with `picked` at the other end.
WorkLinkEnds workLinkEndsFor(WorkLinkReading reading, const QString &thisId, const QString &picked);
// The picker's rows: device items first (deleted, seen, refused left out), then server hits of
// other projects only, at most 30 in all.
QList<PickedItem> itemPickerRows(const QList<WorkItemSummary> &local, const QList<WorkSearchHit> &server,
                                 const QSet<QString> &excluded, const QString &projectId, const QString &projectKey,
                                 const std::function<bool(const WorkItemSummary &)> &accept = {});

// The picker dialog (480 by 360): a search over the project on the device, and with
// `crossProject` over the organisation through the server for other projects.
class ItemLinkPicker final : public QDialog {
    Q_OBJECT
public:
    ItemLinkPicker(ProviderContainer &container, QString title, Project project, QSet<QString> excluded,
                   bool crossProject, QWidget *header, QWidget *parent);
    ~ItemLinkPicker() override;
    const std::optional<PickedItem> &picked() const { return _picked; }
    QLineEdit *query() const { return _query; }
    const QList<PickedItem> &rows() const { return _rows; }
    void search(const QString &text);
    void pick(int row);

private:
    QCoro::Task<void> searchServer(QString text, int serial);
    void refresh();

    ProviderContainer &_container;
    Project _project;
    QSet<QString> _excluded;
    bool _crossProject;
    QLineEdit *_query = nullptr;
    QListView *_list = nullptr;
    QStandardItemModel *_model = nullptr;
    QLabel *_empty = nullptr;
    QTimer *_debounce = nullptr;
    std::unique_ptr<WorkItemsWatch> _local;
    QList<WorkSearchHit> _server;
    QList<PickedItem> _rows;
    std::optional<PickedItem> _picked;
    int _serial = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class ItemLinksSection final : public QWidget {
    Q_OBJECT
public:
    ItemLinksSection(ProviderContainer &container, QString itemId, QWidget *parent = nullptr);
    ~ItemLinksSection() override;
    void setContext(const std::optional<ItemSectionContext> &context);
    // The add flow: the picker with the reading, then the link (online).
    QCoro::Task<bool> addLink();
    QCoro::Task<void> removeLink(QString linkId);
    const QList<WorkLink> &links() const { return _links; }
    // Replaces the picker (tests): answers the picked item and the reading.
    std::function<std::optional<std::pair<PickedItem, WorkLinkReading>>(const QSet<QString> &excluded)> pickOverride;

private:
    void rebuild();
    bool offline() const;

    ProviderContainer &_container;
    QString _itemId;
    std::optional<ItemSectionContext> _context;
    std::unique_ptr<WorkRowsWatch<WorkLink>> _watch;
    QList<WorkLink> _links;
    ItemSectionFrame *_frame = nullptr;
    std::vector<ProviderSubscription> _subs;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work
