#pragma once

// Shared pieces of the native engine: completing QFutures from engine threads, and delivering
// callbacks to the Qt thread only while their owner is alive.

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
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

// A liveness flag shared between an object and the callbacks it posts to the Qt thread.
struct Alive {
    std::mutex mutex;
    bool alive = true;
};
using AlivePtr = std::shared_ptr<Alive>;

// Posts fn to the context's thread; it runs only if the owner of the flag is still alive then.
template <class Fn>
void postToQt(QObject *context, const AlivePtr &alive, Fn fn) {
    QMetaObject::invokeMethod(
        context,
        [alive, fn = std::move(fn)]() mutable {
            {
                std::lock_guard lock(alive->mutex);
                if (!alive->alive) return;
            }
            fn();
        },
        Qt::QueuedConnection);
}

}  // namespace vantery::rtc::native
