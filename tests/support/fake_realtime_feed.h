#pragma once

// A realtime feed in memory: records every watch (topic, tables, broadcast names, presence and
// the payload tracked on join) and every track, knows which watches are still listening, and
// delivers events a test emits to the live watches of a topic.

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/realtime/realtime_feed.h"

namespace vantery::test {

class FakeRealtimeFeed final : public RealtimeFeed {
public:
    struct Watch {
        QString topic;
        QList<TableWatch> tables;
        QStringList events;
        bool presence = false;
        std::optional<QJsonObject> presenceTrack;
        std::function<void(const FeedEvent &)> onEvent;
        bool left = false;
    };

    std::unique_ptr<FeedStream> watch(QString topic, QList<TableWatch> tables, QStringList broadcastEvents,
                                      bool presence, std::optional<QJsonObject> presenceTrack) override {
        auto w = std::make_shared<Watch>();
        w->topic = std::move(topic);
        w->tables = std::move(tables);
        w->events = std::move(broadcastEvents);
        w->presence = presence;
        w->presenceTrack = std::move(presenceTrack);
        watches.push_back(w);
        return std::make_unique<Stream>(w);
    }
    QCoro::Task<bool> broadcast(QString, QString, QJsonObject) override { co_return true; }
    QCoro::Task<bool> track(QString topic, QJsonObject payload) override {
        tracks.push_back({topic, payload});
        co_return true;
    }
    QCoro::Task<bool> untrack(QString) override { co_return true; }

    // Delivers `event` to every watch of `topic` that still listens.
    void emit(const QString &topic, const FeedEvent &event) {
        const auto copy = watches;
        for (const auto &w : copy) {
            if (w->topic == topic && !w->left && w->onEvent) {
                w->onEvent(event);
            }
        }
    }
    // Topics with a watch that still listens, in the order they were joined (with repeats).
    QStringList liveTopics() const {
        QStringList topics;
        for (const auto &w : watches) {
            if (!w->left) {
                topics << w->topic;
            }
        }
        return topics;
    }
    int joinsOf(const QString &topic) const {
        int n = 0;
        for (const auto &w : watches) {
            n += w->topic == topic ? 1 : 0;
        }
        return n;
    }

    std::vector<std::shared_ptr<Watch>> watches;
    std::vector<std::pair<QString, QJsonObject>> tracks;

private:
    class Stream final : public FeedStream {
    public:
        explicit Stream(std::shared_ptr<Watch> w) : _w(std::move(w)) {}
        ~Stream() override { _w->left = true; }
        void listen(std::function<void(const FeedEvent &)> onEvent) override { _w->onEvent = std::move(onEvent); }
        QCoro::Task<void> cancel() override {
            _w->left = true;
            co_return;
        }

    private:
        std::shared_ptr<Watch> _w;
    };
};

}  // namespace vantery::test
