#pragma once

// Where working hours, time off and holidays are added, changed and deleted. Every write goes
// through the schedule controller, so it is stored at once and sent when the device is online.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <functional>
#include <optional>

#include "vantery/core/providers/provider.h"
#include "vantery/features/schedule/domain/schedule_expansion.h"

class QWidget;

namespace vantery {
class AppLocalizations;
class ProviderContainer;
}  // namespace vantery

namespace vantery::schedule {

using NameOf = std::function<QString(const QString &userId)>;

// The one-time offer to let do-not-disturb follow working hours, shown after a new schedule.
// The app binds it at start-up; unbound, no offer is made.
using OfferFollowHours = std::function<QCoro::Task<void>(QWidget *context, ProviderContainer &container)>;
extern const Provider<OfferFollowHours> offerFollowHoursProvider;

QString problemMessage(const AppLocalizations &l10n, ScheduleProblem problem);

// True when it saved.
QCoro::Task<bool> showWorkingHoursDialog(QPointer<QWidget> context, ProviderContainer &container,
                                         std::optional<WorkSchedule> existing = std::nullopt);
QCoro::Task<bool> showTimeOffDialog(QPointer<QWidget> context, ProviderContainer &container,
                                    std::optional<Holiday> existing = std::nullopt, bool orgWide = false);
QCoro::Task<void> showScheduleEventDetails(QPointer<QWidget> context, ProviderContainer &container,
                                           ScheduleEvent event, NameOf nameOf);
// True when it was deleted.
QCoro::Task<bool> confirmDeleteSchedule(QPointer<QWidget> context, ProviderContainer &container,
                                        WorkSchedule schedule);
QCoro::Task<bool> confirmDeleteHoliday(QPointer<QWidget> context, ProviderContainer &container, Holiday holiday);

// The suggestions of the time-zone field for what is typed: at most 50 names.
QStringList timeZoneSuggestions(const QString &typed);

}  // namespace vantery::schedule
