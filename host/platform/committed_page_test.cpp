#include "platform/committed_page.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::platform {
namespace {

constexpr char const* ours = "quorvel://localhost/index.html";
constexpr char const* theirs = "http://127.0.0.1:9/page";

TEST(CommittedPage, OnlyACommittedDocumentThatIsNotOnItsWayOutCounts)
{
    // "start", "finish", "gone", or an address that commits.
    struct Case {
        char const* name;
        std::vector<char const*> events;
        char const* sender;
        bool is_ours;
    };
    Case const cases[] = {
        { "nothing loaded yet", {}, "", false },
        { "our page", { ours }, ours, true },
        { "our page, a load started", { ours, "start" }, "", false },
        { "our page replaced by another", { ours, "start", theirs }, theirs, false },
        // The view's own address names our page here already, while the other one still runs.
        { "another page on its way to ours", { theirs, "start" }, "", false },
        { "back to ours", { theirs, "start", ours }, ours, true },
        { "a load that failed before its commit", { ours, "start", "finish" }, ours, true },
        { "a load that finished", { ours, "start", ours, "finish" }, ours, true },
        { "the page's process went away", { ours, "gone" }, "", false },
        { "the process went away mid-load", { ours, "start", "gone" }, "", false },
        { "a new page after the process went away", { ours, "gone", "start", ours }, ours, true },
    };
    for (auto const& c : cases) {
        CommittedPage page;
        for (std::string_view event : c.events) {
            if (event == "start")
                page.load_started();
            else if (event == "finish")
                page.load_finished();
            else if (event == "gone")
                page.process_gone();
            else
                page.load_committed(std::string(event));
        }
        EXPECT_EQ(page.sender_url(), c.sender) << c.name;
        EXPECT_EQ(page.is_page_of("quorvel://localhost"), c.is_ours) << c.name;
    }
}

} // namespace
} // namespace quorvel::platform
