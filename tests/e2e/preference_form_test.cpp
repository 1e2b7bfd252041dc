// The preference editor over a real telnet connection: the full-screen form
// driven by keys as a terminal sends them (escape sequences in two
// writes), the line-mode form of a smaller terminal, and what both
// leave stored.
#include "tests/e2e/e2e_support.h"
#include "tests/module/vt100_screen.h"

namespace karven::e2e {

namespace {

// The window size a telnet client reports (NAWS), unasked: the server's DO
// NAWS is on its way.
std::string window(int columns, int rows)
{
    return std::string{
        '\xff', '\xfb', 31, '\xff', '\xfa', 31, 0, static_cast<char>(columns), 0, static_cast<char>(rows),
        '\xff', '\xf0'};
}

// One key as a terminal sends it, an escape sequence in two writes; then the
// wait for the form's answer on the screen, so the next key finds the form
// where this one left it.
void key(Client &c, const std::string &bytes)
{
    if (bytes.size() > 1 && bytes[0] == '\x1b') {
        c.send(bytes.substr(0, 1));
        c.send(bytes.substr(1));
    } else {
        c.send(bytes);
    }
    c.expect(form_redrawn);
}

// Several typed keys, each answered on the screen.
void keys(Client &c, const std::string &bytes)
{
    for (char k : bytes) key(c, std::string(1, k));
}

void open_editor(Client &c)
{
    c.line("/go KARVEN");
    c.expect(module_prompt);
    c.line("CONFIG");
}

// An ANSI user on an 80x24 terminal opens the editor; the screen as drawn.
std::string open_full_screen(Client &c, const std::string &id, const std::string &password)
{
    c.send(window(80, 24));
    logon(c, id, password);
    c.line("=A");
    c.expect("ANSI colour is now on.");
    open_editor(c);
    std::string drawn = c.expect("\"When done\" saves or quits.");
    return drawn + c.expect("SAVE");  // the fields come after the layout, DONE last
}

using PreferenceForm = ServerTest;

TEST_F(PreferenceForm, ChangesMadeOnTheFullScreenFormHoldAndQuitKeepsThem)
{
    {
        Client c(server->port());
        const std::string drawn = open_full_screen(c, "Sysop", "sysop1");
        core_test::Vt100Screen screen;
        screen.feed(drawn);
        EXPECT_NE(screen.row(1).find("User Configuration"), std::string::npos) << screen.text();
        EXPECT_NE(screen.row(3).find("ANSI graphics ........ Yes"), std::string::npos) << screen.text();

        key(c, "\x1b[C");  // ANSI: Yes -> No
        key(c, "\t");      // logon notices, to the right
        key(c, " ");       // Yes -> No
        for (int i = 0; i < 7; ++i) key(c, "\t");
        keys(c, "Hawk");
        key(c, "\r");
        keys(c, "Hi all");
        key(c, "\r");
        keys(c, "\b\b\b\b\b42");
        key(c, "\r");  // DONE, on SAVE
        c.send("\r");
        c.expect(module_prompt);
        c.line("=A");
        c.expect("ANSI colour is now on.");  // the form had turned it off
        c.line("=NO");
        c.expect("You will now be told when users log on.");
        c.line("=NO");
        c.expect("You will no longer be told when users log on.");
    }
    // A second call, on a terminal of 22 rows: the line-mode form, no heading.
    Client c(server->port());
    c.send(window(80, 22));
    logon(c, "Sysop", "sysop1");
    open_editor(c);
    std::string first = c.expect("ANSI graphics (Yes/No) [Yes]: ");
    EXPECT_EQ(first.find("User Configuration"), std::string::npos) << first;
    const char *keep[] = {"Logon notices (Yes/No) [No]: ",
                          "Refuse pages (Yes/No) [No]: ",
                          "Logoff notices (Yes/No) [Yes]: ",
                          "Echo (Yes/No) [Yes]: ",
                          "Accept quick notes (Yes/No) [Yes]: ",
                          "Busy (Yes/No) [No]: ",
                          "Screen pause (Yes/No) [",
                          "Handle [Hawk]: "};
    for (const char *prompt : keep) {
        c.line("");
        c.expect(prompt);
    }
    c.line("Other");
    c.expect("Logon message [Hi all]: ");
    c.line("");
    c.expect("Chat channel (0-65535) [42]: ");
    c.line("");
    c.expect("Save or quit (SAVE/QUIT) [SAVE]: ");
    c.line("quit");
    c.expect(module_prompt);
    c.line("CONFIG");
    c.expect("ANSI graphics (Yes/No) [Yes]: ");
    for (int i = 0; i < 8; ++i) c.line("");
    c.expect("Handle [Hawk]: ");  // QUIT stored nothing
}

TEST_F(PreferenceForm, WithoutTheChatChannelKeyTheChannelCannotBeChanged)
{
    Client c(server->port());
    open_full_screen(c, "Alice", "alice1");
    for (int i = 0; i < 8; ++i) key(c, "\t");  // the handle
    key(c, "\r");
    key(c, "\r");  // past the logon message: the chat channel is locked
    // So this is typed on DONE, which takes no text and shows nothing for it;
    // the Enter after it, in the same stream, saves.
    c.send("\b\b7\r");
    c.expect(module_prompt);
    c.line("=A");
    c.expect("ANSI colour is now off.");
    c.line("CONFIG");
    for (int i = 0; i < 10; ++i) c.line("");
    c.expect("Chat channel (0-65535) [1]: ");
}

}  // namespace

}  // namespace karven::e2e
