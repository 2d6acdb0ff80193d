/*
 * Joins a call's media room through the broker and presents it as a video call with participants,
 * devices, screen share and views. The provider builds the presence, signaling and room, then
 * hands out a call that it remembers weakly until it is left. Inside a call, room and gate events
 * rebuild cached lists, which signal only when they differ. Camera and microphone requests go
 * through one queue per source, and each applied change asks the gate for a pass before sending.
 * Leaving sets a flag first, and the other methods check it before they touch the room.
 */
#include "vantery/features/calls/application/room_video_provider.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QTimer>
#include <QtGui/QImage>

#include "vantery/core/errors/common_errors.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/supabase/auth_client.h"
#include "vantery/core/supabase/supabase_client.h"
#include "vantery/core/widgets/key_trace.h"
#include "vantery/features/calls/application/call_media.h"
#include "vantery/features/calls/application/call_controller.h"
#include "vantery/features/calls/media/engine_media_backend.h"
#include "vantery/features/calls/media/media_device_list.h"
#include "vantery/features/calls/media/media_errors.h"
#include "vantery/features/calls/media/media_timeout.h"
#include "vantery/features/calls/media/participant_video_view.h"
#include "vantery/features/calls/media/screen_source_picker.h"
#include "vantery/features/calls/transport/broker_exception.h"
#include "vantery/features/calls/transport/http_broker_client.h"
#include "vantery/features/calls/transport/sfu_session.h"
#include "packages/rtc_engine/rtc_engine_loader.h"
#include "vantery/features/calls/engine/peer_connection_factory.h"

namespace vantery::calls {

namespace {

// An exception_ptr can't be inspected directly, so it is thrown again and caught by type. Null
// gives false, since rethrowing a null pointer is undefined.
bool isTimeout(const std::exception_ptr &e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const MediaTimeoutError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// A source without a case of its own becomes Camera, so a new TrackSource value needs a case here
// to be told apart from the camera.
VideoTrackSource sourceOf(TrackSource s) {
    switch (s) {
    case TrackSource::microphone: return VideoTrackSource::Microphone;
    case TrackSource::screen: return VideoTrackSource::Screen;
    case TrackSource::screenAudio: return VideoTrackSource::ScreenAudio;
    default: return VideoTrackSource::Camera;
    }
}

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// a state is added. The return after it catches a value outside the enum.
VideoConnectionState connectionOf(RoomConnectionState s) {
    switch (s) {
    case RoomConnectionState::connecting: return VideoConnectionState::Connecting;
    case RoomConnectionState::connected: return VideoConnectionState::Connected;
    case RoomConnectionState::reconnecting: return VideoConnectionState::Reconnecting;
    case RoomConnectionState::disconnected: return VideoConnectionState::Disconnected;
    }
    return VideoConnectionState::Disconnected;
}

VideoDeviceKind kindOf(MediaDeviceKind k) {
    switch (k) {
    case MediaDeviceKind::audioInput: return VideoDeviceKind::Microphone;
    case MediaDeviceKind::videoInput: return VideoDeviceKind::Camera;
    case MediaDeviceKind::audioOutput: return VideoDeviceKind::Speaker;
    }
    return VideoDeviceKind::Microphone;
}

// Passes the release on to the room's lease, and holds that lease for as long as the view holds
// this object. With a null lease, release does nothing.
class RoomVideoLease final : public VideoTrackLease {
public:
    explicit RoomVideoLease(RemoteTrackLeasePtr lease) : _lease(std::move(lease)) {}
    void release() override {
        if (_lease) _lease->release();
    }

private:
    RemoteTrackLeasePtr _lease;
};

// A room's remote video as a video view follows it, with its layer demand.
class RoomVideoPublication final : public RemoteVideoPublication, public LayerDemandSink {
public:
    explicit RoomVideoPublication(RemoteTrackPublicationPtr publication) : _p(std::move(publication)) {}
    QString id() const override { return _p->id(); }
    bool isVideo() const override { return _p->kind() == TrackKind::video; }
    bool muted() const override { return _p->mutedChanges().value(); }
    // Makes a new lease on each call, so two views of the same video each hold and release their
    // own.
    std::shared_ptr<VideoTrackLease> retain() override { return std::make_shared<RoomVideoLease>(_p->retain()); }
    MediaStreamPtr currentStream() const override {
        const auto &t = _p->track().value();
        return t ? t->stream : nullptr;
    }
    // An absent track is passed on as a null stream, so the view hears that the video went away as
    // well as that it came.
    Subscription watchStream(std::function<void(const MediaStreamPtr &)> fn) override {
        return _p->track().listen([fn](const std::optional<RenderableTrack> &t) { fn(t ? t->stream : nullptr); });
    }
    Subscription watchMuted(std::function<void(bool)> fn) override { return _p->mutedChanges().listen(fn); }
    // The sink is this same object, handed out as a bare pointer: it is valid only while the
    // caller holds the publication.
    LayerDemandSink *layers() override { return this; }
    // The name argument is ignored because this object stands for a single publication. Demand is
    // told apart by the view's address, so removeView has to be given the same pointer.
    void reportDemand(const QString &, const void *view, const TileDemand &demand) override {
        _p->reportDemand(view, demand);
    }
    void removeView(const QString &, const void *view) override { _p->removeView(view); }

private:
    RemoteTrackPublicationPtr _p;
};

// With the call trace on: the frames each view painted and a digest of the last one, so an
// outside-in test sees video drawn and changing.
void traceFramesOf(ParticipantVideoView *view) {
    if (!qEnvironmentVariableIsSet("VANTERY_CALL_TRACE")) return;
    // The view is also the connection's context object, so Qt drops the connection with the view
    // and the captured pointer is not used after it.
    QObject::connect(view, &ParticipantVideoView::framePainted, view, [view](quint64 painted) {
        // Traces the first frame and then every fifteenth: 1, 15, 30, 45 and so on.
        if (painted != 1 && painted % 15 != 0) return;
        const QImage frame = view->lastFrame();
        // Scaling to a fixed 32 by 18 ignores the aspect ratio and keeps the hash cheap. RGB32 has
        // 4 bytes per pixel, so a row is 128 bytes without padding and the digest covers 2304
        // bytes of pixels only. A null frame gives an empty digest.
        const QImage small = frame.isNull() ? QImage() : frame.scaled(32, 18).convertToFormat(QImage::Format_RGB32);
        const QByteArray digest =
            small.isNull() ? QByteArray()
                           : QCryptographicHash::hash(QByteArrayView(small.constBits(), small.sizeInBytes()),
                                                      QCryptographicHash::Md5)
                                 .toHex()
                                 .left(12);
        const QPoint at = view->mapToGlobal(QPoint(0, 0));
        QJsonObject keys;
        keys.insert(view->objectName(),
                    QJsonArray{at.x(), at.y(), view->width(), view->height(), view->isVisible(),
                               QStringLiteral("%1 %2x%3 %4").arg(painted).arg(frame.width()).arg(frame.height()).arg(QString::fromLatin1(digest))});
        traceLine("VANTERY_CALL_TRACE", QStringLiteral("video"), keys);
    });
}

// Decoded thumbnails by source id, kept while their bytes stay the same, so an unchanged
// thumbnail keeps its identity (and the picker's card is not redrawn for it).
class ThumbnailCache {
public:
    std::shared_ptr<const QImage> of(const ScreenSource &s) {
        if (!s.thumbnail || s.thumbnail->isEmpty()) return nullptr;
        auto it = _images.find(s.id);
        // The bytes are compared, not just the id: a window keeps its id while its picture
        // changes, and then the new picture has to be decoded.
        if (it != _images.end() && it->first == *s.thumbnail) return it->second;
        QImage image;
        // Bytes that don't decode give no image and are not stored, so they are tried again the
        // next time. An earlier entry for the id stays as it was.
        if (!image.loadFromData(*s.thumbnail)) return nullptr;
        auto shared = std::make_shared<const QImage>(std::move(image));
        _images.insert(s.id, {*s.thumbnail, shared});
        return shared;
    }

private:
    // Source id to the encoded bytes and the image decoded from them. A changed thumbnail replaces
    // its entry. Entries of sources that disappeared stay until the cache itself goes.
    QHash<QString, std::pair<QByteArray, std::shared_ptr<const QImage>>> _images;
};

VideoScreenSource videoScreenSourceOf(const ScreenSource &s, ThumbnailCache &thumbnails) {
    VideoScreenSource v;
    v.id = s.id;
    v.name = s.name;
    v.type = s.type == ScreenSourceType::window ? VideoSharedScreen::SourceType::Window : VideoSharedScreen::SourceType::Screen;
    v.thumbnail = thumbnails.of(s);
    return v;
}

// The picker model over the capture's own picker: its sources with their thumbnails (every 3 s),
// its loading flag and its listing and permission errors.
class EngineScreenPicker final : public VideoScreenPicker {
public:
    // Loading is set before listening and starting, so a model read before the first state arrives
    // shows a listing in progress, not an empty result. The listener captures a bare this, which
    // is why the destructor cancels it.
    EngineScreenPicker(std::shared_ptr<ScreenSourcePicker> picker, std::function<void(const QList<ScreenSource> &)> remember)
        : _picker(std::move(picker)), _remember(std::move(remember)) {
        _state.loading = true;
        _subscription = _picker->state.listen([this](const ScreenPickerState &s) { apply(s); });
        _picker->start();
    }
    ~EngineScreenPicker() override {
        _subscription.cancel();
        _picker->dispose();
    }
    VideoScreenPickerState state() const override { return _state; }
    void refresh() override {
        if (!_disposed) _picker->refresh();
    }
    QCoro::Task<void> dispose() override {
        // The exchange lets only the first call through. It also sets the flag that makes refresh
        // and apply do nothing from here on.
        if (std::exchange(_disposed, true)) co_return;
        _subscription.cancel();
        _picker->dispose();
        // What is remembered for the share keeps no thumbnails once the picker is gone.
        QList<ScreenSource> kept;
        for (ScreenSource s : _picker->state.value().sources) {
            s.thumbnail.reset();
            kept.append(s);
        }
        // The sources themselves are still handed over, because the share is started after the
        // picker closes and looks the chosen one up by id in this list.
        if (_remember) _remember(kept);
        co_return;
    }

private:
    // Turns the capture's picker state into the model's. Errors are reduced to two flags, so a
    // view learns that listing failed or that permission is missing, but not the details.
    void apply(const ScreenPickerState &s) {
        if (_disposed) return;
        // Done before the comparison below, so the remembered list also follows changes that the
        // model doesn't show, such as a window's geometry.
        if (_remember) _remember(s.sources);
        VideoScreenPickerState next;
        for (const ScreenSource &source : s.sources) next.sources.append(videoScreenSourceOf(source, _thumbnails));
        next.loading = s.isLoading;
        next.failed = s.error != nullptr;
        next.permissionMissing = s.permission != nullptr;
        // An equal state ends here without a signal. The cache matters for this: an unchanged
        // thumbnail comes back as the same image object, not as a new copy.
        if (next == _state) return;
        _state = next;
        Q_EMIT stateChanged();
    }

    std::shared_ptr<ScreenSourcePicker> _picker;
    std::function<void(const QList<ScreenSource> &)> _remember;
    Subscription _subscription;
    ThumbnailCache _thumbnails;
    VideoScreenPickerState _state;
    bool _disposed = false;
};

}  // namespace

// Maps one to one; a value outside the enum counts as Unknown, so it is not shown as a lost
// connection.
VideoConnectionQuality videoQualityOf(ConnectionQuality quality) {
    switch (quality) {
    case ConnectionQuality::unknown: return VideoConnectionQuality::Unknown;
    case ConnectionQuality::lost: return VideoConnectionQuality::Lost;
    case ConnectionQuality::poor: return VideoConnectionQuality::Poor;
    case ConnectionQuality::good: return VideoConnectionQuality::Good;
    case ConnectionQuality::excellent: return VideoConnectionQuality::Excellent;
    }
    return VideoConnectionQuality::Unknown;
}

// Sorts an engine, broker or session error into the few kinds that callers handle, and keeps the
// error itself inside the result. The pointer must not be null. Handlers are tried from top to
// bottom and the first match wins, so a type has to stand above its own base types.
VideoException videoExceptionFrom(const std::exception_ptr &error, std::optional<VideoTrackSource> source,
                                  bool pickerCancelled) {
    try {
        std::rethrow_exception(error);
    } catch (const VideoException &e) {
        // An error that already has a kind passes unchanged, so mapping twice does no harm. That
        // is how the Cancelled thrown by startBroadcast survives the mapping in startScreenShare.
        return e;
    } catch (const ScreenCapturePermissionException &) {
        return VideoException(VideoErrorKind::PermissionDenied, VideoTrackSource::Screen, error);
    } catch (const MediaPermissionDeniedException &) {
        return VideoException(VideoErrorKind::PermissionDenied, source, error);
    } catch (const MediaCaptureException &e) {
        // A capture failure without a cause counts as cancelled only for a screen share where the
        // caller said that a picker could be closed. The same failure for a camera, or for a
        // source chosen in the app's own picker, is DeviceUnavailable.
        if (!e.cause() && source == VideoTrackSource::Screen && pickerCancelled) {
            return VideoException(VideoErrorKind::Cancelled, source, error);
        }
        Q_UNUSED(isTimeout(e.cause()));  // a time-out is the device being unavailable too
        return VideoException(VideoErrorKind::DeviceUnavailable, source, error);
    } catch (const MediaException &) {
        return VideoException(VideoErrorKind::DeviceUnavailable, source, error);
    } catch (const BrokerUnauthorizedException &) {
        return VideoException(VideoErrorKind::NotAllowed, std::nullopt, error);
    } catch (const BrokerForbiddenException &) {
        return VideoException(VideoErrorKind::NotAllowed, std::nullopt, error);
    } catch (const BrokerNetworkException &) {
        return VideoException(VideoErrorKind::Network, std::nullopt, error);
    } catch (const SessionGoneException &) {
        return VideoException(VideoErrorKind::Network, std::nullopt, error);
    } catch (const BrokerException &e) {
        // No status means that no answer came, and 500 and above is the server failing: both are
        // Network. So 503 gives Network and 404 gives Other.
        const bool network = !e.status() || *e.status() >= 500;
        return VideoException(network ? VideoErrorKind::Network : VideoErrorKind::Other, std::nullopt, error);
    } catch (const SfuSessionFailedException &e) {
        // A connection that failed because negotiation timed out is Other; every other session
        // failure is put down to the network.
        const bool negotiation = e.failure.kind == SfuSessionFailure::Kind::peerConnectionFailed &&
                                 e.failure.peerFailure == PeerConnectionFailureKind::negotiationTimeout;
        return VideoException(negotiation ? VideoErrorKind::Other : VideoErrorKind::Network, std::nullopt, error);
    } catch (const SfuSessionException &) {
        return VideoException(VideoErrorKind::Network, std::nullopt, error);
    } catch (...) {
        return VideoException(VideoErrorKind::Other, std::nullopt, error);
    }
}

// Gives the session's access token, refreshed first when it is about to expire. Without a client
// or a session it throws NotAllowed. An empty clock function means the system's UTC time.
QCoro::Task<QString> freshAccessToken(SupabaseClient *client, NowFn now) {
    if (!client || !client->auth().currentSession()) throw VideoException(VideoErrorKind::NotAllowed);
    // A copy, not a reference: the client may replace its session during the refresh below.
    AuthSession session = *client->auth().currentSession();
    const qint64 nowSecs = (now ? now() : QDateTime::currentDateTimeUtc()).toSecsSinceEpoch();
    // Refreshes less than 60 seconds before expiry, so a token doesn't run out on its way. With an
    // expiry at 1000, a clock at 941 refreshes (1000 < 1001) and one at 940 doesn't. A session
    // without an expiry is used as it is.
    if (session.expiresAt && *session.expiresAt < nowSecs + 60) {
        std::exception_ptr failure;
        try {
            auto t = client->auth().refreshSession();
            session = co_await std::move(t);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed refresh is not fatal. The assignment didn't happen, so the old token is still
        // in place, is returned, and may have some seconds left. If it has none, the broker's
        // refusal is what the caller sees.
        if (failure) logSafe(QStringLiteral("calls: the session did not refresh for the media broker"), failure);
    }
    co_return session.accessToken;
}

// Reads the key from the headers that the client sends anyway. The name is matched exactly, lower
// case included; no client or no such header gives an empty string.
QString anonKeyOf(SupabaseClient *client) {
    if (!client) return {};
    for (const auto &[name, value] : client->serviceHeaders()) {
        if (name == "apikey") return QString::fromUtf8(value);
    }
    return {};
}

// The strings and the clock are taken by value because this is a coroutine: references could
// dangle once it waits for the token. A NotAllowed from freshAccessToken passes straight to the
// caller.
QCoro::Task<QList<std::pair<QString, QString>>> brokerHeaders(SupabaseClient *client, QString anonKey, NowFn now,
                                                              QString installationId) {
    auto t = freshAccessToken(client, std::move(now));
    const QString token = co_await std::move(t);
    co_return QList<std::pair<QString, QString>>{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token},
                                                 {QStringLiteral("apikey"), anonKey},
                                                 {QStringLiteral("X-Vantery-Device"), installationId}};
}

// --- signaling ---

std::optional<ParticipantState> SupabaseCallSignaling::parse(const QJsonObject &state) {
    // Works on a copy without "metadata", so whatever another client puts under that key can't
    // make its state unreadable. Anything else that fromJson rejects becomes an empty result, not
    // an exception.
    QJsonObject copy = state;
    copy.remove(QStringLiteral("metadata"));
    try {
        return ParticipantState::fromJson(copy);
    } catch (...) {
        return std::nullopt;
    }
}

bool SupabaseCallSignaling::isValidState(const QJsonObject &state) { return parse(state).has_value(); }

// Drops the same key that parse ignores, so what is sent and what is read back agree.
QJsonObject SupabaseCallSignaling::toJson(const ParticipantState &state) {
    QJsonObject o = state.toJson();
    o.remove(QStringLiteral("metadata"));
    return o;
}

// The pass is not read. Demanding it as an argument means that code has to hold one from the gate
// before it can announce the participant.
QCoro::Task<void> SupabaseCallSignaling::join(const PublishGate::PresencePass &, ParticipantState state) {
    auto t = _presence->join(toJson(state));
    co_await std::move(t);
}

QCoro::Task<void> SupabaseCallSignaling::update(ParticipantState state) {
    auto t = _presence->update(toJson(state));
    co_await std::move(t);
}

QCoro::Task<void> SupabaseCallSignaling::leave() {
    auto t = _presence->leave();
    co_await std::move(t);
}

// Each delivery is the whole list of the others, not a difference, and states that don't parse are
// left out. The second callback is not used, so no error is reported through it.
Subscription SupabaseCallSignaling::listenParticipants(std::function<void(const QList<ParticipantState> &)> onList,
                                                       std::function<void(const QString &)>) {
    auto deliver = [onList](const QList<QJsonObject> &others) {
        QList<ParticipantState> out;
        for (const QJsonObject &o : others) {
            if (auto p = parse(o)) out.append(*p);
        }
        onList(out);
    };
    auto presence = _presence;
    auto alive = std::make_shared<bool>(true);
    // The current list is delivered on a later turn of the event loop, so the caller holds its
    // Subscription before the first callback runs. The lambda owns the presence, which keeps it
    // alive until then.
    QTimer::singleShot(0, presence.get(), [presence, deliver, alive] {
        if (*alive) deliver(presence->others());
    });
    // This lambda doesn't capture the presence: a connection stored in the object that also owned
    // that object would keep it from being freed.
    const auto connection = QObject::connect(presence.get(), &CallMediaPresence::othersChanged, presence.get(),
                                             [deliver, alive](const QList<QJsonObject> &o) {
                                                 if (*alive) deliver(o);
                                             });
    // Disconnecting can't stop the single-shot delivery that may still be queued, so the shared
    // flag is cleared as well and both lambdas look at it.
    return Subscription([connection, alive] {
        *alive = false;
        QObject::disconnect(connection);
    });
}

// --- the joined call ---

struct RoomVideoCall::ChangeWait {
    // One caller waiting for its change of a source. The failure has to be set before done is
    // finished, because the caller reads it as soon as it goes on.
    std::shared_ptr<Completion> done = std::make_shared<Completion>();
    std::exception_ptr failure;
};

RoomVideoCall::RoomVideoCall(QString callId, RoomPtr room, std::shared_ptr<PublishGate> gate,
                             std::shared_ptr<CallMediaPresence> presence, std::shared_ptr<MediaDeviceList> devices,
                             MediaCaptureBackend *capture, std::function<void(const QString &)> afterLeave,
                             std::shared_ptr<TimerFactory> timers)
    : _callId(std::move(callId)),
      _room(std::move(room)),
      _presence(std::move(presence)),
      _deviceList(std::move(devices)),
      _afterLeave(std::move(afterLeave)),
      _capture(capture),
      _timers(std::move(timers)),
      _gate(std::move(gate)) {
    // The state is read here and followed by the listener below, which then signals only real
    // changes.
    _connection = connectionOf(_room->connectionState());
    // The listeners hold this guarded pointer, not this. It becomes null when the call is
    // destroyed, so a callback arriving late does nothing.
    QPointer<RoomVideoCall> self(this);
    // Every change of the call's state or of her choice, from wherever it came, is applied here.
    _gateListening = _gate->onChange([self] {
        if (self) self->followGate();
    });
    // An unplugged device comes to the caller as an error signal because nobody is waiting for a
    // result at that moment.
    _unpluggedListening = _gate->onUnplugged([self](GatedMedia media) {
        if (!self || self->_left) return;
        Q_EMIT self->errorOccurred(std::make_exception_ptr(
            VideoException(VideoErrorKind::Unplugged,
                           media == GatedMedia::microphone ? VideoTrackSource::Microphone : VideoTrackSource::Camera)));
    });
    _subscriptions.push_back(_room->connectionStateChanges().onChange([self](const RoomConnectionState &s) {
        if (!self || self->_left) return;
        const VideoConnectionState next = connectionOf(s);
        // Signals only when the mapped value changes.
        if (next == self->_connection) return;
        self->_connection = next;
        Q_EMIT self->connectionStateChanged();
    }));
    // The participant list, the room's events and the local participant all lead to the same
    // rebuild. They can overlap for one change; refreshParticipants compares before it signals, so
    // the repeats are not seen outside.
    _subscriptions.push_back(_room->participantsChanges().onChange([self](const QList<RemoteParticipantPtr> &) {
        if (self) self->refreshParticipants();
    }));
    _subscriptions.push_back(_room->events().listen([self](const RoomEventPtr &) {
        if (self) self->refreshParticipants();
    }));
    _subscriptions.push_back(_room->localParticipant().changes().listen([self](LocalParticipant *) {
        if (self) self->refreshParticipants();
    }));
    // The device list is optional. Without it the device methods return early and no device can be
    // selected.
    if (_deviceList) {
        _subscriptions.push_back(_deviceList->deviceStream().onChange([self](const QList<MediaDevice> &) {
            if (self) self->refreshDevices();
        }));
        _deviceList->devices();  // starts the first enumeration
    }
    // The room may have no such stream, and then the pointer is null. Active and dominant speakers
    // share one signal, so a listener reads both again.
    if (auto *speakers = _room->activeSpeakersChanges()) {
        _subscriptions.push_back(speakers->onChange([self](const QList<QString> &) {
            if (self) Q_EMIT self->speakersChanged();
        }));
    }
    if (auto *dominant = _room->dominantSpeakerChanges()) {
        _subscriptions.push_back(dominant->onChange([self](const std::optional<QString> &) {
            if (self) Q_EMIT self->speakersChanged();
        }));
    }
    _subscriptions.push_back(_room->events().listen([self](const RoomEventPtr &e) {
        const auto *ended = e->as<LocalTrackUnpublishedEvent>();
        // Only the end of the local screen publication matters here; camera and microphone
        // publications pass by.
        if (!self || !ended || !ended->publication || ended->publication->source() != TrackSource::screen) return;
        // The shared window or screen went away by itself.
        if (ended->sourceEndCause && self->_shared) {
            VideoScreenShareEnded why;
            why.sourceType = self->_shared->sourceType;
            Q_EMIT self->screenShareEnded(why);
        }
        if (self->_shared) {
            self->_shared.reset();
            Q_EMIT self->sharedScreenChanged();
        }
    }));
    if (qEnvironmentVariableIsSet("VANTERY_CALL_TRACE")) {
        // Whose media the last statistics read saw flowing, for the outside-in tests: a rating of
        // "lost" is judged against these reads, not against when a network went away.
        _subscriptions.push_back(_room->statsChanges().onChange([](const std::shared_ptr<const RoomStats> &stats) {
            if (!stats) return;
            QJsonObject keys;
            for (const RemoteTrackStats &t : stats->remote) {
                const bool flowing = t.bitrate && *t.bitrate > 0;
                // A participant counts as flowing if at least one track does: an audio track at 0
                // and a video track at 300000 give true, in either order.
                keys.insert(t.participantId, keys.value(t.participantId).toBool() || flowing);
            }
            traceLine("VANTERY_CALL_TRACE", QStringLiteral("media"), keys);
        }));
        // The room's own ratings: the tile shows poor and lost alike.
        _subscriptions.push_back(_room->events().listen([](const RoomEventPtr &e) {
            const auto *rated = e->as<ParticipantConnectionQualityChangedEvent>();
            if (!rated) return;
            QJsonObject keys;
            keys.insert(rated->local ? QStringLiteral("local") : rated->participantId,
                        connectionQualityText(rated->quality).section(u'.', 1));
            traceLine("VANTERY_CALL_TRACE", QStringLiteral("quality"), keys);
        }));
    }
    // Fills the lists from what the room already knows, so the getters are right before the first
    // event. Nobody can be connected to the signals yet.
    refreshParticipants();
    refreshDevices();
}

RoomVideoCall::~RoomVideoCall() {
    // Changes still waiting never run; their callers go on once this is gone, not inside it.
    QList<std::shared_ptr<ChangeWait>> waiting = _cameraChanges.waiting + _microphoneChanges.waiting;
    if (waiting.isEmpty()) return;
    QTimer::singleShot(0, [waiting] {
        for (const auto &w : waiting) w->done->finish();
    });
}

// After leaving, the answer is empty and the room isn't asked.
QList<QString> RoomVideoCall::activeSpeakers() const { return _left ? QList<QString>{} : _room->activeSpeakers(); }

std::optional<QString> RoomVideoCall::dominantSpeaker() const {
    return _left ? std::nullopt : _room->dominantSpeaker();
}

// Lists screens and windows once, with thumbnails asked for at 320 by 180. Without a capture
// backend the list is empty; after leaving it throws.
QCoro::Task<QList<VideoScreenSource>> RoomVideoCall::screenSources() {
    checkNotLeft();
    if (!_capture) co_return QList<VideoScreenSource>{};
    QPointer<RoomVideoCall> self(this);
    auto listing = _capture->desktopCapturer().getSources({ScreenSourceType::screen, ScreenSourceType::window}, QSize(320, 180));
    const QList<ScreenSource> sources = co_await std::move(listing);
    if (!self) co_return QList<VideoScreenSource>{};
    // Kept so that startScreenShare can find the full engine source, geometry included, from the
    // id that the caller passes back.
    _listed = sources;
    QList<VideoScreenSource> out;
    ThumbnailCache thumbnails;
    // Displays first, then windows.
    for (const ScreenSourceType type : {ScreenSourceType::screen, ScreenSourceType::window}) {
        for (const ScreenSource &s : sources)
            if (s.type == type) out.append(videoScreenSourceOf(s, thumbnails));
    }
    co_return out;
}

// Gives a picker model that keeps updating itself. Unlike screenSources, a missing capture backend
// is an error here, because there would be nothing to choose from.
QCoro::Task<std::shared_ptr<VideoScreenPicker>> RoomVideoCall::openScreenPicker() {
    checkNotLeft();
    if (!_capture) throw VideoException(VideoErrorKind::ScreenShareUnavailable, VideoTrackSource::Screen);
    QPointer<RoomVideoCall> self(this);
    auto picker = ScreenSourcePicker::create(_capture->desktopCapturer(), systemTimerFactory());
    // The model may outlive the call, so its callback holds a guarded pointer. Each list it sees
    // replaces _listed, as screenSources does.
    std::shared_ptr<VideoScreenPicker> model = std::make_shared<EngineScreenPicker>(picker, [self](const QList<ScreenSource> &sources) {
        if (self) self->_listed = sources;
    });
    co_return model;
}

// await-safe: each branch's wait is followed by `self` being looked at before a member (the next member in the text is
// the other branch's)
QCoro::Task<void> RoomVideoCall::startScreenShare(std::optional<VideoScreenSource> source) {
    // There are two ways through. With the app's own picker, the caller passes a source and it is
    // published directly. Where the desktop picks, the argument is ignored and startBroadcast
    // shows the desktop's dialog. Both set the starting flag around their waits and report errors
    // only after it is cleared.
    checkNotLeft();
    QPointer<RoomVideoCall> self(this);
    // Where the desktop's own picker chooses, the share is this call's broadcast.
    const bool desktopPicks = !usesScreenPicker();
    // A second request while the desktop's dialog is open ends quietly, so two dialogs don't stand
    // side by side.
    if (desktopPicks && _shareStarting) co_return;
    std::optional<ScreenSource> chosen;
    if (!desktopPicks) {
        if (!source) throw VideoException(VideoErrorKind::ScreenShareUnavailable, VideoTrackSource::Screen);
        // The caller's source has only what the picker showed. The engine's own entry with the
        // same id is preferred because it can also carry the geometry used for the frame below.
        for (const ScreenSource &s : _listed) {
            if (s.id == source->id) chosen = s;
        }
        // The id is not in the last listing: a source is built from the caller's id, name and
        // type. Without geometry, the shared frame then stays unset.
        if (!chosen) {
            chosen = ScreenSource{source->id, source->name,
                                  source->type == VideoSharedScreen::SourceType::Window ? ScreenSourceType::window
                                                                                         : ScreenSourceType::screen,
                                  std::nullopt, std::nullopt};
        }
    }
    _shareStarting = true;
    Q_EMIT screenShareStartingChanged();
    std::exception_ptr failure;
    try {
        if (desktopPicks) {
            auto t = startBroadcast();
            co_await std::move(t);
        } else {
            // The old share is taken down first, so two screens are not published at once. If that
            // fails, the new share isn't started and the error goes to the caller.
            if (const auto old = _room->localParticipant().screen(); old && !old->unpublished()) {
                auto off = old->unpublish();
                co_await std::move(off);
                if (!self) co_return;
            }
            auto t = _room->localParticipant().publishScreen(ScreenShareOptions{}, chosen);
            co_await std::move(t);
        }
    } catch (...) {
        // Stored instead of thrown on at once, so the starting flag is cleared and signalled on
        // failure too.
        failure = std::current_exception();
    }
    // With the call destroyed there is no state to update, and the error is dropped with it.
    if (!self) co_return;
    _shareStarting = false;
    Q_EMIT screenShareStartingChanged();
    if (desktopPicks) {
        refreshParticipants();
        // The true says that a picker was involved: a capture failure without a cause then means
        // that the user closed the dialog, and becomes Cancelled.
        if (failure) throw videoExceptionFrom(failure, VideoTrackSource::Screen, true);
        co_return;
    }
    if (failure) throw videoExceptionFrom(failure, VideoTrackSource::Screen);
    VideoSharedScreen shared;
    shared.sourceType = source->type;
    shared.sourceId = source->id;
    // A frame is allowed for a window only, not for a whole screen.
    shared.allowsFrame = source->type == VideoSharedScreen::SourceType::Window;
    // Rounds outwards to whole pixels so that the frame covers the source: x 10.5 with width 100
    // becomes x 10 with width 101.
    if (chosen->geometry) shared.frame = chosen->geometry->bounds.toAlignedRect();
    _shared = shared;
    Q_EMIT sharedScreenChanged();
    refreshParticipants();
}

// Tries three states in turn: a broadcast still starting, a running broadcast, and a share
// published directly. After leaving it does nothing, since runLeave ends the share itself.
QCoro::Task<void> RoomVideoCall::stopScreenShare() {
    if (_left) co_return;
    QPointer<RoomVideoCall> self(this);
    if (std::shared_ptr<ScreenShareSource> pending = _pendingBroadcast) {
        // Its start then ends as cancelled.
        auto t = pending->disable();
        co_await std::move(t);
        co_return;
    }
    if (_broadcast) {
        auto t = endBroadcast();
        co_await std::move(t);
        co_return;
    }
    if (const auto screen = _room->localParticipant().screen(); screen && !screen->unpublished()) {
        auto t = screen->unpublish();
        co_await std::move(t);
    }
    if (!self) co_return;
    // The room's unpublish event may have cleared this already during the wait; the check keeps
    // the signal from going out twice.
    if (_shared) {
        _shared.reset();
        Q_EMIT sharedScreenChanged();
    }
    refreshParticipants();
}

namespace {

// A media error raised again as its own type, so the call's mapping sees what it was.
std::exception_ptr raisedAgain(const MediaExceptionPtr &e) {
    // make_exception_ptr keeps the static type of what it is given, so passing the base reference
    // would lose the real type and with it the error kind. Each type is therefore found by a cast
    // first. An error that fits none becomes a capture error with the same message and cause.
    if (auto p = std::dynamic_pointer_cast<const ScreenCapturePermissionException>(e)) return std::make_exception_ptr(*p);
    if (auto p = std::dynamic_pointer_cast<const MediaPermissionDeniedException>(e)) return std::make_exception_ptr(*p);
    if (auto p = std::dynamic_pointer_cast<const ScreenSourceNotFoundException>(e)) return std::make_exception_ptr(*p);
    if (auto p = std::dynamic_pointer_cast<const MediaCaptureException>(e)) return std::make_exception_ptr(*p);
    return std::make_exception_ptr(MediaCaptureException(e->message(), e->cause()));
}

// Logs a failure instead of throwing, so callers can go on with their own cleanup or with the
// error they already hold. The source is taken by value, which keeps it alive during the wait.
QCoro::Task<void> disposeQuietly(std::shared_ptr<ScreenShareSource> source) {
    try {
        auto t = source->dispose();
        co_await std::move(t);
    } catch (...) {
        logSafe(QStringLiteral("calls: releasing the screen capture failed"), std::current_exception());
    }
}

// How long a broadcast may go without an encoded frame before it is given up.
constexpr std::chrono::milliseconds kBroadcastFrameLimit{10'000};
// A quarter of the limit when four seconds would pass it; 1 s for the 10 s limit.
constexpr std::chrono::milliseconds kBroadcastFramePeriod =
    4 * std::chrono::milliseconds(1000) > kBroadcastFrameLimit ? kBroadcastFrameLimit / 4 : std::chrono::milliseconds(1000);

}  // namespace

// Has three answers. Empty means that the statistics have no entry for the track yet. False means
// that an entry exists but no layer has encoded anything, which includes an entry without layers.
// One layer with a single encoded frame is enough for true, even if the others stand at 0.
std::optional<bool> broadcastFramesFlowing(const RoomStats &stats, const QString &trackName) {
    for (const LocalTrackStats &t : stats.local) {
        if (t.trackName != trackName) continue;
        return std::any_of(t.layers.begin(), t.layers.end(), [](const OutboundLayerStats &l) {
            return (l.framesEncoded && *l.framesEncoded >= 1) || (l.framesPerSecond && *l.framesPerSecond > 0);
        });
    }
    return std::nullopt;
}

// Opens the desktop's picker, publishes what was chosen, and only then records it as _broadcast.
// Until the publish has succeeded, the source belongs to this method, which disposes of it on each
// failing path before it throws.
QCoro::Task<void> RoomVideoCall::startBroadcast() {
    QPointer<RoomVideoCall> self(this);
    // Holds the call alive through the waits, since the desktop's dialog can stay open for long.
    // The members used after each wait therefore still exist.
    auto keep = shared_from_this();
    if (const auto old = _room->localParticipant().screen(); old && !old->unpublished()) {
        auto t = endBroadcast();
        co_await std::move(t);
    }
    std::shared_ptr<ScreenShareSource> source = ScreenShareSource::create(*_capture, _timers);
    // Makes the source reachable while the dialog is open, so that stopScreenShare and runLeave
    // can cancel it.
    _pendingBroadcast = source;
    MediaExceptionPtr lastError;
    std::optional<ScreenShareEndReason> endedEarly;
    // Both listeners write to locals of this coroutine by reference, so each has to be cancelled
    // before the method ends, on the failing paths too.
    Subscription errors = source->errors.listen([&lastError](const MediaExceptionPtr &e) { lastError = e; });
    Subscription early = source->ended.listen([&endedEarly](const ScreenShareEndReason &r) { endedEarly = r; });
    bool started = false;
    std::exception_ptr failure;
    try {
        // The desktop shows its picker now.
        auto t = source->startBroadcasting();
        started = co_await std::move(t);
        auto turn = []() -> QCoro::Task<void> { co_return; }();
        co_await std::move(turn);
    } catch (...) {
        failure = std::current_exception();
    }
    _pendingBroadcast.reset();
    errors.cancel();
    // No exception is not yet success: the start may have returned false, the broadcast may have
    // ended again, or the call may have been left meanwhile. The last error the source reported
    // explains it; with none, the user cancelled.
    if (!failure && (!started || !source->broadcasting.value() || _left)) {
        failure = lastError ? raisedAgain(lastError)
                            : std::make_exception_ptr(VideoException(VideoErrorKind::Cancelled, VideoTrackSource::Screen));
    }
    if (!failure) {
        try {
            auto t = _room->localParticipant().publishMediaSource(source);
            co_await std::move(t);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The coroutine can't wait inside a catch block, so the failure is carried here, the capture
    // is released first, and the error is thrown last.
    if (failure) {
        early.cancel();
        auto d = disposeQuietly(source);
        co_await std::move(d);
        std::rethrow_exception(failure);
    }
    early.cancel();
    _broadcast = source;
    // The listener is stored by way of the source itself, so it holds the source weakly; a strong
    // pointer would make a cycle.
    std::weak_ptr<ScreenShareSource> weak = source;
    _broadcastEnd = source->ended.listen([self, weak](const ScreenShareEndReason &r) {
        // Skips an end that was asked for, and one from a source that is no longer the current
        // broadcast, so a late event can't take down a newer share.
        if (!self || r == ScreenShareEndReason::stopped || self->_broadcast != weak.lock()) return;
        // Not awaited: endBroadcast logs its own failures and holds the call alive until it is
        // done.
        self->endBroadcast();
    });
    // The broadcast ended while it was being published, before the listener above existed. It is
    // taken down now, and the start returns without an error.
    if (endedEarly && *endedEarly != ScreenShareEndReason::stopped) {
        endBroadcast();
        co_return;
    }
    if (_broadcast == source) watchBroadcastFrames();
}

// Checks a new broadcast once per period until frames are seen. A watch left from an earlier share
// is stopped and its count set back to zero, so the new share gets the full limit.
void RoomVideoCall::watchBroadcastFrames() {
    const auto screen = _room->localParticipant().screen();
    if (!screen || screen->unpublished()) return;
    stopFrameWatch();
    _framesMissing = std::chrono::milliseconds(0);
    QPointer<RoomVideoCall> self(this);
    // Held weakly, so the timer doesn't keep a finished capture alive. Once the source is gone,
    // lock gives null and the check ends the watch.
    std::weak_ptr<ScreenShareSource> watched = _broadcast;
    _frameWatch = _timers->periodic(kBroadcastFramePeriod, [self, watched] {
        if (self) self->checkBroadcastFrames(watched.lock());
    });
}

void RoomVideoCall::stopFrameWatch() { _frameWatch.reset(); }

QCoro::Task<void> RoomVideoCall::checkBroadcastFrames(std::shared_ptr<ScreenShareSource> watched) {
    // Reading the statistics can take longer than a period; a tick that meets a running check is
    // skipped, so time isn't counted twice.
    if (_frameCheckRunning) co_return;
    const auto screen = _room->localParticipant().screen();
    // The share this timer was made for is over or replaced, so the watch ends.
    if (_left || !screen || screen->unpublished() || !_broadcast || _broadcast != watched) {
        stopFrameWatch();
        co_return;
    }
    // While the room is not connected, missing frames say nothing about the capture. The tick
    // isn't counted, but the watch goes on.
    if (_room->connectionState() != RoomConnectionState::connected) co_return;
    QPointer<RoomVideoCall> self(this);
    auto keep = shared_from_this();
    _frameCheckRunning = true;
    std::optional<RoomStats> stats;
    try {
        auto t = _room->getStats();
        stats = co_await std::move(t);
    } catch (...) {
        // A failed read is treated as no answer: it neither counts as missing frames nor ends the
        // watch.
        stats.reset();
    }
    _frameCheckRunning = false;
    // Looked at again, because during the wait the call can have been left, the share replaced or
    // the watch stopped.
    if (!stats || _left || _broadcast != watched || !_frameWatch) co_return;
    const std::optional<bool> flowing = broadcastFramesFlowing(*stats, screen->trackName());
    if (!flowing) co_return;  // no statistics for it yet
    if (*flowing) {
        stopFrameWatch();  // healthy: not watched again
        co_return;
    }
    // Adds one period for each check that found no frames. With 1000 ms steps and a limit of
    // 10000, the ninth such check stands at 9000 and returns, and the tenth reaches the limit.
    // Skipped ticks don't set the count back.
    _framesMissing += kBroadcastFramePeriod;
    if (_framesMissing < kBroadcastFrameLimit) co_return;
    stopFrameWatch();
    logSafe(QStringLiteral("calls: the screen broadcast sent no frames for %1 s").arg(kBroadcastFrameLimit.count() / 1000));
    // The caller is told why before the share goes away, so the end doesn't look like an ordinary
    // stop.
    Q_EMIT errorOccurred(std::make_exception_ptr(VideoException(VideoErrorKind::ScreenShareStalled, VideoTrackSource::Screen)));
    endBroadcast();
}

// Takes the broadcast down: first off the room, then the capture itself. It handles a missing
// broadcast too, and then only unpublishes whatever screen is still up. Failures of either step
// are logged, so it can be started without being awaited.
QCoro::Task<void> RoomVideoCall::endBroadcast() {
    QPointer<RoomVideoCall> self(this);
    auto keep = shared_from_this();
    // Taken out of the member before the first wait. A second call during that wait finds null and
    // doesn't dispose of the same source again, and the end listener no longer matches it.
    std::shared_ptr<ScreenShareSource> taken = std::exchange(_broadcast, nullptr);
    _broadcastEnd.cancel();
    stopFrameWatch();
    // Once the call is left, the room has dropped its publications, so unpublishing is skipped and
    // only the capture is released.
    if (const auto screen = _room->localParticipant().screen(); screen && !screen->unpublished() && !_left) {
        try {
            auto t = screen->unpublish();
            co_await std::move(t);
        } catch (...) {
            logSafe(QStringLiteral("calls: unpublishing the screen share failed"), std::current_exception());
        }
    }
    if (taken) {
        auto d = disposeQuietly(taken);
        co_await std::move(d);
    }
    if (self) refreshParticipants();
}

void RoomVideoCall::checkNotLeft() const {
    if (_left) throw StateError(QStringLiteral("The call ") + _callId + QStringLiteral(" was left."));
}

// Rebuilds both the remote list and the local participant from the room and signals each one only
// if it differs. Calling it too often is harmless, so methods call it after whatever could have
// changed a track.
void RoomVideoCall::refreshParticipants() {
    if (_left) return;
    QList<VideoParticipant> list;
    for (const RemoteParticipantPtr &p : _room->participants()) {
        const auto ids = VideoParticipantId::parse(p->id());
        // A remote id that doesn't parse into user and installation leaves the participant out of
        // the list.
        if (!ids) continue;
        VideoParticipant v;
        v.participantId = p->id();
        v.userId = ids->userId;
        v.installationId = ids->installationId;
        const auto track = [&](TrackSource s) -> std::optional<VideoTrack> {
            const RemoteTrackPublicationPtr pub = p->first(s);
            if (!pub) return std::nullopt;
            // The remote track's key goes where the local track's name goes below. videoView looks
            // tracks up by these same values, so the two places have to agree.
            return VideoTrack{p->id(), pub->key(), sourceOf(s), pub->info().muted};
        };
        v.microphone = track(TrackSource::microphone);
        v.camera = track(TrackSource::camera);
        v.screen = track(TrackSource::screen);
        v.quality = videoQualityOf(p->connectionQuality().value());
        list.append(v);
    }
    VideoParticipant local;
    LocalParticipant &lp = _room->localParticipant();
    local.participantId = lp.id();
    // Unlike a remote participant, the local one is kept when its id doesn't parse; only the user
    // and installation stay empty.
    if (const auto ids = VideoParticipantId::parse(lp.id())) {
        local.userId = ids->userId;
        local.installationId = ids->installationId;
    }
    local.isLocal = true;
    const auto localTrack = [&](const LocalMediaPublicationPtr &pub) -> std::optional<VideoTrack> {
        // A publication already taken down counts as no track, even while the room still returns
        // it.
        if (!pub || pub->unpublished()) return std::nullopt;
        return VideoTrack{lp.id(), pub->trackName(), sourceOf(pub->source()), pub->isMuted()};
    };
    local.microphone = localTrack(lp.microphone());
    local.camera = localTrack(lp.camera());
    local.screen = localTrack(lp.screen());
    local.quality = videoQualityOf(lp.connectionQuality());
    if (list != _participants) {
        // Stored before the signal, so a listener that reads the list gets the new one.
        _participants = list;
        Q_EMIT participantsChanged();
    }
    if (!(local == _local)) {
        _local = local;
        Q_EMIT localChanged();
    }
}

// Tells the gate whether the chosen microphone is still plugged in. Without a choice nothing is
// reported, since the system's default isn't tied to one device.
void RoomVideoCall::judgeChosenMicrophone() {
    if (_left || !_deviceList || !_chosenMicrophone) return;
    const QList<MediaDevice> &listed = _deviceList->deviceStream().value();
    // Not listed yet: nothing is judged gone.
    if (listed.isEmpty()) return;
    const bool present = std::any_of(listed.cbegin(), listed.cend(), [this](const MediaDevice &d) {
        // The kind is compared as well as the id, so an output device with the same id doesn't
        // pass for the microphone.
        return d.kind == MediaDeviceKind::audioInput && d.deviceId == *_chosenMicrophone;
    });
    _gate->setChosenDevicePresent(GatedMedia::microphone, present);
}

void RoomVideoCall::refreshDevices() {
    if (_left || !_deviceList) return;
    // Comes before the comparison below, so the gate is told even when the visible list stays the
    // same.
    judgeChosenMicrophone();
    QList<VideoDevice> out;
    for (const MediaDevice &d : _deviceList->deviceStream().value()) {
        VideoDevice v{d.deviceId, kindOf(d.kind), d.label, d.isDefault, false};
        switch (v.kind) {
        // A microphone or speaker without a choice shows the system's default as selected: with
        // default a and choice b only b is selected, and without a choice a is. A camera is marked
        // only when chosen, so at first none may be.
        case VideoDeviceKind::Microphone: v.selected = _chosenMicrophone ? *_chosenMicrophone == v.id : v.isDefault; break;
        case VideoDeviceKind::Camera: v.selected = _chosenCamera && *_chosenCamera == v.id; break;
        case VideoDeviceKind::Speaker: v.selected = _chosenSpeaker ? *_chosenSpeaker == v.id : v.isDefault; break;
        }
        out.append(v);
    }
    if (out != _devices) {
        _devices = out;
        Q_EMIT devicesChanged();
    }
}

// Finds the engine's device by id alone, whatever its kind, in the list as it stands now. The
// result is empty while the list hasn't arrived.
std::optional<MediaDevice> RoomVideoCall::engineDevice(const QString &id) const {
    if (!_deviceList) return std::nullopt;
    for (const MediaDevice &d : _deviceList->deviceStream().value()) {
        if (d.deviceId == id) return d;
    }
    return std::nullopt;
}

// Has to run before start, which publishes the microphone. The whole device is kept, not just its
// id, because the call's own list may still be empty then, and it also marks the choice as one
// that may fall back.
void RoomVideoCall::startedOnMicrophone(MediaDevice device) {
    _chosenMicrophone = device.deviceId;
    _startMicrophone = std::move(device);
    refreshDevices();
}

// await-safe: after each wait `self` is looked at before a member
QCoro::Task<void> RoomVideoCall::start() {
    // Brings up the microphone, then the camera, one after the other. A failure is reported as a
    // signal and doesn't stop the other source, so this doesn't throw for a device that won't
    // start.
    QPointer<RoomVideoCall> self(this);
    for (const TrackSource source : {TrackSource::microphone, TrackSource::camera}) {
        if (_left) co_return;
        // Without this flag changeSource would find nothing to do and return at once.
        changesOf(source).asked = true;
        std::exception_ptr failure;
        try {
            auto t = changeSource(source);
            co_await std::move(t);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) reportStartFailure(source, failure);
    }
}

void RoomVideoCall::reportStartFailure(TrackSource source, const std::exception_ptr &failure) {
    if (_left) return;
    logSafe(source == TrackSource::microphone ? QStringLiteral("calls: the microphone did not start")
                                              : QStringLiteral("calls: the camera did not start"),
            failure);
    Q_EMIT errorOccurred(failure);
}

// Applies the gate's new state to both sources without waiting. The two changes can overlap; each
// has its own queue, so neither holds up the other.
void RoomVideoCall::followGate() {
    if (_left) return;
    for (const TrackSource source : {TrackSource::microphone, TrackSource::camera}) {
        changesOf(source).asked = true;
        QPointer<RoomVideoCall> self(this);
        // The lambda captures nothing and takes everything as parameters, because those are copied
        // into the coroutine while captures would die with the lambda at the end of the loop body.
        // It also catches the failure, which no caller is there to receive.
        auto run = [](QPointer<RoomVideoCall> self, QCoro::Task<void> change, TrackSource source) -> QCoro::Task<void> {
            std::exception_ptr failure;
            try {
                co_await std::move(change);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure && self) self->reportStartFailure(source, failure);
        };
        run(self, changeSource(source), source);
    }
}

// await-safe: the camera's and the microphone's branch ends at its wait; the speaker's looks at `self` after it
QCoro::Task<void> RoomVideoCall::selectDevice(VideoDevice device) {
    // Switches the camera, microphone or speaker. An input is remembered as the choice and then
    // published again through the queue; a speaker is set on the room directly. The device has to
    // be in the current list, otherwise DeviceUnavailable is thrown and nothing changes.
    checkNotLeft();
    const auto source = device.kind == VideoDeviceKind::Camera ? VideoTrackSource::Camera : VideoTrackSource::Microphone;
    const auto found = engineDevice(device.id);
    if (!found) throw VideoException(VideoErrorKind::DeviceUnavailable, source);
    if (device.kind != VideoDeviceKind::Speaker) {
        const TrackSource which = device.kind == VideoDeviceKind::Camera ? TrackSource::camera : TrackSource::microphone;
        (which == TrackSource::camera ? _chosenCamera : _chosenMicrophone) = device.id;
        if (which == TrackSource::microphone) {
            // Picked by hand during the call, so the fallback meant for the start no longer
            // applies: a failure is now reported, not replaced by the system's microphone.
            _startMicrophone.reset();
            // It was just found in the list, so a gate that held the earlier choice for missing is
            // put right before a pass is asked for.
            _gate->setChosenDevicePresent(GatedMedia::microphone, true);
        }
        // Tells the queue that muting or unmuting is not enough: the publication has to be
        // replaced to use another device.
        changesOf(which).deviceChosen = true;
        auto t = changeSource(which);
        co_await std::move(t);
        co_return;
    }
    QPointer<RoomVideoCall> self(this);
    std::exception_ptr failure;
    try {
        // The call's sound goes to that output from now on, not only in the device list.
        auto selecting = _room->setAudioOutputDevice(device.id);
        co_await std::move(selecting);
        // Remembered only once the room has accepted it, so after a failure the list still marks
        // the earlier speaker.
        if (self) _chosenSpeaker = device.id;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    refreshDevices();
    refreshParticipants();
    if (failure) throw videoExceptionFrom(failure, source);
}

// await-safe: each ends at its one wait
QCoro::Task<void> RoomVideoCall::setMicrophoneEnabled(bool on) {
    // The choice is given to the gate first, then applied. A refusal by the gate is reported as
    // Unplugged and nothing is queued.
    checkNotLeft();
    // Only her choice: the gate decides what is sent, now or once the call is answered.
    if (!_gate->choose(GatedMedia::microphone, on))
        throw VideoException(VideoErrorKind::Unplugged, VideoTrackSource::Microphone);
    _microphoneChanges.asked = true;
    auto t = changeSource(TrackSource::microphone);
    co_await std::move(t);
}

QCoro::Task<void> RoomVideoCall::setCameraEnabled(bool on) {
    checkNotLeft();
    if (!_gate->choose(GatedMedia::camera, on))
        throw VideoException(VideoErrorKind::Unplugged, VideoTrackSource::Camera);
    _cameraChanges.asked = true;
    auto t = changeSource(TrackSource::camera);
    co_await std::move(t);
}

// Applies changes of one source one at a time. The first caller runs the loop; callers that come
// during a wait only queue up, and the next round serves them together. If off and then on are
// asked while a change runs, one more round follows, and it reads the gate as it stands by then.
// The caller has to set asked or deviceChosen before calling.
QCoro::Task<void> RoomVideoCall::changeSource(TrackSource source) {
    QPointer<RoomVideoCall> self(this);
    auto mine = std::make_shared<ChangeWait>();
    changesOf(source).waiting.append(mine);
    if (!changesOf(source).busy) {
        changesOf(source).busy = true;
        while (!_left && (changesOf(source).asked || changesOf(source).deviceChosen)) {
            // Callers and flags are taken before the wait. What is asked during it sets the flags
            // again and gets a round of its own, so no request is lost.
            const QList<std::shared_ptr<ChangeWait>> asked = std::exchange(changesOf(source).waiting, {});
            changesOf(source).asked = false;
            const bool deviceChosen = std::exchange(changesOf(source).deviceChosen, false);
            std::exception_ptr failure;
            try {
                auto t = source == TrackSource::camera ? applyCamera(deviceChosen) : applyMicrophone(deviceChosen);
                co_await std::move(t);
            } catch (...) {
                failure = std::current_exception();
            }
            if (self) {
                // Done before the callers go on, so they find the lists already up to date.
                refreshDevices();
                refreshParticipants();
            }
            // These callers are finished even if the call was destroyed during the wait. They are
            // in a local list that the destructor can't see, and would otherwise wait forever.
            for (const auto &w : asked) {
                w->failure = failure;
                w->done->finish();
            }
            if (!self) co_return;
        }
        // All asked is applied, or the call was left and what is still asked no longer applies.
        SourceChanges &changes = changesOf(source);
        // Cleared before the callers are released, so one that asks for another change starts a
        // new run and doesn't queue behind one that has ended.
        changes.busy = false;
        changes.asked = false;
        changes.deviceChosen = false;
        // Those left over here get no failure: after leaving, their requests end quietly.
        for (const auto &w : std::exchange(changes.waiting, {})) w->done->finish();
    }
    // The running caller waits here too, though its own entry is finished by now. From here on
    // only locals are used, since the call may be gone when the wait ends.
    auto waiting = waitFor(mine->done);
    co_await std::move(waiting);
    // Each caller gets the failure of the round that served it, not of a later one.
    if (mine->failure) throw videoExceptionFrom(mine->failure, sourceOf(source));
}

namespace {

// Turns a publication that was already taken down into null, so the code below has one test for
// not published.
LocalMediaPublicationPtr published(LocalMediaPublicationPtr p) { return p && !p->unpublished() ? p : nullptr; }

}  // namespace

// What the gate allows, and only that: a pass is asked for right before each step that sends.
// await-safe: after each wait `self` is looked at before a member
QCoro::Task<void> RoomVideoCall::applyCamera(bool deviceChosen) {
    // Compares what is published with what the gate allows. Not published and allowed: publish.
    // Muted and allowed: unmute. Sending and not allowed: mute. In the remaining cases nothing is
    // done, so applying the same state twice changes nothing.
    QPointer<RoomVideoCall> self(this);
    LocalMediaPublicationPtr camera = published(_room->localParticipant().camera());
    if (deviceChosen && camera) {
        // A camera that is off holds no capture: it is only let go, and switching it on
        // publishes the chosen one.
        auto off = camera->unpublish();
        co_await std::move(off);
        if (!self) co_return;
        camera.reset();
    }
    // Asked for after the wait above, because the gate can have changed its mind while the old
    // camera was being taken down.
    const std::optional<PublishGate::Pass> pass = _gate->pass(GatedMedia::camera);
    if (!camera) {
        if (!pass) co_return;
        // A chosen camera that isn't in the list at the moment gives no device, and the camera is
        // published without a particular one.
        auto t =
            _room->localParticipant().publishCamera(*pass, _chosenCamera ? engineDevice(*_chosenCamera) : std::nullopt);
        co_await std::move(t);
    } else if (pass) {
        if (!camera->isMuted()) co_return;
        auto t = camera->unmute(*pass);
        co_await std::move(t);
    } else if (!camera->isMuted()) {
        // A camera that is off releases its capture.
        auto t = camera->mute();
        co_await std::move(t);
    }
}

// await-safe: after each wait `self` is looked at before a member
QCoro::Task<void> RoomVideoCall::applyMicrophone(bool deviceChosen) {
    // Follows the same steps as applyCamera, with one addition: the microphone set by
    // startedOnMicrophone gets a second attempt on the system's default when it fails.
    QPointer<RoomVideoCall> self(this);
    LocalMediaPublicationPtr mic = published(_room->localParticipant().microphone());
    if (deviceChosen && mic) {
        auto off = mic->unpublish();
        co_await std::move(off);
        if (!self) co_return;
        mic.reset();
    }
    const std::optional<PublishGate::Pass> pass = _gate->pass(GatedMedia::microphone);
    if (!mic) {
        if (!pass) co_return;
        std::optional<MediaDevice> device = _chosenMicrophone ? engineDevice(*_chosenMicrophone) : std::nullopt;
        // The device list may not have arrived when the call starts; the device remembered from
        // the settings is then used, as long as it is still the chosen one.
        if (!device && _startMicrophone && _chosenMicrophone == _startMicrophone->deviceId) device = _startMicrophone;
        // The ordinary way: the choice was made in the call, or there is no device to name. A
        // failure goes straight to the caller.
        if (!_startMicrophone || !device) {
            auto t = _room->localParticipant().publishMicrophone(*pass, device);
            co_await std::move(t);
            co_return;
        }
        // The one picked in the settings, first heard at this call's start: failing, the system's.
        std::exception_ptr failure;
        try {
            auto t = _room->localParticipant().publishMicrophone(*pass, device);
            co_await std::move(t);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        // Used up by this one attempt, whether it worked or not, so a later failure is reported
        // and doesn't fall back.
        _startMicrophone.reset();
        if (!failure) co_return;
        logSafe(QStringLiteral("calls: the picked microphone did not start"), failure);
        // With the choice dropped, the device list marks the system's default again, which is what
        // is published next.
        _chosenMicrophone.reset();
        // No particular device is wanted any more, so the gate must not hold the microphone back
        // for a missing one.
        _gate->setChosenDevicePresent(GatedMedia::microphone, true);
        // A new pass, since the gate can have closed during the failed attempt. Without one
        // nothing is sent.
        const std::optional<PublishGate::Pass> again = _gate->pass(GatedMedia::microphone);
        if (!again) co_return;
        auto t = _room->localParticipant().publishMicrophone(*again);
        co_await std::move(t);
    } else if (pass) {
        if (!mic->isMuted()) co_return;
        auto t = mic->unmute(*pass);
        co_await std::move(t);
    } else if (!mic->isMuted()) {
        auto t = mic->mute();
        co_await std::move(t);
    }
}

QCoro::Task<void> RoomVideoCall::reconnect() {
    checkNotLeft();
    auto t = _room->reconnect();
    co_await std::move(t);
}

QCoro::Task<void> RoomVideoCall::leave() {
    // The work is started once and its completion kept. A second caller, such as the provider's
    // dispose, waits for the same run and doesn't leave twice.
    if (!_leaving) {
        _leaving = runToCompletion(runLeave());
    }
    auto wait = waitFor(_leaving);
    co_await std::move(wait);
}

QCoro::Task<void> RoomVideoCall::runLeave() {
    // Holds the call alive to the end, even if whoever asked to leave lets go of it meanwhile.
    auto keep = shared_from_this();
    // Set before anything else: from here the listeners, refreshes and queued changes stop by
    // themselves, and the changes in progress find it after their waits.
    _left = true;
    _gateListening.reset();
    _unpluggedListening.reset();
    // Runs before the first wait. Later, a new join with the same id could already be in the
    // provider's map, and its entry would be removed instead.
    if (_afterLeave) _afterLeave(_callId);
    for (Subscription &s : _subscriptions) s.cancel();
    _subscriptions.clear();
    try {
        auto t = _room->leave();
        co_await std::move(t);
    } catch (...) {
        // A room that fails to leave doesn't stop the rest, so the capture, presence and device
        // list are still released.
        logSafe(QStringLiteral("calls: leaving the room failed"), std::current_exception());
    }
    // A share the desktop's picker chose is this call's own: the room does not release it.
    _shareStarting = false;
    // The desktop's dialog is still open: its start is cancelled here and startBroadcast, still
    // running, disposes of the source.
    if (std::shared_ptr<ScreenShareSource> pending = std::exchange(_pendingBroadcast, nullptr)) {
        auto d = pending->disable();
        co_await std::move(d);
    }
    {
        // The room is gone: this only releases the capture.
        auto t = endBroadcast();
        co_await std::move(t);
    }
    if (_shared) {
        _shared.reset();
        Q_EMIT sharedScreenChanged();
    }
    // refreshParticipants does nothing once the call is left, so the end state is set by hand: the
    // local participant keeps its ids but no tracks, and the others are gone.
    VideoParticipant local;
    local.participantId = _local.participantId;
    local.userId = _local.userId;
    local.installationId = _local.installationId;
    local.isLocal = true;
    _local = local;
    _participants.clear();
    Q_EMIT localChanged();
    Q_EMIT participantsChanged();
    // Comes after the room has left, because the room's signaling sends its own leave over this
    // presence.
    if (_presence) {
        auto t = _presence->dispose();
        co_await std::move(t);
    }
    if (_deviceList) _deviceList->dispose();
    // The room's listener was cancelled above, so the last state is set and signalled here.
    _connection = VideoConnectionState::Disconnected;
    Q_EMIT connectionStateChanged();
}

// --- the provider ---

RoomVideoProvider::RoomVideoProvider(RoomVideoProviderOptions options) : _o(std::move(options)) {}

RoomVideoProvider::~RoomVideoProvider() = default;

// Made on first use and then shared by the calls, which hold a bare pointer to it. The engine is
// asked for here only when no capture factory was given.
MediaCaptureBackend &RoomVideoProvider::capture() {
    if (!_capture) _capture = _o.capture ? _o.capture() : std::make_unique<EngineMediaBackend>(_o.engine());
    return *_capture;
}

// Goes through the whole list by id first, and only then by label. With id m1 and label USB
// stored, and the devices m2 "USB" and m1 "Built-in", m1 is chosen; without m1 it is m2. An empty
// stored id or label matches nothing, so unnamed devices aren't picked by accident.
std::optional<MediaDevice> storedMicrophone(const StoredDevice &stored, const QList<MediaDevice> &devices) {
    for (const bool byId : {true, false}) {
        for (const MediaDevice &d : devices) {
            if (d.kind != MediaDeviceKind::audioInput) continue;
            if (byId ? (!stored.id.isEmpty() && d.deviceId == stored.id)
                     : (!stored.label.isEmpty() && d.label == stored.label))
                return d;
        }
    }
    return std::nullopt;
}

QCoro::Task<void> RoomVideoProvider::prewarm() {
    // Optional work ahead of the first call: a disposed provider or one without an engine just
    // returns.
    if (_disposed || !_o.engine) co_return;
    QFuture<void> warming = PeerConnectionWarmup::warm(_o.engine(), _o.timers ? _o.timers : systemTimerFactory());
    co_await warming;
}

// Sets up presence, signaling and room, then wraps them in a call. Until the call exists, this
// method has to release what it made, which the failing paths below do. Room errors come out as a
// VideoException.
QCoro::Task<std::shared_ptr<VideoCall>> RoomVideoProvider::join(VideoJoinRequest request) {
    if (_disposed) throw VideoException(VideoErrorKind::Other);
    // A call not joined here sends nothing: no session, no presence.
    const std::shared_ptr<PublishGate> gate = request.gate;
    // Checked before the presence is created, so a refused call leaves no trace with the others.
    if (!gate || !gate->presencePass()) throw VideoException(VideoErrorKind::NotAllowed);
    QPointer<RoomVideoProvider> self(this);
    std::shared_ptr<CallMediaPresence> presence = _o.presence ? _o.presence(request) : nullptr;
    if (!presence) throw VideoException(VideoErrorKind::Other);
    auto signaling = std::make_shared<SupabaseCallSignaling>(presence);
    RoomEnvironment env;
    env.broker.baseUri = _o.client && _o.client() ? _o.client()->url() : QUrl();
    env.broker.baseUri.setPath(QStringLiteral("/functions/v1/realtime-broker"));
    auto clientFn = _o.client;
    const QString anon = _o.anonKey;
    auto now = _o.now;
    auto installation = _o.installationId;
    // Holds copies of the options and not the provider, which it may outlive. The captures are
    // read before its one wait; after it only locals are used. The token is looked up on each run,
    // so an expiring one is refreshed during a long call too.
    env.broker.headers = [clientFn, anon, now, installation]() -> QCoro::Task<BrokerHeaders> {
        SupabaseClient *client = clientFn ? clientFn() : nullptr;
        // A configured key wins; otherwise it is taken from the client's own headers.
        auto t = brokerHeaders(client, anon.isEmpty() ? anonKeyOf(client) : anon, now,
                               installation ? installation() : QString());
        const auto pairs = co_await std::move(t);
        BrokerHeaders out;
        for (const auto &[k, v] : pairs) out.append({k, v});
        co_return out;
    };
    env.engine = &_o.engine();
    env.capture = &capture();
    env.timers = _o.timers;
    env.networkReturns = _o.networkReturns;
    env.options = _o.roomOptions;
    env.gate = gate;
    RoomPtr room;
    std::exception_ptr failure;
    try {
        // The room gets the id in lower case, so spellings that differ only in case meet in one
        // room. The call and the map below keep the id as it was asked for.
        auto t = joinRoom(env, request.callId.toLower(), request.participantId(), signaling);
        room = co_await std::move(t);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto d = presence->dispose();
        co_await std::move(d);
        throw videoExceptionFrom(failure);
    }
    // The provider was destroyed during the join, and the engine and capture belong to it. The
    // room is left again instead of being handed out.
    if (!self) {
        auto t = room->leave();
        co_await std::move(t);
        throw VideoException(VideoErrorKind::Other);
    }
    auto devices = MediaDeviceList::create(capture(), _o.timers);
    auto call = std::make_shared<RoomVideoCall>(
        request.callId, room, gate, presence, devices, &capture(),
        [self](const QString &id) {
            if (self) self->_calls.remove(id);
        },
        _o.timers);
    // The map holds weak pointers, as videoView and dispose show by locking them, so the call
    // lives only as long as its caller or its own running work keeps it.
    _calls.insert(request.callId, call);
    // The microphone picked in the settings is the call's from the start, sent or not yet.
    if (request.microphoneDevice) {
        std::optional<MediaDevice> picked;
        // Enumerated separately because the call's own list may not be filled yet. If it fails or
        // nothing matches, the call simply starts without a chosen microphone.
        try {
            auto listing = capture().enumerateDevices();
            const QList<MediaDevice> listed = co_await std::move(listing);
            picked = storedMicrophone(*request.microphoneDevice, listed);
        } catch (...) {
        }
        if (picked) call->startedOnMicrophone(*picked);
    }
    // What the gate allows now is sent before the call is handed over; its later changes follow.
    auto starting = call->start();
    co_await std::move(starting);
    co_return std::static_pointer_cast<VideoCall>(call);
}

// Looks through the live calls for the track and builds a view on it. A local track is shown from
// its own media source, a remote one through its publication. Returns null when no call has the
// track, so the caller needs a case for that.
QWidget *RoomVideoProvider::videoView(const VideoTrack &track, bool cover, bool mirror, QWidget *parent) {
    ParticipantVideoView::Settings settings;
    settings.fit = cover ? VideoViewFit::cover : VideoViewFit::contain;
    // Asked for, mirroring is forced; otherwise the view's own rule decides (the local camera).
    if (mirror) settings.mirror = true;
    settings.clearPlaceholder = true;
    bool found = false;
    for (const auto &weak : std::as_const(_calls)) {
        const auto call = weak.lock();
        if (!call || call->isLeft()) continue;
        const RoomPtr &room = call->room();
        LocalParticipant &local = room->localParticipant();
        if (local.id() == track.participantId) {
            for (const LocalMediaPublicationPtr &p : local.trackPublications()) {
                // Compares the name that refreshParticipants put into the track; audio and already
                // unpublished tracks can't be shown.
                if (p->unpublished() || p->kind() != TrackKind::video || p->trackName() != track.trackName) continue;
                settings.source = p->mediaSource();
                found = settings.source != nullptr;
            }
        } else if (const RemoteParticipantPtr remote = room->participant(track.participantId)) {
            const RemoteTrackPublicationPtr p = remote->publication(track.trackName);
            if (p && !p->closed() && p->kind() == TrackKind::video) {
                settings.publication = std::make_shared<RoomVideoPublication>(p);
                // A remote view subscribes to the video and reports the size it needs, so layers
                // can be chosen by it. A local one receives nothing and needs neither.
                settings.subscribe = true;
                settings.reportLayers = true;
                found = true;
            }
        }
        if (found) break;
    }
    if (!found) return nullptr;
    auto *view = new ParticipantVideoView(std::move(settings), parent);
    // The name doubles as the key under which traceFramesOf reports this view's frames.
    view->setObjectName(QStringLiteral("video:") + trackKey(track));
    traceFramesOf(view);
    return view;
}

QCoro::Task<void> RoomVideoProvider::dispose() {
    // Set first, so a join begun while the calls are being left is refused.
    _disposed = true;
    // A copy of the list, because leaving a call removes its entry from the map during the loop.
    // The calls are left one after another, and expired ones are skipped.
    const auto calls = _calls.values();
    for (const auto &weak : calls) {
        if (auto call = weak.lock()) {
            auto t = call->leave();
            co_await std::move(t);
        }
    }
}

}  // namespace vantery::calls
