#include "bridge/argument_check.h"

#include <algorithm>
#include <string>

namespace quorvel::bridge {

namespace {

using Kind = ArgumentKind;

Result<void> check_argument(Json const& args, Argument const& argument)
{
    auto const name = argument.name;
    auto found = args.find(name);
    if (found == args.end()) {
        if (argument.kind == Kind::OptionalObject || argument.kind == Kind::NullableString)
            return {};
        return Error::from("missing argument `" + std::string(name) + "`");
    }
    auto const& value = *found;
    auto wrong = [&](std::string_view expected) {
        return Error::from("argument `" + std::string(name) + "` must be " + std::string(expected));
    };
    switch (argument.kind) {
    case Kind::String:
        return value.is_string() ? Result<void>() : wrong("a string");
    case Kind::NullableString:
        return value.is_string() || value.is_null() ? Result<void>() : wrong("a string or null");
    case Kind::Number:
        return value.is_number() ? Result<void>() : wrong("a number");
    case Kind::Boolean:
        return value.is_boolean() ? Result<void>() : wrong("true or false");
    case Kind::Callback:
        return is_callback_id(value) ? Result<void>() : wrong("a callback id");
    case Kind::Capture:
        return value.is_number_unsigned() ? Result<void>() : wrong("a capture's number");
    case Kind::StringList:
        if (!value.is_array()
            || !std::all_of(value.begin(), value.end(), [](Json const& item) { return item.is_string(); }))
            return wrong("a list of strings");
        return {};
    case Kind::OptionalObject:
        return value.is_object() || value.is_null() ? Result<void>() : wrong("an object");
    case Kind::Any:
        return {};
    }
    return {};
}

} // namespace

bool is_callback_id(Json const& value)
{
    return value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFULL;
}

Result<void> check_arguments(Json const& args, std::span<Argument const> expected)
{
    for (auto const& argument : expected)
        TRY(check_argument(args, argument));
    return {};
}

} // namespace quorvel::bridge
