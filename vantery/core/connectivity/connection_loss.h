#pragma once

#include "vantery/core/errors/backend_exceptions.h"
#include "vantery/core/providers/provider.h"

#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>

namespace vantery {

// The HTTP client error raised when connectivity drops to offline while a request runs.
class ConnectionLostException : public HttpClientException {
public:
    explicit ConnectionLostException(QString uri_ = {})
        : HttpClientException(QStringLiteral("the connection was lost"), std::move(uri_)) {}
};

// One-shot callbacks run at the next drop of connectivity to offline.
class ConnectionLoss {
public:
    // Registers `callback` for the next loss; returns the function that unregisters it
    // (harmless after the loss or when called twice).
    std::function<void()> onNextLoss(std::function<void()> callback);
    // Runs and forgets every registered callback, in the order they were registered.
    void lost();

private:
    std::shared_ptr<std::map<quint64, std::function<void()>>> _callbacks =
        std::make_shared<std::map<quint64, std::function<void()>>>();
    quint64 _next = 1;
};

// The app's one ConnectionLoss, fired by each change of connectivity to offline.
extern const Provider<std::shared_ptr<ConnectionLoss>> connectionLossProvider;

}  // namespace vantery
