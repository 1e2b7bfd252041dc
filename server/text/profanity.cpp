// The profanity rating of a text: the highest rating of any of its words in
// the sysop's list (data folder, profanity.txt).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/text/text.h"
#include "server/text/text_state.h"

namespace {

using Pattern = karven::host::TextState::Pattern;

karven::host::TextState::Profanity &profanity()
{
    return karven::host::text_state().profanity;
}

// Bytes from 0x80 up count as word characters, so trimming does not cut into an accented or
// multi-byte letter at the edge of a word. The parameter is unsigned because isalnum is undefined
// for negative values other than EOF.
bool is_word_char(unsigned char c)
{
    return std::isalnum(c) || c >= 0x80;
}

// A word of the text without the punctuation around it ("idiot!" -> "idiot").
std::string_view trim_punctuation(std::string_view w)
{
    while (!w.empty() && !is_word_char(static_cast<unsigned char>(w.front()))) w.remove_prefix(1);
    while (!w.empty() && !is_word_char(static_cast<unsigned char>(w.back()))) w.remove_suffix(1);
    return w;
}

// Gives 0 for a word that is punctuation alone. Otherwise the exact entry sets the starting value
// and the patterns can only raise it, so the highest matching entry decides. The word is lowered
// first because the loader stores its entries that way.
int rate_word(std::string_view raw)
{
    const std::string_view trimmed = trim_punctuation(raw);
    if (trimmed.empty()) return 0;
    const std::string word = karven::host::lower_ascii(std::string(trimmed));
    int best = 0;
    if (auto it = profanity().words.find(word); it != profanity().words.end()) best = it->second;
    for (const Pattern &p : profanity().patterns)
        if (p.rating > best && samepatu(word.c_str(), p.pattern.c_str(), 1)) best = p.rating;
    return best;
}

}  // namespace

namespace karven::host {

// Parses into local containers and moves them into the shared state only after the last line, so a
// bad line throws and leaves the list in force as it was.
void load_profanity_text(std::string_view text, const std::string &name)
{
    std::unordered_map<std::string, int> words;
    std::vector<Pattern> patterns;
    std::istringstream in{std::string(text)};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::string word, rating_text, extra;
        if (!(fields >> word)) continue;
        auto fail = [&](const std::string &fault) {
            throw StartupError(name + " line " + std::to_string(number) + ": " + fault);
        };
        if (!(fields >> rating_text)) fail("\"" + word + "\" has no rating (a line is \"word rating\", rating 1..3)");
        if (fields >> extra) fail("more than a word and a rating: \"" + extra + "\"");
        int rating = 0;
        auto [end, ec] = std::from_chars(rating_text.data(), rating_text.data() + rating_text.size(), rating);
        // The end test refuses trailing characters such as "2x", and ec catches text that is no
        // number or does not fit an int.
        if (ec != std::errc{} || end != rating_text.data() + rating_text.size() || rating < 1 || rating > 3)
            fail("rating \"" + rating_text + "\" of \"" + word + "\" is not 1, 2 or 3");
        word = lower_ascii(word);
        if (word.find_first_of("?*") != std::string::npos) {
            patterns.push_back({word, rating});
        } else {
            // A new word starts at 0 here, and a repeated one keeps its highest rating: "foo 1"
            // after "foo 3" leaves 3.
            int &slot = words[word];
            slot = std::max(slot, rating);
        }
    }
    profanity().words = std::move(words);
    profanity().patterns = std::move(patterns);
}

void load_profanity(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        load_profanity_text("", file.filename().string());
        return;
    }
    std::ostringstream text;
    text << in.rdbuf();
    load_profanity_text(text.str(), file.filename().string());
}

}  // namespace karven::host

// Splits at white space and rates word by word, so a match cannot span two words. Stops once 3 is
// reached, the top rating the loader accepts; NULL and blank texts rate 0.
extern "C" int profan(const char *s)
{
    if (!s) return 0;
    int best = 0;
    const std::string_view text(s);
    std::size_t i = 0;
    while (i < text.size() && best < 3) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) best = std::max(best, rate_word(text.substr(start, i - start)));
    }
    return best;
}
