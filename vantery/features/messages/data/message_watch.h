#pragma once

// A live value read from the organisation database: the latest value and a signal after each
// new one. The query behind it re-runs after every committed transaction that touched one of
// its tables (the store coalesces a transaction's changes into one notice).

#include <QtCore/QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantery::messages {

class LiveValueBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // How many values were published (tests and diagnostics).
    int publishCount() const { return _published; }

Q_SIGNALS:
    void valueChanged();
    void failed();

protected:
    int _published = 0;
};

// A notice without data: something a listener shows may have changed.
class ChangeNotice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void changed();
};

template <class T>
class LiveValue final : public LiveValueBase {
public:
    explicit LiveValue(bool suppressRepeats = false) : _suppress(suppressRepeats) {}

    bool hasValue() const { return _value.has_value(); }
    const T &value() const { return *_value; }

    // Sets the value and signals, unless it equals the last one and repeats are suppressed.
    void publish(T value) {
        if (_suppress && _value && *_value == value) {
            return;
        }
        _value = std::move(value);
        ++_published;
        Q_EMIT valueChanged();
    }
    // Keeps the source of the values alive as long as this value.
    void keep(std::unique_ptr<QObject> source) { _sources.push_back(std::move(source)); }

private:
    bool _suppress;
    std::optional<T> _value;
    std::vector<std::unique_ptr<QObject>> _sources;
};

}  // namespace vantery::messages
