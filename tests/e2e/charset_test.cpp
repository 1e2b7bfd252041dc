// Terminals of both worlds on one host: a UTF-8 terminal and a CP437 one
// each get German text and box drawing as their own bytes, and what one
// types arrives right on the other.
#include "tests/e2e/e2e_support.h"

namespace karven::e2e {

namespace {

using namespace std::string_literals;

using CharsetTest = ServerTest;

TEST_F(CharsetTest, NotesCrossBetweenAUtf8AndACp437Terminal)
{
    Client sysop(server->port()), alice(server->port());
    logon(sysop, "Sysop", "sysop1");
    logon(alice, "Alice", "alice1");

    alice.line("c");
    alice.expect("2  CP437");
    alice.expect("(Enter keeps UTF-8): ");
    alice.line("2");
    alice.expect("Character set: CP437.");
    alice.line("l");
    alice.expect("Language number");
    alice.line("2");
    // The German menu in the code page's own letters.
    alice.expect("Hauptmen\x81 (? f\x81r Hilfe): ");

    sysop.line("=alice Grüße aus Köln ┌──┐");
    alice.expect("=QN");
    alice.line("=QN");
    alice.expect("Gr\x81\xe1"
                 "e aus K\x94ln \xda\xc4\xc4\xbf");

    // Typed in CP437 with a slip erased: it arrives as UTF-8.
    alice.line("=sysop Sch\x94n, \x84\x84\bhm, \xc4\xc4 \x9a"
               "ber alles");
    sysop.expect("=QN");
    sysop.line("=QN");
    sysop.expect("Schön, ähm, ── Über alles");

    // The choice is kept with the account: the next call starts in CP437
    // (this one takes the first over).
    Client again(server->port());
    again.expect("User-ID:");
    again.line("Alice");
    again.expect("Password:");
    again.line("alice1");
    again.expect("(Y/N)? ");
    again.line("Y");
    again.expect("Hauptmen\x81 (? f\x81r Hilfe): ");
    again.line("=QN");
    again.expect("Gr\x81\xe1"
                 "e aus K\x94ln \xda\xc4\xc4\xbf");
}

TEST_F(CharsetTest, ANewUserChoosesHisCharacterSetAtSignUp)
{
    Client c(server->port());
    c.expect("User-ID:");
    c.line("NEW");
    c.expect("Choose a User-ID");
    c.line("Jörg");  // refused: letters and digits of ASCII only
    c.expect("Choose a User-ID");
    c.line("Joerg");
    c.expect("Choose a password");
    c.line("pass12");
    c.expect("again: ");
    c.line("pass12");
    c.expect("1  UTF-8");
    c.expect("(Enter: UTF-8): ");
    c.line("3");
    c.expect("no character set of that number");
    c.line("2");
    c.expect("? for help): ");
    c.line("c");
    c.expect("(Enter keeps CP437): ");
    c.line("");
    c.expect("? for help): ");

    Client sysop(server->port());
    logon(sysop, "Sysop", "sysop1");
    sysop.line("=joerg Grüß dich");
    c.expect("=QN");
    c.line("=QN");
    c.expect("Gr\x81\xe1 dich");
}

}  // namespace

}  // namespace karven::e2e
