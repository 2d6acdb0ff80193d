/*
 * Turns schedule data into display text and people into colours. ScheduleFormats reads weekdays,
 * times and dates through the AppFormats it refers to, which must outlive it, and builds its
 * longer texts from its shorter ones. Colours start from a hash of the user id that picks one of
 * twelve hues; memberHues then spreads out the people shown together, and hueColors turns a hue
 * into a background and foreground pair. Nothing is kept between calls.
 */
#include "vantery/features/schedule/application/schedule_texts.h"

#include <QtCore/QStringList>
#include <QtCore/QTimeZone>
#include <algorithm>
#include <array>

#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::schedule {

// Translates the days into their positions in weekOrder and looks for runs among those positions,
// so what counts as adjacent follows the displayed week. With Sunday first, Monday to Friday sit
// at positions 1 to 5 and still form one run.
QString Weekdays::describe(const QSet<int> &days, const QString &everyDay,
                           const std::function<QString(const QStringList &)> &list,
                           const std::function<QString(int)> &shortName, const QList<int> &weekOrder,
                           const std::function<QString(const QString &, const QString &)> &range) {
    int distinct = 0;
    // Counts only 1 to 7 instead of using the size of the set, so stray values cannot add up to
    // "every day".
    for (int d = 1; d <= 7; ++d) {
        if (days.contains(d)) ++distinct;
    }
    if (distinct == 7) return everyDay;
    QList<int> positions;
    for (int i = 0; i < weekOrder.size(); ++i) {
        if (days.contains(weekOrder[i])) positions << i;
    }
    QStringList pieces;
    int runStart = 0;
    // Runs one step past the last position so that the final run is closed too; the size check
    // comes first and keeps positions[i] in bounds. Positions 0, 1, 3 close a run of two at i = 2
    // and a run of one at i = 3. With no positions the loop does not start.
    for (int i = 1; i <= positions.size(); ++i) {
        if (i < positions.size() && positions[i] == positions[i - 1] + 1) continue;
        const int length = i - runStart;
        if (length >= 3) {
            pieces << range(shortName(weekOrder[positions[runStart]]), shortName(weekOrder[positions[i - 1]]));
        } else {
            for (int k = runStart; k < i; ++k) pieces << shortName(weekOrder[positions[k]]);
        }
        runStart = i;
    }
    return list(pieces);
}

// Converting the result to local time west of UTC would land on the day before, so it is meant to
// be read as UTC.
QDateTime dateTimeOf(const QDate &date) { return QDateTime(date, QTime(0, 0), QTimeZone::utc()); }

QString ScheduleFormats::wallTimeOf(const WallTime &time) const { return _f.wallTime(time.hour, time.minute); }

// No zone conversion: the hours read as written in the schedule, unlike localSpan.
QString ScheduleFormats::wallSpan(const WallTime &start, const WallTime &end) const {
    return _f.l10n().formatRange(wallTimeOf(start), wallTimeOf(end));
}

QString ScheduleFormats::localSpan(const ShiftOccurrence &shift) const {
    return _f.timeRange(shift.start.toLocalTime(), shift.end.toLocalTime());
}

QString ScheduleFormats::weekdaysSummary(const QSet<int> &days) const {
    const AppFormats &f = _f;
    return Weekdays::describe(
        days, f.l10n().scheduleEveryDay(), [&f](const QStringList &items) { return f.list(items); },
        [&f](int day) { return f.weekdayShort(day); }, f.weekdays(),
        [&f](const QString &a, const QString &b) { return f.l10n().formatRangeCompact(a, b); });
}

QString ScheduleFormats::scheduleSummary(const WorkSchedule &schedule) const {
    // "Mon–Fri, 9:00 AM – 5:00 PM": the list's middle form joins the two.
    return _f.l10n().formatListMiddle(weekdaysSummary(schedule.weekdays), wallSpan(schedule.start, schedule.end));
}

// Without an end date the text names only the start; the end is dereferenced only once it is known
// to exist.
QString ScheduleFormats::scheduleRepeat(const WorkSchedule &schedule) const {
    const QString days = weekdaysSummary(schedule.weekdays);
    if (!schedule.effectiveUntil) {
        return _f.l10n().scheduleDaysFrom(days, _f.date(dateTimeOf(schedule.effectiveFrom)));
    }
    return _f.l10n().formatListMiddle(
        days, _f.dateRange(dateTimeOf(schedule.effectiveFrom), dateTimeOf(*schedule.effectiveUntil)));
}

// A fixed hash rather than Qt's own, which may be seeded differently in each process. The mask
// keeps 31 bits at each step. Changing any constant here would give people new colours. An empty
// id gives hue 0.
int memberHue(const QString &userId) {
    quint32 h = 0;
    for (const QChar c : userId) {
        h = (h * 31u + c.unicode()) & 0x7FFFFFFFu;
    }
    return int(h % 12) * 30;
}

std::pair<QColor, QColor> hueColors(int hue, bool dark) {
    const QColor background = QColor::fromHslF(float(hue) / 360.0f, 0.55f, dark ? 0.32f : 0.86f);
    const QColor foreground = dark ? QColor(Qt::white) : QColor(0, 0, 0, 0xDD);
    return {background, foreground};
}

std::pair<QColor, QColor> memberColors(const QString &userId, bool dark) {
    return hueColors(memberHue(userId), dark);
}

QHash<QString, int> memberHues(const QList<QString> &userIds) {
    QList<QString> ids = userIds;
    // Sorting makes the result independent of the given order and brings duplicates together for
    // unique(). A duplicate left in would collide with itself and be moved off its own hue.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::array<int, 12> uses{};
    QHash<QString, int> hues;
    QList<QString> moved;
    // The first of each hue keeps it, so people nobody collides with keep theirs.
    for (const QString &id : ids) {
        const int slot = memberHue(id) / 30;
        if (uses[size_t(slot)] == 0) {
            uses[size_t(slot)] = 1;
            hues.insert(id, slot * 30);
        } else {
            moved << id;
        }
    }
    for (const QString &id : moved) {
        const int own = memberHue(id) / 30;
        // Recomputed for each person, since the last one may have filled the final free slot.
        // While a slot is free this is 0; once all twelve are used once it is 1, and the
        // thirteenth person gets their own hue at step 0. Twelve steps visit every slot, so one
        // with the least uses is found.
        const int least = *std::min_element(uses.begin(), uses.end());
        for (int step = 0; step < 12; ++step) {
            const int slot = (own + step) % 12;
            if (uses[size_t(slot)] == least) {
                ++uses[size_t(slot)];
                hues.insert(id, slot * 30);
                break;
            }
        }
    }
    return hues;
}

std::pair<QColor, QColor> memberColors(const QString &userId, bool dark, const QHash<QString, int> &hues) {
    const auto it = hues.constFind(userId);
    return hueColors(it == hues.constEnd() ? memberHue(userId) : *it, dark);
}

QString scheduleSyncLabel(const AppLocalizations &l10n, ScheduleRowSync state) {
    return state == ScheduleRowSync::pending ? l10n.localDataPending() : l10n.localDataNotSent();
}

QString scheduleSyncSemantics(const AppLocalizations &l10n, const QString &label, std::optional<ScheduleRowSync> state) {
    if (!state) return label;
    return *state == ScheduleRowSync::pending ? l10n.scheduleEntryPending(label) : l10n.scheduleEntryNotSent(label);
}

std::optional<QString> scheduleNoticeText(const AppLocalizations &l10n, const QString &entityTable,
                                          const QString &reason) {
    // The table is checked before the reason, since other features may use the same reasons.
    if (entityTable != QLatin1String("schedules") && entityTable != QLatin1String("holidays")) return std::nullopt;
    if (reason == QLatin1String("gone")) return l10n.scheduleNoticeGone();
    if (reason == QLatin1String("invalid")) return l10n.scheduleNoticeInvalid();
    return l10n.scheduleNoticeRefused();
}

}  // namespace vantery::schedule
