#pragma once

// The messages between the app and the embed host page, and the rule that decides whether a
// navigation the page starts may open in the browser.

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <optional>

namespace vantery::link_previews {

enum class EmbedEventType { ready, play, pause, ended, resize, fullscreen, error };
enum class EmbedErrorCode { config, provider, params, script, player };
enum class EmbedCommand { play, pause, exitFullscreen };

constexpr double kMaxEmbedHeight = 2000;
constexpr int kMaxErrorDetail = 40;

QString embedCommandName(EmbedCommand command);
QString embedEventTypeName(EmbedEventType type);

struct EmbedEvent {
    EmbedEventType type = EmbedEventType::ready;
    double height = 0;                    // resize only
    bool on = false;                      // fullscreen only
    EmbedErrorCode code = EmbedErrorCode::player;  // error only
    std::optional<QString> detail;        // error only, at most 40 characters

    // None for anything that is not a well-formed event object ({"vtyEmbed": 1, "type": ...}).
    static std::optional<EmbedEvent> parse(const QJsonValue &value);
    QString debugText() const { return QStringLiteral("EmbedEvent(") + embedEventTypeName(type) + QLatin1Char(')'); }
    friend bool operator==(const EmbedEvent &, const EmbedEvent &) = default;
};

// The gesture fact of a navigation: reported yes, reported no, or not reported.
enum class GestureFact { yes, no, unknown };

// Times in microseconds. A reported gesture decides; else the user has interacted with the
// player, or pressed inside the view at most two seconds ago.
bool mayOpenOutside(bool interacted, GestureFact gesture, std::optional<qint64> lastPressMicros, qint64 nowMicros);

}  // namespace vantery::link_previews
