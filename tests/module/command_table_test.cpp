// The command table as users meet it: every entry's name, the key it asks
// for, its help text and its listing line, and no command beyond them.
//
// Each key option names a key of its own ("K<option>"), and the user holds
// the key of H and at most one other, so what help and the listing show him
// ties each entry to its key option.
#include <set>
#include <string>

#include "tests/module/core_support.h"

using namespace core_test;

namespace {

struct Row {
    const char *name;  // without the prefix
    int key_option;
    int help_message;
    int listing_message;
    bool listed;  // the listing walks this name (it stands for the entries sharing its line)
};

// In the order start-up builds the table.
const Row table[] = {
    {"QN", 2, 316, 353, true},   {"A", 5, 326, 354, true},    {"AI", 8, 328, 355, true},   {"B", 6, 327, 356, true},
    {"D", 11, 329, 357, true},   {"E", 13, 330, 358, true},   {"H", 20, 331, 359, true},   {"?", 20, 331, 359, false},
    {"I", 21, 310, 360, true},   {"G1", 15, 308, 361, true},  {"G2", 16, 308, 361, false}, {"G3", 17, 308, 361, false},
    {"G4", 18, 308, 361, false}, {"G5", 19, 308, 361, false}, {"GL", 14, 308, 361, false}, {"M", 24, 318, 362, false},
    {"M0", 24, 318, 362, true},  {"M1", 24, 318, 362, false}, {"M2", 24, 318, 362, false}, {"M3", 24, 318, 362, false},
    {"M4", 24, 318, 362, false}, {"M5", 24, 318, 362, false}, {"M6", 24, 318, 362, false}, {"M7", 24, 318, 362, false},
    {"M8", 24, 318, 362, false}, {"M9", 24, 318, 362, false}, {"ML", 24, 319, 363, true},  {"NF", 25, 332, 364, true},
    {"UH", 26, 333, 365, true},  {"NO", 25, 332, 366, true},  {"P", 27, 317, 367, true},   {"PW", 28, 334, 368, true},
    {"Q", 29, 335, 369, true},   {"QT", 35, 344, 370, true},  {"RC", 30, 336, 371, true},  {"RE", 31, 337, 372, true},
    {"PP", 27, 317, 373, true},  {"SP", 33, 338, 374, true},  {"T", 4, 339, 375, true},    {"TD", 38, 340, 376, true},
    {"U", 36, 341, 377, true},   {"UR", 32, 323, 378, true},  {"X", 7, 342, 379, true},    {"XF", 34, 320, 380, true},
    {"CH", 39, 314, 381, true},  {"DL", 40, 309, 382, true},  {"IV", 43, 315, 383, true},  {"KL", 41, 311, 384, true},
    {"KY", 42, 322, 385, true},  {"LU", 46, 312, 386, true},  {"PD", 44, 325, 387, true},  {"PS", 45, 324, 388, true},
    {"ST", 48, 343, 389, true},  {"SU", 49, 313, 390, true},  {"SW", 50, 321, 391, true},  {"L", 22, 345, 392, true},
    {"CD", 9, 347, 393, true},   {"DC", 12, 346, 394, true},  {"LM", 23, 348, 395, true},  {"UB", 52, 349, 396, true},
    {"CL", 10, 350, 397, true},
};
static_assert(sizeof table / sizeof table[0] == 61);

constexpr int help_key = 20;

std::string key_of(int option)
{
    return "K" + std::to_string(option);
}
std::string tag(int message)
{
    return "<" + std::to_string(message) + ">";
}

class CommandTable : public ::testing::Test {
protected:
    CommandTable() : host(host_options(2, own_keys()))
    {
        TestAccount spec;
        spec.keys = {key_of(help_key)};
        ann = on_line(host, "Ann", spec);
    }

    static std::map<int, std::string> own_keys()
    {
        std::map<int, std::string> options;
        for (const Row &row : table) options[row.key_option] = key_of(row.key_option);
        return options;
    }

    // Runs `lines` while Ann holds, besides the key of H, the key of
    // `option` (no other key when it is 0).  What each line brought, in order.
    std::vector<std::string> as_holder_of(int option, const std::vector<std::string> &lines)
    {
        if (option != 0) givkey("Ann", key_of(option).c_str());
        std::vector<std::string> answers;
        for (const std::string &line : lines) {
            host.type(ann, line);
            answers.push_back(host.take(ann));
        }
        if (option != 0 && option != help_key) rmvkey("Ann", key_of(option).c_str());
        return answers;
    }

    TestHost host;
    int ann;
};

TEST_F(CommandTable, HelpShowsEachEntrysTextToTheHolderOfItsKeyAlone)
{
    // Each name asked about with the prefix and without it.
    std::vector<std::string> asks;
    for (const Row &row : table) {
        asks.push_back(std::string("=H =") + row.name);
        asks.push_back(std::string("=H ") + row.name);
    }
    const std::vector<std::string> plain = as_holder_of(0, asks);
    std::map<int, std::vector<std::string>> holder;
    for (const Row &row : table)
        if (!holder.count(row.key_option)) holder[row.key_option] = as_holder_of(row.key_option, asks);

    for (size_t i = 0; i < asks.size(); ++i) {
        const Row &row = table[i / 2];
        const std::string help = "<399>" + tag(row.help_message);
        EXPECT_TRUE(has(holder[row.key_option][i], help)) << asks[i] << ": " << holder[row.key_option][i];
        const std::string without_key = row.key_option == help_key ? help : "<188>";
        EXPECT_TRUE(has(plain[i], without_key)) << asks[i] << " without key " << row.key_option;
    }
}

TEST_F(CommandTable, TheListingShowsEachListedLineToTheHolderOfItsKeyAlone)
{
    const std::string plain = as_holder_of(0, {"=H"})[0];
    std::map<int, std::string> listing;
    for (const Row &row : table)
        if (!listing.count(row.key_option)) listing[row.key_option] = as_holder_of(row.key_option, {"=H"})[0];

    for (const Row &row : table) {
        if (!row.listed) continue;
        const std::string line = tag(row.listing_message);
        EXPECT_EQ(count_of(listing[row.key_option], line), 1) << row.name << ": " << listing[row.key_option];
        if (row.key_option != help_key) {
            EXPECT_FALSE(has(plain, line)) << row.name << " without key " << row.key_option;
        }
    }
}

// Every other name of one or two characters is no command: help on it says so.
TEST_F(CommandTable, HoldsNoOtherCommand)
{
    std::set<std::string> names;
    for (const Row &row : table) names.insert(row.name);
    ASSERT_EQ(names.size(), std::size(table)) << "names are unique";

    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789?";
    std::vector<std::string> others;
    for (char first : alphabet) {
        if (!names.count(std::string(1, first))) others.push_back(std::string(1, first));
        for (char second : alphabet)
            if (!names.count(std::string{first, second})) others.push_back(std::string{first, second});
    }
    std::vector<std::string> asks;
    for (const std::string &name : others) asks.push_back("=H =" + name);
    const std::vector<std::string> answers = as_holder_of(0, asks);
    for (size_t i = 0; i < others.size(); ++i)
        EXPECT_TRUE(has(answers[i], "<351|=" + others[i] + ">")) << others[i] << ": " << answers[i];
}

}  // namespace
