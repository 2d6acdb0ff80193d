#include "vantery/features/calls/presentation/call_defaults_section.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/calls/application/call_defaults_controller.h"
#include "vantery/features/calls/application/media_devices.h"
#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

const VideoDeviceKind kKinds[3] = {VideoDeviceKind::Microphone, VideoDeviceKind::Camera, VideoDeviceKind::Speaker};

std::optional<StoredDevice> storedOf(const CallDefaults &d, VideoDeviceKind kind) {
    switch (kind) {
        case VideoDeviceKind::Microphone: return d.microphone;
        case VideoDeviceKind::Camera: return d.camera;
        case VideoDeviceKind::Speaker: return d.speaker;
    }
    return std::nullopt;
}

}  // namespace

CallDefaultsSection::CallDefaultsSection(ProviderContainer &container, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("call-defaults"));
    _defaults = container.read(callDefaultsProvider);
    try {
        _devices = container.read(mediaDevicesProvider);
    } catch (...) {
        logSafe(QStringLiteral("calls: defaults: the devices are not available"), std::current_exception());
    }
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *col = new QVBoxLayout(this);
    auto *title = new QLabel(t.callsDefaultsTitle(), this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    col->addWidget(title);
    auto *form = new QFormLayout;
    const QString labels[3] = {t.callsViewDevicesMicrophone(), t.callsViewDevicesCamera(), t.callsViewDevicesSpeaker()};
    const char *keys[3] = {"call-defaults-microphone", "call-defaults-camera", "call-defaults-speaker"};
    for (int i = 0; i < 3; ++i) {
        _pickers[i] = new QComboBox(this);
        _pickers[i]->setObjectName(QString::fromLatin1(keys[i]));
        _pickers[i]->setAccessibleName(labels[i]);
        form->addRow(labels[i], _pickers[i]);
        const VideoDeviceKind kind = kKinds[i];
        connect(_pickers[i], &QComboBox::currentIndexChanged, this, [this, i, kind](int index) {
            if (_filling || index < 0) return;
            const QVariant data = _pickers[i]->itemData(index);
            std::optional<VideoDevice> device;
            if (data.isValid()) {
                device = VideoDevice{data.toString(), kind, _pickers[i]->itemText(index), false, false};
            }
            runDetached(_defaults->setDevice(kind, device));
        });
    }
    col->addLayout(form);
    _failed = new QLabel(t.callsDefaultsListFailed(), this);
    _failed->setObjectName(QStringLiteral("call-defaults-failed"));
    _retry = new QPushButton(t.commonTryAgain(), this);
    _retry->setObjectName(QStringLiteral("call-defaults-retry"));
    col->addWidget(_failed);
    col->addWidget(_retry, 0, Qt::AlignLeft);
    _failed->hide();
    _retry->hide();
    connect(_retry, &QPushButton::clicked, this, [this] { reload(); });
    _micOff = new QCheckBox(t.callsDefaultsJoinMicOff(), this);
    _micOff->setObjectName(QStringLiteral("call-join-mic-off"));
    _micOff->setToolTip(t.callsDefaultsJoinMicOffHint());
    _cameraOff = new QCheckBox(t.callsDefaultsJoinCameraOff(), this);
    _cameraOff->setObjectName(QStringLiteral("call-join-camera-off"));
    _cameraOff->setToolTip(t.callsDefaultsJoinCameraOffHint());
    col->addWidget(_micOff);
    col->addWidget(_cameraOff);
    auto *note = new QLabel(t.callsDefaultsThisDevice(), this);
    note->setWordWrap(true);
    col->addWidget(note);
    connect(_micOff, &QCheckBox::toggled, this, [this](bool on) {
        if (!_filling) runDetached(_defaults->setJoinWithMicOff(on));
    });
    connect(_cameraOff, &QCheckBox::toggled, this, [this](bool on) {
        if (!_filling) runDetached(_defaults->setJoinWithCameraOff(on));
    });
    connect(_defaults.get(), &ControllerBase::changed, this, [this] { refresh(); });
    refresh();
    reload();
}

CallDefaultsSection::~CallDefaultsSection() { *_alive = false; }

QComboBox *CallDefaultsSection::picker(int kind) const { return _pickers[kind]; }

void CallDefaultsSection::refresh() {
    const CallDefaults d = _defaults->state();
    _filling = true;
    _micOff->setChecked(d.joinWithMicOff);
    _cameraOff->setChecked(d.joinWithCameraOff);
    for (int i = 0; i < 3; ++i) {
        const auto stored = storedOf(d, kKinds[i]);
        int at = 0;
        for (int j = 1; j < _pickers[i]->count(); ++j) {
            if (stored && _pickers[i]->itemData(j).toString() == stored->id) at = j;
        }
        _pickers[i]->setCurrentIndex(at);
    }
    _filling = false;
}

void CallDefaultsSection::reload() {
    if (!_devices) {
        _failed->show();
        _retry->show();
        return;
    }
    std::weak_ptr<bool> alive = _alive;
    runDetached([](CallDefaultsSection *self, std::weak_ptr<bool> alive, std::shared_ptr<MediaDevices> devices)
                    -> QCoro::Task<void> {
        QList<VideoDevice> list;
        std::exception_ptr failure;
        try {
            auto task = devices->list();
            list = co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        // The section may be gone: drop the answer then.
        if (auto a = alive.lock(); !a || !*a) co_return;
        if (failure) logSafe(QStringLiteral("calls: defaults: listing the devices"), failure);
        self->_failed->setVisible(bool(failure));
        self->_retry->setVisible(bool(failure));
        if (failure) co_return;
        const AppLocalizations t = AppLocalizations::of(self);
        self->_filling = true;
        for (int i = 0; i < 3; ++i) {
            QComboBox *box = self->_pickers[i];
            box->clear();
            box->addItem(t.callsViewDeviceDefault());
            int position = 0;
            for (const VideoDevice &d : list) {
                if (d.kind != kKinds[i]) continue;
                ++position;
                box->addItem(d.label.isEmpty() ? t.callsViewDeviceFallback(videoDeviceKindName(d.kind), position) : d.label,
                             d.id);
            }
            const auto stored = storedOf(self->_defaults->state(), kKinds[i]);
            if (stored && box->findData(stored->id) < 0) {
                // A stored device that is not plugged in stays chosen, marked so.
                box->addItem((stored->label.isEmpty() ? stored->id : stored->label) + QStringLiteral(" — ") +
                                 t.callsDefaultsNotConnected(),
                             stored->id);
            }
        }
        self->_filling = false;
        self->refresh();
    }(this, alive, _devices));
}

}  // namespace vantery::calls
