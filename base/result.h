/*
 * Carries either a value or an Error out of a function without throwing. Both convert implicitly
 * to Result, so a function can return either one directly. The caller tests the state before
 * reading, and TRY does that test and returns early on failure.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvel {

// A failure carried as a value; the text is what callers show or log.
struct Error {
    std::string message;

    static Error from(std::string text) { return Error{ std::move(text) }; }
};

// g++ 12 has no std::expected; this is the small subset we need.
template<typename T> class [[nodiscard]] Result {
public:
    // The alternative is picked by index, which is also what is_ok() reads: 0 for a value, 1 for
    // an error.
    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_storage(std::in_place_index<1>, std::move(error))
    {
    }

    bool is_ok() const { return m_storage.index() == 0; }
    bool is_error() const { return !is_ok(); }
    explicit operator bool() const { return is_ok(); }

    T& value() & { return std::get<0>(m_storage); }
    T const& value() const& { return std::get<0>(m_storage); }
    T&& value() && { return std::get<0>(std::move(m_storage)); }
    // Moves the value out but leaves the index at 0, so is_ok() stays true over a moved-from
    // value; call it once.
    T release_value() { return std::get<0>(std::move(m_storage)); }

    // On a success std::get throws std::bad_variant_access, as value() does on a failure.
    Error const& error() const { return std::get<1>(m_storage); }
    Error release_error() { return std::get<1>(std::move(m_storage)); }

private:
    std::variant<T, Error> m_storage;
};

template<> class [[nodiscard]] Result<void> {
public:
    // Success is the absence of an error, so "return {};" reports it.
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    bool is_ok() const { return !m_error.has_value(); }
    bool is_error() const { return m_error.has_value(); }
    explicit operator bool() const { return is_ok(); }

    void value() const { }
    // Does nothing, but lets TRY end in the same call for Result<void>.
    void release_value() const { }
    // Needs is_error() first: dereferencing an empty optional is undefined, with no exception as
    // in the general template.
    Error const& error() const { return *m_error; }
    Error release_error() { return std::move(*m_error); }

private:
    std::optional<Error> m_error;
};

} // namespace quorvel

// Propagates a failure to the caller; yields the value otherwise (GNU statement expression).
#define TRY(expression)                                                                                                \
    ({                                                                                                                 \
        auto _quorvel_try_result = (expression);                                                                       \
        if (_quorvel_try_result.is_error())                                                                            \
            return _quorvel_try_result.release_error();                                                                \
        _quorvel_try_result.release_value();                                                                           \
    })
