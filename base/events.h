#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace quorvel {

// Host → page events. A null window label sends the event to every window.
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual Result<void> emit(std::string_view event, std::optional<std::string> window_label, Json payload) = 0;
};

} // namespace quorvel
