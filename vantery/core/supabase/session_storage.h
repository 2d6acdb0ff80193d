#pragma once

#include <QtCore/QString>
#include <QCoroTask>

#include <optional>

namespace vantery {

// Where the backend client keeps its session between runs. The texts are the session's
// JSON form (AuthSession::toText).
class SessionStorage {
public:
    virtual ~SessionStorage() = default;
    virtual QCoro::Task<void> initialize() = 0;
    virtual QCoro::Task<bool> hasAccessToken() = 0;
    virtual QCoro::Task<std::optional<QString>> accessToken() = 0;
    virtual QCoro::Task<void> persistSession(QString session) = 0;
    virtual QCoro::Task<void> removePersistedSession() = 0;
    // The PKCE code verifier of a sign-in that an app link finishes, possibly after a restart.
    virtual QCoro::Task<void> persistCodeVerifier(std::optional<QString> verifier) = 0;
    virtual QCoro::Task<std::optional<QString>> codeVerifier() = 0;
};

// Keeps everything in memory (tests, and clients that must not persist).
class MemorySessionStorage final : public SessionStorage {
public:
    QCoro::Task<void> initialize() override { co_return; }
    QCoro::Task<bool> hasAccessToken() override { co_return _session.has_value(); }
    QCoro::Task<std::optional<QString>> accessToken() override { co_return _session; }
    QCoro::Task<void> persistSession(QString session) override {
        _session = std::move(session);
        co_return;
    }
    QCoro::Task<void> removePersistedSession() override {
        _session.reset();
        co_return;
    }
    QCoro::Task<void> persistCodeVerifier(std::optional<QString> verifier) override {
        _verifier = std::move(verifier);
        co_return;
    }
    QCoro::Task<std::optional<QString>> codeVerifier() override { co_return _verifier; }

private:
    std::optional<QString> _session;
    std::optional<QString> _verifier;
};

}  // namespace vantery
