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
#include "sysop/sysop_messages.h"
#include "user/misc_messages.h"
#include "user/user_messages.h"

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

// Message number -> the header that names it.
std::map<int, std::string> numbers_in_use()
{
    std::map<int, std::string> owner;
    const struct {
        const char *header;
        const int *first;
        size_t count;
    } headers[] = {
        {"core/messages.h", msg::core_numbers, std::size(msg::core_numbers)},
        {"user/user_messages.h", msg::user_numbers, std::size(msg::user_numbers)},
        {"sysop/sysop_messages.h", msg::sysop_numbers, std::size(msg::sysop_numbers)},
        {"user/misc_messages.h", msg::misc_numbers, std::size(msg::misc_numbers)},
    };
    for (const auto &h : headers)
        for (size_t i = 0; i < h.count; ++i) {
            const auto [at, fresh] = owner.emplace(h.first[i], h.header);
            EXPECT_TRUE(fresh) << "message " << h.first[i] << " is named in " << at->second << " and in " << h.header;
        }
    return owner;
}

TEST(MessageFile, EveryMessageTheModuleShowsIsInTheFile)
{
    const mcv::File file = default_file();
    for (const auto &[number, header] : numbers_in_use())
        EXPECT_TRUE(file.messages.count(number)) << "message " << number << " of " << header;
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
                                        << ") has no constant in the msg headers";
}

}  // namespace
