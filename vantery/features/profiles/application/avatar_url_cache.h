#pragma once

// The one per-user cache of signed picture links. Requests made during one turn of the event
// loop are gathered into download calls of at most 100 references, all sent at once; a link
// is never handed out in its last ten minutes; an answer without picture is trusted for
// 3,000 s.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/features/profiles/data/avatar_repository.h"
#include "vantery/features/profiles/domain/avatar_target.h"

namespace vantery {

// One request shared by every caller that asks for an equal reference while it is in flight.
class PendingLink : public QObject {
    Q_OBJECT
public:
    bool settled = false;
    std::optional<AvatarUrl> value;
    std::exception_ptr error;
Q_SIGNALS:
    void done();
};

class AvatarUrlCache final : public AvatarLinks {
public:
    static constexpr int kMaxBatch = 100;
    static constexpr qint64 kRefreshMarginSecs = 600;
    static constexpr qint64 kEmptyLifetimeSecs = 3600;

    using Download = std::function<QCoro::Task<QHash<QString, std::optional<AvatarUrl>>>(QList<AvatarRef>)>;
    AvatarUrlCache(Download download, NowFn now);
    ~AvatarUrlCache() override;

    QCoro::Task<std::optional<QString>> resolve(AvatarRef ref) override;
    std::optional<QString> peek(const AvatarRef &ref) const override;
    bool knownEmpty(const AvatarRef &ref) const override;
    // Every entry of this target and id (and user id when given), whatever its key.
    void evict(AvatarTarget target, const QString &id, std::optional<QString> userId = std::nullopt);

private:
    struct Entry {
        std::optional<QString> url;
        QDateTime expiresAt;
    };
    bool fresh(const Entry &e, const QDateTime &now) const;
    void flush();
    static QCoro::Task<void> runSlice(std::weak_ptr<bool> alive, AvatarUrlCache *self, QList<AvatarRef> refs);
    static QString refKey(const AvatarRef &ref);

    Download _download;
    NowFn _now;
    QHash<QString, std::pair<AvatarRef, Entry>> _entries;
    QHash<QString, std::shared_ptr<PendingLink>> _inFlight;
    QList<AvatarRef> _queue;
    bool _flushScheduled = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

extern const Provider<std::shared_ptr<AvatarUrlCache>> avatarUrlCacheProvider;

}  // namespace vantery
