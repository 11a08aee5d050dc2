/*
 * Turns the enum values that describe an operation into the short text used for them in
 * operations.json. Each function is a plain switch that keeps no state, and the views it returns
 * point to string literals, so they stay valid for the whole run and need no freeing.
 */
#include "bridge/operation_spec.h"

namespace quorvel::bridge {

using Kind = ArgumentKind;

std::string_view kind_name(ArgumentKind kind)
{
    switch (kind) {
    case Kind::String:
        return "string";
    case Kind::NullableString:
        return "string|null";
    case Kind::Number:
        return "number";
    case Kind::Boolean:
        return "boolean";
    case Kind::Callback:
        return "callback";
    case Kind::Capture:
        return "capture";
    case Kind::StringList:
        return "string[]";
    case Kind::OptionalObject:
        return "object?";
    case Kind::Any:
        return "any";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. With no
    // default case above, compilers that check switches can warn when a new enumerator lacks a
    // name.
    return "?";
}

std::string_view kind_name(ResultKind kind)
{
    switch (kind) {
    case ResultKind::Null:
        return "null";
    case ResultKind::Boolean:
        return "boolean";
    case ResultKind::Number:
        return "number";
    case ResultKind::NullableString:
        return "string|null";
    case ResultKind::Object:
        return "object";
    case ResultKind::Any:
        return "any";
    case ResultKind::StringList:
        return "string[]";
    case ResultKind::AnyList:
        return "any[]";
    case ResultKind::EntryList:
        return "[string, any][]";
    }
    return "?";
}

std::string_view thread_name(Thread thread)
{
    switch (thread) {
    case Thread::Main:
        return "main";
    case Thread::Worker:
        return "worker";
    case Thread::Modal:
        return "modal";
    }
    return "?";
}

} // namespace quorvel::bridge
