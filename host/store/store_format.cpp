/*
 * Turns a store's entries into JSON text and back, and turns the JSON library's exceptions into
 * errors that name the failed direction.
 */
#include "store/store_format.h"

namespace quorvel::store {

Result<std::string> serialize_entries(Entries const& entries)
{
    try {
        // Top-level keys come out sorted, since the map holds them that way.
        return Json(entries).dump();
    } catch (Json::exception const& error) {
        // Text that is not valid UTF-8 cannot be written as JSON.
        return Error::from(std::string("Failed to serialize store. ") + error.what());
    }
}

Result<Entries> deserialize_entries(std::string_view text)
{
    try {
        auto document = parse_json(text);
        // Text such as [] parses without an exception, so this check has to refuse it.
        if (!document.is_object())
            return Error::from(
                std::string("Failed to deserialize store. expected a JSON object, found ") + document.type_name());
        Entries entries;
        for (auto member = document.begin(); member != document.end(); ++member)
            entries.insert_or_assign(member.key(), std::move(member.value()));
        return entries;
    } catch (Json::exception const& error) {
        return Error::from(std::string("Failed to deserialize store. ") + error.what());
    }
}

} // namespace quorvel::store
