#pragma once

// The headers every broker request carries: the signed-in user's access token (refreshed
// first when it expires within a minute), the backend's anonymous key and this
// installation's id. The broker client runs this inside each request's time limit.

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QCoroTask>

#include <functional>
#include <stdexcept>

#include "vantery/features/calls/transport/http_broker_client.h"

namespace vantery {
class AuthClient;
}

namespace vantery::calls {

// Nobody is signed in: a call is not allowed.
class NotSignedInError : public std::runtime_error {
public:
    NotSignedInError() : std::runtime_error("nobody is signed in") {}
};

// The current access token, refreshed first when the session expires before now + 60 s
// (the old token when the refresh gives no session).
QCoro::Task<QString> freshAccessToken(AuthClient &auth, std::function<qint64()> nowSecs);

QUrl realtimeBrokerUrl(const QUrl &backend);

std::function<QCoro::Task<BrokerHeaders>()> brokerHeaders(AuthClient &auth, QString anonKey, std::function<qint64()> nowSecs,
                                                          std::function<QString()> installationId);

}  // namespace vantery::calls
