#pragma once

// The work changes the server refused: one line per change with Retry and Discard, grouped by
// item under the item's header, in a sheet the connectivity bar opens.

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/models/work/project_config.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantery {
class ProviderContainer;
class ProviderSubscription;
}

namespace vantery::work {

class WorkNotSentController;
class WorkItemsWatch;
class WorkProjectController;
class WorkProjectConfigController;

// One refused change: what was not sent, why, and Retry and Discard (both off while one runs).
class WorkNotSentLine final : public QWidget {
    Q_OBJECT
public:
    WorkNotSentLine(ProviderContainer &container, outbox::OutboxEntry entry, std::optional<ProjectConfig> config,
                    std::function<void(const outbox::OutboxEntry &)> discarded = {}, QWidget *parent = nullptr);
    const outbox::OutboxEntry &entry() const { return _entry; }
    void setEntry(outbox::OutboxEntry entry, std::optional<ProjectConfig> config);
    bool busy() const { return _busy; }
    void retry();
    void discard();

private:
    void act(bool discarding);
    void setBusy(bool busy);
    void refreshTexts();

    ProviderContainer &_container;
    outbox::OutboxEntry _entry;
    std::optional<ProjectConfig> _config;
    std::function<void(const outbox::OutboxEntry &)> _discarded;
    bool _busy = false;
    QLabel *_what = nullptr;
    QLabel *_reason = nullptr;
    QPushButton *_retry = nullptr;
    QPushButton *_discard = nullptr;
};

// Every refused change of the organisation, grouped by item (groups in the order of their
// oldest entry); an item known on the device gets a header that opens it.
class WorkNotSentList final : public QWidget {
    Q_OBJECT
public:
    WorkNotSentList(ProviderContainer &container, std::function<void(const QString &itemId)> open,
                    QWidget *parent = nullptr);
    ~WorkNotSentList() override;
    WorkNotSentLine *line(qint64 seq) const { return _lines.value(seq); }

Q_SIGNALS:
    // The list went from at least one entry to none.
    void emptied();
    // The lines were laid out anew.
    void rebuilt();

private:
    void rebuild();
    void watchItems(const QStringList &ids);

    ProviderContainer &_container;
    std::function<void(const QString &)> _open;
    std::shared_ptr<WorkNotSentController> _entries;
    std::unique_ptr<WorkItemsWatch> _items;
    QStringList _itemIds;
    QHash<QString, std::shared_ptr<WorkProjectController>> _projects;
    QHash<QString, std::shared_ptr<WorkProjectConfigController>> _configs;
    QHash<qint64, QPointer<WorkNotSentLine>> _lines;
    QVBoxLayout *_column = nullptr;
    QWidget *_body = nullptr;
    bool _hadEntries = false;
};

// The sheet along the bottom of the window: the title and the list; it closes itself when its
// last entry goes.
class WorkNotSentSheet final : public QDialog {
    Q_OBJECT
public:
    WorkNotSentSheet(ProviderContainer &container, QWidget *context);
    WorkNotSentList *list() const { return _list; }

protected:
    void showEvent(QShowEvent *) override;

private:
    void place();
    WorkNotSentList *_list = nullptr;
    QLabel *_title = nullptr;
};

WorkNotSentSheet *showWorkNotSentSheet(QWidget *context, ProviderContainer &container);
// Told about the sheet when it shows and after its lines change (the screens' trace for the
// outside-in tests installs one).
void setWorkNotSentSheetObserver(std::function<void(QWidget *sheet)> observer);

// Follows the current organisation's refused list for the connectivity bar: whether it holds
// entries, a signal when that may have changed, and the sheet it opens.
class WorkNotSentFollower final : public QObject {
    Q_OBJECT
public:
    WorkNotSentFollower(ProviderContainer &container, QObject *parent);
    ~WorkNotSentFollower() override;
    bool hasEntries() const;
    void showSheet(QWidget *context);

Q_SIGNALS:
    void changed();

private:
    void follow(std::shared_ptr<WorkNotSentController> list);
    ProviderContainer &_container;
    std::shared_ptr<WorkNotSentController> _list;
    QMetaObject::Connection _listChanged;
    std::unique_ptr<ProviderSubscription> _subscription;
};

}  // namespace vantery::work
