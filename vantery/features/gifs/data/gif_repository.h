#pragma once

// Between every GIF screen and the service: answers from memory (bounded, least recently used
// first out), one request for identical questions under way, the items seen by id, and a pause
// of every uncached question after the service says it is asked too often.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <any>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "vantery/core/async/in_flight.h"
#include "vantery/features/gifs/data/klipy_gif_provider.h"

namespace vantery::gifs {

// A map that keeps at most `capacity` entries, dropping the least recently used.
template <class V>
class LruMap {
public:
    explicit LruMap(int capacity) : _capacity(capacity) {}
    V *find(const QString &key) {
        auto it = _index.find(key);
        if (it == _index.end()) return nullptr;
        _order.splice(_order.begin(), _order, it.value());
        return &it.value()->second;
    }
    bool contains(const QString &key) const { return _index.contains(key); }
    void put(const QString &key, V value) {
        if (auto it = _index.find(key); it != _index.end()) {
            it.value()->second = std::move(value);
            _order.splice(_order.begin(), _order, it.value());
            return;
        }
        _order.emplace_front(key, std::move(value));
        _index.insert(key, _order.begin());
        while (int(_order.size()) > _capacity) {
            _index.remove(_order.back().first);
            _order.pop_back();
        }
    }
    int size() const { return int(_order.size()); }

private:
    int _capacity;
    std::list<std::pair<QString, V>> _order;
    QHash<QString, typename std::list<std::pair<QString, V>>::iterator> _index;
};

class GifRepository {
public:
    using NowFn = std::function<QDateTime()>;
    static constexpr qint64 kTimedSecs = 600;
    static constexpr qint64 kPauseSecs = 30;
    // Bounds of the memory: a long session does not grow without end.
    static constexpr int kAnswers = 256;
    static constexpr int kItems = 2000;
    static constexpr int kMissing = 2000;

    GifRepository(std::shared_ptr<GifProvider> provider, NowFn now);
    ~GifRepository();

    QCoro::Task<QList<GifCategory>> categories(GifQuery query);
    QCoro::Task<GifPage> trending(GifQuery query, int page);
    QCoro::Task<GifPage> search(GifQuery query, QString text, int page);
    QCoro::Task<QList<GifItem>> items(GifQuery query, QStringList ids);
    QCoro::Task<QStringList> autocomplete(GifQuery query, QString text);
    QCoro::Task<void> report(QString id, QString reason);

    // The item seen under an id, if any; whether an id is known to be missing for a query.
    std::optional<GifItem> cachedItem(const QString &id);
    bool isMissing(const GifQuery &query, const QString &id) const;
    static QString missingKey(const GifQuery &query, const QString &id);
    // Until when uncached questions fail at once; none when not paused.
    std::optional<QDateTime> pausedUntil() const { return _pausedUntil; }

private:
    struct Timed {
        std::any value;
        QDateTime until;
    };
    using Fetch = std::function<QCoro::Task<std::any>()>;
    QCoro::Task<std::any> call(QString key, Fetch fetch, std::optional<qint64> keepSecs);
    // Runs the fetch and keeps its answer (a refusal for asking too often pauses every question).
    static QCoro::Task<std::any> fetchAndKeep(GifRepository *self, std::shared_ptr<bool> alive, QString key,
                                              Fetch fetch, std::optional<qint64> keepSecs);
    void remember(const GifPage &page);
    QDateTime now() const;

    std::shared_ptr<GifProvider> _provider;
    NowFn _now;
    LruMap<Timed> _timed{kAnswers};
    LruMap<std::any> _lasting{kAnswers};
    InFlight<QString, std::any> _flights;
    LruMap<GifItem> _items{kItems};
    LruMap<bool> _missing{kMissing};
    std::optional<QDateTime> _pausedUntil;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace vantery::gifs
