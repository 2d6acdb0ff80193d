#pragma once

// Removes delivered desktop notifications once what they announce has been read. The notifier
// tells the clearer what it showed (`noteShown`); readers ask it to clear a target.

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"

namespace vantery {

// What a notification is about: a conversation (and a thread in it) or a work item. Ids are
// compared in lower case.
struct ClearTarget {
    std::optional<QString> conversationId;
    std::optional<QString> rootId;
    std::optional<QString> workItemId;

    static ClearTarget workItem(const QString &id) { return {std::nullopt, std::nullopt, id.toLower()}; }
    static ClearTarget conversation(const QString &id, const std::optional<QString> &rootId = std::nullopt) {
        return {id.toLower(), rootId ? std::optional<QString>(rootId->toLower()) : std::nullopt, std::nullopt};
    }
    static ClearTarget thread(const QString &rootId, const std::optional<QString> &conversationId = std::nullopt) {
        return {conversationId ? std::optional<QString>(conversationId->toLower()) : std::nullopt, rootId.toLower(),
                std::nullopt};
    }
    // "conv:"/"conversation:", "thread:" or "work:" and a UUID, or a bare UUID (a conversation).
    static std::optional<ClearTarget> parse(const QString &tag);
    // The first of `tags()`: the key notifications of this target are kept under.
    QString tag() const;
    // The notification tags of this target, the current form first, then older forms.
    QStringList tags() const;
    QString toString() const;
    // Thread targets are the same whatever conversation they name.
    friend bool operator==(const ClearTarget &a, const ClearTarget &b) {
        return a.workItemId == b.workItemId && a.rootId == b.rootId && (a.rootId || a.conversationId == b.conversationId);
    }
};

class NotificationClearer {
public:
    // Targets whose newest shown time is remembered; the oldest remembered goes first.
    static constexpr qsizetype kShownCap = 500;
    virtual ~NotificationClearer() = default;
    // The notifier showed notification `id` about `target`, announcing what was sent at
    // `sentAt` when known.
    void noteShown(const ClearTarget &target, quint32 id, const std::optional<QDateTime> &sentAt = std::nullopt);
    // Closes every delivered notification of `target` and forgets them.
    void clearRead(const ClearTarget &target);
    // The same, unless something of the target sent after `readAt` was shown: a read position
    // elsewhere that predates a newer notification leaves that one, and takes the earlier ones.
    void clearReadUpTo(const ClearTarget &target, const QDateTime &readAt);
    QList<quint32> delivered(const ClearTarget &target) const { return _shown.value(target.tag()); }
    std::optional<QDateTime> shownSentAt(const ClearTarget &target) const;

protected:
    // Takes one notification off the desktop.
    virtual void close(quint32 id) = 0;
    // Every notification of `target`, however it was shown.
    virtual void clearTarget(const ClearTarget &) {}
    // Those of `target` announcing what was sent up to `readAt`.
    virtual void clearTargetUpTo(const ClearTarget &, const QDateTime &) {}

private:
    QHash<QString, QList<quint32>> _shown;
    QHash<QString, QDateTime> _sentAt;
    QList<QString> _sentOrder;
};

// A clearer with no desktop to close notifications on (tests, platforms without one).
class NoDesktopNotificationClearer final : public NotificationClearer {
protected:
    void close(quint32) override {}
};

// The app's clearer; the composition binds the desktop's.
extern const Provider<std::shared_ptr<NotificationClearer>> notificationClearerProvider;

}  // namespace vantery
