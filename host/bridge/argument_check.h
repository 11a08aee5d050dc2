#pragma once

#include <span>

#include "base/json.h"
#include "base/result.h"
#include "bridge/operation_spec.h"

namespace quorvel::bridge {

// An unsigned 32-bit number, as transformCallback makes them.
bool is_callback_id(Json const& value);

// The one check of a request's arguments against its row of operations.json; what passes can be
// read as the kinds say. The first failure names the argument.
Result<void> check_arguments(Json const& args, std::span<Argument const> expected);

} // namespace quorvel::bridge
