// The engine through the test module (tests/testmod): the loader, line
// routing, output room, status events, cycles and kicks, the logon steps,
// hang-up, relog, the daily cleanup, statistics and the console services.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "module_api/services.h"
#include "server/accounts/account_service.h"
#include "server/common/common.h"
#include "server/engine/engine.h"
#include "server/common/host_messages.h"
#include "server/testhost/test_host.h"
#include "server/terminal/terminal_decoder.h"
#include "tests/testmod/testmod.h"

using karven::test::TestAccount;
using karven::test::TestHost;
using karven::test::TestHostOptions;
using std::chrono::seconds;
namespace fs = std::filesystem;

namespace {

// The folder of the running test program, read from the /proc link and not from the working
// directory, so a test can be started from anywhere. libtestmod.so is expected in the same folder.
fs::path bin_dir()
{
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// One library in the list still gives two modules: the main menu takes number 0 and testmod number
// 1, which is why tests compare module_number with 1 after =enter.
TestHostOptions with_testmod(int channels = 4)
{
    TestHostOptions o;
    o.channels = channels;
    o.modules = {"libtestmod.so"};
    o.tagged_messages = false;
    return o;
}

// The loaded test module's counters (a new instance with every host).
testmod_state &mod()
{
    // RTLD_NOLOAD hands back the library only if the host has already loaded it. A plain dlopen
    // would map a copy no host had started, with counters that say nothing.
    const std::string path = (bin_dir() / "libtestmod.so").string();
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) throw std::runtime_error("libtestmod.so is not loaded");
    auto get = reinterpret_cast<testmod_state *(*)()>(dlsym(h, "testmod_get_state"));
    // dlopen took a reference of its own, given back here. The library stays mapped through the
    // host's reference, so the function found above can still be called. The state it returns
    // lasts no longer than the host, so call mod() afresh and don't keep the reference.
    dlclose(h);
    return *get();
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Counts matches that don't overlap, as each search starts behind the last match. The part must
// not be empty: the search would then start at the same place again and never end.
int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Takes the logon's output away before returning, so the test's next take() holds just what its
// own lines caused. The account must not exist yet, as it is added here.
int on_line(TestHost &host, const std::string &id, const TestAccount &spec = {})
{
    host.add_user(id, spec);
    const int chan = host.logon(id);
    host.take(chan);
    return chan;
}

// A user inside the test module's own prompt, where the host shows no
// prompts of its own between answers.
int in_testmod(TestHost &host, const std::string &id, const TestAccount &spec = {})
{
    const int chan = on_line(host, id, spec);
    host.type(chan, "=enter");
    host.take(chan);
    return chan;
}

// Replaces a file that is already there, which the gmdnam test relies on to change a module's name
// between two calls.
void write_file(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// ---- loading and routing -----------------------------------------------------------

TEST(EngineLoader, LoadsTheModuleAndRoutesAPrefixedLineToItsHook)
{
    TestHost host(with_testmod());
    ASSERT_EQ(nmods, 2);
    EXPECT_STREQ(module[0]->descrp, "Main menu");
    EXPECT_STREQ(module[1]->descrp, "testmod") << "no testmod.MDF: the name of the file";
    EXPECT_EQ(mod().module_number, 1);
    const int a = on_line(host, "Alice");
    host.type(a, "=ping");
    EXPECT_TRUE(has(host.take(a), "pong\n"));
    EXPECT_TRUE(has(host.console(), "testmod: started as module 1"));
}

// This test links the host's objects; a module that dragged in
// libkarven_server.so as well would bind to a second host with its own
// channels and modules.
TEST(EngineLoader, TheModuleBindsToThisProcesssHostAndLoadsNoSecondOne)
{
    TestHost host(with_testmod());
    ASSERT_EQ(nmods, 2);
    EXPECT_EQ(mod().module_number, 1) << "the module registered with another host";
    // With RTLD_NOLOAD the call only asks whether the library is in the process. A null answer is
    // the wanted one, and the question itself loads nothing.
    void *second = dlopen("libkarven_server.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(second, nullptr) << "the module loaded libkarven_server.so";
    if (second) dlclose(second);
}

TEST(EngineLoader, EachFailureIsOneLineNamingTheFile)
{
    // The process number in the name keeps two test programs running at the same time out of each
    // other's folder.
    const fs::path dir = fs::temp_directory_path() / ("engine-loader-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The entry point is looked up by the file's name: libnoinit.so must have init__noinit. This
    // copy still exports init__testmod, so it loads as a library and then fails at that step.
    fs::copy_file(bin_dir() / "libtestmod.so", dir / "libnoinit.so", fs::copy_options::overwrite_existing);
    fs::copy_file(bin_dir() / "libtestmod.so", dir / "libtestmod.so", fs::copy_options::overwrite_existing);
    write_file(dir / "libjunk.so", "not a library");
    struct Case {
        std::string module;
        bool refuse;
        std::string expected;
    };
    // One case for each stage of loading, in order: finding the file, loading it, finding its
    // entry point, and the entry point's own answer. The text for libjunk.so stops after the colon
    // because the rest comes from the system's loader.
    const Case cases[] = {
        {"libnothere.so", false, "libnothere.so: module file not found"},
        {(dir / "libjunk.so").string(), false, (dir / "libjunk.so").string() + ": cannot be loaded: "},
        {(dir / "libnoinit.so").string(), false, (dir / "libnoinit.so").string() + ": has no entry point init__noinit"},
        {(dir / "libtestmod.so").string(), true,
         (dir / "libtestmod.so").string() + ": init__testmod failed: TESTMOD_REFUSE is set"},
    };
    for (const Case &c : cases) {
        TestHostOptions o = with_testmod();
        o.modules = {c.module};
        // The module's init routine looks at this variable while the host is being built, so it
        // has to be set before the TestHost below.
        if (c.refuse) setenv("TESTMOD_REFUSE", "1", 1);
        try {
            TestHost host(o);
            ADD_FAILURE() << c.module << " loaded";
        } catch (const karven::host::StartupError &e) {
            const std::string what = e.what();
            // rfind with position 0 can match only at the very start, so this asks whether the
            // message begins with the expected text and leaves its end open.
            EXPECT_EQ(what.rfind(c.expected, 0), 0u) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
        // Reached after a refusal and after an unexpected start alike. Left set, the variable
        // would also make the host at the end of this test fail.
        unsetenv("TESTMOD_REFUSE");
    }
    fs::remove_all(dir);
    // A failed start leaves nothing behind: the next host starts cleanly.
    TestHost host(with_testmod());
    const int a = on_line(host, "Alice");
    host.type(a, "=ping");
    EXPECT_TRUE(has(host.take(a), "pong"));
}

// input_calls counts the lines that get past the hooks to the module: "hello there" is 1, =ping
// adds none, the first "x" is 2, "whatever" 3 and the last "x" 4.
TEST(EngineRouting, AModuleGetsTheLinesOfItsUsersAfterTheHooks)
{
    TestHost host(with_testmod());
    const int a = on_line(host, "Alice");
    host.type(a, "=enter");
    EXPECT_TRUE(has(host.take(a), "entered"));
    EXPECT_EQ(usroff(a)->module_number, 1u);
    host.type(a, "hello there");
    EXPECT_TRUE(has(host.take(a), "module got: hello there"));
    host.type(a, "=ping");
    EXPECT_TRUE(has(host.take(a), "pong")) << "the hooks see every line first";
    EXPECT_EQ(mod().input_calls, 1);

    // The way back is the empty injection: the host shows the prompt.
    host.type(a, "x");
    EXPECT_EQ(usroff(a)->module_number, 0u);
    EXPECT_FALSE(host.take(a).empty()) << "no prompt after the empty injection";

    // A line the module declines at its substate 0 gets the prompt again.
    usroff(a)->module_number = 1;
    // The user is put back into the module by hand. Substate 0 matters: it is where the module
    // declines a line and doesn't answer it.
    usroff(a)->substate = 0;
    host.type(a, "whatever");
    EXPECT_EQ(mod().input_calls, 3);
    EXPECT_FALSE(host.take(a).empty());
    EXPECT_EQ(usroff(a)->module_number, 1u);

    // Declining "x" too would trap the user there: the host takes him out.
    host.type(a, "x");
    EXPECT_EQ(mod().input_calls, 4);
    EXPECT_EQ(usroff(a)->module_number, 0u);
}

// Each =resubmit takes one word off the line and hands the rest back for routing. One level must
// work; a module that kept doing this would hold up the host without a limit.
TEST(EngineRouting, ALineHandedBackWithHdlinpIsRoutedAgainButNotForever)
{
    TestHost host(with_testmod());
    const int a = on_line(host, "Alice");
    host.type(a, "=resubmit =ping");
    EXPECT_TRUE(has(host.take(a), "pong"));
    std::string line = "=ping";
    // Builds twelve =resubmit words in front of =ping. That is more than the host allows, so the
    // routing stops before =ping is reached and the console gets a line about it.
    for (int i = 0; i < 12; ++i) line = "=resubmit " + line;
    host.take_console();
    host.type(a, line);
    EXPECT_FALSE(has(host.take(a), "pong"));
    EXPECT_TRUE(has(host.take_console(), "re-submitted more than"));
}

// With 5 lines a second, 8 typed lines give 5 answers at once and the other 3 a second later.
TEST(EngineRouting, LinesBeyondTheRateWaitAndBeyondTheBacklogAreDropped)
{
    TestHostOptions o = with_testmod();
    o.lines_per_second = 5;
    TestHost host(o);
    const int a = on_line(host, "Alice");
    for (int i = 0; i < 8; ++i) host.type(a, "=ping");
    EXPECT_EQ(count_of(host.take(a), "pong"), 5);
    host.advance(seconds(1));
    EXPECT_EQ(count_of(host.take(a), "pong"), 3);

    // Another second passes first, because the 3 waiting lines used up part of the current one.
    // The next burst then starts with the full 5.
    host.advance(seconds(1));
    host.take_console();
    for (int i = 0; i < 5 + 32 + 10; ++i) host.type(a, "=ping");
    const std::string console = host.take_console();
    EXPECT_EQ(count_of(console, "lines dropped"), 1) << console;
    EXPECT_EQ(count_of(host.take(a), "pong"), 5);
    // 32 waiting lines at 5 a second need 7 seconds, so 8 are enough to show that nothing more
    // than the backlog comes.
    host.advance(seconds(8));
    EXPECT_EQ(count_of(host.take(a), "pong"), 32) << "the backlog is handled, the rest is gone";
}

// ---- output ------------------------------------------------------------------------

TEST(EngineOutput, AnsiIsKeptOnlyForAnsiUsersAndTheTerminalMakesLineEndsCrLfOnce)
{
    TestHost host(with_testmod());
    const int plain = in_testmod(host, "Alice");
    TestAccount ansi;
    ansi.ansi = true;
    const int colour = in_testmod(host, "Bob", ansi);
    for (int chan : {plain, colour}) {
        // Held output stays in the host's queue, so take_output below sees the bytes as queued,
        // before a terminal has changed the line ends.
        host.hold(chan, 1000);
        prf("a\rb\nc\r\nd \x1b[1;33mhi\x1b[0m");
        outprf(chan);
        EXPECT_EQ(prfptr, prfbuf) << "outprf clears the buffer";
    }
    // The queue keeps the host's line ends; the terminal turns each into one CR LF.
    const std::string plain_text = karven::host::take_output(plain, 100);
    // The plain user loses the two colour sequences and nothing else; the lone CR, the lone LF and
    // the CR LF are still three different line ends here.
    EXPECT_EQ(plain_text, "a\rb\nc\r\nd hi");
    EXPECT_EQ(karven::host::take_output(colour, 100), "a\rb\nc\r\nd \x1b[1;33mhi\x1b[0m");
    karven::host::terminal::TerminalDecoder terminal(false);
    terminal.write_text(plain_text);
    EXPECT_EQ(terminal.output(), "a\r\nb\r\nc\r\nd hi");

    // The "raw\n" expected here goes out through btuxct, past the steps that prf text takes, and
    // must arrive without a change.
    host.type(plain, "=raw");
    EXPECT_EQ(karven::host::take_output(plain, 100), "raw\n") << "btuxct sends bytes as they are";
}

// btuoba tells the room left. From 300 bytes, 250 leave 50; the next 100 put in their first 50 and
// lose the rest, and the third 100 are lost whole. The two losses share one warning.
TEST(EngineOutput, AFullQueueDropsTheEndWithOneWarning)
{
    TestHost host(with_testmod());
    const int a = in_testmod(host, "Alice");
    host.hold(a, 300);
    EXPECT_EQ(btuoba(a), 300);
    host.take_console();
    host.type(a, "=fill 250");
    EXPECT_EQ(btuoba(a), 50);
    host.type(a, "=fill 100");
    host.type(a, "=fill 100");
    EXPECT_EQ(btuoba(a), 0);
    EXPECT_EQ(count_of(host.take_console(), "output queue full"), 1);
    host.drain(a);
    EXPECT_EQ(host.take(a), std::string(300, 'x'));
    EXPECT_EQ(btuoba(a), 300);
    // The emptied queue has made the warning possible again. 10 and 300 bytes are 10 more than the
    // room of 300, so this overflow is reported anew.
    host.type(a, "=fill 10");
    host.type(a, "=fill 300");
    EXPECT_EQ(count_of(host.take_console(), "output queue full"), 1) << "warned again after the reader caught up";
}

// A round of typed lines ends when their output goes to the transports;
// lines that queued nothing leave the round open.
TEST(EngineOutput, ARoundOfLinesEndsWhenItsOutputIsHandedOn)
{
    TestHost host(with_testmod());
    // The user has to be in the module's own prompt: a main menu prompt after a line would be
    // output too, and the =kick lines below must queue none.
    const int a = in_testmod(host, "Alice");
    std::vector<std::function<void()>> deferred;
    // The notices are collected here and not run, so the test decides when the transports hear of
    // the output and with that when the round ends.
    karven::host::defer_output_notices([&](std::function<void()> fn) { deferred.push_back(std::move(fn)); });
    for (int i = 0; i < karven::host::lines_per_round; ++i) {
        ASSERT_TRUE(karven::host::round_has_room()) << "line " << i;
        host.type(a, "=ping");
    }
    EXPECT_FALSE(karven::host::round_has_room());
    ASSERT_EQ(deferred.size(), 1u) << "the transports are told once for the round";
    // Running the kept notice is the hand-over itself. Until then the round stays full, however
    // many lines have been answered.
    deferred.front()();
    EXPECT_TRUE(karven::host::round_has_room());
    EXPECT_EQ(count_of(host.take(a), "pong"), karven::host::lines_per_round);

    // More lines than a round holds, but =kick queues no output, so there is no hand-over to wait
    // for and the round must still have room.
    for (int i = 0; i < karven::host::lines_per_round + 5; ++i) host.type(a, "=kick 100");
    EXPECT_TRUE(karven::host::round_has_room()) << "nothing was queued";
    // The function set above refers to the local vector, so it must be taken out before the vector
    // goes out of scope.
    karven::host::defer_output_notices(nullptr);
}

// The injoth= text goes to the sender and shows the call's result: 1 when the notice was queued
// for the other user, 0 when it was not.
TEST(EngineOutput, InjothReachesActiveUsersOnlyAndWholly)
{
    TestHost host(with_testmod());
    const int a = on_line(host, "Alice");
    const int b = on_line(host, "Bob");
    host.type(a, "=inject bob hello Bob");
    EXPECT_TRUE(has(host.take(a), "injoth=1"));
    EXPECT_EQ(host.take(b), "hello Bob\n");
    EXPECT_EQ(karven::host::last_injector(b), "Alice");

    host.type(a, "=injchan 3 anybody?");
    EXPECT_TRUE(has(host.take(a), "injoth=0")) << "channel 3 is free";
    // This channel has a connection but no user yet. Being connected is not enough to be sent a
    // notice.
    const int c = host.connect();
    host.type(a, "=injchan " + std::to_string(c) + " anybody?");
    EXPECT_TRUE(has(host.take(a), "injoth=0")) << "nobody is logged on at the User-ID prompt";

    // The notice is 50 characters and the room 40. It is refused as a whole, where =fill above
    // would have queued the first part.
    host.hold(b, 40);
    host.type(a, "=inject bob this notice is longer than the forty bytes of room");
    EXPECT_TRUE(has(host.take(a), "injoth=0"));
    EXPECT_EQ(host.queued(b), 0u) << "no half notice";
}

TEST(EngineOutput, ByenowShowsTheMessageAndHangsUpOnceItIsRead)
{
    TestHost host(with_testmod());
    // The module's text for message 1: %s takes the User-ID and ${TESTMOD} a text variable the
    // module supplies, which gives "Goodbye, Alice (testmod-variable)." below.
    write_file(host.data_dir() / "TESTMOD.MCV", "[msg.1]\nen = \"Goodbye, %s (${TESTMOD}).\\n\"\n");
    const int a = on_line(host, "Alice");
    host.hold(a, 1000);
    host.type(a, "=bye");
    EXPECT_TRUE(host.on_line(a)) << "hung up before the client read the message";
    // Typed between the goodbye and the hang-up. The exact comparison below shows that it gets no
    // answer: a "pong" would stand behind the goodbye.
    host.type(a, "=ping");
    host.drain(a);
    EXPECT_EQ(host.take(a), "Goodbye, Alice (testmod-variable).\n");
    EXPECT_FALSE(host.on_line(a));
    EXPECT_EQ(mod().hangups, 1);

    // A client that never reads is hung up all the same.
    const int b = on_line(host, "Bob");
    // Here nothing drains the queue, so only the passing of time can end the call; the host must
    // give up waiting within 11 seconds.
    host.hold(b, 1000);
    host.type(b, "=bye");
    host.advance(seconds(11));
    EXPECT_FALSE(host.on_line(b));
}

// ---- status events, cycles, kicks --------------------------------------------------

TEST(EngineStatus, PacingComesWhenTheQueueHasDrainedAndNeverSpins)
{
    TestHost host(with_testmod());
    const int a = in_testmod(host, "Alice");
    host.hold(a, 1000);
    host.type(a, "=fill 600");
    // Status 240 is asked for while 600 bytes still wait. Its purpose is to let a module send long
    // output piece by piece, so it must not come before the reader has taken what is there.
    host.type(a, "=pace");
    EXPECT_EQ(mod().nstatuses, 0) << "240 before the queue drained";
    host.drain(a);
    ASSERT_EQ(mod().nstatuses, 1);
    EXPECT_EQ(mod().statuses[0], STS_PACE);
    // The status routine has queued its own answer in the held queue, so a second drain is needed
    // before take() can see it. "room 1000" in it proves the queue was empty when the status came.
    host.drain(a);
    EXPECT_TRUE(has(host.take(a), "got 240, room 1000"));

    // Asked for again without queuing anything: a second later, not at once.
    mod().pace_repeats = 2;
    // With two repeats set, this one request brings three statuses: the first when the queue is
    // found empty, the others a second apart. That takes the count from 1 to 4. Without the wait,
    // a routine that asks again and sends nothing would keep the host busy.
    host.type(a, "=pace");
    host.drain(a);
    EXPECT_EQ(mod().nstatuses, 2);
    host.advance(seconds(1));
    EXPECT_EQ(mod().nstatuses, 3);
    host.advance(seconds(1));
    EXPECT_EQ(mod().nstatuses, 4);
    host.drain(a);
    EXPECT_TRUE(has(host.take(a), "got 240"));
}

TEST(EngineStatus, OutputEmptyEventAfterTheReaderCaughtUp)
{
    TestHost host(with_testmod());
    const int a = in_testmod(host, "Alice");
    host.hold(a, 1000);
    host.type(a, "=fill 100");
    host.type(a, "=outempty");
    EXPECT_EQ(mod().nstatuses, 0);
    // The flag marks a request that is still open. The event clears it, so the module has to ask
    // again for another one.
    EXPECT_TRUE(usroff(a)->channel_flags & CHF_OUTEMPTY);
    host.drain(a);
    ASSERT_EQ(mod().nstatuses, 1);
    EXPECT_EQ(mod().statuses[0], 5);
    EXPECT_FALSE(usroff(a)->channel_flags & CHF_OUTEMPTY);
}

TEST(EngineStatus, ACycleRoutineRunsOncePerPassWhileItAsksAgain)
{
    TestHost host(with_testmod());
    const int a = on_line(host, "Alice");
    const int b = on_line(host, "Bob");
    // The routine asks to be called again until its count is used up. All three passes are done by
    // the time type() returns, with the asking user's channel as the current one.
    host.type(b, "=cycle 3");
    EXPECT_TRUE(has(host.take(b), "cycle 1\ncycle 2\ncycle 3\n"));
    EXPECT_EQ(mod().cycle_calls, 3);
    EXPECT_EQ(mod().cycle_usrnum, b);
    // A line from another user and two ticks give the host more passes, and none of them may call
    // a routine that no longer asks.
    host.type(a, "=ping");
    host.advance(seconds(2));
    EXPECT_EQ(mod().cycle_calls, 3) << "it stopped asking";
}

TEST(EngineStatus, AKickRunsOnceWhenItsTimeHasCome)
{
    TestHost host(with_testmod());
    const int a = on_line(host, "Alice");
    // Due in 2 seconds: nothing at 1, once at 2, and nothing more in the 5 after that, as a kick
    // is used up when it runs.
    host.type(a, "=kick 2");
    host.advance(seconds(1));
    EXPECT_EQ(mod().kicks, 0);
    host.advance(seconds(1));
    EXPECT_EQ(mod().kicks, 1);
    host.advance(seconds(5));
    EXPECT_EQ(mod().kicks, 1);
    // The time the host may sleep. A kick left in the list would show up here as some other wait.
    EXPECT_EQ(karven::host::next_timer_ms(), 1000) << "only the one-second tick is left";
}

// ---- logon steps and the end of a session ----------------------------------------

TEST(EngineLogon, APacedStepEndsWithStatus3AndTheModuleIsCalledAgain)
{
    TestHost host(with_testmod());
    host.add_user("Alice");
    // Must come before the logon, since the module chooses how to behave when its logon routine is
    // called. It also has to come after the host is built, as the counters belong to that host.
    mod().logon_mode = 1;
    const int a = host.logon("Alice");
    EXPECT_EQ(usroff(a)->channel_state, static_cast<uint32_t>(CHS_ACTIVE));
    EXPECT_EQ(usroff(a)->module_number, 0u);
    // The module's own substate must not remain once the logon is over: the user is now at the
    // main menu, where 7 would have another meaning.
    EXPECT_EQ(usroff(a)->substate, 0);
    ASSERT_EQ(mod().logon_calls, 2);
    EXPECT_EQ(mod().logon_substates[0], 0);
    EXPECT_EQ(mod().logon_substates[1], 7) << "resumed with the substate the module left";
    ASSERT_EQ(mod().nstatuses, 2);
    EXPECT_EQ(mod().statuses[0], STS_PACE);
    EXPECT_EQ(mod().status_states[0], CHS_LOGON);
    EXPECT_EQ(mod().statuses[1], STS_STEP);
    const std::string seen = host.take(a);
    EXPECT_LT(seen.find("logon step"), seen.find("logon paced part"));
}

TEST(EngineLogon, AWaitingStepKeepsTheUserInState4WhileHooksStillAnswer)
{
    TestHost host(with_testmod());
    host.add_user("Alice");
    // In this mode the module leaves substate 9 and sends nothing that would move it on. The logon
    // stands still until =step, and the second call then gets the 9 back.
    mod().logon_mode = 2;
    const int a = host.logon("Alice");
    EXPECT_EQ(usroff(a)->channel_state, static_cast<uint32_t>(CHS_LOGON));
    EXPECT_TRUE(onsys("ALICE")) << "a user logging on is on line";
    host.type(a, "=ping");
    EXPECT_TRUE(has(host.take(a), "pong"));
    host.type(a, "=step");
    EXPECT_EQ(usroff(a)->channel_state, static_cast<uint32_t>(CHS_ACTIVE));
    ASSERT_EQ(mod().logon_calls, 2);
    EXPECT_EQ(mod().logon_substates[1], 9);
}

TEST(EngineSession, EveryWayOutCallsTheHangUpRoutineOnce)
{
    TestHost host(with_testmod());
    const int a = on_line(host, "Alice");
    host.type(a, "=drop");
    EXPECT_TRUE(has(host.take(a), "dropping")) << "the goodbye is read before the line drops";
    EXPECT_FALSE(host.on_line(a));
    EXPECT_EQ(mod().hangups, 1);

    const int b = on_line(host, "Bob");
    host.hangup(b);
    // A second hang-up on a channel already freed must not call the routine again, so the count
    // goes up by one for both calls.
    host.hangup(b);
    EXPECT_EQ(mod().hangups, 2);

    const int c = on_line(host, "Carl");
    // A log-off runs the modules' logoff routine and then ends the call like the others, so both
    // counts rise. The hang-up count is now Alice, Bob and Carl.
    karven::host::logoff(c);
    EXPECT_EQ(mod().logoffs, 1);
    EXPECT_EQ(mod().hangups, 3);
    EXPECT_STREQ(mod().hangup_ids[2], "Carl");

    // A caller still at the User-ID prompt has no session the modules were told about, so the
    // count stays at 3.
    const int d = host.connect();
    host.hangup(d);
    EXPECT_EQ(mod().hangups, 3) << "nobody had logged on";
    EXPECT_EQ(usroff(a)->channel_state, static_cast<uint32_t>(CHS_FREE));
    EXPECT_EQ(uacoff(a)->user_id[0], '\0') << "a freed channel is zeroed";
}

TEST(EngineSession, TheAccountKeepsTheTimeUsedAndTheDayOfTheCall)
{
    TestHost host(with_testmod());
    const int a = on_line(host, "Alice");
    host.advance(seconds(75));
    // call_time counts in steps of 15 seconds: 75 seconds are 5 steps. The account's time_used
    // below is in whole seconds.
    EXPECT_EQ(usroff(a)->call_time, 5u) << "quarter minutes";
    EXPECT_EQ(uacoff(a)->time_used, 75u);
    // The day changes while Alice is on line. The stored date is compared with today() after this,
    // so it must be the day the call ended.
    host.set_clock(2027, 1, 5, 9, 0);
    host.hangup(a);
    account_rec stored{};
    ASSERT_TRUE(karven::host::load_account("Alice", stored));
    EXPECT_EQ(stored.time_used, 75u);
    EXPECT_EQ(stored.last_use_date, today());
}

// A minute's time-out warns after half a minute; a longer one a minute
// before the hang-up; the goodbye names the minutes in the right number.
TEST(EngineSession, IdleUsersAreWarnedThenHungUpWithAText)
{
    struct Case {
        int minutes;
        int warn_after_seconds;
        const char *goodbye;
    };
    // The warning comes 30 seconds before the end with one minute, at 30 of 60, and 60 seconds
    // before it with three, at 120 of 180.
    for (const Case &c : {Case{1, 30, "No input for a minute: the line is hung up."},
                          Case{3, 120, "No input for 3 minutes: the line is hung up."}}) {
        SCOPED_TRACE(c.minutes);
        TestHostOptions o = with_testmod();
        o.idle_timeout_minutes = c.minutes;
        TestHost host(o);
        const int a = on_line(host, "Alice");
        host.advance(seconds(30));
        host.type(a, "=ping");  // typing starts the time again
        // With the one-minute limit the first warning is already out by now. It is taken away
        // together with the "pong", so the checks below see only what follows the new start.
        host.take(a);
        // Stops one second short of the warning, so that the next second alone must bring it.
        host.advance(seconds(c.warn_after_seconds - 1));
        EXPECT_EQ(host.take(a), "");
        host.advance(seconds(1));
        const std::string warning = host.take(a);
        EXPECT_TRUE(has(warning, "the line is hung up in " + std::to_string(c.minutes > 1 ? 60 : 30) + " seconds"))
            << warning;
        // The rest of the time less one second: 60 - 30 - 1 = 29 or 180 - 120 - 1 = 59. The line
        // must still be up then and fall with the second after it.
        host.advance(seconds(c.minutes * 60 - c.warn_after_seconds - 1));
        EXPECT_TRUE(host.on_line(a));
        EXPECT_EQ(host.take(a), "") << "one warning";
        host.advance(seconds(1));
        EXPECT_FALSE(host.on_line(a));
        EXPECT_TRUE(has(host.take(a), c.goodbye));
    }
}

TEST(EngineSession, RelogEndsTheSessionButKeepsTheLine)
{
    TestHost host(with_testmod());
    const int a = on_line(host, "Alice");
    host.type(a, "=relog");
    EXPECT_TRUE(host.on_line(a));
    // The state goes back to the one of an unused channel while the connection stays open, so the
    // state alone does not tell whether somebody is connected.
    EXPECT_EQ(usroff(a)->channel_state, static_cast<uint32_t>(CHS_FREE));
    EXPECT_EQ(mod().logoffs, 1);
    EXPECT_EQ(mod().hangups, 1);
    EXPECT_FALSE(onsys("Alice"));
    host.take(a);
    // The same channel takes the User-ID and the password as on a new call, without connecting
    // again.
    host.type(a, "Alice");
    host.type(a, "secret");
    EXPECT_EQ(usroff(a)->channel_state, static_cast<uint32_t>(CHS_ACTIVE)) << host.take(a);
    EXPECT_STREQ(uacoff(a)->user_id, "Alice");
}

TEST(EngineSession, RelogOfAGraphicalClientEndsItsConnection)
{
    TestHost host(with_testmod());
    host.add_user("Bob");
    const int bob = host.client_logon("Bob");
    host.client_frames(bob);
    // The injected status waits in the host until it is run, so host.run() is needed before
    // anything can be checked.
    btuinj(bob, STS_RELOG);
    host.run();
    // A terminal user goes back to the User-ID prompt. A graphical client has no use for that
    // text, so its connection is closed and none of its frames may carry the prompt.
    EXPECT_FALSE(host.on_line(bob));
    EXPECT_FALSE(onsys("Bob"));
    for (const auto &frame : host.client_frames(bob))
        EXPECT_FALSE(has(frame.dump(), "User-ID")) << "no terminal logon prompt: " << frame.dump();
}

TEST(EngineSession, MidnightTellsTheModulesBeforeATaggedAccountGoes)
{
    TestHost host(with_testmod());
    TestAccount tagged;
    tagged.account_flags = ACF_TAGGED;
    host.add_user("Bob", tagged);
    host.add_user("Carl");
    host.midnight();
    EXPECT_EQ(mod().midnights, 1);
    ASSERT_EQ(mod().deletions, 1);
    EXPECT_STREQ(mod().deleted_ids[0], "Bob");
    // The module looked the account up while it was being told. The order matters: a module that
    // needs the record to clear up its own data can still read it.
    EXPECT_TRUE(mod().deleted_still_stored[0]);
    account_rec rec{};
    EXPECT_FALSE(karven::host::load_account("Bob", rec));
    EXPECT_TRUE(karven::host::load_account("Carl", rec));

    // The tick runs the cleanup when the day changes; setting the clock does not.
    host.set_clock(2027, 1, 4, 23, 59, 58);
    // 23:59:59 is still the same day, so the count stays at 1. The next two seconds lead to
    // 00:00:01 and the cleanup runs once.
    host.advance(seconds(1));
    EXPECT_EQ(mod().midnights, 1);
    host.advance(seconds(2));
    EXPECT_EQ(mod().midnights, 2);
}

// ---- statistics and the other-user services ---------------------------------------

TEST(EngineStatistics, CallsAndSecondsOfUseAreCountedAndSurviveARestart)
{
    TestHost host(with_testmod());
    on_line(host, "Alice");
    on_line(host, "Bob");
    // Two users for 10 seconds each make 20 seconds of use, in the total and in the slot for the
    // weekday and the hour.
    host.advance(seconds(10));
    EXPECT_EQ(sv2->system_count_1, 2u);
    EXPECT_EQ(sv2->system_count_2, 2u);
    EXPECT_EQ(sv2->system_count_3, 3u) << "Sysop, Alice and Bob";
    EXPECT_EQ(sv2->system_count_4, 20u);
    EXPECT_EQ(sv3->usage_counts[0][12], 2u) << "Sunday, 12:00";
    EXPECT_EQ(sv3->usage_seconds[0][12], 20u);
    EXPECT_EQ(sv2->stats_date, today());

    // The restart throws away what was in memory, so the same figures afterwards must have come
    // from storage.
    host.restart();
    EXPECT_EQ(sv2->system_count_1, 2u);
    EXPECT_EQ(sv3->usage_seconds[0][12], 20u);

    host.set_clock(2027, 1, 4, 8, 0);
    // The new day is noticed by the tick, not by set_clock, so a second has to pass. Today's calls
    // go to 0 while the total stays at 2.
    host.advance(seconds(1));
    EXPECT_EQ(sv2->system_count_2, 0u) << "calls today start again";
    EXPECT_EQ(sv2->system_count_1, 2u);
    EXPECT_EQ(sv2->stats_date, today());
}

TEST(EngineStatistics, CountingTheAccountsLeavesAModulesPlaceInTheAccountFile)
{
    TestHost host(with_testmod());
    host.add_user("Alice");
    host.add_user("Bob");
    account_rec rec{};
    // Makes the account file the current one for the dfa calls that follow. dfaRstBlk at the end
    // belongs to it and brings back the file that was current before.
    dfaSetBlk(accbb);
    ASSERT_TRUE(dfaAcqLock(&rec, nullptr, 0, DFA_FIRST, 0));
    EXPECT_STREQ(rec.user_id, "Alice");
    host.logon("Alice");  // the logon counts the accounts
    // Continues from Alice's record. Had the count moved the file's place and not put it back, the
    // next record would not be Bob's.
    EXPECT_TRUE(dfaGetNPLock(&rec, 0, DFA_NEXT, 0));
    EXPECT_STREQ(rec.user_id, "Bob");
    dfaRstBlk();
    EXPECT_EQ(sv2->system_count_3, 3u);
}

TEST(EngineChannels, OnsysFindsUsersIgnoringCaseAndOnsysnCanSkipTheInvisible)
{
    TestHost host(with_testmod());
    on_line(host, "Alice");
    const int b = on_line(host, "Bob Smith");
    usroff(b)->channel_flags |= CHF_INVISIBLE;
    // Set to a value no channel has, so that the check below can't pass on a number left from an
    // earlier search.
    othusn = -1;
    EXPECT_TRUE(onsys("bob smith"));
    EXPECT_EQ(othusn, b);
    EXPECT_EQ(othusp, usroff(b));
    EXPECT_EQ(othuap, uacoff(b));
    // The second argument decides about invisible users: 1 finds them, 0 passes over them. Plain
    // onsys finds them too.
    EXPECT_TRUE(onsysn("BOB SMITH", 1));
    EXPECT_FALSE(onsysn("Bob Smith", 0));
    // The whole User-ID has to match; the first word of "Bob Smith" is not enough.
    EXPECT_FALSE(onsys("Bob"));
    EXPECT_EQ(channel[b], b);
    EXPECT_EQ(nterms, 4);
}

TEST(EngineConsole, ServicesWriteLinesTheTestHostReads)
{
    TestHost host(with_testmod());
    write_file(host.data_dir() / "other.MDF", "\n# the module's name\n   Other Module  \nsecond line\n");
    // The name is the first line that is neither blank nor a # line, without the spaces around it.
    // With no file, the file's name without its ending is used.
    const char *kept = gmdnam("other.MDF");
    EXPECT_STREQ(kept, "Other Module");
    EXPECT_STREQ(gmdnam("missing.MDF"), "missing");
    // The file is read again for the second call, and the longer name must not be written over the
    // text the first answer points to.
    write_file(host.data_dir() / "other.MDF", "A name much longer than the one before\n");
    EXPECT_STREQ(gmdnam("other.MDF"), "A name much longer than the one before");
    EXPECT_STREQ(kept, "Other Module") << "the answer a module kept stays as it was";
    host.take_console();
    // The control byte is shown on the console as the four characters \x07, so module text can't
    // ring or steer the operator's terminal.
    gprintf("bell\x07 and %d\n", 5);
    prf("page text");
    psmatm();
    EXPECT_EQ(std::string(prfbuf, prfptr), "page text") << "psmatm leaves the buffer";
    // psmatm has left the page text in the buffer. It must be cleared, or it would go in front of
    // the next prf text.
    clrprf();
    const std::string console = host.take_console();
    EXPECT_TRUE(has(console, "bell\\x07 and 5\n"));
    EXPECT_TRUE(has(console, "page text\n"));
    auto *zero = static_cast<unsigned char *>(alczer(64));
    EXPECT_EQ(std::count(zero, zero + 64, 0), 64);
    // Not freed here: the host frees what modules took when it stops.
    host.restart();
    EXPECT_TRUE(has(host.console(), "testmod: shut down after 0 hang-ups"));
}

}  // namespace

namespace {

// Sends a read request to the test module's agent and gives back the one answer frame. With no
// target the request carries an empty one.
nlohmann::json cs_read(TestHost &host, int chan, const std::string &name, const std::string &target = "")
{
    return host.client_request(chan, {{"op", "read"}, {"agent", "TESTCS"}, {"name", name}, {"target", target}});
}

}  // namespace

// The host's side of requests: answered exactly once, continued by cycleme
// with their own request memory, a second answer ignored, a missing one
// refused, records converted by their descriptors.
TEST(ClientRequests, EachRequestGetsOneAnswer)
{
    TestHost host(with_testmod());
    host.add_user("Bob");
    const int bob = host.client_logon("Bob");
    host.client_frames(bob);

    // The 3 shows that the request's own memory was kept from one cycle to the next until the
    // answer was given.
    EXPECT_EQ(cs_read(host, bob, "slow")["data"]["record"], nlohmann::json::array({3}));
    // The first answer is the one the client gets; the second goes no further than a line on the
    // console.
    EXPECT_EQ(cs_read(host, bob, "twice")["data"]["record"], nlohmann::json::array({1}));
    EXPECT_TRUE(has(host.take_console(), "answered twice"));
    // The routine returns without answering. The host refuses in its place, as the client would
    // otherwise wait for an answer that never comes.
    nlohmann::json silent = cs_read(host, bob, "silent");
    EXPECT_EQ(silent["type"], "refused");
    EXPECT_EQ(silent["reason"], "no answer");

    nlohmann::json echo = cs_read(host, bob, "echo", "Ann");
    EXPECT_EQ(echo["data"]["fields"], nlohmann::json::array({"echo", "Ann"}));
    // The args follow the name after a space, so the agent sees "echo 1 2" as one text.
    echo = host.client_request(bob, {{"op", "read"}, {"agent", "TESTCS"}, {"name", "echo"}, {"args", "1 2"}});
    EXPECT_EQ(echo["data"]["fields"][0], "echo 1 2");

    nlohmann::json w =
        host.client_request(bob, {{"op", "write"}, {"agent", "TESTCS"}, {"name", "x"}, {"payload", "AB"}});
    EXPECT_EQ(w["status"], 1);
    EXPECT_EQ(w["data"]["record"], nlohmann::json::array({2065}));  // 2 bytes, 'A'

    // A coarse record's texts pass the filter of client text, each run up
    // to a NUL keeping its length so that what follows keeps its place.
    const std::string sent = std::string("Ev\x1b[2Jil", 8) + '\0' + "hi\x07";
    nlohmann::json rec = host.client_request(
        bob, {{"op", "write"}, {"agent", "TESTCS"}, {"name", "rec"}, {"payload", nlohmann::json::array({sent, 7})}});
    // The first run is 8 bytes: "Ev", a 4-byte escape sequence and "il". It shrinks to "Evil" and
    // gets 4 NULs to fill it up; with the NUL that ended it that makes 5, so "hi" still starts at
    // byte 9. The bell behind it is dropped, which leaves 11 bytes.
    EXPECT_EQ(rec["data"]["record"], nlohmann::json::array({std::string("Evil\0\0\0\0\0hi", 11), 7})) << rec.dump();
    rec =
        host.client_request(bob, {{"op", "write"}, {"agent", "TESTCS"}, {"name", "rec"}, {"payload", {{"text", "x"}}}});
    // An object instead of an array is refused by the host with a reason, since a record's values
    // are matched to its descriptor by their order.
    EXPECT_EQ(rec["reason"], "bad payload: the payload must be the record's values (an array)");

    EXPECT_EQ(host.client_request(bob, {{"op", "read"}, {"agent", "NOBODY"}, {"name", "x"}})["reason"],
              "no such agent");
    // The same request with "Ann" was answered above. A target that is too long is refused and not
    // cut, so the agent never acts on half a name.
    EXPECT_EQ(cs_read(host, bob, "echo", std::string(40, 'a'))["reason"], "request too long");
}
