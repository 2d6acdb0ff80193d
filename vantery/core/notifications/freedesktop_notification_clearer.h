#pragma once

#include "vantery/core/notifications/notification_clearer.h"

namespace vantery {

// Closes notifications through the desktop's notification service on the session bus
// (org.freedesktop.Notifications, CloseNotification). Without a session bus nothing is closed.
class FreedesktopNotificationClearer final : public NotificationClearer {
protected:
    void close(quint32 id) override;
};

}  // namespace vantery
