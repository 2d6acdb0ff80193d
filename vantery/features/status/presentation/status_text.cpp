/*
 * Turns availability, dot and status values into the texts shown for a person. The label functions
 * map an enum value to a key and let AppLocalizations supply the words. availabilityDetail joins
 * such a label with the hint from backText, which formats its moment through statusTime. No state
 * is kept here: formats, texts and the current time come in as arguments.
 */
#include "vantery/features/status/presentation/status_text.h"

#include <QtCore/QStringList>

#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
QString availabilityKey(StatusAvailability a) {
    // Indexed by the enum's numeric value, so the order here has to follow StatusAvailability, and
    // a value added there needs an entry here or the read runs past the array.
    static const char *const keys[] = {"active", "away", "busy", "outOfOffice", "inCall"};
    return QString::fromLatin1(keys[int(a)]);
}
}  // namespace

QString statusTime(const AppFormats &formats, const QDateTime &time, const QDateTime &now) {
    // Both moments become local dates first, so 23:50 and 00:10 twenty minutes later count as
    // different days.
    return time.toLocalTime().date() == now.toLocalTime().date() ? formats.time(time) : formats.dateTimeShort(time);
}

QString availabilityLabel(const AppLocalizations &texts, StatusAvailability availability) {
    return texts.statusAvailability(availabilityKey(availability));
}

QString dotLabel(const AppLocalizations &texts, const DotState &dot) {
    const QString label = texts.statusAvailability(valueName(dot.look));
    return dot.dnd ? texts.statusDotDnd(label) : label;
}

std::optional<QString> backText(const AppFormats &formats, const UserStatus &status, const QDateTime &now) {
    const AppLocalizations &texts = formats.l10n();
    // The reason picks the field: a backAt under another reason gives no hint.
    if (status.reason == StatusReason::offHours && status.backAt) {
        return texts.statusBackAt(statusTime(formats, *status.backAt, now));
    }
    if (status.reason == StatusReason::timeOff && status.backOn) {
        return texts.statusBackOn(formats.dateWithWeekday(*status.backOn));
    }
    return std::nullopt;
}

QString availabilityDetail(const AppFormats &formats, const UserStatus &status, const QDateTime &now) {
    const QString label = availabilityLabel(formats.l10n(), status.availability);
    const std::optional<QString> back = backText(formats, status, now);
    return back ? formats.l10n().statusJoined(label, *back) : label;
}

std::optional<QString> statusLineText(const UserStatus &status) {
    QStringList parts;
    // A missing emoji and an empty one are treated alike, so no stray space is joined in.
    if (!status.statusEmoji.value_or(QString()).isEmpty()) {
        parts.append(*status.statusEmoji);
    }
    if (!status.statusText.value_or(QString()).isEmpty()) {
        parts.append(*status.statusText);
    }
    return parts.isEmpty() ? std::nullopt : std::optional<QString>(parts.join(QLatin1Char(' ')));
}

}  // namespace vantery
