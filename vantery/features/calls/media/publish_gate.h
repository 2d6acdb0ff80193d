#pragma once

// The one right to send this device's microphone, camera and presence in a call. What is sent
// follows the call's state and the person's last choice, never the path that asked: a key, a
// button, a device change or a view only records a choice here, and the room publishes a track,
// turns one on again or enters the call's presence only with a pass this gate makes.
//
//   auto gate = std::make_shared<PublishGate>();
//   gate->setJoined(true);                      // placed, answered or joined here
//   gate->choose(GatedMedia::microphone, true); // her choice, kept while the call rings
//   gate->setAnswered(true);                    // now it may be sent
//   if (auto pass = gate->pass(GatedMedia::microphone)) participant.publishMicrophone(*pass);

#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

namespace vantery::calls {

enum class GatedMedia { microphone, camera };
QString gatedMediaName(GatedMedia media);  // "microphone"

class PublishGate {
public:
    // What the room's publishing calls take: made only by the gate, while it allows.
    class Pass {
    public:
        GatedMedia media() const { return _media; }

    private:
        friend class PublishGate;
        explicit Pass(GatedMedia media) : _media(media) {}
        GatedMedia _media;
    };
    class PresencePass {
    private:
        friend class PublishGate;
        PresencePass() = default;
    };

    // Joined at the service from this device: a call placed here, answered here, or a meeting
    // after its own Join. Without it nothing of the call is announced.
    void setJoined(bool joined);
    // Someone else is in the call with her: not while it rings out.
    void setAnswered(bool answered);
    // Her last choice for the call. Turning on is refused (false) while the device she chose is
    // away: it would be sent from another one.
    bool choose(GatedMedia media, bool on);
    // Whether the device she chose is there (none chosen: the system's, always there). Gone while
    // on, her choice turns off and `unplugged` says so; back, nothing turns on by itself.
    void setChosenDevicePresent(GatedMedia media, bool present);

    bool joined() const { return _joined; }
    bool answered() const { return _answered; }
    bool chosen(GatedMedia media) const { return of(media).on; }
    bool chosenDevicePresent(GatedMedia media) const { return of(media).present; }
    bool allows(GatedMedia media) const;
    std::optional<Pass> pass(GatedMedia media) const;
    std::optional<PresencePass> presencePass() const;

    // Called after every change of the state or of a choice, and with the source when the device
    // she chose for a source that was on went away (it is off now); each until its handle goes.
    using Listening = std::shared_ptr<void>;
    [[nodiscard]] Listening onChange(std::function<void()> fn);
    [[nodiscard]] Listening onUnplugged(std::function<void(GatedMedia)> fn);

    // PublishGate(joined, answered, microphone: on, camera: off, away)
    QString text() const;

private:
    struct Choice {
        bool on = false;
        bool present = true;
    };
    const Choice &of(GatedMedia media) const { return media == GatedMedia::microphone ? _microphone : _camera; }
    Choice &of(GatedMedia media) { return media == GatedMedia::microphone ? _microphone : _camera; }
    void changed();

    bool _joined = false;
    bool _answered = false;
    Choice _microphone;
    Choice _camera;
    struct Listener {
        std::function<void()> changed;
        std::function<void(GatedMedia)> unplugged;
    };
    QList<std::weak_ptr<Listener>> _listeners;
    Listening add(std::shared_ptr<Listener> listener);
};

}  // namespace vantery::calls
