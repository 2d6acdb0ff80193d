#pragma once

// Shared pieces of the native engine: completing QFutures from engine threads, and delivering
// callbacks to the Qt thread only while their context is alive.

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPromise>

#include <exception>
#include <memory>
#include <mutex>

#include "api/rtc_error.h"
#include "packages/rtc_engine/rtc_engine.h"
#include "rtc_base/thread.h"

namespace vantery::rtc::native {

template <class T>
using PromisePtr = std::shared_ptr<QPromise<T>>;

template <class T>
PromisePtr<T> newPromise() {
    auto p = std::make_shared<QPromise<T>>();
    p->start();
    return p;
}

template <class T>
void resolve(const PromisePtr<T> &p, T value) {
    p->addResult(std::move(value));
    p->finish();
}

inline void resolve(const PromisePtr<void> &p) { p->finish(); }

template <class T>
void reject(const PromisePtr<T> &p, std::exception_ptr error) {
    p->setException(error);
    p->finish();
}

inline RtcError errorFrom(const webrtc::RTCError &e) {
    return RtcError(webrtc::ToString(e.type()), e.message());
}

template <class T>
void rejectWith(const PromisePtr<T> &p, const webrtc::RTCError &e) {
    reject(p, std::make_exception_ptr(errorFrom(e)));
}

// Runs body(promise) on the thread; an exception thrown by body fails the future.
template <class T, class Body>
QFuture<T> onThread(::rtc::Thread *thread, Body body) {
    PromisePtr<T> p = newPromise<T>();
    QFuture<T> future = p->future();
    thread->PostTask([p, body = std::move(body)]() mutable {
        try {
            body(p);
        } catch (...) {
            reject(p, std::current_exception());
        }
    });
    return future;
}

// Lets go of a library object on its engine's thread without waiting there. A proxy's calls
// and its last release wait for that thread, which never answers once its engine stopped it:
// the task holds only raw pointers, so a stopped thread that drops it keeps the object.
// `before(raw)` runs first on that thread.
template <class T, class Before>
void releaseOn(::rtc::Thread *thread, ::rtc::scoped_refptr<T> ref, Before before) {
    T *raw = ref.release();
    if (!raw) return;
    thread->PostTask([raw, before = std::move(before)]() mutable {
        before(raw);
        raw->Release();
    });
}

template <class T>
void releaseOn(::rtc::Thread *thread, ::rtc::scoped_refptr<T> ref) {
    releaseOn(thread, std::move(ref), [](T *) {});
}

// Delivers the library's callbacks, posted from its threads, to the context's thread. The
// context may go before the engine (the application's engine is never deleted, and its threads
// run on while the process exits): posting to it then would read a freed object on the library's
// thread. So the context's destruction, and the application's, detach it under the lock that
// every post holds; after that a post is dropped.
class Delivery {
public:
    explicit Delivery(QObject *context);
    ~Delivery();
    Delivery(const Delivery &) = delete;
    Delivery &operator=(const Delivery &) = delete;

    // From any thread: fn runs on the context's thread, unless the context is gone first.
    template <class Fn>
    void post(Fn fn) const {
        std::lock_guard lock(mutex());
        if (!attachedLocked()) return;  // fn goes after the lock, with this frame
        QMetaObject::invokeMethod(_state->context, std::move(fn), Qt::QueuedConnection);
    }

private:
    struct State {
        QObject *context = nullptr;
    };
    static std::mutex &mutex();
    bool attachedLocked() const;

    std::shared_ptr<State> _state = std::make_shared<State>();
    QMetaObject::Connection _watch;
};

}  // namespace vantery::rtc::native
