#pragma once

// What the screens show of running video compressions: progress per id, a cancel request per
// id, the notice that a video went uncompressed, and the bulk cancel used when a user's (or
// one organisation's) local data is wiped.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/media/video_facts.h"

namespace vantery {

enum class VideoCompressionNotice { sentOriginal };

class VideoCompressions : public QObject {
    Q_OBJECT
public:
    // Progress 0, the owner recorded, a fresh cancel signal (replacing an earlier one); the signal.
    std::shared_ptr<CancelSignal> begin(const QString &id, std::optional<QString> orgId, std::optional<QString> userId);
    // Stored and told only when the whole percent changes.
    void update(const QString &id, double fraction);
    void end(const QString &id);
    void notice();
    void cancel(const QString &id);
    std::optional<double> progressOf(const QString &id) const;
    // Cancels every compression of the user (of the organisation, when given, or with none) and
    // of no owner, and waits for their end, at most `limit`.
    QCoro::Task<void> cancelAll(std::optional<QString> orgId, std::optional<QString> userId,
                                std::chrono::milliseconds limit = std::chrono::seconds(10));
    void dispose();

Q_SIGNALS:
    void changed();
    void noticed(VideoCompressionNotice notice);

private:
    struct Owner {
        std::optional<QString> orgId;
        std::optional<QString> userId;
    };
    QHash<QString, double> _progress;
    QHash<QString, std::shared_ptr<CancelSignal>> _cancels;
    QHash<QString, Owner> _owners;
    QHash<QString, std::shared_ptr<CancelSignal>> _finishes;
    bool _noticesClosed = false;
};

}  // namespace vantery
