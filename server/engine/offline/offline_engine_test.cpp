/*
 * Runs the rewriting engine on small English samples, foreign text, blank text and generated
 * fragments, and checks the rewrite, the word list, the description of the user's text and the
 * fact report. Most tests build a request through the rewrite helpers, which create a new engine
 * for each call and unwrap its result. The word list then goes through one shared check that ties
 * it to both the message and the rewrite. Tests that expect a refusal, or that share an engine
 * between threads, call the engine directly. No state passes from one test to another, so their
 * order does not matter.
 */
#include "engine/offline/offline_engine.h"

#include "base/utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::server {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Tests that loop over styles cover only what is listed here, and the test for distinct rewrites
// takes its expected count from this array. A style left out is skipped without any failure.
constexpr Style all_styles[] = { Style::Professional, Style::Casual, Style::Aggressive, Style::Neutral, Style::Funny,
    Style::Crazy, Style::Business, Style::Exaggerated };

// Unwraps the engine's result. An error is recorded as a non-fatal failure and a default
// RewriteResult comes back, so the caller carries on and may report further failures that stem
// from the first. A test that expects an error has to call the engine itself.
RewriteResult rewrite(RewriteRequest const& request)
{
    OfflineEngine engine;
    auto result = engine.rewrite(request);
    EXPECT_TRUE(result.is_ok()) << (result.is_ok() ? "" : result.error().message);
    return result.is_ok() ? result.release_value() : RewriteResult{};
}

// Shorthand for a first attempt without a fact check. The request is filled by position: message,
// style, fact_check, additional context, not-helpful context, previous response. Reordering those
// fields could still compile, since four of them take text.
RewriteResult rewrite(Style style, std::string const& message, std::string const& context = {})
{
    return rewrite(RewriteRequest{ message, style, false, context, {}, {} });
}

std::string lower(std::string text)
{
    // Folds ASCII letters only, so 'A' (65) becomes 'a' (97). Bytes of multi-byte UTF-8 characters
    // lie outside A to Z and pass through unchanged, which keeps the text valid and the result
    // independent of the locale.
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return text;
}

// The replacement an explanation names: the text in the second pair of quotes, if any.
std::string named_replacement(std::string const& improvement)
{
    // Curly quotes take three bytes each in UTF-8, so they are searched for as strings and not as
    // single characters.
    std::string const open = "\xE2\x80\x9C";
    std::string const close = "\xE2\x80\x9D";
    auto const first_close = improvement.find(close);
    // Searching from the first closing quote skips the pair around the user's own words. With
    // “gonna” followed by “going to”, the second opening quote is the one before going to. A
    // removal names no replacement, so nothing is found and the result is empty; text with no
    // quotes at all ends the same way, because a search from npos also gives npos.
    auto const second_open = improvement.find(open, first_close);
    if (second_open == std::string::npos)
        return {};
    auto const start = second_open + open.size();
    // The third argument of the arithmetic is a length, not an end position. If the closing quote
    // is absent, npos minus start is still larger than what remains, and substr stops at the end
    // of the string.
    return improvement.substr(start, improvement.find(close, start) - start);
}

// What every answer owes the client: each listed word is in the message as written, listed once, explained, and
// its named replacement is in the rewrite.
void expect_honest_word_list(std::string const& message, RewriteResult const& result)
{
    // Holds the words met so far. Inserting one a second time returns false in the pair's second
    // member, which is how a duplicate entry shows up.
    std::set<std::string> seen;
    for (auto const& word : result.words) {
        EXPECT_NE(message.find(word.previous_word), std::string::npos) << word.previous_word;
        EXPECT_TRUE(seen.insert(word.previous_word).second) << "listed twice: " << word.previous_word;
        EXPECT_THAT(word.improvement, HasSubstr("\xE2\x80\x9C" + word.previous_word + "\xE2\x80\x9D"));
        std::string const replacement = named_replacement(word.improvement);
        if (!replacement.empty()) {
            // Both sides are folded because a replacement takes on the case of its place in the
            // sentence: the explanation may say going to while the rewrite starts with Going to.
            EXPECT_THAT(lower(result.generated_text), HasSubstr(lower(replacement))) << word.improvement;
        }
    }
    // This holds in one direction only. A listed word requires a changed text, but a text may
    // change with no word listed, for instance when only closing marks or capitals differ.
    if (!result.words.empty()) {
        EXPECT_NE(result.generated_text, message);
    }
}

// Both lists hold plain substrings, compared with case, spaces and marks included. That makes
// short entries strict: "." in the absent list of the Exaggerated case bans every full stop in the
// rewrite, and "(" in the Funny case asks for an added aside in brackets.
struct StyleCase {
    Style style;
    std::string message;
    std::vector<std::string> present; // in the rewrite
    std::vector<std::string> absent; // gone from the rewrite
};

TEST(OfflineEngine, EachStyleRewritesTextThatHasMaterialForIt)
{
    std::vector<StyleCase> const cases{
        { Style::Professional, "hey, I'm gonna send it ASAP and u know it's fine",
            { "Hello,", "I am going to", "as soon as possible", "you know", "it is fine." }, { "gonna", "ASAP" } },
        { Style::Casual, "I do not think we should utilize it. Therefore, we wait.",
            { "don't", "use it", "So, we wait." }, { "utilize", "Therefore" } },
        { Style::Aggressive, "Could you please send the report? I think it is maybe late.",
            { "Send the report.", "It is late." }, { "?", "maybe", "I think", "please" } },
        { Style::Neutral, "This is a really amazing result!!", { "This is a good result." }, { "really", "!" } },
        { Style::Funny, "We have a problem with the meeting.", { "pickle", "pow-wow", "(" }, { "problem" } },
        { Style::Crazy, "This is a good idea.", { "mind-blowingly cosmic", "brain explosion", "!!" }, { "good" } },
        { Style::Business, "We use this tool to fix the problem.", { "leverage", "resolve", "challenge" }, { "use " } },
        { Style::Exaggerated, "It was a nice day. The cake was big.", { "spectacular", "gigantic", "day!" },
            { "nice", "." } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(style_value(c.style)) + ": " + c.message);
        auto const result = rewrite(c.style, c.message);
        // Without this, a rewrite that only touched punctuation could pass the shared check, which
        // has nothing to look at when the list is empty.
        EXPECT_FALSE(result.words.empty());
        expect_honest_word_list(c.message, result);
        for (auto const& text : c.present)
            EXPECT_THAT(result.generated_text, HasSubstr(text));
        for (auto const& text : c.absent)
            EXPECT_THAT(result.generated_text, Not(HasSubstr(text)));
    }
}

TEST(OfflineEngine, StylesGiveDifferentRewritesOfTheSameText)
{
    std::string const message = "hey, could you please check the problem? It's very good, I think.";
    std::set<std::string> rewrites;
    for (auto const style : all_styles) {
        auto const result = rewrite(style, message);
        expect_honest_word_list(message, result);
        rewrites.insert(result.generated_text);
    }
    // A set keeps equal strings once, so the count drops below the number of styles as soon as two
    // of them agree on this message.
    EXPECT_EQ(rewrites.size(), std::size(all_styles));
}

TEST(OfflineEngine, ListsNothingWhenThereIsNothingToChange)
{
    // Already in the style: the text comes back as it was, with no words listed.
    struct Case {
        Style style;
        std::string message;
    };
    // The Casual sample has a lower-case start and no closing stop, and must keep both.
    // Professional does add them elsewhere in these tests, so tidying sentences depends on the
    // style.
    for (auto const& c : std::vector<Case>{ { Style::Professional, "The report is ready." },
             { Style::Casual, "hey, it's ready" }, { Style::Business, "The quarterly figures are attached." },
             { Style::Neutral, "The meeting moved to Tuesday." } }) {
        auto const result = rewrite(c.style, c.message);
        EXPECT_EQ(result.generated_text, c.message);
        // GoogleTest evaluates the streamed message only when the expectation fails, so front() is
        // reached only when the list has an entry.
        EXPECT_TRUE(result.words.empty()) << result.words.front().previous_word;
    }
}

TEST(OfflineEngine, ReplacementsTakeTheCaseAndArticleOfWhatTheyReplace)
{
    struct Case {
        Style style;
        std::string message;
        std::string expected;
    };
    // Each case isolates one rule. Capitals carry over from GONNA but not from ASAP, which is
    // written that way by nature. A curly apostrophe in the message gives a curly one in don’t.
    // The article follows its new neighbour: an idea becomes a proposal, and dropping extremely
    // turns an into a. A removed opening word takes its comma along and hands its capital on, and
    // "as long as" shields long from being exaggerated.
    std::vector<Case> const cases{
        { Style::Professional, "Gonna call later", "Going to call later." },
        { Style::Professional, "I'M GONNA CALL", "I AM GOING TO CALL." },
        { Style::Professional, "Send it ASAP, pls", "Send it as soon as possible, please." },
        { Style::Professional, "i think i can", "I think I can." },
        { Style::Casual, "I do not know what\xE2\x80\x99s next", "I don\xE2\x80\x99t know what\xE2\x80\x99s next" },
        { Style::Casual, "I know what it is.", "I know what it is." },
        { Style::Business, "We have an idea.", "We have a proposal." },
        { Style::Neutral, "It was an extremely big day.", "It was a big day." },
        { Style::Aggressive, "Maybe, we should go. Send it, please.", "We must go. Send it." },
        { Style::Exaggerated, "Wait as long as you like.", "Wait as long as you like!" },
    };
    for (auto const& c : cases) {
        auto const result = rewrite(c.style, c.message);
        EXPECT_EQ(result.generated_text, c.expected) << c.message;
        expect_honest_word_list(c.message, result);
    }
}

TEST(OfflineEngine, LeavesAddressesNumbersEmojiAndLayoutAlone)
{
    // Packs in lookalikes that must not match: "use" and "good" inside the address, "am" inside
    // 10am, and stops inside U.S., i.e. and 1,250.50 that do not end a sentence. The waving hand
    // is followed by a skin-tone code point, and the two have to stay together.
    std::string const message
        = "hey Zo\xC3\xAB \xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD, gonna mail bob.smith@example.com about "
          "https://example.com/use_it?good=1 \xE2\x80\x94 it's 1,250.50 \xE2\x82\xAC by 10am.\n\n"
          "Caf\xC3\xA9 na\xC3\xAFve \xF0\x9F\x98\x80 thanks!! Therefore, meet the U.S. team, i.e. u and me\n";
    std::vector<std::string> const untouched{ "bob.smith@example.com", "https://example.com/use_it?good=1", "1,250.50",
        "10am", "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD", "\xF0\x9F\x98\x80", "Zo\xC3\xAB", "na\xC3\xAFve", "U.S.", "i.e.",
        "\n\nCaf\xC3\xA9 " };
    for (auto const style : all_styles) {
        for (bool const fact_check : { false, true }) {
            SCOPED_TRACE(style_value(style));
            auto const result = rewrite(RewriteRequest{ message, style, fact_check, {}, {}, {} });
            // Makes sure that the engine did rewrite something; otherwise an engine that returned
            // its input would satisfy the checks for untouched text.
            EXPECT_NE(result.generated_text, message);
            for (auto const& text : untouched)
                EXPECT_THAT(result.generated_text, HasSubstr(text));
            // Text that equals its own sanitized copy needed no repair, so this catches a rewrite
            // or a quotation that cuts a multi-byte character in half.
            EXPECT_EQ(sanitize_utf8(result.generated_text), result.generated_text);
            EXPECT_EQ(sanitize_utf8(result.fact_check), result.fact_check);
            // Marks or closing lines that a style adds have to go before the message's trailing
            // newline, not after it.
            EXPECT_TRUE(result.generated_text.ends_with("\n"));
            expect_honest_word_list(message, result);
        }
    }
}

TEST(OfflineEngine, NotHelpfulGivesADifferentRewrite)
{
    std::vector<std::string> const messages{ "hey, I'm gonna check the problem ASAP. It's very good, I think.",
        "Could you send it?", "Thanks" };
    for (auto const style : all_styles) {
        for (auto const& message : messages) {
            auto const first = rewrite(style, message);
            // Some styles have nothing to change in a message as short as "Thanks". With no first
            // rewrite there is no alternative to ask for, so the pair is skipped.
            if (first.generated_text == message)
                continue; // nothing in it for this style
            SCOPED_TRACE(std::string(style_value(style)) + ": " + message);
            auto const second
                = rewrite(RewriteRequest{ message, style, false, {}, "not helpful", first.generated_text });
            EXPECT_NE(second.generated_text, first.generated_text);
            expect_honest_word_list(message, second);
            // The engine is told only about the latest answer, so the third rewrite must differ
            // from the second but may equal the first.
            auto const third = rewrite(RewriteRequest{ message, style, false, {}, "still not", second.generated_text });
            EXPECT_NE(third.generated_text, second.generated_text);
        }
    }
}

TEST(OfflineEngine, AdditionalContextShapesTheRewrite)
{
    struct Case {
        Style style;
        std::string message;
        std::string context;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    std::vector<Case> const cases{
        { Style::Professional, "I really think it's just fine, actually, in order to ship.", "keep it short",
            { "I think it is fine to ship." }, { "really", "just", "actually" } },
        { Style::Casual, "I do not know if it is ready.", "this goes to my manager", { "do not" }, { "don't" } },
        { Style::Professional, "I do not know if it is ready.", "a note to a friend", { "don't", "it's ready" },
            { "do not" } },
        { Style::Funny, "The meeting went fine.", "brief please", { "pow-wow" }, { "(" } },
        { Style::Neutral, "hey, u coming?", "not too casual, it's for a client", { "Hello", "you" }, { "hey" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.context + ": " + c.message);
        auto const plain = rewrite(c.style, c.message);
        auto const guided = rewrite(c.style, c.message, c.context);
        // The plain rewrite is the control: if the style alone produced the expected wording, the
        // case would prove nothing about the context.
        EXPECT_NE(guided.generated_text, plain.generated_text);
        expect_honest_word_list(c.message, guided);
        for (auto const& text : c.present)
            EXPECT_THAT(guided.generated_text, HasSubstr(text));
        for (auto const& text : c.absent)
            EXPECT_THAT(guided.generated_text, Not(HasSubstr(text)));
    }
    // Context the engine cannot act on leaves the rewrite as it was rather than guessing.
    EXPECT_EQ(rewrite(Style::Business, "We use it.", "about the Q3 launch").generated_text,
        rewrite(Style::Business, "We use it.").generated_text);
}

TEST(OfflineEngine, AnOwnStyleIsRewrittenInItsBaseStyle)
{
    std::string const message = "hey, I'm gonna check the problem ASAP. It's very good, I think.";
    // Words the context hints would act on, were the wishes read as context.
    CustomStyle const own{ "Team notes", "Keep it short and formal, for a client. Answer in French." };
    for (auto const style : all_styles) {
        SCOPED_TRACE(style_value(style));
        auto const base = rewrite(style, message);
        auto request = RewriteRequest{ message, style, false, {}, {}, {} };
        request.custom_style = own;
        auto const result = rewrite(request);
        EXPECT_EQ(result.generated_text, base.generated_text);
        // Stops the test on a mismatch, because the loop below indexes both lists by the size of
        // one and would otherwise read past the end of the shorter.
        ASSERT_EQ(result.words.size(), base.words.size());
        for (std::size_t i = 0; i < result.words.size(); ++i)
            EXPECT_EQ(result.words[i].previous_word, base.words[i].previous_word);
        EXPECT_EQ(result.user_style, base.user_style);
    }
}

TEST(OfflineEngine, BlankMessagesGetAnAnswerWithoutText)
{
    for (std::string const message : { "", "   ", "\n\t\n" }) {
        for (auto const style : all_styles) {
            // Every optional input is filled in, so blankness has to win over the length hint, the
            // retry and the fact check. Whitespace is not echoed either: three spaces give an
            // empty rewrite.
            auto const result = rewrite(RewriteRequest{ message, style, true, "short", "not helpful", "x" });
            EXPECT_EQ(result.generated_text, "");
            EXPECT_TRUE(result.words.empty());
            EXPECT_THAT(result.user_style, HasSubstr("No text"));
            EXPECT_THAT(result.fact_check, HasSubstr("Nothing to check"));
            EXPECT_GE(result.tokens_used, 1);
        }
    }
}

TEST(OfflineEngine, LeavesAMessageThatIsNotEnglishAsItIsAndSaysWhy)
{
    struct Case {
        std::string message;
        char const* language;
    };
    // The first three languages share the Latin alphabet with English, so the script alone cannot
    // tell them apart. The samples also have lower-case starts or runs of marks, which sentence
    // tidying would alter if it ran before the language was recognised.
    std::vector<Case> const cases{
        { "ich glaube, sie gehen morgen zu der Besprechung, aber ich bin mir nicht sicher!!! bitte antworte bald",
            "German" },
        { "merci beaucoup pour votre aide hier soir, je vous rappelle demain matin... a bientot", "French" },
        { "hola, ¿como estas? nos vemos mañana en la reunion de las diez, no llegues tarde!!", "Spanish" },
        { "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBA\xD0\xB0\xD0\xBA "
          "\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0? \xD1\x83\xD0\xB2\xD0\xB8\xD0\xB4\xD0\xB8\xD0\xBC\xD1\x81\xD1\x8F "
          "\xD0\xB7\xD0\xB0\xD0\xB2\xD1\x82\xD1\x80\xD0\xB0 \xD0\xBD\xD0\xB0 "
          "\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB5",
            "Russian" },
    };
    for (auto const& c : cases) {
        for (auto const style : all_styles) {
            SCOPED_TRACE(c.language);
            // Asks for another take, with a previous response unlike the message. Even then the
            // message must come back byte for byte.
            auto const result = rewrite(RewriteRequest{ c.message, style, false, {}, "too stiff", "x" });
            EXPECT_EQ(result.generated_text, c.message);
            EXPECT_TRUE(result.words.empty());
            EXPECT_THAT(result.user_style, AllOf(HasSubstr("only rewrites English"), HasSubstr(c.language)));
        }
    }
    // Too short to tell: rewritten as English.
    EXPECT_EQ(rewrite(Style::Neutral, "thx").generated_text, "Thank you.");
}

TEST(OfflineEngine, UserStyleDescribesTheUsersOwnText)
{
    struct Case {
        std::string message;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    std::vector<Case> const cases{
        { "hey!! gonna be late lol, don't wait!!",
            { "Short sentences (avg 4 words)", "informal", "uses contractions", "frequent exclamation marks" },
            { "formal (no", "question" } },
        { "The committee will review the proposal on Monday and the finance team will prepare its figures. We shall "
          "respond in writing once the review of every submitted document is complete.",
            { "Medium-length sentences (avg 15 words)", "formal (no slang or contractions)", "no contractions" },
            { "exclamation", "informal", "ellipses" } },
        { "Are you sure... really? i doubt it. what now?",
            { "Short sentences", "asks questions", "uses ellipses", "starts sentences in lower case" },
            { "exclamation" } },
        { "I am here now. It works \xF0\x9F\x98\x80", { "Short sentences (avg 3 words)", "uses emoji" }, {} },
        { "Once the migration has finished on every server in the cluster we can finally retire the old billing system "
          "and move the remaining customers over",
            { "One long sentence (25 words)" }, {} },
    };
    for (auto const& c : cases) {
        auto const style = rewrite(Style::Neutral, c.message).user_style;
        for (auto const& text : c.present)
            EXPECT_THAT(style, HasSubstr(text)) << c.message;
        for (auto const& text : c.absent)
            EXPECT_THAT(style, Not(HasSubstr(text))) << c.message;
    }
    // The description is of the user's text, not of the style asked for.
    EXPECT_EQ(
        rewrite(Style::Professional, cases[0].message).user_style, rewrite(Style::Crazy, cases[0].message).user_style);
}

TEST(OfflineEngine, FactCheckSaysWhatItCouldAndCouldNotCheck)
{
    struct Case {
        std::string message;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Multiplication binds first, so 10 - 4 * 2 is 2 and not 12. Operands are quoted as written,
    // 1,000, while the computed 1250 has no separator. An impossible date is answered with the
    // month's length, and 2100 is no leap year because it divides by 100 but not by 400. The first
    // literal is split after \x9C because a hex escape would otherwise take in the digit 2 that
    // follows.
    std::vector<Case> const cases{
        { "We know 2 + 2 = 5.",
            { "\xE2\x80\x9C"
              "2 + 2 = 5\xE2\x80\x9D is wrong: 2 + 2 = 4." },
            { "Not checked" } },
        { "3 \xC3\x97 4 = 12 and 10 - 4 * 2 is 2", { "= 12\xE2\x80\x9D is correct.", "is 2\xE2\x80\x9D is correct." },
            { "wrong" } },
        { "7 divided by 0 equals 1", { "divides by zero" }, {} },
        { "1,000 + 250 = 1,350", { "is wrong: 1,000 + 250 = 1250." }, {} },
        { "January 1, 2024 was a Sunday.", { "is wrong: 1 January 2024 is a Monday." }, {} },
        { "The 29th of February 2024 is a Thursday.", { "is correct." }, { "wrong" } },
        { "February 30, 2023 is a Monday.", { "February 2023 has 28 days." }, {} },
        { "2100 will be a leap year.", { "is wrong: 2100 is not a leap year." }, {} },
        { "Paris is the capital of Germany. Water boils at 100 degrees.",
            { "Not checked: \xE2\x80\x9CParis is the capital of Germany\xE2\x80\x9D, \xE2\x80\x9CWater boils at 100 "
              "degrees\xE2\x80\x9D",
                "No arithmetic or calendar statements", "not verified" },
            { "correct", "wrong" } },
    };
    for (auto const& c : cases) {
        auto const request = RewriteRequest{ c.message, Style::Neutral, true, {}, {}, {} };
        auto const checked = rewrite(request).fact_check;
        for (auto const& text : c.present)
            EXPECT_THAT(checked, HasSubstr(text)) << c.message;
        for (auto const& text : c.absent)
            EXPECT_THAT(checked, Not(HasSubstr(text))) << c.message;
        // Every report owns up to its limits, and nothing is reported when checking was not asked for.
        EXPECT_THAT(checked, HasSubstr("not verified"));
        EXPECT_EQ(rewrite(Style::Neutral, c.message).fact_check, "");
    }
}

TEST(OfflineEngine, SameRequestGivesTheSameAnswerOnEveryThread)
{
    RewriteRequest const request{ "hey, could you check 2 + 2 = 5 ASAP? It's very good!", Style::Funny, true, "short",
        "", "" };
    // Computed on one thread by a separate engine, so the comparison also shows that a shared
    // instance answers like a new one.
    auto const expected = rewrite(request);
    OfflineEngine engine; // one instance shared, as the server uses it
    std::vector<std::thread> threads;
    // One slot per thread. Each thread writes only its own element, so the counters need no lock.
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // The index is captured by value because the loop goes on changing it while threads run.
        // Everything else is captured by reference and must outlive the threads, which the joins
        // below ensure.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto const result = engine.rewrite(request);
                // is_ok() comes first so that value() is not called on an error; a failed call
                // simply counts as a mismatch.
                bool const same = result.is_ok() && result.value().generated_text == expected.generated_text
                    && result.value().user_style == expected.user_style
                    && result.value().fact_check == expected.fact_check
                    && result.value().tokens_used == expected.tokens_used
                    && result.value().words.size() == expected.words.size();
                mismatches[t] += same ? 0 : 1;
            }
        });
    }
    // Joining has to come before the counters are read, and before the vector goes away:
    // destroying a std::thread that is still joinable terminates the program.
    for (auto& thread : threads)
        thread.join();
    EXPECT_THAT(mismatches, testing::Each(0));
}

TEST(OfflineEngine, TokensUsedGrowsWithTheText)
{
    auto const short_one = rewrite(Style::Casual, "ok");
    auto const long_one = rewrite(Style::Casual, std::string(400, 'a') + " and " + std::string(400, 'b'));
    EXPECT_GE(short_one.tokens_used, 1);
    // The message has 400 + 5 + 400 = 805 characters. Input and a similar output make about 1,610,
    // or roughly 402 tokens at four characters each. Counting the input alone would give about 201
    // and fail here, while counting every character would break the upper bound of 1,000.
    EXPECT_GE(long_one.tokens_used, 400); // about four characters a token, input and output together
    EXPECT_LT(long_one.tokens_used, 1000);
}

TEST(OfflineEngine, RefusesMessagesBeyondTheLimit)
{
    OfflineEngine engine;
    // One byte over the limit, 262,145, is refused; the call further down, at exactly 262,144,
    // must succeed. Together they fix the limit as inclusive.
    auto const too_long = engine.rewrite(
        RewriteRequest{ std::string(OfflineEngine::max_message_bytes + 1, 'a'), Style::Neutral, false, {}, {}, {} });
    // Fatal on purpose of the next line, which reads error() and needs a result that holds one.
    ASSERT_TRUE(too_long.is_error());
    EXPECT_THAT(too_long.error().message, HasSubstr("too long"));
    EXPECT_TRUE(engine
                    .rewrite(RewriteRequest{
                        std::string(OfflineEngine::max_message_bytes, 'a'), Style::Neutral, false, {}, {}, {} })
                    .is_ok());
}

TEST(OfflineEngine, ArbitraryInputNeverBreaksTheOutput)
{
    // Fragments chosen to sit on every rule's edge: removals at the end, marks, multi-byte text, lone bytes.
    std::vector<std::string> const fragments{ "just", "please", "I think", "gonna", "very", "a", "an", "idea", ",", ".",
        "...", "?", "!", " ", "\n", "\xE2\x80\x99", "'", "-", "\xC3\xA9", "\xF0\x9F\x98\x80", "u", "U.S.", "2", "+",
        "=", "http://x.io", "a@b.co", "Could you", "\xE2\x80\xA6", "ASAP", "do not", "it is" };
    // A fixed seed makes each run build the same messages, so a failure can be reproduced. Adding
    // a draw, or changing their order, changes every message after it.
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525U + 1013904223U;
        // The unsigned arithmetic wraps at 32 bits, and the low bits of such a generator repeat
        // after very few steps. Callers take small remainders, which lean on those bits, so the
        // lowest eight are dropped.
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        std::string message;
        auto const count = 1 + next() % 14;
        for (std::uint32_t i = 0; i < count; ++i)
            message += fragments[next() % fragments.size()];
        auto const style = all_styles[next() % std::size(all_styles)];
        // Every third round adds the brevity hint, and the fact check is always on, so stray
        // digits and operators also reach the arithmetic rules.
        auto const result = rewrite(RewriteRequest{ message, style, true, round % 3 == 0 ? "short" : "", {}, {} });
        // Each fragment is made of whole UTF-8 characters, so the joined message is valid and any
        // damage in the output comes from the rewrite.
        EXPECT_EQ(sanitize_utf8(result.generated_text), result.generated_text) << message;
        expect_honest_word_list(message, result);
    }
    // Bytes that are not UTF-8 at all pass through rather than failing the request.
    std::string const broken = "ok \xFF\xC3 gonna \xE2\x82";
    auto const result = rewrite(Style::Professional, broken);
    // The sanitizing comparison does not fit here, since the stray bytes are meant to survive.
    // Finding "going to" as well shows that phrases are still matched between them.
    EXPECT_THAT(result.generated_text, AllOf(HasSubstr("\xFF\xC3"), HasSubstr("\xE2\x82"), HasSubstr("going to")));
}

} // namespace
} // namespace quorvel::server
