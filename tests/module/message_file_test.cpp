// The default KARVEN1.MCV, as the build ships it in the host: a text in
// English and German for every message the module shows, both taking the
// same arguments in the same order, and no text that nothing shows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "core/messages.h"
#include "server/common/embedded_data.h"
#include "server/messages/message_file.h"

namespace {

namespace mcv = karven::host::mcv;

mcv::File default_file()
{
    for (const karven::host::EmbeddedFile *f = karven::host::embedded_files; f->name != nullptr; ++f)
        if (std::string_view(f->name) == "KARVEN1.MCV")
            return mcv::parse_file(f->name, std::string_view(f->bytes, f->size));
    ADD_FAILURE() << "the default data folder has no KARVEN1.MCV";
    return {};
}

// Message number -> how the module names it.  A number named twice would
// give two roles one text.
std::map<int, std::string> numbers_in_use()
{
    std::map<int, std::string> owner;
    for (size_t i = 0; i < std::size(msg::all_numbers); ++i) {
        const std::string name = "msg::all_numbers[" + std::to_string(i) + "]";
        const auto [at, fresh] = owner.emplace(msg::all_numbers[i], name);
        EXPECT_TRUE(fresh) << "message " << msg::all_numbers[i] << " is named by " << at->second << " and by " << name;
    }
    return owner;
}

TEST(MessageFile, EveryMessageTheModuleShowsIsInTheFile)
{
    const mcv::File file = default_file();
    for (const auto &[number, name] : numbers_in_use())
        EXPECT_TRUE(file.messages.count(number)) << "message " << number << " (" << name << ")";
}

TEST(MessageFile, EveryTextIsInEnglishAndGermanWithTheSameConversions)
{
    const mcv::File file = default_file();
    ASSERT_FALSE(file.messages.empty());
    for (const auto &[number, message] : file.messages) {
        const mcv::Text *en = message.find("en");
        const mcv::Text *de = message.find("de");
        ASSERT_NE(en, nullptr) << "message " << number;
        if (de == nullptr) {
            ADD_FAILURE() << "message " << number << " has no German text";
            continue;
        }
        EXPECT_EQ(mcv::conversion_list(de->segments), mcv::conversion_list(en->segments))
            << "message " << number << ": the German text takes other arguments";
    }
}

TEST(MessageFile, HoldsNoTextThatNothingShows)
{
    const mcv::File file = default_file();
    const std::map<int, std::string> used = numbers_in_use();
    for (const auto &[number, message] : file.messages)
        EXPECT_TRUE(used.count(number)) << "message " << number << " (line " << message.line
                                        << ") has no constant in core/messages.h";
}

}  // namespace
