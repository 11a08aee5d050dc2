#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/operation_spec.h"

namespace quorvel::bridge {

// Who asked: the window whose page sent the request.
struct Caller {
    std::string window_label;
};

// Results a handler makes as JSON itself, told apart by the kind operations.json gives them.
struct JsonObject {
    Json value;
};
struct JsonList {
    Json value;
};
struct EntryList {
    Json value;
};

namespace handler_detail {

// A handler parameter's C++ type: its kind, and how a checked argument (null when absent) is read.
template<typename T> struct Parameter;

template<> struct Parameter<std::string> {
    static constexpr auto kind = ArgumentKind::String;
    static std::string read(Json* value) { return std::move(value->get_ref<std::string&>()); }
};
template<> struct Parameter<std::optional<std::string>> {
    static constexpr auto kind = ArgumentKind::NullableString;
    static std::optional<std::string> read(Json* value)
    {
        if (value == nullptr || value->is_null())
            return std::nullopt;
        return std::move(value->get_ref<std::string&>());
    }
};
template<> struct Parameter<double> {
    static constexpr auto kind = ArgumentKind::Number;
    static double read(Json* value) { return value->get<double>(); }
};
template<> struct Parameter<bool> {
    static constexpr auto kind = ArgumentKind::Boolean;
    static bool read(Json* value) { return value->get<bool>(); }
};
template<> struct Parameter<CallbackId> {
    static constexpr auto kind = ArgumentKind::Callback;
    static CallbackId read(Json* value) { return CallbackId{ value->get<std::uint32_t>() }; }
};
template<> struct Parameter<std::uint64_t> {
    static constexpr auto kind = ArgumentKind::Capture;
    static std::uint64_t read(Json* value) { return value->get<std::uint64_t>(); }
};
template<> struct Parameter<std::vector<std::string>> {
    static constexpr auto kind = ArgumentKind::StringList;
    static std::vector<std::string> read(Json* value) { return value->get<std::vector<std::string>>(); }
};
template<> struct Parameter<std::optional<Json>> {
    static constexpr auto kind = ArgumentKind::OptionalObject;
    static std::optional<Json> read(Json* value)
    {
        if (value == nullptr || value->is_null())
            return std::nullopt;
        return std::move(*value);
    }
};
template<> struct Parameter<Json> {
    static constexpr auto kind = ArgumentKind::Any;
    // Moved, not copied: it may be a large value for the store.
    static Json read(Json* value) { return std::move(*value); }
};

// A handler's result type: its kind, and its JSON.
template<typename T, typename = void> struct Answer;

template<> struct Answer<void> {
    static constexpr auto kind = ResultKind::Null;
};
template<> struct Answer<bool> {
    static constexpr auto kind = ResultKind::Boolean;
    static Json json(bool value) { return Json(value); }
};
template<typename T> struct Answer<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr auto kind = ResultKind::Number;
    static Json json(T value) { return Json(value); }
};
template<> struct Answer<std::optional<std::string>> {
    static constexpr auto kind = ResultKind::NullableString;
    static Json json(std::optional<std::string> value) { return value ? Json(std::move(*value)) : Json(nullptr); }
};
template<> struct Answer<JsonObject> {
    static constexpr auto kind = ResultKind::Object;
    static Json json(JsonObject value) { return std::move(value.value); }
};
template<> struct Answer<Json> {
    static constexpr auto kind = ResultKind::Any;
    static Json json(Json&& value) { return std::move(value); }
};
template<> struct Answer<std::vector<std::string>> {
    static constexpr auto kind = ResultKind::StringList;
    static Json json(std::vector<std::string> const& value) { return Json(value); }
};
template<> struct Answer<JsonList> {
    static constexpr auto kind = ResultKind::AnyList;
    static Json json(JsonList value) { return std::move(value.value); }
};
template<> struct Answer<EntryList> {
    static constexpr auto kind = ResultKind::EntryList;
    static Json json(EntryList value) { return std::move(value.value); }
};

template<typename R> struct ResultValue;
template<typename T> struct ResultValue<Result<T>> {
    using type = T;
};

// A handler is a callable (Caller const&, arguments in the table's order...) -> Result<T>.
template<typename F> struct Signature : Signature<decltype(&F::operator())> {
};
template<typename C, typename R, typename... A> struct Signature<R (C::*)(Caller const&, A...) const> {
    using Value = typename ResultValue<R>::type;
    using Arguments = std::tuple<std::decay_t<A>...>;
};
template<typename C, typename R, typename... A> struct Signature<R (C::*)(Caller const&, A...)> {
    using Value = typename ResultValue<R>::type;
    using Arguments = std::tuple<std::decay_t<A>...>;
};

template<typename Tuple> struct Kinds;
template<typename... A> struct Kinds<std::tuple<A...>> {
    static std::vector<ArgumentKind> list() { return { Parameter<A>::kind... }; }
};

} // namespace handler_detail

// One registered handler, with the kinds its C++ signature declares.
struct Handler {
    std::vector<ArgumentKind> args;
    ResultKind result;
    // Reads the checked arguments by the table's names, in the table's order, and answers the
    // result's JSON. Only called where `args` agrees with the table.
    std::function<Result<Json>(Caller const&, std::span<Argument const>, Json&)> call;
};

// The handlers the host's services register, by operation name.
class Handlers {
public:
    template<typename F> void add(std::string_view operation, F handler)
    {
        using Signature = handler_detail::Signature<F>;
        using Value = typename Signature::Value;
        using Arguments = typename Signature::Arguments;
        Handler entry{ handler_detail::Kinds<Arguments>::list(), handler_detail::Answer<Value>::kind,
            [handler = std::move(handler)](Caller const& caller, std::span<Argument const> names, Json& args) {
                return call<Value, Arguments>(
                    handler, caller, names, args, std::make_index_sequence<std::tuple_size_v<Arguments>>());
            } };
        m_handlers[std::string(operation)].push_back(std::move(entry));
    }

    // Every registration under each name: more than one is a fault the agreement check names.
    std::map<std::string, std::vector<Handler>, std::less<>> const& all() const { return m_handlers; }

    // The first handler of `operation`, or nothing.
    Handler const* find(std::string_view operation) const
    {
        auto found = m_handlers.find(operation);
        return found == m_handlers.end() || found->second.empty() ? nullptr : &found->second.front();
    }

private:
    template<typename Value, typename Arguments, typename F, std::size_t... I>
    static Result<Json> call(
        F const& handler, Caller const& caller, std::span<Argument const> names, Json& args, std::index_sequence<I...>)
    {
        auto value_of = [&](std::size_t index) -> Json* {
            auto found = args.find(names[index].name);
            return found == args.end() ? nullptr : &*found;
        };
        if constexpr (std::is_void_v<Value>) {
            TRY(handler(caller, handler_detail::Parameter<std::tuple_element_t<I, Arguments>>::read(value_of(I))...));
            return Json(nullptr);
        } else {
            return handler_detail::Answer<Value>::json(TRY(
                handler(caller, handler_detail::Parameter<std::tuple_element_t<I, Arguments>>::read(value_of(I))...)));
        }
    }

    std::map<std::string, std::vector<Handler>, std::less<>> m_handlers;
};

// Whether `handler` takes and answers what `operation` says.
bool agrees(OperationSpec const& operation, Handler const& handler);

// Every way the table and the handlers differ, one line each: an operation without a handler or
// with more than one, a handler of no operation, arguments or a result of other kinds.
std::vector<std::string> disagreements(std::span<OperationSpec const> table, Handlers const& handlers);

} // namespace quorvel::bridge
