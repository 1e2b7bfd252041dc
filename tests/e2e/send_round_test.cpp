// A chat line reaches every telnet reader in one round of writes; with send
// threads those writes are made side by side on them.  Either way each
// reader hears every line once and in order, and a reader whose socket has
// no room left is served the rest by the loop's asynchronous write.
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace karven::e2e {

namespace {

// More readers than a round writes on the loop's own thread.
constexpr int readers = 40;
constexpr int lines = 60;

std::string reader_id(int i)
{
    return "Reader" + std::to_string(i);
}

std::vector<int> said_lines_in(const std::string &heard)
{
    std::vector<int> got;
    static const std::regex said("said (\\d+) x{40}");
    for (auto it = std::sregex_iterator(heard.begin(), heard.end(), said); it != std::sregex_iterator(); ++it)
        got.push_back(std::stoi((*it)[1].str()));
    return got;
}

// The who's-online list at logon is longer than a screen.
void logon_past_the_list(Client &c, const std::string &id, const std::string &password)
{
    c.expect("User-ID:");
    c.line(id);
    c.expect("Password:");
    c.line(password);
    int seen;
    while ((seen = c.arrives_one_of({"-- More --", main_menu})) == 0) c.send("\r");
    ASSERT_EQ(seen, 1) << id << " did not reach the main menu";
}

void logon_reader(Client &c, int i)
{
    logon_past_the_list(c, reader_id(i), "reader" + std::to_string(i));
}

class SendRoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        make_folder(dir.path());
        // Cheap hashes for the readers' accounts, and no flood meter: every
        // line typed is a line delivered.
        edit_host_toml(dir.path(), "password_hash_mib = 64", "password_hash_mib = 19");
        edit_host_toml(dir.path(), "lines_per_second = 20", "lines_per_second = 0");
        const auto csv = dir.path() / "readers.csv";
        {
            std::ofstream out(csv);
            out << "id,password\n";
            for (int i = 0; i < readers; ++i) out << reader_id(i) << ",reader" << i << "\n";
        }
        const CommandResult import = run_host_command({"user", "import", "--data", dir.path().string(), csv.string()});
        ASSERT_EQ(import.status, 0) << import.err;
    }

    TempDir dir;
};

TEST_F(SendRoundTest, EveryReaderHearsEveryLineOnceInOrderWhoeverWrites)
{
    for (const char *threads : {"0", "2"}) {
        SCOPED_TRACE(std::string("send_threads = ") + threads);
        edit_host_toml(dir.path(), "send_threads = ", std::string("send_threads = ") + threads + "\n#");
        ServerProcess server(dir.path());
        ASSERT_GT(server.port(), 0);
        std::vector<std::unique_ptr<Client>> others;
        for (int i = 0; i < readers; ++i) {
            // The last reader's socket takes little: his share of a round
            // does not fit, and the rest follows asynchronously.
            others.push_back(std::make_unique<Client>(server.port(), i == readers - 1 ? 2048 : 0));
            logon_reader(*others.back(), i);
        }
        Client alice(server.port());
        logon_past_the_list(alice, "Alice", "alice1");
        std::string burst;
        const std::string tail = " " + std::string(40, 'x');
        for (int i = 0; i < lines; ++i) burst += "!said " + std::to_string(i) + tail + "\r";
        alice.send(burst);
        for (int i = 0; i < readers; ++i) {
            SCOPED_TRACE(reader_id(i));
            const std::string heard =
                others[static_cast<std::size_t>(i)]->expect("said " + std::to_string(lines - 1) + tail);
            const std::vector<int> got = said_lines_in(heard);
            std::vector<int> want;
            for (int n = 0; n < lines; ++n) want.push_back(n);
            EXPECT_EQ(got, want);
        }
        // Everybody hangs up at once: the round of their notices meets
        // sockets that are gone, and the host goes on.
        others.clear();
        Client again(server.port());
        logon_reader(again, 0);
        alice.line("!after them");
        EXPECT_TRUE(again.arrives("after them"));
    }
}

}  // namespace

}  // namespace karven::e2e
