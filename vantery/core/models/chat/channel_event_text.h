#pragma once

// The line a system message shows for its event.

#include <QtCore/QHash>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/chat/channel_event.h"

namespace vantery {

class AppFormats;
class AppLocalizations;

// The deleted-user sentinel id.
inline constexpr const char *kDeletedUserIdLatin1 = "00000000-0000-4000-8000-00000000dead";

// The member map of a conversation (user id -> display name) and the organisation's app
// directory (app id -> name, none when the app has no name).
using MemberNames = QHash<QString, QString>;
using AppNames = QHash<QString, std::optional<QString>>;

// None for no id; "Deleted user" for the sentinel; the display name (isolated); else none.
std::optional<QString> memberName(const AppLocalizations &l10n, const std::optional<MemberNames> &members,
                                  const std::optional<QString> &userId);

QString channelEventText(const AppFormats &formats, const ChannelEvent &event,
                         const std::optional<MemberNames> &members, const AppNames &apps);

QString pinEventText(const AppLocalizations &l10n, const QString &who, bool inThread, bool deleted = false,
                     bool mine = false);
QString pinEventLink(const AppLocalizations &l10n, bool inThread);
QString pinEventActor(const AppLocalizations &l10n, const ChannelEvent &event,
                      const std::optional<MemberNames> &members, const AppNames &apps);

}  // namespace vantery
