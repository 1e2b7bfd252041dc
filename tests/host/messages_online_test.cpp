// Key options and formatting in the receiver's language with real users on
// line in the test host (no module loaded: the test calls the host API as a
// module would, with the current-user globals of a logged-on channel).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "module_api/services.h"
#include "server/testhost/test_host.h"

namespace {

const char *const file = R"(
[opt.2]
type = "key"
value = "NOTES"

[opt.3]
type = "key"
value = "USER"

[opt.4]
type = "key"
value = "SYSOP"

[opt.5]
type = "text"
value = "NOTES"

[msg.247]
en = "\nA note from %s has arrived.\n"
de = "\nEine Nachricht von %s ist angekommen.\n"
)";

class OnLine : public ::testing::Test {
protected:
    OnLine() : host_(options()) {}
    static karven::test::TestHostOptions options()
    {
        karven::test::TestHostOptions o;
        o.modules = {};
        return o;
    }
    void SetUp() override
    {
        std::ofstream(host_.data_dir() / "K.MCV") << file;
        blk_ = opnmsg("K.MCV");
        setmbk(blk_);
    }
    void TearDown() override
    {
        clsmsg(blk_);
        usrnum = -1;
        usrptr = nullptr;
        usaptr = nullptr;
    }
    // Makes chan the current user, as the host does before calling a module.
    void current(int chan)
    {
        usrnum = chan;
        usrptr = usroff(chan);
        usaptr = uacoff(chan);
    }

    karven::test::TestHost host_;
    msg_block *blk_ = nullptr;
};

TEST_F(OnLine, HasmkeyTestsTheKeyNamedByTheOption)
{
    karven::test::TestAccount with_key;
    with_key.keys = {"NOTES"};
    host_.add_user("Ann", with_key);
    host_.add_user("Bob");
    const int ann = host_.logon("Ann"), bob = host_.logon("Bob");

    current(ann);
    EXPECT_EQ(hasmkey(2), 1);
    EXPECT_EQ(hasmkey(3), 1);  // through her class
    EXPECT_EQ(hasmkey(4), 0);
    EXPECT_EQ(hasmkey(5), 1);  // a text option naming a key
    current(bob);
    EXPECT_EQ(hasmkey(2), 0);
    EXPECT_EQ(hasmkey(3), 1);
}

TEST_F(OnLine, PrfmltFormatsInTheReceiversLanguage)
{
    host_.add_user("Ann");
    host_.add_user("Bob");
    const int ann = host_.logon("Ann"), bob = host_.logon("Bob");
    host_.take(ann);
    host_.take(bob);
    usroff(bob)->language_index = 1;

    current(ann);
    othusn = bob;
    othusp = usroff(bob);
    othuap = uacoff(bob);
    prfmlt(247, "Ann");
    ASSERT_NE(injoth(), 0);
    EXPECT_NE(host_.take(bob).find("Eine Nachricht von Ann ist angekommen."), std::string::npos);

    othusn = ann;
    othusp = usroff(ann);
    othuap = uacoff(ann);
    prfmlt(247, "Bob");
    ASSERT_NE(injoth(), 0);
    EXPECT_NE(host_.take(ann).find("A note from Bob has arrived."), std::string::npos);
}

}  // namespace
