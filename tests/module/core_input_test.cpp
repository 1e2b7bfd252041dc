// The module's own input routine: the password dialogue (entered here the
// way the password command leaves a channel), the exit word and the way
// back to where the user was.
#include "tests/module/core_support.h"

using namespace core_test;

namespace {

// The channel as the password command leaves it: inside the module, at the
// first prompt, with the place to return to saved (here the top level).
void enter_password_dialogue(int chan)
{
    int m = karven_module();
    ASSERT_GT(m, 0);
    usroff(chan)->module_number = static_cast<uint32_t>(m);
    usroff(chan)->substate = 289;
}

TEST(PasswordDialogue, ANewPasswordTypedTwiceReplacesTheOldOne)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    enter_password_dialogue(ann);
    host.type(ann, "ab");
    EXPECT_TRUE(has(host.take(ann), "<293><289>"));
    host.type(ann, "abcdefghij");
    EXPECT_TRUE(has(host.take(ann), "<293><289>"));
    host.type(ann, "abc");
    EXPECT_TRUE(has(host.take(ann), "<290>"));
    EXPECT_TRUE(usroff(ann)->channel_flags & CHF_BUSY) << "busy for the whole dialogue";
    host.type(ann, "abc");
    std::string confirmed = host.take(ann);
    EXPECT_TRUE(has(confirmed, "<291>")) << confirmed;
    EXPECT_EQ(usroff(ann)->module_number, 0u);
    EXPECT_FALSE(usroff(ann)->channel_flags & (CHF_BUSY | CHF_INMODULE));
    host.hangup(ann);
    EXPECT_TRUE(logs_on_with(host, "Ann", "abc"));
}

TEST(PasswordDialogue, AConfirmationDifferingInCaseChangesNothing)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    enter_password_dialogue(ann);
    host.type(ann, "Secret9");
    host.take(ann);
    host.type(ann, "secret9");
    EXPECT_TRUE(has(host.take(ann), "<292>"));
    EXPECT_EQ(usroff(ann)->module_number, 0u);
    host.hangup(ann);
    EXPECT_TRUE(logs_on_with(host, "Ann", "secret"));
}

TEST(PasswordDialogue, XLeavesAtEitherPromptWithoutAChange)
{
    for (bool at_second : {false, true}) {
        TestHost host(host_options(3));
        int ann = on_line(host, "Ann");
        enter_password_dialogue(ann);
        if (at_second) {
            host.type(ann, "newpw");
            host.take(ann);
        }
        host.type(ann, "X");
        EXPECT_FALSE(has(host.take(ann), "<291>"));
        EXPECT_EQ(usroff(ann)->module_number, 0u);
        EXPECT_EQ(usroff(ann)->substate, 0);
        host.hangup(ann);
        EXPECT_TRUE(logs_on_with(host, "Ann", "secret"));
    }
}

TEST(ModulePrompt, ABusyUserStaysBusyAfterTheDialogue)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    host.type(ann, "=B");  // busy on, stored in the preference record
    host.take(ann);
    enter_password_dialogue(ann);
    host.type(ann, "x");
    EXPECT_TRUE(usroff(ann)->channel_flags & CHF_BUSY);
    EXPECT_FALSE(usroff(ann)->channel_flags & CHF_INMODULE);
}

TEST(ModulePrompt, TheModuleItselfDeclinesOrdinaryLines)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    int m = karven_module();
    ASSERT_GT(m, 0);
    usroff(ann)->module_number = static_cast<uint32_t>(m);
    usroff(ann)->substate = 0;
    host.type(ann, "hello");
    EXPECT_FALSE(has(host.take(ann), "<"));
    host.type(ann, "x");
    EXPECT_EQ(usroff(ann)->module_number, 0u) << "x leaves the module for the saved place";
}

// A dialogue begun inside the module saves "the module itself" as the place
// to go back to; leaving the module itself must still take the caller out.
TEST(ModulePrompt, LeavingTheModuleAfterADialogueInsideItReachesTheMainMenu)
{
    for (const char *dialogue : {"=PW", "=QN"}) {
        SCOPED_TRACE(dialogue);
        TestHost host(host_options(3));
        int ann = on_line(host, "Ann");
        int bob = on_line(host, "Bob");
        host.type(bob, "=ann a note, so that the reader opens");
        host.type(ann, "/go karven");
        ASSERT_EQ(usroff(ann)->module_number, static_cast<uint32_t>(karven_module()));
        host.type(ann, dialogue);
        host.type(ann, "x");
        EXPECT_EQ(usroff(ann)->module_number, static_cast<uint32_t>(karven_module())) << "back in the module";
        EXPECT_EQ(usroff(ann)->substate, 0);
        host.take(ann);
        host.type(ann, "x");
        EXPECT_EQ(usroff(ann)->module_number, 0u);
        EXPECT_TRUE(has(host.take(ann), "Main menu (? for help): "));
    }
}

TEST(ModulePrompt, GoInsideAModuleAnswersAsAtTheMainMenu)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    host.type(ann, "/go karven");
    host.take(ann);
    host.type(ann, "/go nothing");
    const std::string got = host.take(ann);
    EXPECT_TRUE(has(got, "There is no module named \"nothing\"")) << got;
    EXPECT_EQ(usroff(ann)->module_number, static_cast<uint32_t>(karven_module()));
    host.type(ann, "/go");
    EXPECT_TRUE(has(host.take(ann), "Modules:"));
    host.type(ann, "/go main");
    EXPECT_EQ(usroff(ann)->module_number, 0u);
    EXPECT_TRUE(has(host.take(ann), "Main menu (? for help): "));
}

// A prefixed word that names neither a command nor an account goes on to
// the host, which says so, at the main menu and inside a module alike.
TEST(ModulePrompt, AWordNamingNoUserOrCommandIsAnsweredEverywhere)
{
    TestHost host(host_options(3));
    int ann = on_line(host, "Ann");
    host.type(ann, "=eve");
    const std::string at_menu = host.take(ann);
    EXPECT_TRUE(has(at_menu, "\"=eve\": no such choice, command or user.")) << at_menu;
    host.type(ann, "/go karven");
    host.take(ann);
    host.type(ann, "=eve");
    const std::string in_module = host.take(ann);
    EXPECT_TRUE(has(in_module, "\"=eve\": there is no such command or user here.")) << in_module;
    EXPECT_TRUE(has(in_module, "(X to leave): ")) << in_module;
    host.type(ann, "");
    EXPECT_FALSE(has(host.take(ann), "no such")) << "an empty line only shows the prompt";
}

}  // namespace
