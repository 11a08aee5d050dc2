// Feeds arbitrary bytes to what a listener does with one read: the request parser, the choice of
// outcome, the page and the address check. Any local program can send these bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_require.h"
#include "loopback/captured_address.h"
#include "loopback/request_head.h"
#include "loopback/request_outcome.h"

namespace {

using quorvel::fuzz::require;

void check_answer(std::string_view answer)
{
    if (answer.empty())
        return;
    constexpr std::string_view status = "HTTP/1.1 200 OK\r\nContent-Length: ";
    require(answer.starts_with(status));
    auto end_of_head = answer.find("\r\n\r\n");
    require(end_of_head != std::string_view::npos);
    auto length = answer.substr(status.size(), end_of_head - status.size());
    require(length == std::to_string(answer.size() - end_of_head - 4));
}

} // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace quorvel::loopback;
    // The listener never reads more than this at once.
    std::string_view bytes(reinterpret_cast<char const*>(data), std::min(size, max_request_bytes));

    auto head = parse_request_head(bytes);
    if (head.is_ok()) {
        require(head.value().headers.size() <= max_header_lines);
        require(!head.value().method.empty() && !head.value().path.empty());
        for (auto const& header : head.value().headers) {
            require(!header.name.empty());
            require(header.value.find_first_of("\r\n") == std::string_view::npos);
        }
    }

    auto const ignore = [](std::string_view) {};
    PageSource const built_in{ .site_url = "https://quorvel.test", .response = std::nullopt };
    // Whatever follows the head serves as a custom page, so that the page rules meet odd markup.
    auto end_of_head = bytes.find("\r\n\r\n");
    auto markup = end_of_head == std::string_view::npos ? bytes : bytes.substr(end_of_head + 4);
    PageSource const custom{ .site_url = "https://quorvel.test", .response = std::string(markup) };
    for (auto const* page : { &built_in, &custom }) {
        auto outcome = respond_to_request(bytes, *page, 4321, ignore);
        check_answer(outcome.answer);
        require(!outcome.captured_address || outcome.answer.empty());
        if (outcome.captured_address && !outcome.captured_address->empty()) {
            auto checked = check_absolute_url(*outcome.captured_address);
            require(checked.is_ok() || !checked.error().message.empty());
        }
    }
    return 0;
}
