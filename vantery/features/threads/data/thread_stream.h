#pragma once

// A value the thread store keeps current: the latest value or error, and a signal after each.

#include <QtCore/QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantery::threads {

class ThreadStreamBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // How many values or errors were published.
    int publishCount() const { return _published; }

Q_SIGNALS:
    void updated();

protected:
    int _published = 0;
};

template <class T>
class ThreadStream final : public ThreadStreamBase {
public:
    bool hasValue() const { return _value.has_value(); }
    const T &value() const { return *_value; }
    // The error of the latest publication, null after a value.
    std::exception_ptr error() const { return _error; }

    void publish(T value) {
        _value = std::move(value);
        _error = nullptr;
        ++_published;
        Q_EMIT updated();
    }
    // Keeps the earlier value; the stream stays open.
    void fail(std::exception_ptr error) {
        _error = std::move(error);
        ++_published;
        Q_EMIT updated();
    }
    void keep(std::shared_ptr<void> source) { _sources.push_back(std::move(source)); }

private:
    std::optional<T> _value;
    std::exception_ptr _error;
    std::vector<std::shared_ptr<void>> _sources;
};

}  // namespace vantery::threads
