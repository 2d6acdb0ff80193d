#pragma once

// The work inbox: a filter (all or unread), "Mark all read", and one painted list of entries
// (tile layouts cached per entry and width; no widget per row). Opening an entry follows
// inboxOpenTarget; marking sits behind the connection.

#include <QtCore/QHash>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/connectivity/connectivity_state.h"
#include "vantery/core/models/work/inbox_entry.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work_hub/domain/inbox_texts.h"

class QLabel;
class QPushButton;

namespace vantery {
class NeedsConnection;
}
namespace vantery::work {
class WorkQueryWatch;
}

namespace vantery::work_hub {

// What the tiles show of an entry's item and project.
struct InboxItemFacts {
    QString title;
    QString projectKey;
    std::optional<qint64> number;
    friend bool operator==(const InboxItemFacts &, const InboxItemFacts &) = default;
    // From a row of the item's title, number and its project's "key".
    static InboxItemFacts fromRow(const work::WorkRow &row);
};

// The one muted line under a headline: a prefix (a key) and a text.
struct InboxSubject {
    QString prefix;
    QString text;
};
InboxSubject workInboxSubject(const AppLocalizations &l, const work::InboxEntry &entry,
                              const QHash<QString, InboxItemFacts> &items, const QHash<QString, QString> &projectKeys);

class WorkInboxListView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int tileHeight = 76;

    explicit WorkInboxListView(QWidget *parent = nullptr);
    void setEntries(QList<work::InboxEntry> entries);
    void setFacts(QHash<QString, InboxItemFacts> items, QHash<QString, QString> projectKeys, InboxLookups lookups);
    void setOffline(bool offline);
    bool offline() const { return _offline; }
    void setSelectedItem(const std::optional<QString> &itemId);
    const QList<work::InboxEntry> &entries() const { return _entries; }
    // "work-inbox-entry-" + id and "work-inbox-mark-read-" + id on screen, for tests.
    QList<std::pair<QString, QRect>> visibleKeys() const;
    QString headlineOf(const QString &entryId) const;
    InboxSubject subjectOf(const QString &entryId) const;

Q_SIGNALS:
    void opened(const work::InboxEntry &entry);
    void markReadClicked(const work::InboxEntry &entry);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void leaveEvent(QEvent *) override;
    bool viewportEvent(QEvent *) override;

private:
    struct TileLayout {
        int width = -1;
        work::InboxEntry entry;
        QString headline;
        QString time;
        InboxSubject subject;
    };
    const TileLayout &layoutOf(const work::InboxEntry &entry) const;
    QRect markRect(int top) const;
    int indexAt(int y) const;
    void relayout();

    QList<work::InboxEntry> _entries;
    QHash<QString, InboxItemFacts> _items;
    QHash<QString, QString> _projectKeys;
    InboxLookups _lookups;
    bool _offline = false;
    std::optional<QString> _selectedItem;
    int _hover = -1;
    mutable QHash<QString, TileLayout> _layouts;
    QString _traced;
};

class WorkInboxScreen final : public QWidget {
    Q_OBJECT
public:
    // `go` replaces the location; `handAgentRequest` starts the hand-over of a waiting request.
    WorkInboxScreen(ProviderContainer &container, std::function<void(QString)> go, QWidget *parent = nullptr);
    ~WorkInboxScreen() override;
    WorkInboxListView *list() const { return _list; }
    void setUnreadOnly(bool unreadOnly);
    QPushButton *markAllButton() const { return _markAll; }
    // The distinct items of the loaded entries, in list order (the overlay's previous and next).
    QStringList itemOrder() const;
    void open(const work::InboxEntry &entry);
    // The item card on top changed (empty: closed); its entries are the selected ones.
    Q_INVOKABLE void overlayItemChanged(const QString &itemId);

private:
    void watch();
    void refresh();
    void updateMarkAll();
    void markRead(const work::InboxEntry &entry);
    void markAll();

    ProviderContainer &_container;
    std::function<void(QString)> _go;
    bool _unreadOnly = false;
    bool _markingAll = false;
    int _unread = 0;
    bool _loaded = false;
    bool _failed = false;
    QPushButton *_all;
    QPushButton *_unreadChip;
    QPushButton *_markAll;
    NeedsConnection *_markAllWrap;
    QLabel *_message;
    WorkInboxListView *_list;
    std::unique_ptr<QObject> _watch;
    std::unique_ptr<QObject> _countWatch;
    std::unique_ptr<work::WorkQueryWatch> _facts;
    std::vector<ProviderSubscription> _subs;
    QMetaObject::Connection _membersChanged;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work_hub
