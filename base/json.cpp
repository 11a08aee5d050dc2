#include "base/json.h"

#include <cstdint>

#include <simdjson.h>

namespace quorvel {

namespace {

// Json::parse keeps integers that are not negative as unsigned, and "-0" as a signed zero; the
// fast parser gives both as a signed integer, so a zero is noted and settled afterwards.
Json convert(simdjson::dom::element const& element, bool& saw_zero)
{
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::OBJECT: {
        auto object = Json::object();
        simdjson::dom::object const members = element.get_object().value_unsafe();
        // Assignment, not insertion: a repeated name keeps its first place and its last value, as in Json::parse.
        for (auto const [name, value] : members)
            object[std::string(name)] = convert(value, saw_zero);
        return object;
    }
    case Type::ARRAY: {
        auto array = Json::array();
        simdjson::dom::array const items = element.get_array().value_unsafe();
        for (auto const item : items)
            array.push_back(convert(item, saw_zero));
        return array;
    }
    case Type::STRING:
        return Json(std::string(element.get_string().value_unsafe()));
    case Type::INT64: {
        auto const number = element.get_int64().value_unsafe();
        saw_zero = saw_zero || number == 0;
        if (number >= 0)
            return Json(static_cast<std::uint64_t>(number));
        return Json(number);
    }
    case Type::UINT64:
        return Json(element.get_uint64().value_unsafe());
    case Type::DOUBLE:
        return Json(element.get_double().value_unsafe());
    case Type::BOOL:
        return Json(element.get_bool().value_unsafe());
    case Type::NULL_VALUE:
        return Json(nullptr);
    }
    return Json(nullptr);
}

} // namespace

Json parse_json(std::string_view text)
{
    // One parser per thread keeps its buffers between calls; a rare large text gets a parser of
    // its own, so that no thread holds on to that much memory afterwards.
    constexpr std::size_t kept_capacity = std::size_t{ 1 } << 20;
    thread_local simdjson::dom::parser kept;
    simdjson::dom::parser once;
    auto& parser = text.size() <= kept_capacity ? kept : once;
    auto const document = parser.parse(text.data(), text.size());
    if (document.error() != simdjson::SUCCESS)
        return Json::parse(text);
    bool saw_zero = false;
    auto value = convert(document.value_unsafe(), saw_zero);
    if (saw_zero && text.find("-0") != std::string_view::npos)
        return Json::parse(text);
    return value;
}

} // namespace quorvel
