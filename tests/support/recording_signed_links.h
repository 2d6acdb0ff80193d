/*
 * Records a put by reading its body whole into memory, then either answers it locally with a
 * canned reply or replays the bytes through a QtSignedLinkClient. Gets go to that client whatever
 * `status` says, and are not recorded.
 */
#pragma once

// A signed-link client for tests of services that upload through signed links: records each
// PUT (body included) and hands it on to the link's own server, or answers with `status`
// when that is not 200.

#include <QtCore/QBuffer>
#include <QtCore/QList>
#include <memory>

#include "vantery/core/files/signed_link_client.h"

namespace vantery::test {

class RecordingSignedLinks final : public SignedLinkClient {
public:
    std::unique_ptr<SignedLinkReply> put(const QUrl &url, const HttpHeaders &headers, QIODevice *body,
                                         qint64 length) override {
        HttpRequest recorded;
        recorded.method = "PUT";
        recorded.url = url;
        recorded.headers = headers;
        // Reading uses up `body`, which is why the forwarded request gets a new buffer over the
        // recorded bytes.
        recorded.body = body->readAll();
        puts.append(recorded);
        if (status != 200) {
            return std::make_unique<Answered>(status);
        }
        auto buffer = std::make_shared<QBuffer>();
        buffer->setData(*recorded.body);
        buffer->open(QIODevice::ReadOnly);
        // The client is handed a bare pointer, so the buffer is kept for as long as this object
        // lives; the upload may still be reading after put returns.
        _bodies.append(buffer);
        return client(url).put(url, headers, buffer.get(), length);
    }
    std::unique_ptr<SignedLinkReply> get(const QUrl &url) override { return client(url).get(url); }

    QList<HttpRequest> puts;
    int status = 200;

private:
    class Answered final : public SignedLinkReply {
    public:
        explicit Answered(int status) : _status(status) {
            // Queued, so the caller has the reply and can connect to its signals before they fire.
            // With `this` as context, a reply destroyed earlier drops the call.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    Q_EMIT head();
                    // Set between the signals: a handler of head() still sees isFinished() false,
                    // one of finished() sees true.
                    _finished = true;
                    Q_EMIT finished();
                },
                Qt::QueuedConnection);
        }
        int status() const override { return _status; }
        std::optional<qint64> length() const override { return 0; }
        qint64 bytesAvailable() const override { return 0; }
        QByteArray read(qint64) override { return {}; }
        std::exception_ptr failure() const override { return nullptr; }
        bool isFinished() const override { return _finished; }
        void abort() override {}

    private:
        int _status;
        bool _finished = false;
    };

    // Built from the first link with its path and query removed; later calls get the same client,
    // whatever their `url`.
    QtSignedLinkClient &client(const QUrl &url) {
        if (!_client) {
            _client = std::make_unique<QtSignedLinkClient>(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery));
        }
        return *_client;
    }

    std::unique_ptr<QtSignedLinkClient> _client;
    QList<std::shared_ptr<QBuffer>> _bodies;
};

}  // namespace vantery::test
