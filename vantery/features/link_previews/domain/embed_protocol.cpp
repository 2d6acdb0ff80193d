/*
 * Turns embed commands and event types into their wire names, reads the page's JSON messages into
 * EmbedEvent values, and decides whether a navigation may leave for the browser. Parsing checks
 * the marker, then the type, then just the fields that type uses, so the other fields keep their
 * struct defaults. Nothing here holds state; callers pass in the times and gesture facts.
 */
#include "vantery/features/link_previews/domain/embed_protocol.h"

#include <QtCore/QJsonObject>
#include <array>
#include <cmath>

namespace vantery::link_previews {

namespace {
// Entry i is the text of enum value i, since the code casts between index and enum. Reordering one
// side alone would give messages the wrong type.
constexpr std::array kEventNames{"ready", "play", "pause", "ended", "resize", "fullscreen", "error"};
constexpr std::array kErrorNames{"config", "provider", "params", "script", "player"};
constexpr qint64 kPressWindowMicros = 2'000'000;
}  // namespace

QString embedCommandName(EmbedCommand command) {
    switch (command) {
        case EmbedCommand::play:
            return QStringLiteral("play");
        case EmbedCommand::pause:
            return QStringLiteral("pause");
        case EmbedCommand::exitFullscreen:
            break;
    }
    return QStringLiteral("exitFullscreen");
}

QString embedEventTypeName(EmbedEventType type) { return QLatin1String(kEventNames[size_t(type)]); }

std::optional<EmbedEvent> EmbedEvent::parse(const QJsonValue &value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    const QJsonValue marker = o.value(QLatin1String("vtyEmbed"));
    // The marker must be the JSON number 1; the text "1" and true are refused.
    if (!marker.isDouble() || marker.toDouble() != 1) {
        return std::nullopt;
    }
    const QJsonValue typeValue = o.value(QLatin1String("type"));
    if (!typeValue.isString()) {
        return std::nullopt;
    }
    EmbedEvent event;
    bool known = false;
    for (size_t i = 0; i < kEventNames.size(); ++i) {
        if (typeValue.toString() == QLatin1String(kEventNames[i])) {
            event.type = EmbedEventType(i);
            known = true;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    switch (event.type) {
        case EmbedEventType::resize: {
            const QJsonValue h = o.value(QLatin1String("height"));
            if (!h.isDouble() || !std::isfinite(h.toDouble()) || h.toDouble() < 0) {
                return std::nullopt;
            }
            // Too tall is clamped, not refused: 5000 becomes 2000, while a negative height drops
            // the whole event.
            event.height = std::min(h.toDouble(), kMaxEmbedHeight);
            break;
        }
        case EmbedEventType::fullscreen: {
            const QJsonValue on = o.value(QLatin1String("on"));
            if (!on.isBool()) {
                return std::nullopt;
            }
            event.on = on.toBool();
            break;
        }
        case EmbedEventType::error: {
            const QJsonValue code = o.value(QLatin1String("code"));
            // A missing or unknown code still gives an error event, reported as player.
            event.code = EmbedErrorCode::player;
            for (size_t i = 0; i < kErrorNames.size(); ++i) {
                if (code.isString() && code.toString() == QLatin1String(kErrorNames[i])) {
                    event.code = EmbedErrorCode(i);
                }
            }
            const QJsonValue detail = o.value(QLatin1String("detail"));
            // An overlong detail is left out whole, not cut, and the event survives.
            if (detail.isString() && detail.toString().size() <= kMaxErrorDetail) {
                event.detail = detail.toString();
            }
            break;
        }
        default:
            break;
    }
    return event;
}

bool mayOpenOutside(bool interacted, GestureFact gesture, std::optional<qint64> lastPressMicros, qint64 nowMicros) {
    // A reported no wins even when the user has interacted.
    if (gesture != GestureFact::unknown) {
        return gesture == GestureFact::yes;
    }
    if (interacted) {
        return true;
    }
    if (lastPressMicros) {
        const qint64 since = nowMicros - *lastPressMicros;
        // A press at 1,000,000 counts up to and including 3,000,000. A press dated after now gives
        // a negative difference and does not count.
        return since >= 0 && since <= kPressWindowMicros;
    }
    return false;
}

}  // namespace vantery::link_previews
