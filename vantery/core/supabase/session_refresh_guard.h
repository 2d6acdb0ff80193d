#pragma once

#include "vantery/core/supabase/http_client.h"

#include <functional>
#include <memory>
#include <optional>

namespace vantery {

struct AuthSession;

// The HTTP client under the backend client. Refresh requests may be rewritten: a newer
// session that another holder stored in the keychain is used instead of the stale one in
// memory; after a definitive "already used"/"not found", the keychain's session of the
// same user is tried once; and a 4xx without an auth error code becomes an HTTP client
// error, so the session is kept and the refresh tried again. Everything else passes.
class SessionRefreshGuard final : public HttpClient {
public:
    using ReadStored = std::function<QCoro::Task<std::optional<QString>>()>;
    using CurrentSession = std::function<std::optional<AuthSession>()>;
    // Told of a request the service refused for its token (401 outside Auth): the session may
    // have ended elsewhere (a sign-out everywhere), which a refresh finds out.
    using Refused = std::function<void()>;

    SessionRefreshGuard(std::shared_ptr<HttpClient> inner, ReadStored readStored, CurrentSession currentSession,
                        Refused refused = {});

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    void close() override;

    static bool isRefreshRequest(const HttpRequest &request);

private:
    struct Stored {
        std::optional<QString> refreshToken;
        std::optional<QString> userId;
        std::optional<qint64> expiresAt;
    };
    static std::optional<Stored> parseStored(const QString &text);
    static std::optional<QString> refreshTokenOf(const QByteArray &body);
    static bool refusedForToken(const HttpRequest &request, const HttpResponse &answer);
    static std::optional<QString> codeOf(int status, const QByteArray &body);
    QCoro::Task<std::optional<Stored>> stored();
    QCoro::Task<std::optional<QString>> newerStored(std::optional<QString> token);
    QCoro::Task<HttpResponse> sendWith(const HttpRequest &request, std::optional<QString> token);
    bool sameUser(const std::optional<Stored> &stored) const;

    std::shared_ptr<HttpClient> _inner;
    ReadStored _readStored;
    CurrentSession _currentSession;
    Refused _refused;
};

}  // namespace vantery
