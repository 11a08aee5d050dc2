#include "bridge/handlers.h"

#include <algorithm>

namespace quorvel::bridge {

namespace {

std::string kinds_text(std::vector<ArgumentKind> const& kinds)
{
    std::string text = "(";
    for (auto const& kind : kinds) {
        if (text.size() > 1)
            text += ", ";
        text += kind_name(kind);
    }
    return text + ")";
}

std::vector<ArgumentKind> kinds_of(OperationSpec const& operation)
{
    std::vector<ArgumentKind> kinds;
    for (auto const& argument : operation.args)
        kinds.push_back(argument.kind);
    return kinds;
}

} // namespace

bool agrees(OperationSpec const& operation, Handler const& handler)
{
    // Asked on every request: compared in place, without building the table's list of kinds.
    return handler.result == operation.result
        && std::equal(handler.args.begin(), handler.args.end(), operation.args.begin(), operation.args.end(),
            [](ArgumentKind kind, Argument const& argument) { return kind == argument.kind; });
}

std::vector<std::string> disagreements(std::span<OperationSpec const> table, Handlers const& handlers)
{
    std::vector<std::string> found;
    for (auto const& operation : table) {
        auto name = std::string(operation.name);
        auto registered = handlers.all().find(operation.name);
        if (registered == handlers.all().end() || registered->second.empty()) {
            found.push_back("`" + name + "` has no handler");
            continue;
        }
        if (registered->second.size() > 1)
            found.push_back("`" + name + "` has " + std::to_string(registered->second.size()) + " handlers");
        for (auto const& handler : registered->second) {
            if (handler.args != kinds_of(operation))
                found.push_back("`" + name + "` takes " + kinds_text(kinds_of(operation)) + " but its handler takes "
                    + kinds_text(handler.args));
            if (handler.result != operation.result)
                found.push_back("`" + name + "` answers " + std::string(kind_name(operation.result))
                    + " but its handler answers " + std::string(kind_name(handler.result)));
        }
    }
    for (auto const& entry : handlers.all()) {
        auto const& name = entry.first;
        bool listed = std::any_of(
            table.begin(), table.end(), [&name](OperationSpec const& operation) { return operation.name == name; });
        if (!listed)
            found.push_back("`" + name + "` has a handler but is not in operations.json");
    }
    return found;
}

} // namespace quorvel::bridge
