#pragma once

// What the tray shows: its tooltip, icon, launcher badge and fixed labels, and the status
// entries of its menu (availability, do not disturb, status message) with stable ids.

#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"

namespace vantery {

class AppLocalizations;
struct MyStatusSettings;

struct TrayState {
    QString tooltip;
    QString openLabel;
    QString quitLabel;
    bool unread = false;
    QString badge;
    // The icon's asset: the unread form while something is unread.
    QString menuBarIcon() const;
    friend bool operator==(const TrayState &, const TrayState &) = default;
};

TrayState trayStateFor(bool signedIn, qint64 unreadCount, bool otherUnread, const AppLocalizations &t);

struct StatusMenuEntry {
    bool separator = false;
    QString id;
    QString label;
    std::optional<bool> checked;  // none: no check mark at all
    bool enabled = true;
    bool radio = false;
    QList<StatusMenuEntry> children;

    static StatusMenuEntry divider() { return StatusMenuEntry{true, {}, {}, std::nullopt, true, false, {}}; }
    QJsonObject toJson() const;
    // Separators are all equal; items compare by every field.
    friend bool operator==(const StatusMenuEntry &a, const StatusMenuEntry &b) {
        if (a.separator || b.separator) return a.separator == b.separator;
        return a.id == b.id && a.label == b.label && a.checked == b.checked && a.enabled == b.enabled &&
               a.radio == b.radio && a.children == b.children;
    }
};

struct StatusMenuModel {
    QList<StatusMenuEntry> entries;
    bool isVisible() const { return !entries.isEmpty(); }
    const StatusMenuEntry *find(const QString &id) const;
    QJsonObject toDockPayload() const;
    friend bool operator==(const StatusMenuModel &, const StatusMenuModel &) = default;
};

enum class StatusMenuAction {
    automatic,
    active,
    busy,
    away,
    dnd30Minutes,
    dndOneHour,
    dndTwoHours,
    dndTomorrow,
    dndOff,
    setMessage,
    clear,
};
std::optional<StatusMenuAction> parseStatusMenuAction(const QString &id);
// What the user is told when `action`, picked from the tray, was not saved: Do not disturb in
// its own words, every other pick as her status.
QString statusMenuFailureText(const AppLocalizations &t, StatusMenuAction action);

// `status`: the user's own status settings, none while unknown. `formatTime` shows the end
// of do not disturb against now.
StatusMenuModel statusMenuModelFor(const AppLocalizations &t, const QDateTime &now,
                                   const std::optional<MyStatusSettings> &status,
                                   const std::function<QString(const QDateTime &)> &formatTime);

// A choice that came before the menu had entries, kept for at most 600 s.
class PendingMenuItem {
public:
    explicit PendingMenuItem(NowFn now) : _now(std::move(now)) {}
    void hold(const QString &id);
    std::optional<QString> take();

private:
    NowFn _now;
    std::optional<QString> _id;
    std::optional<QDateTime> _at;
};

}  // namespace vantery
