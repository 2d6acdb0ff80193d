#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <memory>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

class QWidget;

namespace vantery {

class ProviderContainer;

// Four switches that calm the app's motion.
struct MotionEnvironment {
    bool animationsOff = false;
    bool remote = false;
    bool software = false;
    bool caretBlinkOff = false;

    bool steadyCaret() const { return caretBlinkOff || remote || software; }
    QString toString() const;
    bool operator==(const MotionEnvironment &) const = default;
};

// Where the switches come from; the default never changes and has all four off.
class MotionEnvironmentSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual MotionEnvironment value() const = 0;

Q_SIGNALS:
    void changed();
};

class FixedMotionEnvironmentSource : public MotionEnvironmentSource {
    Q_OBJECT
public:
    explicit FixedMotionEnvironmentSource(MotionEnvironment value = {}) : _value(value) {}
    MotionEnvironment value() const override { return _value; }
    // For a platform source or a test: a new value and a change report.
    void setValue(MotionEnvironment value);

private:
    MotionEnvironment _value;
};

// The current switches, following the source.
class MotionEnvironmentNotifier : public Controller<MotionEnvironment> {
    Q_OBJECT
public:
    explicit MotionEnvironmentNotifier(std::shared_ptr<MotionEnvironmentSource> source);

private:
    std::shared_ptr<MotionEnvironmentSource> _source;
};

extern const Provider<std::shared_ptr<MotionEnvironmentSource>> motionEnvironmentSourceProvider;
extern const Provider<std::shared_ptr<MotionEnvironmentNotifier>> motionEnvironmentProvider;

// The process-wide switches that widgets read: animations off, steady caret.
bool animationsDisabled();
void setAnimationsDisabled(bool disabled);
bool steadyCaret();
// True: the text caret is drawn without blinking.
void setSteadyCaret(bool steady);

// Put around a window's content (main window, call pop-out): turns the environment into
// the process switches, and sets the caret back to blinking when it goes.
class MotionPreferenceScope : public QObject {
    Q_OBJECT
public:
    MotionPreferenceScope(QWidget *host, ProviderContainer &container);
    ~MotionPreferenceScope() override;

private:
    void apply(const MotionEnvironment &environment);
    std::shared_ptr<MotionEnvironmentNotifier> _notifier;
    bool _animationsDisabledBefore;
};

}  // namespace vantery
