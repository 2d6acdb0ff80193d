/*
 * Keeps the latest DeviceChromeData for a widget tree and tells readers which parts of it changed.
 * With the channel source, snapshots arrive from the platform, are queued to onMessage, parsed,
 * and handed to apply, which compares, stores and signals. Widgets find their scope by walking up
 * their parents through DeviceChrome, and BarSideListener narrows the signal to the bar side.
 */
#include "vantery/features/home/presentation/device_chrome.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "vantery/core/channels/platform_channels.h"
#include "vantery/core/logging/log_safe.h"

namespace vantery {

// The owner becomes the QObject parent, and scopeOf finds the scope through that link.
DeviceChromeScope::DeviceChromeScope(QWidget *owner, DeviceChromeSource source) : QObject(owner), _source(source) {
    setObjectName(QStringLiteral("device-chrome-scope"));
    if (_source == DeviceChromeSource::iosChannel) startChannel();
}

DeviceChromeScope::~DeviceChromeScope() {
    // False when the channel was never started or when listen failed, so no cancel is sent then.
    if (!_listening) return;
    _listening = false;
    PlatformChannels::instance().setHandler(kEvents, {});
    // A failure to cancel changes nothing here.
    PlatformChannels::instance().invoke(kChannel, QStringLiteral("cancel"), {}, [](ChannelReply) {});
}

int DeviceChromeScope::changedAspects(const DeviceChromeData &previous, const DeviceChromeData &next) {
    int aspects = 0;
    if (previous.bar != next.bar) aspects |= barEdgeAspect;
    const auto statusOf = [](const DeviceChromeData &d) {
        return d.hinge ? std::optional<HingeStatus>(d.hinge->status) : std::nullopt;
    };
    // A hinge whose status changes sets foldAspect and hingeAspect, 2 + 8 = 10; a change in
    // another hinge field sets just 8.
    if (previous.fold != next.fold || previous.occlusions != next.occlusions || previous.inactive != next.inactive ||
        statusOf(previous) != statusOf(next)) {
        aspects |= foldAspect;
    }
    if (previous.horizontalSizeClass != next.horizontalSizeClass ||
        previous.verticalSizeClass != next.verticalSizeClass) {
        aspects |= sizeClassAspect;
    }
    if (previous.hinge != next.hinge) aspects |= hingeAspect;
    return aspects;
}

void DeviceChromeScope::apply(const DeviceChromeData &data) {
    if (data == _data) return;
    const int aspects = changedAspects(_data, data);
    // Stored before the signal, so a slot that reads data() gets the new values.
    _data = data;
    Q_EMIT changed(aspects);
}

void DeviceChromeScope::startChannel() {
    // Set before listen is invoked, so that a failed reply can clear it again.
    _listening = true;
    QPointer<DeviceChromeScope> self(this);
    // Each snapshot gets an empty reply.
    PlatformChannels::instance().setHandler(
        kEvents, [self](const QString &, const QVariant &message, ChannelResultCallback reply) {
            // Queued, so the reply below does not wait for the snapshot to be applied.
            QMetaObject::invokeMethod(
                self.data(),
                [self, message] {
                    if (self) self->onMessage(message);
                },
                Qt::QueuedConnection);
            reply(ChannelReply::success());
        });
    PlatformChannels::instance().invoke(kChannel, QStringLiteral("listen"), {}, [self](ChannelReply reply) {
        if (!self || reply.ok()) return;
        if (reply.kind == ChannelReply::Kind::Error) {
            logSafe(QStringLiteral("device chrome: listen failed"),
                    std::make_exception_ptr(std::runtime_error(reply.errorCode.toStdString())));
        }
        self->_listening = false;
        PlatformChannels::instance().setHandler(kEvents, {});
    });
}

void DeviceChromeScope::onMessage(const QVariant &message) {
    if (!message.isValid() || message.isNull()) return;
    const QVariantMap envelope = message.toMap();
    if (envelope.contains(QStringLiteral("error"))) {
        logSafe(QStringLiteral("device chrome: an error event"));
        return;
    }
    // A message without a "value" key is parsed whole as the snapshot.
    apply(DeviceChromeData::fromSnapshot(envelope.value(QStringLiteral("value"), message)));
}

void BarSideListener::attach(QWidget *reader, std::function<void()> onChange) {
    const DeviceChromeScope *scope = DeviceChrome::scopeOf(reader);
    // Makes repeated calls cheap and free of double connections. Finding no scope leaves the
    // earlier connection in place.
    if (!scope || scope == _scope) return;
    QObject::disconnect(_connection);
    _scope = scope;
    _connection = QObject::connect(scope, &DeviceChromeScope::changed, reader, [onChange](int aspects) {
        if (aspects & barEdgeAspect) onChange();
    });
}

const DeviceChromeScope *DeviceChrome::scopeOf(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        // Direct children only, or a scope deeper down in another branch could be taken for one
        // above the widget.
        if (auto *scope = w->findChild<DeviceChromeScope *>(QString(), Qt::FindDirectChildrenOnly)) return scope;
    }
    return nullptr;
}

DeviceChromeData DeviceChrome::of(const QWidget *widget) {
    const DeviceChromeScope *scope = scopeOf(widget);
    return scope ? scope->data() : DeviceChromeData{};
}

}  // namespace vantery
