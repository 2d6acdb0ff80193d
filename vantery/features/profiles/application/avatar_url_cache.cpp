/*
 * Turns picture references into signed links, batching the requests and remembering the answers.
 * When resolve finds no fresh entry it joins or creates a PendingLink in _inFlight; a new one is
 * queued, and a zero timer runs flush, which hands the queue to runSlice in batches. runSlice
 * settles each PendingLink, and the callers it wakes store the entry that peek and knownEmpty read
 * later. The _alive token tells code resumed after a wait whether the cache still exists.
 */
#include "vantery/features/profiles/application/avatar_url_cache.h"

#include <QtCore/QTimer>
#include <stdexcept>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"

namespace vantery {

AvatarUrlCache::AvatarUrlCache(Download download, NowFn now) : _download(std::move(download)), _now(std::move(now)) {}
AvatarUrlCache::~AvatarUrlCache() {
    *_alive = false;
    // Dropping this strong pointer makes lock() fail for a flush timer still queued and for slices
    // still downloading, so neither goes on to use the destroyed cache.
    _alive.reset();
    // Callers still waiting for a link are told it will not come, instead of waiting forever.
    const auto waiting = std::exchange(_inFlight, {});
    for (const std::shared_ptr<PendingLink> &pending : waiting) {
        if (pending->settled) continue;
        pending->error = std::make_exception_ptr(std::runtime_error("the picture link cache was closed"));
        pending->settled = true;
        Q_EMIT pending->done();
    }
}

// The separator keeps field borders apart: "ab" + "c" and "a" + "bc" give different keys. As the
// picture key takes part, a reference with a new key misses the old entry.
QString AvatarUrlCache::refKey(const AvatarRef &ref) {
    return ref.target + QChar(0x1f) + ref.id + QChar(0x1f) + ref.userId + QChar(0x1f) + ref.key.value_or(QString());
}

// The margin is taken off the expiry: a link expiring at 12:00:00 is fresh until just before
// 11:50:00.
bool AvatarUrlCache::fresh(const Entry &e, const QDateTime &now) const {
    return now < e.expiresAt.addSecs(-kRefreshMarginSecs);
}

QCoro::Task<std::optional<QString>> AvatarUrlCache::resolve(AvatarRef ref) {
    if (!ref.key) {
        co_return std::nullopt;
    }
    const QString key = refKey(ref);
    if (const auto it = _entries.constFind(key); it != _entries.cend() && fresh(it->second, _now())) {
        std::optional<QString> url = it->second.url;
        co_return url;
    }
    // value() gives null when nothing is in flight. Otherwise the caller shares the request and
    // the reference is not queued twice.
    std::shared_ptr<PendingLink> pending = _inFlight.value(key);
    if (!pending) {
        pending = std::make_shared<PendingLink>();
        _inFlight.insert(key, pending);
        _queue.append(ref);
        if (!_flushScheduled) {
            _flushScheduled = true;
            std::weak_ptr<bool> alive = _alive;
            QTimer::singleShot(0, [this, alive] {
                if (alive.lock()) {
                    flush();
                }
            });
        }
    }
    std::weak_ptr<bool> alive = _alive;
    if (!pending->settled) {
        co_await nextSignal(pending.get(), &PendingLink::done);
    }
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
    std::optional<QString> url;
    if (alive.lock()) {
        const QDateTime now = _now();
        // "No picture" is stored as well, so knownEmpty can report it. A failure was rethrown
        // above and leaves no entry, so the next call asks again.
        Entry entry = pending->value ? Entry{pending->value->url, pending->value->expiresAt}
                                     : Entry{std::nullopt, now.addSecs(kEmptyLifetimeSecs)};
        _entries.insert(key, {ref, entry});
        url = entry.url;
    }
    co_return url;
}

void AvatarUrlCache::flush() {
    _flushScheduled = false;
    // The queue is emptied before the slices start: 250 references leave as 100, 100 and 50, none
    // waiting for another.
    const QList<AvatarRef> refs = std::exchange(_queue, {});
    for (qsizetype from = 0; from < refs.size(); from += kMaxBatch) {
        auto slice = runSlice(_alive, this, refs.mid(from, kMaxBatch));
        Q_UNUSED(slice);
    }
}

// await-safe: `self` is used after the wait only once `alive`, its token, says it lives
QCoro::Task<void> AvatarUrlCache::runSlice(std::weak_ptr<bool> alive, AvatarUrlCache *self, QList<AvatarRef> refs) {
    QHash<QString, std::optional<AvatarUrl>> answer;
    std::exception_ptr failure;
    try {
        auto downloading = self->_download(refs);
        answer = co_await std::move(downloading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.lock()) {
        co_return;
    }
    for (const AvatarRef &ref : refs) {
        std::shared_ptr<PendingLink> pending = self->_inFlight.take(refKey(ref));
        if (!pending) {
            continue;
        }
        pending->error = failure;
        // A reference that the answer leaves out yields an empty optional here, which resolve
        // treats as no picture.
        pending->value = answer.value(avatarLookupText(ref));
        pending->settled = true;
        Q_EMIT pending->done();
    }
}

// An empty result covers no key, no fresh entry and a known missing picture; knownEmpty tells the
// last apart from an unknown one.
std::optional<QString> AvatarUrlCache::peek(const AvatarRef &ref) const {
    if (!ref.key) {
        return std::nullopt;
    }
    const auto it = _entries.constFind(refKey(ref));
    if (it == _entries.cend() || !fresh(it->second, _now())) {
        return std::nullopt;
    }
    return it->second.url;
}

bool AvatarUrlCache::knownEmpty(const AvatarRef &ref) const {
    if (!ref.key) {
        return true;
    }
    const auto it = _entries.constFind(refKey(ref));
    if (it == _entries.cend() || it->second.url) {
        return false;
    }
    return fresh(it->second, _now());
}

void AvatarUrlCache::evict(AvatarTarget target, const QString &id, std::optional<QString> userId) {
    const QString name = refTargetName(target);
    for (auto it = _entries.begin(); it != _entries.end();) {
        // The hash key cannot be matched by part, so the reference stored beside each entry is
        // compared.
        const AvatarRef &ref = it->first;
        if (ref.target == name && ref.id == id && (!userId || ref.userId == *userId)) {
            it = _entries.erase(it);
        } else {
            ++it;
        }
    }
}

const Provider<std::shared_ptr<AvatarUrlCache>> avatarUrlCacheProvider(
    QStringLiteral("avatarUrlCacheProvider"),
    [](Ref &ref) {
        ref.watch(currentUserIdProvider);  // another user starts from an empty cache
        ProviderContainer *container = &ref.container();
        auto download = [container](QList<AvatarRef> refs) {
            return container->read(avatarRepositoryProvider)->download(std::move(refs));
        };
        return std::make_shared<AvatarUrlCache>(download, systemNow);
    },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
