#pragma once

#include <string>

#include "base/json.h"

namespace quorvel::testing_support {

// The value's text with the kind of every number in it: "0" as signed, unsigned or float reads the
// same in a dump, but not to code that asks is_number_unsigned().
inline std::string typed_dump(Json const& value)
{
    if (value.is_structured()) {
        std::string text = value.is_object() ? "{" : "[";
        for (auto item = value.begin(); item != value.end(); ++item) {
            if (value.is_object())
                text += Json(item.key()).dump() + ":";
            text += typed_dump(item.value()) + ",";
        }
        return text + (value.is_object() ? "}" : "]");
    }
    auto text = value.dump();
    if (value.is_number_unsigned())
        text += "u";
    else if (value.is_number_integer())
        text += "i";
    else if (value.is_number_float())
        text += "f";
    return text;
}

// What `parse` makes of `text`: its typed dump, or the text of the error it throws.
template<typename Parse> std::string parse_outcome(Parse parse, std::string const& text)
{
    try {
        return typed_dump(parse(text));
    } catch (Json::exception const& error) {
        return error.what();
    }
}

} // namespace quorvel::testing_support
