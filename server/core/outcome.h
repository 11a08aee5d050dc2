#pragma once

#include "base/result.h"

#include <string>
#include <utility>
#include <variant>

namespace quorvel::server {

// A request the service turns down, in the terms it answers with: HTTP status, machine code, message.
struct Refusal {
    int status{ 500 };
    std::string code;
    std::string message;

    static Refusal internal(Error const& error) { return { 500, "unexpected_failure", error.message }; }
};

template<typename T> class [[nodiscard]] Outcome {
public:
    Outcome(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }
    Outcome(Refusal refusal)
        : m_storage(std::in_place_index<1>, std::move(refusal))
    {
    }
    // A storage failure is ours, not the caller's: it answers 500.
    Outcome(Error const& error)
        : m_storage(std::in_place_index<1>, Refusal::internal(error))
    {
    }

    bool is_ok() const { return m_storage.index() == 0; }
    bool is_error() const { return !is_ok(); }
    T& value() { return std::get<0>(m_storage); }
    T release_value() { return std::get<0>(std::move(m_storage)); }
    Refusal const& error() const { return std::get<1>(m_storage); }
    Refusal release_error() { return std::get<1>(std::move(m_storage)); }

private:
    std::variant<T, Refusal> m_storage;
};

struct Done { };

} // namespace quorvel::server
