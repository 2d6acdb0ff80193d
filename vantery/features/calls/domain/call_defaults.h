#pragma once

// The devices and join switches calls use on this computer, as the preference "call_defaults"
// keeps them (a JSON object; nothing stored for the empty value).

#include <QtCore/QString>

#include <optional>

namespace vantery::calls {

struct StoredDevice {
    QString id;
    QString label;  // may be empty
    bool operator==(const StoredDevice &) const = default;
    // StoredDevice("USB microphone"): the label only, so logs never carry the device id.
    QString text() const;
};

struct CallDefaults {
    std::optional<StoredDevice> microphone;
    std::optional<StoredDevice> camera;
    std::optional<StoredDevice> speaker;
    bool joinWithMicOff = false;
    bool joinWithCameraOff = false;

    bool isEmpty() const { return *this == CallDefaults{}; }
    // CallDefaults(mic: StoredDevice("…"), camera: null, speaker: null, micOff: false, cameraOff: true)
    QString text() const;
    bool operator==(const CallDefaults &) const = default;

    // The stored text: keys in the order microphone, camera, speaker, the two flags; absent
    // devices and false flags left out.
    QString toJsonText() const;
    // Lenient: anything unreadable reads as the empty value or as no device.
    static CallDefaults fromJsonText(const QString &text);
};

}  // namespace vantery::calls
