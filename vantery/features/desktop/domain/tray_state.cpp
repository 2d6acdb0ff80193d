#include "vantery/features/desktop/domain/tray_state.h"

#include <QtCore/QJsonArray>

#include "vantery/core/models/status/user_status.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

QString TrayState::menuBarIcon() const {
    return QStringLiteral("assets/desktop/menu_bar_icon") + (unread ? QStringLiteral("_unread") : QString()) +
           QStringLiteral(".png");
}

// The icon and the number follow different inputs. With unreadCount 0 and otherUnread true, the
// tooltip stays "Vantery" and the badge stays empty, yet the icon is the unread one. With 120
// unread, the tooltip uses the overflow text for 99 and the badge reads "99+". Signed out, both
// inputs are ignored.
TrayState trayStateFor(bool signedIn, qint64 unreadCount, bool otherUnread, const AppLocalizations &t) {
    TrayState s;
    if (!signedIn) {
        s.tooltip = t.desktopTraySignedOut();
    } else if (unreadCount < 1) {
        s.tooltip = QStringLiteral("Vantery");
    } else if (unreadCount <= 99) {
        // The branches above leave 1 to 99 here, so the narrowing to int loses nothing.
        s.tooltip = t.desktopTrayUnread(int(unreadCount));
    } else {
        s.tooltip = t.desktopTrayUnreadOverflow(99);
    }
    s.openLabel = t.desktopTrayOpen();
    s.quitLabel = t.desktopTrayQuit();
    s.unread = signedIn && (unreadCount >= 1 || otherUnread);
    if (signedIn && unreadCount >= 1) {
        s.badge = unreadCount <= 99 ? QString::number(unreadCount) : QStringLiteral("99+");
    }
    return s;
}

QJsonObject StatusMenuEntry::toJson() const {
    if (separator) return {{QStringLiteral("type"), QStringLiteral("separator")}};
    QJsonArray kids;
    for (const StatusMenuEntry &child : children) kids.append(child.toJson());
    // An entry without a check mark is written as checked: false, and radio is not written, so the
    // payload carries less than operator== compares.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("label"), label},
            {QStringLiteral("checked"), checked.value_or(false)},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("children"), kids}};
}

namespace {
// Depth first, and the first match wins. The pointer leads into the given list, so it must not be
// kept once that list is changed or destroyed.
const StatusMenuEntry *findIn(const QList<StatusMenuEntry> &entries, const QString &id) {
    for (const StatusMenuEntry &e : entries) {
        if (e.separator) continue;
        if (e.id == id) return &e;
        if (const StatusMenuEntry *inner = findIn(e.children, id)) return inner;
    }
    return nullptr;
}

StatusMenuEntry item(const QString &id, const QString &label, std::optional<bool> checked, bool enabled = true,
                     bool radio = false) {
    return StatusMenuEntry{false, id, label, checked, enabled, radio, {}};
}
}  // namespace

const StatusMenuEntry *StatusMenuModel::find(const QString &id) const { return findIn(entries, id); }

QJsonObject StatusMenuModel::toDockPayload() const {
    QJsonArray items;
    for (const StatusMenuEntry &e : entries) items.append(e.toJson());
    return {{QStringLiteral("items"), items}};
}

// The match is exact and case-sensitive. The parent entry "dnd" has no row, since it only opens
// its children, and so gives nullopt like an unknown id.
std::optional<StatusMenuAction> parseStatusMenuAction(const QString &id) {
    static const std::pair<const char *, StatusMenuAction> table[] = {
        {"status.automatic", StatusMenuAction::automatic},
        {"status.active", StatusMenuAction::active},
        {"status.busy", StatusMenuAction::busy},
        {"status.away", StatusMenuAction::away},
        {"dnd.30m", StatusMenuAction::dnd30Minutes},
        {"dnd.1h", StatusMenuAction::dndOneHour},
        {"dnd.2h", StatusMenuAction::dndTwoHours},
        {"dnd.tomorrow", StatusMenuAction::dndTomorrow},
        {"dnd.off", StatusMenuAction::dndOff},
        {"status.message", StatusMenuAction::setMessage},
        {"status.clear", StatusMenuAction::clear},
    };
    for (const auto &[wire, action] : table) {
        if (id == QLatin1String(wire)) return action;
    }
    return std::nullopt;
}

QString statusMenuFailureText(const AppLocalizations &t, StatusMenuAction action) {
    // There is no default label, so compilers that check enum switches can point out an action
    // added later without a choice of text.
    switch (action) {
        case StatusMenuAction::dnd30Minutes:
        case StatusMenuAction::dndOneHour:
        case StatusMenuAction::dndTwoHours:
        case StatusMenuAction::dndTomorrow:
        case StatusMenuAction::dndOff:
            return t.desktopStatusMenuDndFailed();
        case StatusMenuAction::automatic:
        case StatusMenuAction::active:
        case StatusMenuAction::busy:
        case StatusMenuAction::away:
        case StatusMenuAction::setMessage:
        case StatusMenuAction::clear:
            break;
    }
    return t.desktopStatusMenuFailed();
}

StatusMenuModel statusMenuModelFor(const AppLocalizations &t, const QDateTime &now,
                                   const std::optional<MyStatusSettings> &status,
                                   const std::function<QString(const QDateTime &)> &formatTime) {
    // Only a status that has not cleared counts as manual.
    std::optional<ManualAvailability> manual;
    // A status that clears exactly at `now` has already ended; one without clearsAt does not end
    // by time.
    if (status && status->availability && (!status->clearsAt || *status->clearsAt > now)) manual = status->availability;
    const bool dndOn = status && status->dndUntil && *status->dndUntil > now;
    // Also true for a manual availability alone, because that is something the clear entry can
    // remove.
    const bool canClear = status && (status->hasStatusAt(now) || manual);
    const bool known = status.has_value();
    // `known` keeps all four radio entries unchecked while the settings have not arrived; without
    // it an absent status would look like "automatic".
    const auto availability = [&](const char *id, const char *name, ManualAvailability a) {
        return item(QString::fromLatin1(id), t.statusAvailability(QString::fromLatin1(name)), known && manual == a,
                    true, true);
    };
    StatusMenuModel m;
    m.entries << item(QStringLiteral("status.automatic"), t.agentsDmTargetAuto(), known && !manual, true, true)
              << availability("status.active", "active", ManualAvailability::active)
              << availability("status.busy", "busy", ManualAvailability::busy)
              << availability("status.away", "away", ManualAvailability::away) << StatusMenuEntry::divider();
    // A pause "without end" is stored with a far end; both read as "on".
    const bool endless = dndOn && status->dndUntil->date().year() >= 9000;
    // formatTime runs only in the last case. Reading dndUntil there is covered by dndOn, which
    // requires the value to be set and later than now.
    StatusMenuEntry dnd = item(QStringLiteral("dnd"),
                               !dndOn    ? t.statusSettingsDndTitle()
                               : endless ? t.desktopStatusMenuDndOn()
                                         : t.desktopStatusMenuDndUntil(formatTime(*status->dndUntil)),
                               dndOn);
    dnd.children << item(QStringLiteral("dnd.30m"), t.statusDndFor(QStringLiteral("thirtyMinutes")), std::nullopt)
                 << item(QStringLiteral("dnd.1h"), t.statusDndFor(QStringLiteral("oneHour")), std::nullopt)
                 << item(QStringLiteral("dnd.2h"), t.statusDndFor(QStringLiteral("twoHours")), std::nullopt)
                 << item(QStringLiteral("dnd.tomorrow"), t.statusDndFor(QStringLiteral("tomorrowMorning")),
                         std::nullopt);
    // The off entry exists only during a pause, so find("dnd.off") returns null at other times.
    if (dndOn) {
        dnd.children << StatusMenuEntry::divider()
                     << item(QStringLiteral("dnd.off"), t.mfaSettingsTurnOffConfirm(), std::nullopt);
    }
    m.entries << dnd << StatusMenuEntry::divider()
              << item(QStringLiteral("status.message"), t.desktopStatusMenuSetMessage(), std::nullopt)
              << item(QStringLiteral("status.clear"), t.statusMenuClear(), std::nullopt, canClear);
    return m;
}

// A second choice replaces the first and starts its time afresh.
void PendingMenuItem::hold(const QString &id) {
    _id = id;
    _at = _now();
}

std::optional<QString> PendingMenuItem::take() {
    // Both fields are emptied before the age is checked, so a choice is handed out at most once
    // and an expired one is dropped as well. An age of exactly 600,000 ms still passes; 600,001 ms
    // does not.
    std::optional<QString> id = std::exchange(_id, std::nullopt);
    const std::optional<QDateTime> at = std::exchange(_at, std::nullopt);
    if (!id || !at || at->msecsTo(_now()) > 600'000) return std::nullopt;
    return id;
}

}  // namespace vantery
