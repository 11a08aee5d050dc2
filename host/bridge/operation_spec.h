#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::bridge {

// What an argument must be; the names in operations.json are in the comments.
enum class ArgumentKind {
    String, // string
    NullableString, // string|null: also absent
    Number, // number
    Boolean, // boolean
    Callback, // callback: an id from the page's transformCallback
    Capture, // capture: a capture's number
    StringList, // string[]
    OptionalObject, // object?: an object, null or absent
    Any, // any
};

enum class ResultKind {
    Null,
    Boolean,
    Number,
    NullableString,
    Object,
    Any,
    StringList,
    AnyList,
    EntryList,
};

enum class Thread {
    // Carried out at once on the interface thread (hot keys, window operations, listen).
    Main,
    // Carried out on a worker thread.
    Worker,
    // A modal box: queued to the interface thread and answered when it closes.
    Modal,
};

struct Argument {
    std::string_view name;
    ArgumentKind kind;
};

// One row of operations.json.
struct OperationSpec {
    std::string_view name;
    std::string_view module;
    Thread thread;
    std::span<Argument const> args;
    ResultKind result;
};

// A page function the host may call back (an id from transformCallback).
struct CallbackId {
    std::uint32_t id = 0;
};

// The names operations.json uses.
std::string_view kind_name(ArgumentKind kind);
std::string_view kind_name(ResultKind kind);
std::string_view thread_name(Thread thread);

} // namespace quorvel::bridge
