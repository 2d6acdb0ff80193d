#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <any>
#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vantery {

class Ref;
class ProviderContainer;
class ControllerBase;

namespace detail {
struct ProviderElement;

// What is shared by every copy of one declared provider or family.
struct ProviderDescriptor {
    QString name;
    bool autoDispose = true;
    // Builds the value of one key. The key is given as the typed value, type-erased.
    std::function<std::any(Ref &, const std::any &key)> build;
    // Gives the controller inside a built value, or null when the value holds none.
    ControllerBase *(*controllerOf)(std::any &value) = nullptr;
};

template <class T>
ControllerBase *controllerOfValue(std::any &value) {
    if constexpr (requires(T t) {
                      typename T::element_type;
                      requires std::derived_from<typename T::element_type, ControllerBase>;
                  }) {
        auto *p = std::any_cast<T>(&value);
        return p ? static_cast<ControllerBase *>(p->get()) : nullptr;
    } else {
        return nullptr;
    }
}
}  // namespace detail

enum class ProviderLifetime {
    AutoDispose,  // disposed when nobody watches or listens to it any more
    KeepAlive,    // lives as long as the container
};

// Key text of a family member; overload for further key types.
inline QString providerKeyString(const QString &key) { return key; }
template <std::integral I>
QString providerKeyString(I key) {
    return QString::number(key);
}
template <class A, class B>
QString providerKeyString(const std::pair<A, B> &key) {
    return providerKeyString(key.first) + QChar(0x1f) + providerKeyString(key.second);
}

// A replacement for the build of a provider (or of every member of a family),
// given when the container is built.
struct ProviderOverride {
    std::shared_ptr<detail::ProviderDescriptor> descriptor;
    bool wholeFamily = false;
    QString key;
    std::function<std::any(Ref &, const std::any &key)> build;
};

// Untyped identity of one provider: its declaration plus, for a family member, its key.
class ProviderBase {
public:
    const std::shared_ptr<detail::ProviderDescriptor> &descriptor() const { return _descriptor; }
    const QString &key() const { return _key; }
    const std::any &keyValue() const { return _keyValue; }
    QString debugName() const {
        return _key.isEmpty() ? _descriptor->name : _descriptor->name + QLatin1Char('(') + _key + QLatin1Char(')');
    }

protected:
    ProviderBase(std::shared_ptr<detail::ProviderDescriptor> d, QString key, std::any keyValue)
        : _descriptor(std::move(d)), _key(std::move(key)), _keyValue(std::move(keyValue)) {}

private:
    std::shared_ptr<detail::ProviderDescriptor> _descriptor;
    QString _key;
    std::any _keyValue;
};

// A provider of a value of type T. T must be copyable; services are held as shared_ptr,
// and a shared_ptr to a ControllerBase makes the provider a notifier provider.
template <class T>
class Provider : public ProviderBase {
public:
    using ValueType = T;

    Provider(QString name, std::function<T(Ref &)> build,
             ProviderLifetime lifetime = ProviderLifetime::AutoDispose)
        : ProviderBase(makeDescriptor(std::move(name), std::move(build), lifetime), {}, {}) {}

    ProviderOverride overrideWith(std::function<T(Ref &)> build) const {
        return {descriptor(), false, key(),
                [build = std::move(build)](Ref &ref, const std::any &) { return std::any(build(ref)); }};
    }
    ProviderOverride overrideWithValue(T value) const {
        return {descriptor(), false, key(), [value = std::move(value)](Ref &, const std::any &) { return std::any(value); }};
    }

private:
    template <class, class>
    friend class ProviderFamily;
    Provider(std::shared_ptr<detail::ProviderDescriptor> d, QString key, std::any keyValue)
        : ProviderBase(std::move(d), std::move(key), std::move(keyValue)) {}

    static std::shared_ptr<detail::ProviderDescriptor> makeDescriptor(QString name, std::function<T(Ref &)> build,
                                                                      ProviderLifetime lifetime) {
        auto d = std::make_shared<detail::ProviderDescriptor>();
        d->name = std::move(name);
        d->autoDispose = lifetime == ProviderLifetime::AutoDispose;
        d->build = [build = std::move(build)](Ref &ref, const std::any &) { return std::any(build(ref)); };
        d->controllerOf = &detail::controllerOfValue<T>;
        return d;
    }
};

// Providers keyed by an id (organisation, project, conversation, item ...): one
// independent provider per key.
template <class T, class K>
class ProviderFamily {
public:
    ProviderFamily(QString name, std::function<T(Ref &, const K &)> build,
                   ProviderLifetime lifetime = ProviderLifetime::AutoDispose) {
        _descriptor = std::make_shared<detail::ProviderDescriptor>();
        _descriptor->name = std::move(name);
        _descriptor->autoDispose = lifetime == ProviderLifetime::AutoDispose;
        _descriptor->build = [build = std::move(build)](Ref &ref, const std::any &key) {
            return std::any(build(ref, std::any_cast<const K &>(key)));
        };
        _descriptor->controllerOf = &detail::controllerOfValue<T>;
    }

    Provider<T> operator()(const K &key) const { return Provider<T>(_descriptor, providerKeyString(key), std::any(key)); }

    // Replaces the build of every member of the family.
    ProviderOverride overrideWith(std::function<T(Ref &, const K &)> build) const {
        return {_descriptor, true, {}, [build = std::move(build)](Ref &ref, const std::any &key) {
                    return std::any(build(ref, std::any_cast<const K &>(key)));
                }};
    }

private:
    std::shared_ptr<detail::ProviderDescriptor> _descriptor;
};

}  // namespace vantery
