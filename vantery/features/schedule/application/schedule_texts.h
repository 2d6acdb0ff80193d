#pragma once

// The schedule's shared wording and colours: weekdays, spans, repeat rules, a person's
// colour, the sync state of a row and the toast of a dropped write. Pure functions.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <functional>
#include <optional>
#include <utility>

#include "vantery/features/schedule/domain/schedule_expansion.h"
#include "vantery/features/schedule/domain/schedule_records.h"

namespace vantery {
class AppFormats;
class AppLocalizations;
}  // namespace vantery

namespace vantery::schedule {

namespace Weekdays {
// Runs of three or more days in week order become one range; shorter runs name each day.
QString describe(const QSet<int> &days, const QString &everyDay, const std::function<QString(const QStringList &)> &list,
                 const std::function<QString(int)> &shortName, const QList<int> &weekOrder,
                 const std::function<QString(const QString &, const QString &)> &range);
}  // namespace Weekdays

// A date as the formats read it: midnight UTC of that day.
QDateTime dateTimeOf(const QDate &date);

class ScheduleFormats {
public:
    explicit ScheduleFormats(const AppFormats &formats) : _f(formats) {}

    QString wallTimeOf(const WallTime &time) const;
    QString wallSpan(const WallTime &start, const WallTime &end) const;
    // In the device's local time.
    QString localSpan(const ShiftOccurrence &shift) const;
    QString weekdaysSummary(const QSet<int> &days) const;
    QString scheduleSummary(const WorkSchedule &schedule) const;
    QString scheduleRepeat(const WorkSchedule &schedule) const;

private:
    const AppFormats &_f;
};

// Background first, foreground second; the same hue on every device.
std::pair<QColor, QColor> memberColors(const QString &userId, bool dark);
// The hue, in degrees, that a person's id alone gives.
int memberHue(const QString &userId);
// The colours of a hue in degrees.
std::pair<QColor, QColor> hueColors(int hue, bool dark);
// Hues for the people shown together: each keeps their own hue unless someone earlier by id
// has it, and then takes the nearest clockwise hue none of the others holds (hues repeat only
// past twelve people). The result does not depend on the order given.
QHash<QString, int> memberHues(const QList<QString> &userIds);
// A person's colours from such a map; the id's own hue for someone not in it.
std::pair<QColor, QColor> memberColors(const QString &userId, bool dark, const QHash<QString, int> &hues);

QString scheduleSyncLabel(const AppLocalizations &l10n, ScheduleRowSync state);
QString scheduleSyncSemantics(const AppLocalizations &l10n, const QString &label, std::optional<ScheduleRowSync> state);
// None for tables other than schedules and holidays, so that the next feature's text is tried.
std::optional<QString> scheduleNoticeText(const AppLocalizations &l10n, const QString &entityTable,
                                          const QString &reason);

}  // namespace vantery::schedule
