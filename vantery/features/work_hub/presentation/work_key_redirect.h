#pragma once

// "/work/<KEY>": resolves a typed key, then replaces its own location with the item's or the
// initiative's. Offline with nothing on the device it waits and resolves again on reconnect.

#include <QtWidgets/QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/providers/provider_container.h"

class QLabel;
class QPushButton;

namespace vantery::work_hub {

class WorkKeyRedirect final : public QWidget {
    Q_OBJECT
public:
    enum class Status { resolving, notFound, offline, failed };
    // `replace` replaces the current location.
    WorkKeyRedirect(ProviderContainer &container, QString key, std::function<void(QString)> replace,
                    std::function<void(QString)> go, QWidget *parent = nullptr);
    ~WorkKeyRedirect() override;
    Status status() const { return _status; }
    void resolve();

private:
    void setStatus(Status status);

    ProviderContainer &_container;
    QString _key;
    std::function<void(QString)> _replace;
    std::function<void(QString)> _go;
    Status _status = Status::resolving;
    std::exception_ptr _failure;
    QWidget *_spinner = nullptr;
    QWidget *_panel = nullptr;
    QLabel *_message = nullptr;
    QPushButton *_button = nullptr;
    int _run = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::work_hub
