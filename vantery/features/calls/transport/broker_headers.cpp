/*
 * Prepares what a broker request needs: a usable access token, the endpoint's URL and the headers.
 * The function from brokerHeaders() fetches the token on each run, so a refresh reaches the next
 * request.
 */
#include "vantery/features/calls/transport/broker_headers.h"

#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/auth_session.h"

namespace vantery::calls {

QCoro::Task<QString> freshAccessToken(AuthClient &auth, std::function<qint64()> nowSecs) {
    const std::optional<AuthSession> session = auth.currentSession();
    if (!session) throw NotSignedInError();
    // At now = 1000 an expiry of 1059 refreshes and 1060 does not; a session without an expiry is
    // used as it is.
    if (session->expiresAt && *session->expiresAt < nowSecs() + 60) {
        QCoro::Task<AuthSession> refreshing = auth.refreshSession();
        const AuthSession refreshed = co_await std::move(refreshing);
        if (!refreshed.accessToken.isEmpty()) co_return refreshed.accessToken;
    }
    co_return session->accessToken;
}

QUrl realtimeBrokerUrl(const QUrl &backend) {
    QUrl url = backend;
    // Trailing slashes are cut first: "/base//" becomes "/base/functions/v1/realtime-broker".
    QString path = url.path();
    while (path.endsWith(u'/')) path.chop(1);
    url.setPath(path + QStringLiteral("/functions/v1/realtime-broker"));
    return url;
}

std::function<QCoro::Task<BrokerHeaders>()> brokerHeaders(AuthClient &auth, QString anonKey, std::function<qint64()> nowSecs,
                                                          std::function<QString()> installationId) {
    // `auth` is captured by reference and must outlive the returned function; the others are
    // copied.
    return [&auth, anonKey, nowSecs, installationId]() -> QCoro::Task<BrokerHeaders> {
        QCoro::Task<QString> fetching = freshAccessToken(auth, nowSecs);
        const QString token = co_await std::move(fetching);
        co_return BrokerHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token},
                                {QStringLiteral("apikey"), anonKey},
                                {QStringLiteral("X-Vantery-Device"), installationId()}};
    };
}

}  // namespace vantery::calls
