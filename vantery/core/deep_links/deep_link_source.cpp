/*
 * Merges two sources, the answer to initialLink() and the linkArrived signal, into one stream, so
 * that a launch link reported by both is delivered once. start() subscribes to the signal before
 * it asks for the launch link, so nothing that arrives during the wait is missed. Whichever source
 * brings the launch link first delivers it, and _early and _emittedInitial let the other side
 * recognise the repeat.
 */
#include "vantery/core/deep_links/deep_link_source.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>

namespace vantery {

namespace {
class AppLinksStream final : public LinkStream {
public:
    explicit AppLinksStream(std::shared_ptr<AppLinksService> service) : _service(std::move(service)) {}

    void start() override {
        if (_started) {
            return;
        }
        _started = true;
        _live = connect(_service.get(), &AppLinksService::linkArrived, this, [this](const QUrl &url) {
            // Set by answerInitial. It is cleared on the first match, so the next arrival of the
            // same address counts as newly opened and is passed on.
            if (_emittedInitial && *_emittedInitial == url) {
                _emittedInitial.reset();  // one repeat of the launch link is swallowed
                return;
            }
            if (!_initialAnswered) {
                // Stored in the same fully encoded form that answerInitial looks up, and needed
                // only until that answer is in.
                _early.insert(url.toString(QUrl::FullyEncoded));
            }
            Q_EMIT link(url);
        });
        _liveErrors = connect(_service.get(), &AppLinksService::failed, this, &LinkStream::error);
        askInitial();
    }

    void cancel() override {
        // Disconnecting stops live links and errors only; this flag holds back a launch link whose
        // answer is still pending.
        _open = false;
        disconnect(_live);
        disconnect(_liveErrors);
    }

private:
    void askInitial() { answerInitial(QPointer<AppLinksStream>(this), _service); }

    static QCoro::Task<std::optional<QUrl>> initialOrNone(std::shared_ptr<AppLinksService> service) {
        try {
            auto task = service->initialLink();
            std::optional<QUrl> got = co_await std::move(task);
            co_return got;
        } catch (...) {
        }
        co_return std::nullopt;
    }

    // Static so that a stream destroyed while waiting is never touched again.
    static QCoro::Task<void> answerInitial(QPointer<AppLinksStream> self, std::shared_ptr<AppLinksService> service) {
        // A failed request counts as no launch link.
        std::optional<QUrl> initial = co_await initialOrNone(service);
        if (!self) {
            co_return;
        }
        self->_initialAnswered = true;
        if (initial && !self->_early.contains(initial->toString(QUrl::FullyEncoded)) && self->_open) {
            // Set before the emit, so a repeat that arrives while a slot runs is already
            // recognised.
            self->_emittedInitial = initial;
            Q_EMIT self->link(*initial);
        }
    }

    std::shared_ptr<AppLinksService> _service;
    QMetaObject::Connection _live;
    QMetaObject::Connection _liveErrors;
    QSet<QString> _early;
    bool _initialAnswered = false;
    bool _started = false;
    bool _open = true;
    std::optional<QUrl> _emittedInitial;
};
}  // namespace

std::unique_ptr<LinkStream> AppLinksDeepLinkSource::links() { return std::make_unique<AppLinksStream>(_service); }

}  // namespace vantery
