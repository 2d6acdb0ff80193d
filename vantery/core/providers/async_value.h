/*
 * Describes a value that arrives later as one of three kinds. The factories fill only the field
 * that fits the kind, so check it before reading value or error.
 */
#pragma once

#include <exception>
#include <optional>

namespace vantery {

// The state of an asynchronous value: loading, failed, or data.
template <class T>
struct AsyncValue {
    enum class Kind { loading, error, data };
    Kind kind = Kind::loading;
    std::optional<T> value;
    std::exception_ptr error;

    // The member defaults already mean loading.
    static AsyncValue loading() { return {}; }
    static AsyncValue data(T v) { return {Kind::data, std::move(v), nullptr}; }
    static AsyncValue failure(std::exception_ptr e) { return {Kind::error, std::nullopt, std::move(e)}; }
    bool isLoading() const { return kind == Kind::loading; }
    bool hasError() const { return kind == Kind::error; }
};

}  // namespace vantery
