#pragma once

// How statuses read: availability labels, the dot's label, "back" hints and the status line.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/status/user_status.h"

namespace vantery {

class AppFormats;
class AppLocalizations;

// The time of day when `time` falls on the local day of `now`, else the short date and time.
QString statusTime(const AppFormats &formats, const QDateTime &time, const QDateTime &now);
QString availabilityLabel(const AppLocalizations &texts, StatusAvailability availability);
// The look's availability label, with ", notifications paused" while paused.
QString dotLabel(const AppLocalizations &texts, const DotState &dot);
std::optional<QString> backText(const AppFormats &formats, const UserStatus &status, const QDateTime &now);
QString availabilityDetail(const AppFormats &formats, const UserStatus &status, const QDateTime &now);
// The emoji and the text, each only when non-empty, joined by one space; none when both are.
std::optional<QString> statusLineText(const UserStatus &status);

}  // namespace vantery
