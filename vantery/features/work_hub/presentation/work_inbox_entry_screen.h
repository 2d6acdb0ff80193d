#pragma once

// One inbox entry at "/work/inbox/<id>": its headline and what it is about, with the buttons
// that lead on. The first time it shows the entry, the entry is marked read (online only).

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/work/inbox_entry.h"
#include "vantery/core/providers/provider_container.h"

class QLabel;
class QVBoxLayout;

namespace vantery::work {
class WorkQueryWatch;
}

namespace vantery::work_hub {

class WorkInboxEntryScreen final : public QWidget {
    Q_OBJECT
public:
    WorkInboxEntryScreen(ProviderContainer &container, QString entryId, std::function<void(QString)> go,
                         std::function<void()> back, QWidget *parent = nullptr);
    ~WorkInboxEntryScreen() override;
    bool markedOpened() const { return _opened; }

private:
    void show(const std::optional<work::InboxEntry> &entry);
    // The title and key of the entry's item, watched on the device while the entry names it.
    void watchItem(const std::optional<work::InboxEntry> &entry);

    ProviderContainer &_container;
    QString _entryId;
    std::function<void(QString)> _go;
    QWidget *_body = nullptr;
    QVBoxLayout *_column;
    bool _opened = false;
    std::unique_ptr<QObject> _watch;
    std::unique_ptr<work::WorkQueryWatch> _item;
    std::optional<QString> _itemId;
    std::optional<work::InboxEntry> _entry;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::work_hub
