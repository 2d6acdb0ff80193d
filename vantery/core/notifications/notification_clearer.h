#pragma once

// Removes delivered desktop notifications once what they announce has been read. The notifier
// tells the clearer what it showed (`noteShown`); readers ask it to clear a target.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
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
    QString tag() const;
    friend bool operator==(const ClearTarget &, const ClearTarget &) = default;
};

class NotificationClearer {
public:
    virtual ~NotificationClearer() = default;
    // The notifier showed notification `id` about `target`.
    void noteShown(const ClearTarget &target, quint32 id);
    // Closes every delivered notification of `target` and forgets them.
    void clearRead(const ClearTarget &target);
    QList<quint32> delivered(const ClearTarget &target) const { return _shown.value(target.tag()); }

protected:
    // Takes one notification off the desktop.
    virtual void close(quint32 id) = 0;

private:
    QHash<QString, QList<quint32>> _shown;
};

// A clearer with no desktop to close notifications on (tests, platforms without one).
class NoDesktopNotificationClearer final : public NotificationClearer {
protected:
    void close(quint32) override {}
};

// The app's clearer; the composition binds the desktop's.
extern const Provider<std::shared_ptr<NotificationClearer>> notificationClearerProvider;

}  // namespace vantery
