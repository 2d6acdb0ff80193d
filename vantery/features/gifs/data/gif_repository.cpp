/*
 * Answers GIF questions from bounded memory and passes the rest to the provider. The cacheable
 * questions build a text key and a fetch closure and go through call(), which tries the timed
 * answers, then the lasting ones, then the pause, and finally joins or starts a request.
 * fetchAndKeep() stores a successful answer or sets the pause. Answers travel as std::any, so a
 * key prefix must stay tied to one result type. Coroutines can outlive the repository, so they
 * hold `_alive` and test it before touching members after a wait.
 */
#include "vantery/features/gifs/data/gif_repository.h"

namespace vantery::gifs {

namespace {

// Erases the result type so that one cache and one in-flight table serve all questions. The
// caller's any_cast must name exactly this T, or it throws std::bad_any_cast.
template <class T>
QCoro::Task<std::any> asAny(QCoro::Task<T> task) {
    T value = co_await std::move(task);
    co_return std::any(std::move(value));
}

}  // namespace

GifRepository::GifRepository(std::shared_ptr<GifProvider> provider, NowFn now)
    : _provider(std::move(provider)), _now(std::move(now)) {}

// Tells coroutines still waiting that the members are gone; they share the flag, not the object.
GifRepository::~GifRepository() { *_alive = false; }

QDateTime GifRepository::now() const { return _now ? _now() : QDateTime::currentDateTimeUtc(); }

QCoro::Task<std::any> GifRepository::call(QString key, Fetch fetch, std::optional<qint64> keepSecs) {
    const QDateTime start = now();
    // An entry is stale from the very second of `until`. It stays in the map until a new answer
    // replaces it or it is evicted, and a stale entry falls through to a new request.
    if (Timed *t = _timed.find(key); t && start < t->until) {
        std::any copy = t->value;
        co_return copy;
    }
    if (std::any *lasting = _lasting.find(key)) {
        std::any copy = *lasting;
        co_return copy;
    }
    // A question already under way is joined even while paused.
    if (!_flights.isRunning(key) && _pausedUntil && start < *_pausedUntil) {
        throw GifException(GifFailure::rateLimited);
    }
    // Copies of the key, the closure and the token go into the lambda, so that the fetch does not
    // depend on this call's frame.
    const InFlight<QString, std::any>::Fetch fetching = [this, key, fetch, keepSecs] {
        return fetchAndKeep(this, _alive, key, fetch, keepSecs);
    };
    auto joining = _flights.run(key, fetching);
    std::any value = co_await std::move(joining);
    co_return value;
}

// await-safe: `self` is read after the wait only once `*alive`, its token, says it lives
QCoro::Task<std::any> GifRepository::fetchAndKeep(GifRepository *self, std::shared_ptr<bool> alive, QString key,
                                                  Fetch fetch, std::optional<qint64> keepSecs) {
    std::any value;
    std::exception_ptr error;
    try {
        auto fetching = fetch();
        value = co_await std::move(fetching);
    } catch (const GifException &e) {
        error = std::current_exception();
        // The pause belongs to the repository and not to the key: a refused search also holds back
        // an uncached trending page for 30 seconds.
        if (*alive && e.failure() == GifFailure::rateLimited) {
            self->_pausedUntil = self->now().addSecs(kPauseSecs);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    // Failures are rethrown above and not stored, so the same question can be asked again. The
    // lifetime counts from the answer, not the question: asked at 12:00:00 and answered at
    // 12:00:05, a 600 second entry runs until 12:10:05.
    if (*alive) {
        if (keepSecs) {
            self->_timed.put(key, Timed{value, self->now().addSecs(*keepSecs)});
        } else {
            self->_lasting.put(key, value);
        }
    }
    co_return value;
}

// Leaves known items untouched, including their place in the eviction order, because contains()
// does not count as a use.
void GifRepository::remember(const GifPage &page) {
    for (const GifItem &item : page.items) {
        if (!_items.contains(item.id)) _items.put(item.id, item);
    }
}

QCoro::Task<QList<GifCategory>> GifRepository::categories(GifQuery query) {
    std::shared_ptr<GifProvider> p = _provider;
    Fetch fetch = [p, query] {
        auto t = p->categories(query);
        return asAny(std::move(t));
    };
    auto calling = call(QStringLiteral("categories|") + query.key(), fetch, kTimedSecs);
    const std::any value = co_await std::move(calling);
    QList<GifCategory> out = std::any_cast<QList<GifCategory>>(value);
    co_return out;
}

QCoro::Task<GifPage> GifRepository::trending(GifQuery query, int page) {
    // The closure holds its own reference to the provider, so a running request keeps it alive
    // without the repository.
    std::shared_ptr<GifProvider> p = _provider;
    Fetch fetch = [p, query, page] {
        auto t = p->trending(query, page);
        return asAny(std::move(t));
    };
    auto calling = call(QStringLiteral("trending|") + query.key() + QLatin1Char('|') + QString::number(page), fetch,
                        kTimedSecs);
    std::shared_ptr<bool> alive = _alive;
    const std::any value = co_await std::move(calling);
    GifPage out = std::any_cast<GifPage>(value);
    // Runs for cached answers too, so items evicted from `_items` since then are put back.
    if (*alive) remember(out);
    co_return out;
}

QCoro::Task<GifPage> GifRepository::search(GifQuery query, QString text, int page) {
    std::shared_ptr<GifProvider> p = _provider;
    const QString trimmed = text.trimmed();
    Fetch fetch = [p, query, trimmed, page] {
        auto t = p->search(query, trimmed, page);
        return asAny(std::move(t));
    };
    // Upper and lower case share one answer: " Cat " and "cat" both use the key part "cat", while
    // the request carries the spelling of whoever asked first. Without a time limit, the answer
    // stays until it is evicted.
    auto calling = call(QStringLiteral("search|") + query.key() + QLatin1Char('|') + trimmed.toLower() +
                            QLatin1Char('|') + QString::number(page),
                        fetch, std::nullopt);
    std::shared_ptr<bool> alive = _alive;
    const std::any value = co_await std::move(calling);
    GifPage out = std::any_cast<GifPage>(value);
    if (*alive) remember(out);
    co_return out;
}

// Rating and locale are part of the key, so an id not found under one filter is still asked for
// under another.
QString GifRepository::missingKey(const GifQuery &query, const QString &id) {
    return gifRatingValue(query.rating) + QLatin1Char('|') + query.locale + QLatin1Char('|') + id;
}

std::optional<GifItem> GifRepository::cachedItem(const QString &id) {
    if (GifItem *item = _items.find(id)) return *item;
    return std::nullopt;
}

bool GifRepository::isMissing(const GifQuery &query, const QString &id) const {
    return _missing.contains(missingKey(query, id));
}

QCoro::Task<QList<GifItem>> GifRepository::items(GifQuery query, QStringList ids) {
    std::shared_ptr<bool> alive = _alive;
    QStringList wanted;
    for (const QString &id : ids) {
        // Drops ids already known, known to be missing, or repeated in the list, so a list with
        // nothing new sends no request.
        if (!_items.contains(id) && !isMissing(query, id) && !wanted.contains(id)) wanted.append(id);
    }
    std::shared_ptr<GifProvider> p = _provider;
    // The chunks go out one after another: 120 new ids make requests of 50, 50 and 20. If one
    // throws, the items of the earlier chunks remain stored.
    for (qsizetype from = 0; from < wanted.size(); from += KlipyGifProvider::kMaxIds) {
        const QStringList chunk = wanted.mid(from, KlipyGifProvider::kMaxIds);
        Fetch fetch = [p, query, chunk] {
            auto t = p->items(query, chunk);
            return asAny(std::move(t));
        };
        auto calling = call(QStringLiteral("items|") + gifRatingValue(query.rating) + QLatin1Char('|') + query.locale +
                                QLatin1Char('|') + chunk.join(QLatin1Char(',')),
                            fetch, std::nullopt);
        const std::any value = co_await std::move(calling);
        if (!*alive) co_return QList<GifItem>{};
        for (const GifItem &item : std::any_cast<QList<GifItem>>(value)) _items.put(item.id, item);
        // An id that was asked for and is still unknown after a successful answer is recorded as
        // missing.
        for (const QString &id : chunk) {
            if (!_items.contains(id)) _missing.put(missingKey(query, id), true);
        }
    }
    // The result follows the order of `ids`, repeats included. Ids without an item are left out,
    // so it can be shorter than the input and must not be matched by position.
    QList<GifItem> out;
    for (const QString &id : ids) {
        if (GifItem *item = _items.find(id)) out.append(*item);
    }
    co_return out;
}

QCoro::Task<QStringList> GifRepository::autocomplete(GifQuery query, QString text) {
    std::shared_ptr<GifProvider> p = _provider;
    const QString trimmed = text.trimmed();
    Fetch fetch = [p, query, trimmed] {
        auto t = p->autocomplete(query, trimmed);
        return asAny(std::move(t));
    };
    // The rating is not in this key because the provider does not send it for autocomplete.
    auto calling = call(QStringLiteral("autocomplete|") + query.locale + QLatin1Char('|') + trimmed.toLower(), fetch,
                        std::nullopt);
    const std::any value = co_await std::move(calling);
    QStringList out = std::any_cast<QStringList>(value);
    co_return out;
}

QCoro::Task<void> GifRepository::report(QString id, QString reason) {
    // Reports bypass call(), so they check and set the pause themselves, and two equal reports are
    // both sent.
    if (_pausedUntil && now() < *_pausedUntil) {
        throw GifException(GifFailure::rateLimited);
    }
    std::shared_ptr<bool> alive = _alive;
    try {
        auto sending = _provider->report(id, reason);
        co_await std::move(sending);
    } catch (const GifException &e) {
        if (*alive && e.failure() == GifFailure::rateLimited) _pausedUntil = now().addSecs(kPauseSecs);
        throw;
    }
}

}  // namespace vantery::gifs
