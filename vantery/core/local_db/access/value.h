#pragma once

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace vantery::local_db {

// One slot of a companion: absent (leave the column alone, or let the insert use its
// default) or present. For a column that allows NULL, T is std::optional<...>, so a
// present slot can carry "no value" (written as NULL).
template <class T>
class Value {
public:
    using Type = T;

    Value() = default;
    template <class U>
        requires(!std::same_as<std::remove_cvref_t<U>, Value>) && std::constructible_from<T, U &&>
    Value(U &&value) : value_(T(std::forward<U>(value))) {}

    static Value absent() { return Value(); }

    bool present() const { return value_.has_value(); }
    const T &value() const { return *value_; }

    friend bool operator==(const Value &, const Value &) = default;

private:
    std::optional<T> value_;
};

}  // namespace vantery::local_db
