/*
 * Converts the stored call preferences between a CallDefaults value and compact JSON text, and
 * renders the same value as readable text with device labels only. Writing joins pieces that the
 * JSON writer has escaped; reading goes through Qt's parser and judges each key by itself, so one
 * damaged device entry does not cost the others.
 */
#include "vantery/features/calls/domain/call_defaults.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace vantery::calls {

namespace {
QString quoted(const QString &text) {
    // One JSON string, escaped by the JSON writer itself.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Cuts off the array's brackets: the text a"b is written as ["a\"b"], which leaves "a\"b" with
    // its quotes.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}
QString deviceText(const StoredDevice &d) {
    return QStringLiteral("{\"id\":") + quoted(d.id) + QStringLiteral(",\"label\":") + quoted(d.label) +
           QLatin1Char('}');
}
// The id decides: without a string id there is no device, while a missing or non-string label
// becomes an empty one.
std::optional<StoredDevice> deviceOf(const QJsonValue &v) {
    if (!v.isObject() || !v.toObject().value(QLatin1String("id")).isString()) {
        return std::nullopt;
    }
    const QJsonObject o = v.toObject();
    return StoredDevice{o.value(QLatin1String("id")).toString(), o.value(QLatin1String("label")).toString()};
}
}  // namespace

QString CallDefaults::toJsonText() const {
    // QJsonObject would write its keys sorted, camera ahead of microphone, so the parts are joined
    // by hand to keep their order. The empty value gives "{}", which fromJsonText reads back as
    // empty.
    QStringList parts;
    if (microphone) parts.append(QStringLiteral("\"microphone\":") + deviceText(*microphone));
    if (camera) parts.append(QStringLiteral("\"camera\":") + deviceText(*camera));
    if (speaker) parts.append(QStringLiteral("\"speaker\":") + deviceText(*speaker));
    if (joinWithMicOff) parts.append(QStringLiteral("\"joinWithMicOff\":true"));
    if (joinWithCameraOff) parts.append(QStringLiteral("\"joinWithCameraOff\":true"));
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

CallDefaults CallDefaults::fromJsonText(const QString &text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Empty text is a parse error and a top-level array is no object; both give the default value.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return {};
    }
    const QJsonObject o = doc.object();
    CallDefaults d;
    d.microphone = deviceOf(o.value(QLatin1String("microphone")));
    d.camera = deviceOf(o.value(QLatin1String("camera")));
    d.speaker = deviceOf(o.value(QLatin1String("speaker")));
    // Only the JSON value true sets a flag; 1, "true" or a missing key leaves it off.
    d.joinWithMicOff = o.value(QLatin1String("joinWithMicOff")) == QJsonValue(true);
    d.joinWithCameraOff = o.value(QLatin1String("joinWithCameraOff")) == QJsonValue(true);
    return d;
}

QString StoredDevice::text() const { return QStringLiteral("StoredDevice(\"") + label + QStringLiteral("\")"); }

QString CallDefaults::text() const {
    const auto device = [](const std::optional<StoredDevice> &d) { return d ? d->text() : QStringLiteral("null"); };
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("CallDefaults(mic: ") + device(microphone) + QStringLiteral(", camera: ") + device(camera) +
           QStringLiteral(", speaker: ") + device(speaker) + QStringLiteral(", micOff: ") + flag(joinWithMicOff) +
           QStringLiteral(", cameraOff: ") + flag(joinWithCameraOff) + QLatin1Char(')');
}

}  // namespace vantery::calls
