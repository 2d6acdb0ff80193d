#pragma once

// A signed-link client for tests: the test decides when the body is read, when the head
// comes and what the answer is, on a fake clock.

#include <QtCore/QIODevice>
#include <QtCore/QPointer>

#include "vantery/core/files/signed_link_client.h"

namespace vantery::test {

class FakeSignedReply final : public SignedLinkReply {
public:
    FakeSignedReply(int *aborts, qint64 *drained) : _aborts(aborts), _drained(drained) {}
    int status() const override { return _status; }
    std::optional<qint64> length() const override { return _length; }
    qint64 bytesAvailable() const override { return _buffer.size(); }
    QByteArray read(qint64 maxBytes) override {
        const QByteArray out = _buffer.left(maxBytes);
        _buffer.remove(0, out.size());
        *_drained += out.size();
        return out;
    }
    std::exception_ptr failure() const override {
        return _aborted ? std::make_exception_ptr(HttpClientException(QStringLiteral("the request was aborted")))
                        : nullptr;
    }
    bool isFinished() const override { return _finished; }
    void abort() override {
        if (!_finished) {
            _aborted = true;
            ++*_aborts;
            finish();
        }
    }

    // The test's side.
    void answerHead(int status, std::optional<qint64> length = std::nullopt) {
        _status = status;
        _length = length;
        Q_EMIT head();
    }
    void give(const QByteArray &bytes) {
        _buffer.append(bytes);
        Q_EMIT readable();
    }
    void finish() {
        _finished = true;
        Q_EMIT finished();
    }
    bool aborted() const { return _aborted; }

private:
    int _status = 0;
    std::optional<qint64> _length;
    QByteArray _buffer;
    bool _finished = false;
    bool _aborted = false;
    int *_aborts;
    qint64 *_drained;
};

class FakeSignedLinks final : public SignedLinkClient {
public:
    std::unique_ptr<SignedLinkReply> put(const QUrl &url, const HttpHeaders &headers, QIODevice *body,
                                         qint64 length) override {
        lastUrl = url;
        lastHeaders = headers;
        lastLength = length;
        this->body = body;
        auto reply = std::make_unique<FakeSignedReply>(&aborts, &bytesRead);
        last = reply.get();
        return reply;
    }
    std::unique_ptr<SignedLinkReply> get(const QUrl &url) override {
        lastUrl = url;
        auto reply = std::make_unique<FakeSignedReply>(&aborts, &bytesRead);
        last = reply.get();
        return reply;
    }
    // Reads what the body gives, in reads of at most `max` bytes, until it gives nothing.
    QList<qint64> readBody(qint64 max, int reads = 1000) {
        QList<qint64> sizes;
        QByteArray data(max, Qt::Uninitialized);
        for (int i = 0; i < reads; ++i) {
            const qint64 n = body->read(data.data(), max);
            if (n <= 0) {
                break;
            }
            sizes.append(n);
        }
        return sizes;
    }

    QUrl lastUrl;
    HttpHeaders lastHeaders;
    qint64 lastLength = -1;
    QPointer<QIODevice> body;
    QPointer<FakeSignedReply> last;
    int aborts = 0;        // requests aborted, also of replies already gone
    qint64 bytesRead = 0;  // answer bytes read by the caller
};

}  // namespace vantery::test
