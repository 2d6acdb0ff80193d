/*
 * Carries motion settings from a source to two process-wide switches. The notifier copies the
 * source's value into its state when it differs, and a scope object applies that state to the
 * animation switch and the caret. The switches live in function-local statics, so all scopes and
 * readers share them. A scope notes the animation switch when built and writes that value back
 * when destroyed.
 */
#include "vantery/core/media/motion_environment.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "vantery/core/providers/provider_container.h"

namespace vantery {
namespace {

bool &animationsOffSwitch() {
    static bool off = false;
    return off;
}

struct CaretState {
    bool steady = false;
    // At -1 no flash time has been saved, so ending the steady caret leaves Qt's value alone.
    int blinkingFlashTime = -1;  // the flash time to go back to
};

CaretState &caret() {
    static CaretState state;
    return state;
}

QString yesNo(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

QString MotionEnvironment::toString() const {
    return QStringLiteral("MotionEnvironment(animationsOff: ") + yesNo(animationsOff) + QStringLiteral(", remote: ") +
           yesNo(remote) + QStringLiteral(", software: ") + yesNo(software) + QStringLiteral(", caretBlinkOff: ") +
           yesNo(caretBlinkOff) + QLatin1Char(')');
}

void FixedMotionEnvironmentSource::setValue(MotionEnvironment value) {
    _value = value;
    Q_EMIT changed();
}

MotionEnvironmentNotifier::MotionEnvironmentNotifier(std::shared_ptr<MotionEnvironmentSource> source)
    : Controller<MotionEnvironment>(source->value()), _source(std::move(source)) {
    connect(_source.get(), &MotionEnvironmentSource::changed, this, [this] {
        const MotionEnvironment next = _source->value();
        // A source that reports an equal value causes no state change.
        if (!(next == state())) setState(next);
    });
}

const Provider<std::shared_ptr<MotionEnvironmentSource>> motionEnvironmentSourceProvider(
    QStringLiteral("motionEnvironmentSourceProvider"),
    [](Ref &) -> std::shared_ptr<MotionEnvironmentSource> { return std::make_shared<FixedMotionEnvironmentSource>(); },
    ProviderLifetime::KeepAlive);

const Provider<std::shared_ptr<MotionEnvironmentNotifier>> motionEnvironmentProvider(
    QStringLiteral("motionEnvironmentProvider"),
    [](Ref &ref) { return std::make_shared<MotionEnvironmentNotifier>(ref.watch(motionEnvironmentSourceProvider)); });

bool animationsDisabled() { return animationsOffSwitch(); }
void setAnimationsDisabled(bool disabled) { animationsOffSwitch() = disabled; }

bool steadyCaret() { return caret().steady; }

void setSteadyCaret(bool steady) {
    CaretState &c = caret();
    // Without this return a second true would save the 0 set below as the time to go back to, and
    // blinking would be lost.
    if (steady == c.steady) return;
    c.steady = steady;
    // With no application object only the flag changes; the flash time is neither saved nor set.
    if (!qApp) return;
    if (steady) {
        c.blinkingFlashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
    } else if (c.blinkingFlashTime >= 0) {
        QApplication::setCursorFlashTime(c.blinkingFlashTime);
    }
}

MotionPreferenceScope::MotionPreferenceScope(QWidget *host, ProviderContainer &container)
    : QObject(host), _animationsDisabledBefore(animationsDisabled()) {
    _notifier = container.read(motionEnvironmentProvider);
    connect(_notifier.get(), &ControllerBase::changed, this, [this] { apply(_notifier->state()); });
    // The connection reports later changes only, so the present state has to be applied here once.
    apply(_notifier->state());
}

MotionPreferenceScope::~MotionPreferenceScope() {
    setSteadyCaret(false);
    setAnimationsDisabled(_animationsDisabledBefore);
}

void MotionPreferenceScope::apply(const MotionEnvironment &environment) {
    setSteadyCaret(environment.steadyCaret());
    // A platform that already disables animations keeps them off.
    setAnimationsDisabled(environment.animationsOff || _animationsDisabledBefore);
}

}  // namespace vantery
