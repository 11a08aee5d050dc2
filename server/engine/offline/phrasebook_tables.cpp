/*
 * Supplies the replacement data for offline rewriting: constant arrays of phrase entries, each
 * handed out as a span by a small function at the end. No matching happens here; a PhraseTable
 * built from a span finds entries by their first word and prefers the longest phrase, so a short
 * entry may stand before a longer one that begins with it. The replacement text and the flags of
 * an entry decide whether the matched words are swapped, dropped or shielded. The arrays have
 * static storage, which matters because PhraseTable keeps pointers to the entries rather than
 * copies.
 */
#include "engine/offline/phrasebook_tables.h"

namespace quorvel::server::offline {

namespace {

// Each reason is a predicate that follows the quoted words, as in “gonna” is informal, so it
// starts with a lower-case verb in the singular and has no closing stop. A new reason needs the
// same shape to read correctly.
constexpr std::string_view informal = "is informal";
constexpr std::string_view texting = "is texting shorthand";
constexpr std::string_view contraction = "is a contraction";
// The mirror of the contraction reason: it goes with full forms that are about to be shortened,
// such as "do not".
constexpr std::string_view spelled_out = "is spelled out in full";
constexpr std::string_view stiff = "is stiff";
// Serves removals in both the aggressive and the neutral table, so its wording has to suit either
// style.
constexpr std::string_view hedge = "hedges the point";
// Explains removals such as "please" as well as swaps such as "should" to "must", so it describes
// the original words and says nothing about what became of them.
constexpr std::string_view softener = "softens the request";
constexpr std::string_view intensifier = "is an intensifier";
constexpr std::string_view loaded = "is emotionally loaded";
// Shared by the funny and crazy tables, where the original word has no fault beyond being
// ordinary.
constexpr std::string_view plain = "is plain";
constexpr std::string_view everyday = "is everyday wording";
constexpr std::string_view understated = "is understated";
// In the concise table this goes with words that are dropped, while the next reason goes with
// phrases that get a shorter equivalent.
constexpr std::string_view filler = "is filler";
constexpr std::string_view wordy = "is wordy";
constexpr std::string_view idiom{}; // never shown: idioms are kept as written

constexpr PhraseEntry slang[] = {
    { "gonna", "going to|about to", informal },
    { "wanna", "want to|would like to", informal },
    { "gotta", "have to|need to", informal },
    { "kinda", "somewhat|rather", informal },
    { "sorta", "somewhat|rather", informal },
    { "dunno", "do not know", informal },
    { "lemme", "let me", informal },
    { "gimme", "give me", informal },
    { "ya", "you", informal },
    { "u", "you", texting },
    { "ur", "your", texting },
    { "pls", "please", texting },
    { "plz", "please", texting },
    { "thx", "thank you|thanks", texting },
    { "btw", "by the way|incidentally", texting, Acronym },
    { "fyi", "for your information|for reference", texting, Acronym },
    { "imo", "in my opinion|in my view", texting, Acronym },
    { "tbh", "to be honest|frankly", texting, Acronym },
    { "idk", "I do not know|I am not sure", texting, Acronym },
    { "asap", "as soon as possible|at the earliest opportunity", texting, Acronym },
    { "yeah", "yes|indeed", informal },
    { "yep", "yes|indeed", informal },
    { "yup", "yes|indeed", informal },
    { "nope", "no", informal },
    { "nah", "no", informal },
    { "cuz", "because", informal },
    { "coz", "because", informal },
    { "tho", "though", informal },
    { "info", "information|details", informal },
    { "convo", "conversation|discussion", informal },
};

// Each entry has a single replacement, so asking for another variant gives the same words again.
// Keys need the straight apostrophe, which means the text has to be folded before lookup or
// "don’t" with a curly one would not match. The pronoun "I" is capitalised in the replacement
// because the key "i'm" has lost that information. "let's" is the odd one among the "'s" forms,
// since it stands for "us" and not "is". "ain't" and "y'all" carry the informal reason because
// they are more than plain contractions.
constexpr PhraseEntry contraction_expansions[] = {
    { "don't", "do not", contraction },
    { "doesn't", "does not", contraction },
    { "didn't", "did not", contraction },
    { "can't", "cannot", contraction },
    { "won't", "will not", contraction },
    { "isn't", "is not", contraction },
    { "aren't", "are not", contraction },
    { "wasn't", "was not", contraction },
    { "weren't", "were not", contraction },
    { "haven't", "have not", contraction },
    { "hasn't", "has not", contraction },
    { "hadn't", "had not", contraction },
    { "wouldn't", "would not", contraction },
    { "couldn't", "could not", contraction },
    { "shouldn't", "should not", contraction },
    { "mustn't", "must not", contraction },
    { "ain't", "is not", informal },
    { "i'm", "I am", contraction },
    { "i've", "I have", contraction },
    { "i'll", "I will", contraction },
    { "i'd", "I would", contraction },
    { "you're", "you are", contraction },
    { "you've", "you have", contraction },
    { "you'll", "you will", contraction },
    { "you'd", "you would", contraction },
    { "we're", "we are", contraction },
    { "we've", "we have", contraction },
    { "we'll", "we will", contraction },
    { "we'd", "we would", contraction },
    { "they're", "they are", contraction },
    { "they've", "they have", contraction },
    { "they'll", "they will", contraction },
    { "they'd", "they would", contraction },
    { "it's", "it is", contraction },
    { "it'll", "it will", contraction },
    { "he's", "he is", contraction },
    { "she's", "she is", contraction },
    { "that's", "that is", contraction },
    { "there's", "there is", contraction },
    { "here's", "here is", contraction },
    { "what's", "what is", contraction },
    { "who's", "who is", contraction },
    { "where's", "where is", contraction },
    { "how's", "how is", contraction },
    { "let's", "let us", contraction },
    { "y'all", "you all", informal },
};

constexpr PhraseEntry contraction_forms[] = {
    { "do not", "don't", spelled_out },
    { "does not", "doesn't", spelled_out },
    { "did not", "didn't", spelled_out },
    { "cannot", "can't", spelled_out },
    { "can not", "can't", spelled_out },
    { "will not", "won't", spelled_out },
    { "is not", "isn't", spelled_out },
    { "are not", "aren't", spelled_out },
    { "was not", "wasn't", spelled_out },
    { "were not", "weren't", spelled_out },
    { "have not", "haven't", spelled_out },
    { "has not", "hasn't", spelled_out },
    { "would not", "wouldn't", spelled_out },
    { "could not", "couldn't", spelled_out },
    { "should not", "shouldn't", spelled_out },
    { "i am", "I'm", spelled_out, BeforeWord },
    { "you are", "you're", spelled_out, BeforeWord },
    { "we are", "we're", spelled_out, BeforeWord },
    { "they are", "they're", spelled_out, BeforeWord },
    { "it is", "it's", spelled_out, BeforeWord },
    { "that is", "that's", spelled_out, BeforeWord },
    { "there is", "there's", spelled_out, BeforeWord },
    { "what is", "what's", spelled_out, BeforeWord },
    { "i will", "I'll", spelled_out, BeforeWord },
    { "you will", "you'll", spelled_out, BeforeWord },
    { "we will", "we'll", spelled_out, BeforeWord },
    { "i would", "I'd", spelled_out, BeforeWord },
    { "let us", "let's", spelled_out },
};

// The first entry only repairs case: the key is folded, the replacement is the capital pronoun.
// Greetings with "guys" are entries of their own because the separate words combine badly; the
// second alternatives of "hey" and "guys" would give "good day all" where the phrase gives "good
// day, everyone". "super" needs a following word since its replacements are adverbs: "super fast"
// can become "very fast", but "that was super." cannot end in "very".
constexpr PhraseEntry professional[] = {
    { "i", "I", "is a lower-case pronoun" },
    { "hey guys", "hello everyone|good day, everyone", informal },
    { "hi guys", "hello everyone|good day, everyone", informal },
    { "hey", "hello|good day", informal },
    { "hi", "hello|good day", informal },
    { "guys", "everyone|all", informal },
    { "awesome", "excellent|outstanding", informal },
    { "cool", "good|fine", informal },
    { "stuff", "material|items", informal },
    { "thanks", "thank you|many thanks", informal },
    { "thanks a lot", "thank you very much|many thanks", informal },
    { "no worries", "no problem at all|certainly", informal },
    { "get back to", "respond to|reply to", informal },
    { "check out", "review|examine", informal },
    { "figure out", "determine|establish", informal },
    { "find out", "learn|discover", informal },
    { "ask for", "request", informal },
    { "a bit", "somewhat|slightly", informal },
    { "totally", "completely|entirely", informal },
    { "super", "very|highly", informal, BeforeWord },
};

// Inflected and regional forms are listed one by one, as with "utilize", "utilise", "utilizes" and
// "utilized", because a key stands for exactly its own words; "utilizing" has no entry and stays.
// Several pairs run against the professional table: "hello" becomes "hey" here and "hey" becomes
// "hello" there, and "thank you" and "thanks" swap in the same way. Applying both tables one after
// the other would therefore undo changes instead of adding to them.
constexpr PhraseEntry casual[] = {
    { "utilize", "use", stiff },
    { "utilise", "use", stiff },
    { "utilizes", "uses", stiff },
    { "utilized", "used", stiff },
    { "therefore", "so", stiff },
    { "thus", "so", stiff },
    { "purchase", "buy", stiff },
    { "assist", "help", stiff },
    { "assistance", "help", stiff },
    { "regarding", "about", stiff },
    { "commence", "start|kick off", stiff },
    { "hello", "hey|hi", stiff },
    { "greetings", "hi|hey there", stiff },
    { "thank you", "thanks|cheers", stiff },
    { "approximately", "about|around", stiff },
    { "additionally", "also|plus", stiff },
    { "sufficient", "enough", stiff },
    { "require", "need", stiff },
    { "requires", "needs", stiff },
    { "obtain", "get", stiff },
    { "receive", "get", stiff },
    { "in order to", "to", stiff },
    { "perhaps", "maybe", stiff },
    { "certainly", "sure|of course", stiff },
    { "excellent", "great|awesome", stiff },
    { "children", "kids", stiff },
    { "attempt", "try|go", stiff },
    { "numerous", "lots of|loads of", stiff },
    { "yes", "yeah|yep", stiff },
};

// Most entries delete words. A request opener is limited to the start of a sentence, so "how could
// you" survives, and it is marked Imperative so that shape_sentences can replace the question
// mark: "Could you send the file?" ends as "Send the file." for variant 0 and "Send the file!" for
// variant 1. Anywhere is given to phrases that often close a sentence, such as "please"; "maybe"
// lacks it and stays in front of a stop. The Keep entries protect "just" where it belongs to an
// idiom: without them "just in case" would shrink to "in case".
constexpr PhraseEntry aggressive[] = {
    { "just in case", "", idiom, Keep },
    { "just as", "", idiom, Keep },
    { "just like", "", idiom, Keep },
    { "maybe", "", hedge },
    { "perhaps", "", hedge },
    { "i think", "", hedge },
    { "i guess", "", hedge },
    { "i believe", "", hedge },
    { "i feel like", "", hedge },
    { "just", "", hedge },
    { "kind of", "", hedge },
    { "sort of", "", hedge },
    { "kinda", "", hedge },
    { "sorta", "", hedge },
    { "a bit", "", hedge },
    { "a little bit", "", hedge },
    { "possibly", "", hedge },
    { "hopefully", "", hedge },
    { "somewhat", "", hedge },
    { "if possible", "", hedge, Anywhere },
    { "if you don't mind", "", hedge, Anywhere },
    { "when you get a chance", "", hedge, Anywhere },
    { "when you have time", "", hedge, Anywhere },
    { "i was wondering if you could", "", softener, SentenceStart | Imperative },
    { "it would be great if you could", "", softener, SentenceStart | Imperative },
    { "i would like you to", "", softener, SentenceStart | Imperative },
    { "i'd like you to", "", softener, SentenceStart | Imperative },
    { "could you please", "", softener, SentenceStart | Imperative },
    { "could you", "", softener, SentenceStart | Imperative },
    { "can you please", "", softener, SentenceStart | Imperative },
    { "can you", "", softener, SentenceStart | Imperative },
    { "would you please", "", softener, SentenceStart | Imperative },
    { "would you", "", softener, SentenceStart | Imperative },
    { "please", "", softener, Anywhere },
    { "would like", "want|demand", softener },
    { "should", "must|need to", softener },
    { "try to", "", hedge },
    { "as soon as possible", "now|immediately", softener },
    { "asap", "now|immediately", softener, Acronym },
};

// Two different treatments meet here: intensifiers and hedges are dropped, while loaded words are
// exchanged for milder ones because the sentence needs them. "This is really awesome!" loses
// "really", gets "good" for "awesome", and the neutral shaping rules turn the mark into a stop,
// giving "This is good." No removal has the Anywhere flag, so "Not really." keeps its last word.
// "incredibly" and "incredible" must stay separate, as the adverb can go but the adjective cannot.
constexpr PhraseEntry neutral[] = {
    { "very", "", intensifier },
    { "really", "", intensifier },
    { "extremely", "", intensifier },
    { "totally", "", intensifier },
    { "absolutely", "", intensifier },
    { "literally", "", intensifier },
    { "incredibly", "", intensifier },
    { "truly", "", intensifier },
    { "seriously", "", intensifier },
    { "definitely", "", intensifier },
    { "utterly", "", intensifier },
    { "basically", "", hedge },
    { "actually", "", hedge },
    { "kind of", "", hedge },
    { "sort of", "", hedge },
    { "i guess", "", hedge },
    { "awesome", "good|fine", loaded },
    { "amazing", "good|impressive", loaded },
    { "fantastic", "good|fine", loaded },
    { "incredible", "notable|remarkable", loaded },
    { "terrible", "bad|poor", loaded },
    { "awful", "bad|poor", loaded },
    { "horrible", "bad|poor", loaded },
    { "disaster", "problem|setback", loaded },
    { "hate", "dislike", loaded },
    { "furious", "annoyed|upset", loaded },
    { "huge", "large|big", loaded },
    { "tiny", "small", loaded },
    { "insane", "unusual|surprising", loaded },
    { "utilize", "use", stiff },
    { "commence", "start|begin", stiff },
};

// Email is matched only together with "an", "the", "your" or "my", which marks it as a noun;
// "email me the list" uses it as a verb and is left alone. A new determiner, such as "this email",
// needs its own entry. Singular and plural are paired by position in the alternatives, so
// "problem" and "problems" give "pickle" and "pickles" for the same variant; keep that order when
// changing either one.
constexpr PhraseEntry funny[] = {
    { "hello", "howdy|ahoy", plain },
    { "hi", "howdy|ahoy there", plain },
    { "hey", "howdy|yo", plain },
    { "goodbye", "toodle-oo|catch you on the flip side", plain },
    { "bye", "toodle-oo|ta-ta", plain },
    { "problem", "pickle|kerfuffle", plain },
    { "problems", "pickles|kerfuffles", plain },
    { "mistake", "oopsie|blunder", plain },
    { "mistakes", "oopsies|blunders", plain },
    { "money", "moolah|dough", plain },
    { "food", "grub|snackage", plain },
    { "boss", "big cheese|head honcho", plain },
    { "meeting", "pow-wow|huddle", plain },
    { "meetings", "pow-wows|huddles", plain },
    { "an email", "an electronic pigeon|an e-missive", plain },
    { "the email", "the electronic pigeon|the e-missive", plain },
    { "your email", "your electronic pigeon|your e-missive", plain },
    { "my email", "my electronic pigeon|my e-missive", plain },
    { "computer", "magic thinking box|beep-boop box", plain },
    { "tired", "running on fumes|pooped", plain },
    { "busy", "busier than a bee in a flower shop|swamped", plain },
    { "very", "ridiculously|absurdly", plain },
    { "quickly", "faster than a caffeinated squirrel|at turbo-snail speed", plain },
    { "great", "groovy|splendiferous", plain },
    { "good", "spiffy|peachy", plain },
    { "thanks", "thanks a bunch|much obliged", plain },
    { "thank you", "thank you kindly|merci beaucoup", plain },
    { "yes", "you betcha|aye aye", plain },
    { "friend", "partner in crime|amigo", plain },
    { "friends", "partners in crime|amigos", plain },
    { "coffee", "bean juice|liquid motivation", plain },
    { "late", "fashionably late|on island time", plain },
    { "hungry", "hangry|snackish", plain },
};

// Phrases with an article replace the article too, because it can change: "an email" becomes "an
// interdimensional message" or "a transmission from the void". Greetings to a group get the plural
// "EARTHLINGS", single ones "EARTHLING", and these capitals are part of the replacement. Some
// replacements contain their own key, so rewritten text must not pass through this table again:
// "idea" becomes "galaxy-brain idea", and a second pass with the same alternative would give
// "galaxy-brain galaxy-brain idea".
constexpr PhraseEntry crazy[] = {
    { "i think", "every cell in my body screams|my brain goblins insist", plain },
    { "good", "mind-blowingly cosmic|earth-shatteringly good", plain },
    { "great", "galaxy-brained|legendary beyond mortal comprehension", plain },
    { "bad", "apocalyptic|volcanically catastrophic", plain },
    { "big", "planet-sized|colossal as a blue whale", plain },
    { "small", "microscopic|atom-sized", plain },
    { "fast", "at warp speed|faster than light", plain },
    { "quickly", "at warp speed|faster than light itself", plain },
    { "important", "universe-shattering|cosmically vital", plain },
    { "meeting", "summit of destiny|council of legends", plain },
    { "meetings", "summits of destiny|councils of legends", plain },
    { "tomorrow", "tomorrow, if the aliens allow it|when the sun rises tomorrow", plain },
    { "soon", "before the robots take over|any minute now, at warp speed", plain },
    { "happy", "ecstatic beyond the laws of physics|over the moon and three galaxies past it", plain },
    { "sad", "devastated on a cosmic scale|shattered into stardust", plain },
    { "very", "unbelievably|cosmically", plain },
    { "really", "ferociously|unhingedly", plain },
    { "problem", "five-alarm dumpster fire|catastrophe of biblical proportions", plain },
    { "problems", "five-alarm dumpster fires|catastrophes of biblical proportions", plain },
    { "idea", "brain explosion|galaxy-brain idea", plain },
    { "an email", "an interdimensional message|a transmission from the void", plain },
    { "the email", "the interdimensional message|the transmission from the void", plain },
    { "hey guys", "GREETINGS, EARTHLINGS|behold, mortals", plain },
    { "hi guys", "GREETINGS, EARTHLINGS|behold, mortals", plain },
    { "coffee", "rocket fuel|liquid lightning", plain },
    { "tired", "zombified|running on pure static", plain },
    { "hello", "GREETINGS, EARTHLING|behold", plain },
    { "hi", "GREETINGS, EARTHLING|behold", plain },
    { "hey", "GREETINGS, EARTHLING|behold", plain },
    { "thanks", "eternal gratitude|a thousand thank-yous", plain },
};

// Verbs are listed in each form that should change, with matching alternatives: "use", "uses",
// "used" and "using" give "leverage", "leverages", "leveraged" and "leveraging". Phrases that take
// in "you" do so because the wording around it changes, as in "get back to you" to "circle back
// with you". "talk about" and "talk to" share a first word but need different replacements, and a
// bare "talk" has none. "asap" and its long form offer the same alternatives so that both
// spellings end alike.
constexpr PhraseEntry business[] = {
    { "use", "leverage|harness", everyday },
    { "uses", "leverages|harnesses", everyday },
    { "used", "leveraged|harnessed", everyday },
    { "using", "leveraging|harnessing", everyday },
    { "help", "support|enable", everyday },
    { "helps", "supports|enables", everyday },
    { "talk about", "discuss|align on", everyday },
    { "talk to", "connect with|reach out to", everyday },
    { "meeting", "sync|touchpoint", everyday },
    { "meetings", "syncs|touchpoints", everyday },
    { "problem", "challenge|pain point", everyday },
    { "problems", "challenges|pain points", everyday },
    { "idea", "proposal|initiative", everyday },
    { "ideas", "proposals|initiatives", everyday },
    { "goal", "objective|target", everyday },
    { "goals", "objectives|targets", everyday },
    { "work together", "collaborate|partner", everyday },
    { "check", "review|assess", everyday },
    { "improve", "optimize|enhance", everyday },
    { "later", "at a later stage|down the line", everyday },
    { "asap", "at your earliest convenience|as a priority", texting, Acronym },
    { "as soon as possible", "at your earliest convenience|as a priority", everyday },
    { "money", "budget|capital", everyday },
    { "customers", "clients|stakeholders", everyday },
    { "customer", "client|stakeholder", everyday },
    { "result", "outcome|deliverable", everyday },
    { "results", "outcomes|deliverables", everyday },
    { "think about", "evaluate|assess", everyday },
    { "finish", "finalize|wrap up", everyday },
    { "busy", "at capacity|fully booked", everyday },
    { "fix", "resolve|address", everyday },
    { "focus on", "prioritize|double down on", everyday },
    { "good", "solid|strong", everyday },
    { "big", "significant|major", everyday },
    { "important", "critical|mission-critical", everyday },
    { "get back to you", "circle back with you|follow up with you", everyday },
    { "let you know", "keep you posted|update you", everyday },
    { "hey guys", "hello team|hello everyone", informal },
    { "hi guys", "hello team|hello everyone", informal },
    { "guys", "team|everyone", informal },
    { "hey", "hello", informal },
    { "hi", "hello", informal },
    { "thanks", "thank you", informal },
};

// Pairs such as "very good" exist because their words would otherwise be raised separately: "very"
// to "incredibly" and "good" to "absolutely fantastic", giving "incredibly absolutely fantastic".
// "as long as" is kept whole, or "long" inside it would become "never-ending". As in the crazy
// table, some replacements contain their key, such as "hard" in "brutally hard", so the table
// suits a single pass over the user's own words.
constexpr PhraseEntry exaggerated[] = {
    { "as long as", "", idiom, Keep },
    { "very good", "absolutely fantastic|truly outstanding", understated },
    { "very bad", "absolutely catastrophic|unspeakably dreadful", understated },
    { "very big", "absolutely gigantic|unbelievably enormous", understated },
    { "very small", "absolutely minuscule|microscopically tiny", understated },
    { "very important", "absolutely vital|critically important", understated },
    { "very happy", "overjoyed|ecstatic beyond words", understated },
    { "really good", "absolutely fantastic|truly outstanding", understated },
    { "good", "absolutely fantastic|truly outstanding", understated },
    { "great", "phenomenal|absolutely incredible", understated },
    { "nice", "spectacular|magnificent", understated },
    { "bad", "catastrophic|absolutely dreadful", understated },
    { "big", "gigantic|enormous", understated },
    { "large", "massive|colossal", understated },
    { "small", "minuscule|teeny-tiny", understated },
    { "very", "incredibly|extraordinarily", understated },
    { "really", "truly|unbelievably", understated },
    { "many", "countless|an endless number of", understated },
    { "a lot", "an enormous amount|a tremendous amount", understated },
    { "important", "critically important|absolutely vital", understated },
    { "tired", "utterly exhausted|completely drained", understated },
    { "happy", "overjoyed|ecstatic", understated },
    { "sad", "heartbroken|devastated", understated },
    { "fast", "lightning-fast|blazingly fast", understated },
    { "quick", "lightning-quick|blazingly quick", understated },
    { "long", "never-ending|endless", understated },
    { "hard", "brutally hard|insanely difficult", understated },
    { "difficult", "nearly impossible|monumentally difficult", understated },
    { "easy", "ridiculously easy|effortless", understated },
    { "funny", "hilarious|side-splitting", understated },
    { "interesting", "fascinating|mind-blowing", understated },
    { "excited", "thrilled beyond words|over the moon", understated },
    { "thanks", "thanks a million|a thousand thanks", understated },
    { "thank you", "thank you so, so much|thank you a million times", understated },
    { "the best", "the absolute best|the greatest ever", understated },
    { "everyone", "absolutely everyone|every single person", understated },
};

// Filler is removed outright, whereas wordy phrases need a short substitute to keep the grammar:
// "due to the fact that it rained" becomes "because it rained". None of the removals is flagged
// Anywhere, so a filler word directly before punctuation stays, as in "not quite." The Keep entry
// saves "just in case" from the plain "just" below it.
constexpr PhraseEntry concise[] = {
    { "just in case", "", idiom, Keep },
    { "just", "", filler },
    { "really", "", filler },
    { "very", "", filler },
    { "actually", "", filler },
    { "basically", "", filler },
    { "quite", "", filler },
    { "totally", "", filler },
    { "literally", "", filler },
    { "simply", "", filler },
    { "honestly", "", filler },
    { "in order to", "to", wordy },
    { "at this point in time", "now", wordy },
    { "due to the fact that", "because", wordy },
    { "in the event that", "if", wordy },
    { "a large number of", "many", wordy },
    { "for the purpose of", "for", wordy },
    { "with regard to", "about", wordy },
    { "in spite of the fact that", "although", wordy },
};

} // namespace

// The span takes its length from the array, so adding or removing an entry needs no other change.
// It stays valid for the whole run of the program.
std::span<PhraseEntry const> slang_entries()
{
    return slang;
}
// Kept apart from slang so that contractions can be expanded by themselves, through
// contraction_expansion_table().
std::span<PhraseEntry const> contraction_expansion_entries()
{
    return contraction_expansions;
}
// Works in the opposite direction to the expansions; a rewrite should use one of the two, since
// together they would pull against each other.
std::span<PhraseEntry const> contraction_forming_entries()
{
    return contraction_forms;
}
std::span<PhraseEntry const> professional_entries()
{
    return professional;
}
std::span<PhraseEntry const> casual_entries()
{
    return casual;
}
// Its Imperative entries do only half of the work: they drop the opener, and the sentence keeps
// its question mark until shape_sentences handles it.
std::span<PhraseEntry const> aggressive_entries()
{
    return aggressive;
}
std::span<PhraseEntry const> neutral_entries()
{
    return neutral;
}
std::span<PhraseEntry const> funny_entries()
{
    return funny;
}
std::span<PhraseEntry const> crazy_entries()
{
    return crazy;
}
// Shares keys such as "guys" and "thanks" with the professional table but offers other
// replacements, so the two are not interchangeable.
std::span<PhraseEntry const> business_entries()
{
    return business;
}
std::span<PhraseEntry const> exaggerated_entries()
{
    return exaggerated;
}
std::span<PhraseEntry const> concise_entries()
{
    return concise;
}

} // namespace quorvel::server::offline
