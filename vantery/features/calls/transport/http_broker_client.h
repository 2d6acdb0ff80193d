#pragma once

// The media broker's HTTP client: every SFU operation of a call goes through the backend's
// broker function. One client per joined room; it keeps the session token the broker hands
// out for each session it made and sends it back with that session's calls.
//
// Limits: one request, from fetching its headers (which may refresh the sign-in first) to
// the last byte of its answer, takes at most requestTimeout (15 s); an answer over 1 MiB is
// refused. Errors are the BrokerException family; nothing is logged here.

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

#include "vantery/features/calls/transport/broker_exception.h"
#include "vantery/features/calls/transport/broker_records.h"

namespace vantery::calls {

using BrokerHeaders = QList<QPair<QString, QString>>;

struct BrokerOptions {
    QUrl baseUri;  // the backend's address + "/functions/v1/realtime-broker"
    // Fetched anew before every request; its failure reaches the caller unchanged.
    std::function<QCoro::Task<BrokerHeaders>()> headers;
    std::chrono::milliseconds requestTimeout{15000};
};

class BrokerClient {
public:
    virtual ~BrokerClient() = default;
    virtual QCoro::Task<broker::NewSessionResponse> newSession() = 0;
    virtual QCoro::Task<QList<broker::RtcIceServer>> getIceServers() = 0;
    virtual QCoro::Task<broker::SessionState> getSessionState(QString sessionId) = 0;
    virtual QCoro::Task<broker::TracksResponse> newTracks(QString sessionId, broker::TracksRequest request) = 0;
    virtual QCoro::Task<broker::TracksResponse> updateTracks(QString sessionId, broker::UpdateTracksRequest request) = 0;
    virtual QCoro::Task<broker::TracksResponse> closeTracks(QString sessionId, broker::CloseTracksRequest request) = 0;
    virtual QCoro::Task<broker::RenegotiateResponse> renegotiate(QString sessionId, broker::RenegotiateRequest request) = 0;
    virtual QCoro::Task<broker::DataChannelsResponse> newDataChannels(QString sessionId, broker::DataChannelsRequest request) = 0;
    virtual QCoro::Task<broker::DataChannelsResponse> updateDataChannels(QString sessionId, broker::DataChannelsRequest request) = 0;
    virtual QCoro::Task<broker::DataChannelsResponse> closeDataChannels(QString sessionId, broker::DataChannelsRequest request) = 0;
    virtual QCoro::Task<broker::EstablishDataChannelsResponse> establishDataChannels(
        QString sessionId, broker::EstablishDataChannelsRequest request) = 0;
    virtual void forgetSession(const QString &sessionId) = 0;
    virtual void dispose() = 0;
};

class HttpBrokerClient final : public BrokerClient {
public:
    static constexpr qint64 kMaxAnswerBytes = 1 << 20;

    // Throws BrokerArgumentError "roomId" "must be a non-empty line".
    HttpBrokerClient(BrokerOptions options, QString roomId);
    ~HttpBrokerClient() override;

    QCoro::Task<broker::NewSessionResponse> newSession() override;
    QCoro::Task<QList<broker::RtcIceServer>> getIceServers() override;
    QCoro::Task<broker::SessionState> getSessionState(QString sessionId) override;
    QCoro::Task<broker::TracksResponse> newTracks(QString sessionId, broker::TracksRequest request) override;
    QCoro::Task<broker::TracksResponse> updateTracks(QString sessionId, broker::UpdateTracksRequest request) override;
    QCoro::Task<broker::TracksResponse> closeTracks(QString sessionId, broker::CloseTracksRequest request) override;
    QCoro::Task<broker::RenegotiateResponse> renegotiate(QString sessionId, broker::RenegotiateRequest request) override;
    QCoro::Task<broker::DataChannelsResponse> newDataChannels(QString sessionId, broker::DataChannelsRequest request) override;
    QCoro::Task<broker::DataChannelsResponse> updateDataChannels(QString sessionId, broker::DataChannelsRequest request) override;
    QCoro::Task<broker::DataChannelsResponse> closeDataChannels(QString sessionId, broker::DataChannelsRequest request) override;
    QCoro::Task<broker::EstablishDataChannelsResponse> establishDataChannels(
        QString sessionId, broker::EstablishDataChannelsRequest request) override;
    void forgetSession(const QString &sessionId) override;
    void dispose() override;

    bool hasToken(const QString &sessionId) const;
    bool disposed() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};

}  // namespace vantery::calls
