/*
 * Replays short sequences of load events on a CommittedPage and checks which address a message
 * would be judged by afterwards. Each case writes its events as strings, which the loop turns into
 * calls in the order given. The state is checked once, after the last event, so a case that stops
 * mid-load tests the time before the commit.
 */
#include "platform/committed_page.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::platform {
namespace {

constexpr char const* ours = "quorvel://localhost/index.html";
constexpr char const* theirs = "http://127.0.0.1:9/page";

TEST(CommittedPage, ADocumentCountsOnlyAsCommittedAndNotWhileAnotherOriginComesOrGoes)
{
    // "start <url>", "redirect <url>", "finish", "gone", or a committed address.
    struct Case {
        char const* name;
        std::vector<std::string> events;
        // Empty means that a message would count as coming from no page.
        char const* sender;
        bool is_ours;
    };
    using std::string;
    // In the redirect case the load starts towards our own page, which alone would keep the
    // sender; the redirect replaces the target with the other address, and the sender becomes
    // empty.
    Case const cases[] = {
        { "nothing loaded yet", {}, "", false },
        { "our page", { ours }, ours, true },
        { "another page", { theirs }, theirs, false },
        // The view's own address names our page already, while the other one still runs.
        { "another page on its way to ours", { theirs, string("start ") + ours }, "", false },
        { "back to ours", { theirs, string("start ") + ours, ours }, ours, true },
        // Both documents are ours: what the outgoing one sends on its way out still counts.
        { "our page reloading", { ours, string("start ") + ours }, ours, true },
        { "our page on its way to another", { ours, string("start ") + theirs }, "", false },
        { "our page redirected elsewhere", { ours, string("start ") + ours, string("redirect ") + theirs }, "", false },
        { "replaced by another", { ours, string("start ") + theirs, theirs }, theirs, false },
        { "a load that failed before its commit", { ours, string("start ") + theirs, "finish" }, ours, true },
        { "a load that finished", { ours, string("start ") + ours, ours, "finish" }, ours, true },
        { "the page's process went away", { ours, "gone" }, "", false },
        { "the process went away mid-load", { ours, string("start ") + ours, "gone" }, "", false },
        { "a new page after the process went away", { ours, "gone", string("start ") + ours, ours }, ours, true },
    };
    for (auto const& c : cases) {
        // A new object for each case, so no address or pending load carries over.
        CommittedPage page;
        for (std::string_view event : c.events) {
            // The numbers cut off the prefix: "start " has 6 characters and "redirect " has 9.
            if (event.starts_with("start "))
                page.load_started(std::string(event.substr(6)));
            else if (event.starts_with("redirect "))
                page.load_redirected(std::string(event.substr(9)));
            else if (event == "finish")
                page.load_finished();
            else if (event == "gone")
                page.process_gone();
            else
                page.load_committed(std::string(event));
        }
        // The origin is given without a path, while the committed address includes "/index.html".
        EXPECT_EQ(page.sender_url("quorvel://localhost"), c.sender) << c.name;
        EXPECT_EQ(page.is_page_of("quorvel://localhost"), c.is_ours) << c.name;
    }
}

} // namespace
} // namespace quorvel::platform
