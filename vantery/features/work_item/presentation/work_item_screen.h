#pragma once

// The full-screen item routes ("/work/items/:key", "/conversations/:id/items/:itemId"): the
// value in the path is an item id or a key typed or linked ("ENG-12"), resolved on the device;
// anything else, or a key no item has, shows the not-found state.

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider_container.h"

class QStackedWidget;
class QLabel;

namespace vantery::work {

template <class T>
class WorkTablesWatch;
class WorkItemDetail;

class WorkItemScreen final : public QWidget {
    Q_OBJECT
public:
    WorkItemScreen(ProviderContainer &container, const QString &value, std::optional<QString> comment,
                   std::function<void()> onClose, QWidget *parent = nullptr);
    ~WorkItemScreen() override;
    WorkItemDetail *detail() const { return _detail; }

private:
    void show(const std::optional<QString> &itemId);

    ProviderContainer &_container;
    std::optional<QString> _comment;
    std::function<void()> _onClose;
    std::unique_ptr<QObject> _keyWatch;
    WorkItemDetail *_detail = nullptr;
};

}  // namespace vantery::work
