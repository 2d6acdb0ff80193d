#pragma once

// The staged results of one search: the device's rows at once, then the server's answer
// merged with what only this device knows (messages not yet synced).

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <exception>
#include <functional>

#include "vantery/core/search/local_search.h"

namespace vantery {

// device: device rows, the server's answer on its way; merged: final; deviceOnly: final with
// device rows only (offline, or the server failed: `error`); server: the empty answer to a
// query that cannot be searched.
enum class SearchStage { device, merged, deviceOnly, server };

template <class T>
struct SearchResult {
    T hit;
    bool fromDevice = false;  // not (yet) confirmed by the server
    bool pending = false;     // the device copy has changes not yet synced
    friend bool operator==(const SearchResult &, const SearchResult &) = default;
};

template <class T>
struct SearchResults {
    QList<SearchResult<T>> results;
    SearchStage stage = SearchStage::device;
    std::exception_ptr error;

    bool isEmpty() const { return results.isEmpty(); }
    QList<T> hits() const {
        QList<T> out;
        for (const SearchResult<T> &r : results) out.append(r.hit);
        return out;
    }
};

template <class T>
using FromLocalHit = std::function<T(const search::LocalHit &)>;
template <class T>
using HitId = std::function<QString(const T &)>;

// The device hits as rows, each id once.
template <class T>
QList<SearchResult<T>> deviceResults(const FromLocalHit<T> &make, const QList<search::LocalHit> &hits) {
    QList<SearchResult<T>> out;
    QSet<QString> seen;
    for (const search::LocalHit &h : hits) {
        if (seen.contains(h.id)) continue;
        seen.insert(h.id);
        out.append(SearchResult<T>{make(h), true, h.pending});
    }
    return out;
}

// The server is authoritative for synced messages: its rows in its order, with the device's
// newer text where the device has unsynced changes; then (shown first) device hits the server
// does not know yet.
template <class T>
QList<SearchResult<T>> mergeSearchResults(const FromLocalHit<T> &make, const HitId<T> &idOf,
                                          const QList<search::LocalHit> &device, const QList<T> &server) {
    QList<QString> pendingOrder;
    QHash<QString, search::LocalHit> pending;
    for (const search::LocalHit &h : device) {
        if (!h.pending) continue;
        if (!pending.contains(h.id)) pendingOrder.append(h.id);
        pending.insert(h.id, h);
    }
    QSet<QString> taken;
    QList<SearchResult<T>> fromServer;
    for (const T &hit : server) {
        const QString id = idOf(hit);
        if (taken.contains(id)) continue;
        taken.insert(id);
        const auto it = pending.constFind(id);
        if (it != pending.constEnd()) {
            fromServer.append(SearchResult<T>{make(*it), false, true});
        } else {
            fromServer.append(SearchResult<T>{hit, false, false});
        }
    }
    QList<SearchResult<T>> out;
    for (const QString &id : pendingOrder) {
        if (taken.contains(id)) continue;
        out.append(SearchResult<T>{make(pending.value(id)), true, true});
    }
    out += fromServer;
    return out;
}

}  // namespace vantery
