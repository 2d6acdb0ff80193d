#pragma once

// GIF pictures for every view, painted or not: stills decoded once per (picture, width), one
// animation player per (picture, width) shared by the places that show it. A place animates
// only while it is on screen, the window is looked at, the autoplay choice (or the user's
// tap) lets it and the shared budget gives it a slot; otherwise it gets the still picture.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <memory>
#include <optional>

#include "vantery/core/media/motion_environment.h"
#include "vantery/core/media/shared_movies.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/gifs/domain/gif_records.h"

namespace vantery {
class AppFocus;
class GifAnimationBudget;
class HttpClient;
}  // namespace vantery

namespace vantery::gifs {

// Whether a GIF moves without being touched.
bool gifPlaysByDefault(GifAutoplay autoplay, bool platformAnimationsOff, const MotionEnvironment &motion);
// Whether a place wants to animate now (before asking the budget).
bool gifWantsPlay(bool onScreen, bool looking, std::optional<bool> choice, bool playsByDefault, GifAutoplay autoplay,
                  bool hovered);

class GifPlayers : public QObject {
    Q_OBJECT
public:
    struct Frame {
        QImage image;  // null while loading
        bool animating = false;
        bool failed = false;
    };
    struct Place {
        bool onScreen = false;
        bool hovered = false;
        std::optional<bool> choice;  // the user's tap: play or pause
        bool always = false;         // the full-screen viewer: plays whatever the rules say
    };

    // `mediaOrigin`: where media of the service's hosts is fetched from instead (a local
    // stand-in); empty in a real build. `focus` may be null (the window counts as looked at).
    GifPlayers(std::shared_ptr<HttpClient> http, std::shared_ptr<GifAnimationBudget> budget,
               std::shared_ptr<AppFocus> focus, QString mediaOrigin, QObject *parent = nullptr);
    ~GifPlayers() override;

    void setAutoplay(GifAutoplay autoplay);
    void setMotion(const MotionEnvironment &motion);
    GifAutoplay autoplay() const { return _autoplay; }

    // What `holder` draws now for the animated `url` and still `still` at `width` physical pixels.
    Frame frame(const QString &url, const QString &still, int width, const void *holder, const Place &place);
    void release(const void *holder);
    bool isAnimating(const void *holder) const;
    // Whether the holder would animate if the budget allowed (for the tap's meaning).
    bool playsByDefault() const;
    // The bytes of a media URL of the service (the viewer, downloads of small pictures).
    QCoro::Task<QByteArray> fetchMedia(QString url);
    // The address a media URL is fetched from.
    QUrl fetchUrl(const QString &url) const;

Q_SIGNALS:
    // A picture loaded, a frame advanced or a slot freed: painted places draw again.
    void updated();

private:
    struct Still {
        QImage image;
        bool failed = false;
        bool loading = false;
    };
    Still *still(const QString &url, int width);
    std::shared_ptr<SharedMovie> player(const QString &url, int width);
    void onFocus();

    std::shared_ptr<HttpClient> _http;
    std::shared_ptr<GifAnimationBudget> _budget;
    std::shared_ptr<AppFocus> _focus;
    QString _mediaOrigin;
    int _focusToken = 0;
    GifAutoplay _autoplay = GifAutoplay::automatic;
    MotionEnvironment _motion;
    QHash<QString, Still> _stills;  // "url@width"
    SharedMovies _movies;  // by "url@width"
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The app's players, following the autoplay choice, the motion environment and the window's
// focus.
extern const Provider<std::shared_ptr<GifPlayers>> gifPlayersProvider;

}  // namespace vantery::gifs
