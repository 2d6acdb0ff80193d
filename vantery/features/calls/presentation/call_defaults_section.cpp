/*
 * Shows the stored default devices and join switches for calls, and runs a live test of camera,
 * microphone and speaker. Stored values flow from the defaults controller through refresh(); edits
 * go back to the controller, whose changed signal redraws the section. The test keeps its state in
 * plain fields that updateTest() turns into widgets. Opening a device takes time, so startTest()
 * and stopTest() raise `_generation`, and a coroutine that wakes with an older number discards its
 * result. A device picked during a test is stored first and then reopened, as opening reads the
 * stored id. A call that starts ends the test.
 */
#include "vantery/features/calls/presentation/call_defaults_section.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include "packages/rtc_engine/rtc_engine.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/calls/application/call_defaults_controller.h"
#include "vantery/features/calls/application/call_sounds.h"
#include "vantery/features/calls/application/media_devices.h"
#include "vantery/features/calls/media/video_renderer.h"
#include "vantery/features/calls/presentation/call_glyphs.h"
#include "vantery/features/calls/presentation/call_notices.h"
#include "vantery/features/calls/presentation/device_picker_dialog.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::calls {

namespace {

// The index is shared: the rows, their labels, their keys and their glyphs below are listed in
// this same order, so a change here has to be made in each of them.
const VideoDeviceKind kKinds[3] = {VideoDeviceKind::Microphone, VideoDeviceKind::Camera, VideoDeviceKind::Speaker};
constexpr int kPanelWidth = 360;

// An empty result means that no device was chosen and the system default applies.
std::optional<StoredDevice> storedOf(const CallDefaults &d, VideoDeviceKind kind) {
    switch (kind) {
        case VideoDeviceKind::Microphone: return d.microphone;
        case VideoDeviceKind::Camera: return d.camera;
        case VideoDeviceKind::Speaker: return d.speaker;
    }
    return std::nullopt;
}

// Gives an empty id when nothing is stored. playSound() turns that back into "no device" before it
// asks for the sound.
QString storedId(const CallDefaults &d, VideoDeviceKind kind) {
    const auto s = storedOf(d, kind);
    return s ? s->id : QString();
}

// A device failure as the panel says it: the media error's text; anything else is that
// source's "device unavailable".
QString deviceErrorText(const AppLocalizations &t, const std::exception_ptr &error, VideoTrackSource source) {
    std::optional<QString> text;
    // Rethrowing is the way to learn the type behind an exception_ptr, so `error` must not be null
    // here.
    try {
        std::rethrow_exception(error);
    } catch (const VideoException &e) {
        text = videoErrorText(t, e);
    } catch (...) {
        // A plain std::runtime_error from opening the camera, for example, is reported as
        // DeviceUnavailable with the camera as its source.
        text = videoErrorText(t, VideoException(VideoErrorKind::DeviceUnavailable, source, error));
    }
    // videoErrorText() may have no text for an error; the panel still has to say something.
    return text.value_or(t.callsMediaErrorOther());
}

QLabel *panelText(QWidget *parent, const QString &key, bool small = true) {
    auto *label = bodyText(QString(), parent, false, small);
    label->setObjectName(key);
    label->setWordWrap(true);
    // Wrapped text is held to the width of the preview, so a long error does not stretch the
    // panel.
    label->setMaximumWidth(kPanelWidth);
    return label;
}

// The preview's box: 16:9 at the panel's width, the corners rounded.
class PreviewFrame : public QWidget {
public:
    explicit PreviewFrame(QWidget *parent) : QWidget(parent) {
        // Whole-number division: 360 * 9 / 16 gives 202.
        setFixedSize(kPanelWidth, kPanelWidth * 9 / 16);
    }

protected:
    // The background is what shows while the empty page is on top, before or between pictures.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::AlternateBase));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    void resizeEvent(QResizeEvent *) override {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        // The mask also clips the child widgets, so the video itself gets the rounded corners. It
        // uses the same radius of 12 as the painted background.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

// The filled part of the level bar, in the palette's highlight.
class LevelFill : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
};

}  // namespace

LevelBar::LevelBar(QWidget *parent) : QWidget(parent) {
    setFixedHeight(8);
    setMaximumWidth(kPanelWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _fill = new LevelFill(this);
    _fill->setObjectName(QStringLiteral("call-defaults-level-fill"));
    // Gives the fill a geometry that matches the starting fraction before the first resize.
    place();
}

void LevelBar::setFraction(double fraction) {
    // Out-of-range levels are cut to the ends: 1.3 becomes 1.0 and -0.2 becomes 0.0.
    fraction = std::clamp(fraction, 0.0, 1.0);
    // updateTest() calls this for unrelated changes too; an equal value needs no new geometry.
    if (fraction == _fraction) return;
    _fraction = fraction;
    place();
}

void LevelBar::place() {
    // Rounded to whole pixels: a fraction of 0.25 in a bar 200 wide gives 50, while 0.001 gives 0.
    const int w = int(std::lround(_fraction * width()));
    _fill->setGeometry(0, 0, w, height());
    // A fill without width is hidden rather than left as an empty child.
    _fill->setVisible(w > 0);
}

// The fraction stays as it is, but its width in pixels has to be worked out again from the new
// size.
void LevelBar::resizeEvent(QResizeEvent *) { relayoutForWidth(this, [&] { place(); }); }

void LevelBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor track = palette().color(QPalette::WindowText);
    // A faint tint of the text colour follows light and dark palettes alike. The fill is a child
    // widget and is therefore painted over this track.
    track.setAlphaF(0.14);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
}

CallDefaultsSection::CallDefaultsSection(ProviderContainer &container, QWidget *parent, Anchor anchor)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("call-defaults"));
    // Wraps a row through the caller's `anchor` when one was given and the key has an anchor id;
    // otherwise the row goes into the column unchanged.
    const auto anchored = [anchor](const QString &key, QWidget *row) -> QWidget * {
        const QString id = callsAnchorsByKey().value(key);
        return anchor && !id.isEmpty() ? anchor(id, row) : row;
    };
    _defaults = container.read(callDefaultsProvider);
    // The section is still of use without device access, as the join switches keep working.
    // `_devices` then stays null, which startTest(), stopTest(), playSound() and the destructor
    // check.
    try {
        _devices = container.read(mediaDevicesProvider);
    } catch (...) {
        logSafe(QStringLiteral("calls: defaults: the devices are not available"), std::current_exception());
    }
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);  // in line with the page's other sections
    auto *title = new QLabel(t.callsDefaultsTitle(), this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    col->addWidget(title);
    auto *note = new QLabel(t.callsDefaultsThisDevice(), this);
    note->setWordWrap(true);
    col->addWidget(note);

    const QString labels[3] = {t.callsViewDevicesMicrophone(), t.callsViewDevicesCamera(), t.callsViewDevicesSpeaker()};
    const char *keys[3] = {"call-defaults-microphone", "call-defaults-camera", "call-defaults-speaker"};
    for (int i = 0; i < 3; ++i) {
        _rows[i] = new DeviceRow(labels[i], QString(), this);
        _rows[i]->setObjectName(QString::fromLatin1(keys[i]));
        _rows[i]->setMark(DeviceRow::Mark::dropDown);
        col->addWidget(anchored(QString::fromLatin1(keys[i]), _rows[i]));
        // Copied for the handler, which runs long after the loop index is gone.
        const VideoDeviceKind kind = kKinds[i];
        connect(_rows[i], &QAbstractButton::clicked, this, [this, kind] { pick(kind); });
    }

    // The test row and, while testing, its panel under it.
    auto *testRow = new QWidget(this);
    auto *testLine = new QHBoxLayout(testRow);
    testLine->setContentsMargins(0, 8, 0, 4);
    auto *testTexts = new QVBoxLayout;
    testTexts->setSpacing(2);
    testTexts->addWidget(new QLabel(t.callsDefaultsTestTitle(), testRow));
    _testHint = bodyText(QString(), testRow, false, true);
    _testHint->setObjectName(QStringLiteral("call-defaults-test-hint"));
    _testHint->setWordWrap(true);
    testTexts->addWidget(_testHint);
    testLine->addLayout(testTexts, 1);
    _start = new QPushButton(t.callsDefaultsTestStart(), testRow);
    _start->setObjectName(QStringLiteral("call-defaults-test-start"));
    _stop = new QPushButton(t.callsDefaultsTestStop(), testRow);
    _stop->setObjectName(QStringLiteral("call-defaults-test-stop"));
    // Start and stop share one place in the row; updateTest() shows one of them at a time.
    testLine->addWidget(_start, 0, Qt::AlignVCenter);
    testLine->addWidget(_stop, 0, Qt::AlignVCenter);
    connect(_start, &QPushButton::clicked, this, [this] { startTest(); });
    connect(_stop, &QPushButton::clicked, this, [this] { stopTest(); });
    col->addWidget(anchored(QStringLiteral("call-defaults-test"), testRow));

    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("call-defaults-test-panel"));
    auto *panel = new QVBoxLayout(_panel);
    panel->setContentsMargins(32, 4, 0, 8);
    panel->setSpacing(0);
    auto *frame = new PreviewFrame(_panel);
    frame->setAccessibleName(t.callsDefaultsCameraPreview());
    // The preview has four pages, of which one shows: the picture, the error, the spinner and an
    // empty page. updateTest() makes the choice.
    _preview = new QStackedLayout(frame);
    _surface = new VideoSurface(frame);
    _surface->setObjectName(QStringLiteral("call-defaults-camera-preview"));
    _surface->setAccessibleName(t.callsDefaultsCameraPreview());
    _surface->setFit(VideoViewFit::cover);
    _surface->setMirror(true);
    _cameraErrorLabel = bodyText(QString(), frame, true, true);
    _cameraErrorLabel->setObjectName(QStringLiteral("call-defaults-camera-error"));
    _cameraErrorLabel->setWordWrap(true);
    _cameraErrorLabel->setContentsMargins(16, 0, 16, 0);
    _cameraErrorLabel->setAlignment(Qt::AlignCenter);
    auto *spinnerBox = new QWidget(frame);
    auto *spinnerLine = new QVBoxLayout(spinnerBox);
    // The ring sits inside a box that centres it. The box is the page of the stack, so
    // updateTest() has to select the ring's parent and not the ring.
    _cameraSpinner = new ProgressRing(28, 3, spinnerBox);
    _cameraSpinner->setObjectName(QStringLiteral("call-defaults-camera-opening"));
    spinnerLine->addWidget(_cameraSpinner, 0, Qt::AlignCenter);
    _cameraNothing = new QWidget(frame);
    _preview->addWidget(_surface);
    _preview->addWidget(_cameraErrorLabel);
    _preview->addWidget(spinnerBox);
    _preview->addWidget(_cameraNothing);
    panel->addWidget(frame, 0, Qt::AlignLeft);
    addGap(panel, 12);
    _micErrorLabel = panelText(_panel, QStringLiteral("call-defaults-microphone-error"));
    _unavailableLabel = panelText(_panel, QStringLiteral("call-defaults-level-unavailable"));
    _unavailableLabel->setText(t.callsDefaultsLevelUnavailable());
    panel->addWidget(_micErrorLabel);
    panel->addWidget(_unavailableLabel);
    _levelRow = new QWidget(_panel);
    _levelRow->setMaximumWidth(kPanelWidth);
    auto *levelCol = new QVBoxLayout(_levelRow);
    levelCol->setContentsMargins(0, 0, 0, 0);
    levelCol->setSpacing(4);
    auto *levelLine = new QHBoxLayout;
    levelLine->addWidget(iconLabel(CallGlyph::microphone, _levelRow));
    _levelBar = new LevelBar(_levelRow);
    _levelBar->setObjectName(QStringLiteral("call-defaults-level"));
    _levelBar->setAccessibleName(t.callsDefaultsLevel());
    levelLine->addWidget(_levelBar, 1, Qt::AlignVCenter);
    levelCol->addLayout(levelLine);
    levelCol->addWidget(bodyText(t.callsDefaultsLevelHint(), _levelRow, false, true));
    panel->addWidget(_levelRow);
    addGap(panel, 12);
    _play = new QPushButton(t.callsDefaultsPlaySound(), _panel);
    _play->setObjectName(QStringLiteral("call-defaults-play-sound"));
    panel->addWidget(_play, 0, Qt::AlignLeft);
    addGap(panel, 4);
    _soundFailedLabel = panelText(_panel, QStringLiteral("call-defaults-sound-failed"));
    _soundFailedLabel->setText(t.callsDefaultsSoundFailed());
    _onDefaultLabel = panelText(_panel, QStringLiteral("call-defaults-sound-on-default"));
    _onDefaultLabel->setText(t.callsDefaultsSoundOnDefault());
    panel->addWidget(_soundFailedLabel);
    panel->addWidget(_onDefaultLabel);
    connect(_play, &QPushButton::clicked, this, [this] { runDetached(playSound()); });
    col->addWidget(_panel);

    _micOff = new QCheckBox(t.callsDefaultsJoinMicOff(), this);
    _micOff->setObjectName(QStringLiteral("call-defaults-join-mic-off"));
    _micOff->setToolTip(t.callsDefaultsJoinMicOffHint());
    _cameraOff = new QCheckBox(t.callsDefaultsJoinCameraOff(), this);
    _cameraOff->setObjectName(QStringLiteral("call-defaults-join-camera-off"));
    _cameraOff->setToolTip(t.callsDefaultsJoinCameraOffHint());
    // Puts a switch and its hint into one row widget, so that anchored() can wrap both together.
    // The checkbox was created on the section and is moved into the row here; the hint is indented
    // to stand under its label.
    const auto switchRow = [this](QCheckBox *box, const QString &hint) {
        auto *row = new QWidget(this);
        auto *rowCol = new QVBoxLayout(row);
        rowCol->setContentsMargins(0, 6, 0, 6);
        rowCol->setSpacing(2);
        box->setParent(row);
        rowCol->addWidget(box);
        auto *sub = bodyText(hint, row, false, true);
        sub->setWordWrap(true);
        sub->setContentsMargins(24, 0, 0, 0);
        rowCol->addWidget(sub);
        return row;
    };
    col->addWidget(anchored(QStringLiteral("call-defaults-join-mic-off"), switchRow(_micOff, t.callsDefaultsJoinMicOffHint())));
    col->addWidget(
        anchored(QStringLiteral("call-defaults-join-camera-off"), switchRow(_cameraOff, t.callsDefaultsJoinCameraOffHint())));
    connect(_micOff, &QCheckBox::toggled, this, [this](bool on) {
        // setChecked() in refresh() also emits toggled; without this test, filling the switch
        // would store the value that was just read.
        if (!_filling) runDetached(_defaults->setJoinWithMicOff(on));
    });
    connect(_cameraOff, &QCheckBox::toggled, this, [this](bool on) {
        if (!_filling) runDetached(_defaults->setJoinWithCameraOff(on));
    });
    connect(_defaults.get(), &ControllerBase::changed, this, [this] {
        refresh();
        // The stored speaker decides whether the "played on the default" note shows, so a change
        // of the defaults touches the test part too.
        updateTest();
    });
    try {
        // A call that starts takes the devices: the test stops and waits for the call to end.
        QPointer<CallDefaultsSection> self(this);
        // The handle is kept in `_inCall`, and the destructor closes it to end the listening.
        _inCall = container.listen<bool>(myInCallProvider, [self](const bool &inCall) {
            if (!self) return;
            // Stops first, then redraws. The second call matters when no test was running: it
            // disables the start button and swaps the hint.
            if (inCall && self->_testing) self->stopTest();
            self->updateTest();
        });
    } catch (...) {
        // No call state in this container: never in a call.
    }
    col->addStretch(1);
    // These need the finished widgets: rows, play button and registered icon labels for the first,
    // the checkboxes and the test panel for the other two.
    paintIcons();
    refresh();
    updateTest();
}

QLabel *CallDefaultsSection::iconLabel(CallGlyph glyph, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setFixedSize(20, 20);
    // Registered so that paintIcons() can draw the label again in the colours of a new theme; this
    // function leaves it blank.
    _icons.emplace_back(label, glyph);
    return label;
}

// The glyphs take the text's colour, again when the theme changes.
void CallDefaultsSection::paintIcons() {
    const QColor ink = palette().color(QPalette::WindowText);
    for (const auto &[label, glyph] : _icons) label->setPixmap(callIcon(glyph, ink, 20).pixmap(20, 20));
    const CallGlyph glyphs[3] = {CallGlyph::microphone, CallGlyph::camera, CallGlyph::speaker};
    // Same order as kKinds, so the glyph at index i belongs to the row at index i.
    for (int i = 0; i < 3; ++i) _rows[i]->setLeadingIcon(callIcon(glyphs[i], ink, 20));
    _play->setIcon(callIcon(CallGlyph::speaker, palette().color(QPalette::Highlight), 18));
}

void CallDefaultsSection::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The icons are ready-made pixmaps with the old colour in them, so a repaint alone would not
    // change them.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) paintIcons();
}

void CallDefaultsSection::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    trace();
}

CallDefaultsSection::~CallDefaultsSection() {
    *_alive = false;
    // Coroutines still waiting for a device see a changed number or a null guard, and close what
    // they opened.
    ++_generation;
    // Closed before the devices are let go, so a call state arriving from here on cannot reach the
    // section.
    _inCall.close();
    // Released without waiting: the tests' own stops finish on their own.
    dropCamera();
    // The child widgets are deleted later, by the QWidget base, so the drop functions can still
    // use them here.
    dropMicrophone();
    if (_devices) runDetached(_devices->stopTestSound());
}

QPushButton *CallDefaultsSection::testButton() const { return _testing ? _stop : _start; }

bool CallDefaultsSection::inCall() const {
    try {
        // Read afresh on each use. A container that cannot provide the state counts as not being
        // in a call, as in the constructor.
        return _container.read(myInCallProvider);
    } catch (...) {
        return false;
    }
}

void CallDefaultsSection::refresh() {
    const CallDefaults d = _defaults->state();
    const AppLocalizations t = AppLocalizations::of(this);
    // Held up across both setChecked() calls; their handlers check it and store nothing meanwhile.
    _filling = true;
    _micOff->setChecked(d.joinWithMicOff);
    _cameraOff->setChecked(d.joinWithCameraOff);
    for (int i = 0; i < 3; ++i) {
        const auto stored = storedOf(d, kKinds[i]);
        // Three cases: nothing stored shows the system default, a stored device without a name
        // gets the numbered fallback text, and otherwise the stored name is shown, whether or not
        // the device is plugged in now.
        _rows[i]->setSubtitle(!stored                  ? t.callsViewDeviceDefault()
                              : stored->label.isEmpty() ? deviceFallbackLabel(t, kKinds[i], 1)
                                                        : stored->label);
    }
    _filling = false;
}

void CallDefaultsSection::pick(VideoDeviceKind kind) {
    // One picker at a time; a second click while it is open does nothing.
    if (_picker) return;
    // Remembered from before the dialog, so that devicePicked() can later tell whether the id
    // really changed.
    const std::optional<StoredDevice> before = storedOf(_defaults->state(), kind);
    auto *dialog = new DevicePickerDialog(kind, _devices, before, this);
    _picker = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog, kind, before](int) {
        // Two layers: no answer means the dialog was dismissed, while an answer without a device
        // means the system default was picked.
        const std::optional<DevicePick> answer = dialog->pick();
        _picker = nullptr;
        dialog->deleteLater();
        // Closed without an answer, or the system default kept: nothing changes.
        if (!answer || (!answer->device && !before)) return;
        // Reached also when a stored device is replaced by the system default: `before` is set and
        // the device is empty.
        picked(kind, before, answer->device);
    });
    dialog->open();
}

void CallDefaultsSection::picked(VideoDeviceKind kind, std::optional<StoredDevice> before, std::optional<VideoDevice> device) {
    // The system default is compared as an empty id, so going from it to a device, or back, counts
    // as a change.
    const QString previousId = before ? before->id : QString();
    const QString pickedId = device ? device->id : QString();
    QPointer<CallDefaultsSection> self(this);
    runDetached([](QPointer<CallDefaultsSection> self, std::shared_ptr<CallDefaultsController> defaults, VideoDeviceKind kind,
                   std::optional<VideoDevice> device, QString previousId, QString pickedId) -> QCoro::Task<void> {
        auto storing = defaults->setDevice(kind, device);
        // Storing must be finished before devicePicked(), because the reopened test takes its id
        // from the controller's state. The frame shares ownership of the controller, so storing
        // completes even if the section has closed.
        co_await std::move(storing);
        if (self) self->devicePicked(kind, previousId, pickedId);
    }(self, _defaults, kind, device, previousId, pickedId));
}

// Draws the whole test part from the fields and the call state. It changes none of those fields,
// so callers set what they need and then call it, as often as they like.
void CallDefaultsSection::updateTest() {
    const AppLocalizations t = AppLocalizations::of(this);
    const bool busy = inCall();
    _testHint->setText(busy ? t.callsDefaultsTestInCall() : t.callsDefaultsTestHint());
    _start->setVisible(!_testing);
    // During a call the start button stays in view but cannot be pressed, with the hint above
    // giving the reason.
    _start->setEnabled(!busy);
    _stop->setVisible(_testing);
    _panel->setVisible(_testing);
    if (_cameraTest) {
        auto stream = _surface->stream();
        // The stream is replaced only when the track differs. This function runs for each
        // microphone level, and a new stream each time would set up the picture again and again.
        if (!stream || stream->tracks.value(0) != _cameraTest->track()) {
            stream = std::make_shared<MediaStream>();
            stream->tracks.append(_cameraTest->track());
            _surface->setStream(stream);
        }
        _preview->setCurrentWidget(_surface);
    } else {
        _surface->setStream(nullptr);
        // An error outranks the spinner, and the spinner outranks the empty page.
        if (_cameraError) {
            _cameraErrorLabel->setText(*_cameraError);
            _preview->setCurrentWidget(_cameraErrorLabel);
        } else if (_cameraOpening) {
            _preview->setCurrentWidget(_cameraSpinner->parentWidget());
        } else {
            _preview->setCurrentWidget(_cameraNothing);
        }
    }
    _micErrorLabel->setText(_micError.value_or(QString()));
    _micErrorLabel->setVisible(_micError.has_value());
    // A microphone that did not open shows its error alone; one that opened but cannot be measured
    // shows the note in place of the bar. The note and the bar exclude each other.
    _unavailableLabel->setVisible(!_micError && _levelUnavailable);
    _levelRow->setVisible(!_micError && !_levelUnavailable);
    _levelBar->setFraction(levelBarFraction(_level));
    _play->setEnabled(!_soundPlaying);
    const bool speakerStored = _defaults->state().speaker.has_value();
    _soundFailedLabel->setVisible(_soundFailed);
    // Shown when the sound was heard on the default although a speaker is stored. Picking the
    // system default afterwards therefore removes the note.
    _onDefaultLabel->setVisible(!_soundFailed && speakerStored && _soundOnDefault);
    trace();
}

void CallDefaultsSection::trace() { traceCallKeys(this); }

void CallDefaultsSection::startTest() {
    // Needs the devices and no running call or test. The button's state covers most of this, but a
    // call may begin between drawing and click.
    if (_testing || inCall() || !_devices) return;
    // Marks this run. If start gives 1, stop gives 2 and a new start gives 3, then a camera from
    // the first run returns with 1, differs from 3 and is closed.
    const int generation = ++_generation;
    _testing = true;
    _cameraError.reset();
    _micError.reset();
    _level.reset();
    _levelUnavailable = false;
    _soundFailed = false;
    // Set before permission is asked, so the spinner already turns while the system's prompt is
    // open.
    _cameraOpening = true;
    // Runs before the first wait, so the panel appears with the click.
    updateTest();
    runDetached([](QPointer<CallDefaultsSection> self, int generation,
                   std::shared_ptr<MediaPermissions> permissions) -> QCoro::Task<void> {
        // Without a permission service there is nothing to ask, and the devices are opened
        // directly. The answer is not read; both openings are tried in either case.
        if (permissions) {
            auto asking = permissions->request(true, true);
            co_await std::move(asking);
        }
        // The test may have been stopped, or the section closed, while the prompt was up.
        if (!self || self->_generation != generation) co_return;
        // Two separate tasks, so a slow or failing camera does not hold back the microphone.
        runDetached(self->openCamera(generation));
        runDetached(self->openMicrophone(generation));
    }(this, generation, [this]() -> std::shared_ptr<MediaPermissions> {
        try {
            return _container.read(mediaPermissionsProvider);
        } catch (...) {
            return nullptr;
        }
    }()));
}

// Opens the stored camera for the run `generation`. As a member coroutine it must check `self`
// after each wait before it touches a field.
QCoro::Task<void> CallDefaultsSection::openCamera(int generation) {
    QPointer<CallDefaultsSection> self(this);
    const QString id = storedId(_defaults->state(), VideoDeviceKind::Camera);
    // Held in the frame, because the section and its own `_devices` may be gone when the camera
    // answers.
    std::shared_ptr<MediaDevices> devices = _devices;
    _cameraOpening = true;
    updateTest();
    std::unique_ptr<CameraTest> test;
    std::exception_ptr failure;
    try {
        auto opening = devices->openCamera(id);
        test = co_await std::move(opening);
    } catch (...) {
        // Kept for later: the handling below waits for the device list, and co_await is not
        // allowed inside a catch block.
        failure = std::current_exception();
    }
    if (!self || self->_generation != generation) {
        // Late: a device that opened after the test ended is closed at once.
        if (test) test->stop();
        if (failure) logSafe(QStringLiteral("calls: defaults: the camera test"), failure);
        co_return;
    }
    if (failure) {
        logSafe(QStringLiteral("calls: defaults: the camera test"), failure);
        // A computer without any camera says so rather than "unavailable".
        bool noCamera = false;
        try {
            auto listing = devices->list();
            const QList<VideoDevice> listed = co_await std::move(listing);
            // An empty list counts as no camera too. If the listing itself fails, `noCamera` stays
            // false and the error of the opening is shown.
            noCamera = std::none_of(listed.begin(), listed.end(),
                                    [](const VideoDevice &d) { return d.kind == VideoDeviceKind::Camera; });
        } catch (...) {
        }
        // The listing was a second wait, so the first check no longer holds and is repeated.
        if (!self || self->_generation != generation) co_return;
        const AppLocalizations t = AppLocalizations::of(this);
        _cameraError = noCamera ? t.callsDefaultsNone() : deviceErrorText(t, failure, VideoTrackSource::Camera);
    } else {
        _cameraTest = std::move(test);
    }
    // Cleared after the listing as well, so the spinner stays until there is a picture or a text
    // to replace it.
    _cameraOpening = false;
    updateTest();
}

// Follows the same pattern as openCamera(), except that stopping a microphone takes time and so
// needs a task of its own.
QCoro::Task<void> CallDefaultsSection::openMicrophone(int generation) {
    QPointer<CallDefaultsSection> self(this);
    const QString id = storedId(_defaults->state(), VideoDeviceKind::Microphone);
    std::shared_ptr<MediaDevices> devices = _devices;
    std::unique_ptr<MicrophoneTest> test;
    std::exception_ptr failure;
    try {
        auto opening = devices->openMicrophone(id);
        test = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->_generation != generation) {
        if (test) {
            MicrophoneTest *late = test.release();
            // The test is passed as a parameter and so is owned by the coroutine's frame, which
            // keeps it alive until its stop has finished.
            auto stopping = [](std::unique_ptr<MicrophoneTest> t) -> QCoro::Task<void> {
                auto s = t->stop();
                co_await std::move(s);
            }(std::unique_ptr<MicrophoneTest>(late));
            runDetached(std::move(stopping));
        }
        if (failure) logSafe(QStringLiteral("calls: defaults: the microphone test"), failure);
        co_return;
    }
    if (failure) {
        logSafe(QStringLiteral("calls: defaults: the microphone test"), failure);
        _micError = deviceErrorText(AppLocalizations::of(this), failure, VideoTrackSource::Microphone);
        updateTest();
        co_return;
    }
    _micTest = std::move(test);
    // Connected before start(), so that no level or failure from the start is missed.
    connect(_micTest.get(), &MicrophoneTest::level, this, [this](double level) {
        _level = level;
        updateTest();
    });
    connect(_micTest.get(), &MicrophoneTest::failed, this, [this](const QString &) {
        // The microphone is open but its level cannot be read: the note takes the place of the bar
        // and the test goes on.
        _levelUnavailable = true;
        updateTest();
    });
    _micTest->start();
    updateTest();
}

void CallDefaultsSection::dropCamera() {
    // Moved out first, so `_cameraTest` is already empty while stop() runs. Without a test this
    // does nothing, so it can be called at any time.
    if (auto test = std::move(_cameraTest)) test->stop();
    _surface->setStream(nullptr);
}

void CallDefaultsSection::dropMicrophone() {
    if (auto test = std::move(_micTest)) {
        // Stopping takes a while; levels sent during that time must not reach the section, which
        // may already show another microphone.
        test->disconnect(this);
        // Ownership goes into the frame here too, and the test is destroyed once its stop is done.
        runDetached([](std::unique_ptr<MicrophoneTest> t) -> QCoro::Task<void> {
            auto s = t->stop();
            co_await std::move(s);
        }(std::move(test)));
    }
}

void CallDefaultsSection::stopTest() {
    if (!_testing) return;
    // Raised before the devices are dropped, so an opening that is still under way counts as late.
    ++_generation;
    _testing = false;
    _level.reset();
    _cameraOpening = false;
    // Frees the play button for the next test, even if the sound has not reported its end yet.
    _soundPlaying = false;
    dropCamera();
    dropMicrophone();
    if (_devices) runDetached(_devices->stopTestSound());
    updateTest();
}

// Restarts the changed device alone and leaves the other one running. Outside a test nothing
// happens, as the next start reads the stored ids anyway.
void CallDefaultsSection::devicePicked(VideoDeviceKind kind, const QString &previousId, const QString &pickedId) {
    if (!_testing || previousId == pickedId) return;
    // The number is not raised: the same test goes on, and a new one would make the other device's
    // pending opening look late.
    const int generation = _generation;
    if (kind == VideoDeviceKind::Camera) {
        _cameraError.reset();
        dropCamera();
        // openCamera() sets the spinner and redraws before its first wait, so no updateTest() is
        // needed here.
        runDetached(openCamera(generation));
    } else if (kind == VideoDeviceKind::Microphone) {
        dropMicrophone();
        _level.reset();
        _micError.reset();
        _levelUnavailable = false;
        // openMicrophone() does not redraw until it has an answer, so the old level and error are
        // cleared from the panel here. A changed speaker needs no restart: playSound() reads it at
        // the next press.
        updateTest();
        runDetached(openMicrophone(generation));
    }
}

// Plays on the stored speaker and, if that fails, once more on the system default.
QCoro::Task<void> CallDefaultsSection::playSound() {
    if (!_devices || _soundPlaying) co_return;
    QPointer<CallDefaultsSection> self(this);
    std::shared_ptr<MediaDevices> devices = _devices;
    const QString speaker = storedId(_defaults->state(), VideoDeviceKind::Speaker);
    // Set before the wait, which blocks a second press until this one is done.
    _soundPlaying = true;
    _soundFailed = false;
    _soundOnDefault = false;
    updateTest();
    bool failed = false, onDefault = false;
    std::exception_ptr failure;
    try {
        // No stored speaker is passed on as nullopt, the same request the second attempt makes.
        auto playing = devices->playTestSound(speaker.isEmpty() ? std::nullopt : std::optional<QString>(speaker));
        co_await std::move(playing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tries again only if a speaker was chosen. If "usb" fails and the default plays, `failure`
    // ends empty and `onDefault` is true, so the note shows; if both fail, the error shows. With
    // no speaker chosen the first failure is final.
    if (failure && !speaker.isEmpty()) {
        logSafe(QStringLiteral("calls: defaults: the test sound on the chosen speaker"), failure);
        failure = nullptr;
        try {
            auto again = devices->playTestSound(std::nullopt);
            co_await std::move(again);
            onDefault = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        logSafe(QStringLiteral("calls: defaults: the test sound"), failure);
        failed = true;
    }
    // The logging above needs no widget, so it happens even after the section has closed; the
    // fields below do need it.
    if (!self) co_return;
    _soundPlaying = false;
    if (failed) _soundFailed = true;
    _soundOnDefault = onDefault;
    updateTest();
}

}  // namespace vantery::calls
