// host.toml: defaults, the shipped file, and one exact line per fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "server/common/common.h"
#include "server/common/settings.h"

namespace fs = std::filesystem;
using karven::host::HostSettings;
using karven::host::load_settings;
using karven::host::StartupError;

namespace {

// Gives each test a data folder of its own. load_settings() takes no path, so the fixture points
// the host's data folder setting at the test's folder. That setting lives outside the fixture and
// would outlast the test, so the old value is kept and put back.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be read before set_data_dir() below; afterwards it would return the temporary
        // folder, and TearDown() would restore a path it is about to delete.
        saved_ = karven::host::data_dir();
        // The random number keeps test processes running side by side from writing to the same
        // host.toml.
        dir_ = fs::temp_directory_path() / ("karven-settings-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        karven::host::set_data_dir(dir_);
    }
    void TearDown() override
    {
        // Restored before the folder is removed, so the setting does not point at a deleted folder
        // in between.
        karven::host::set_data_dir(saved_);
        fs::remove_all(dir_);
    }
    // Opening the stream truncates the file, so a test may call this repeatedly and each text
    // replaces the one before. The stream is a temporary: it is closed at the end of the
    // statement, so the text is on file before the caller goes on to load_settings(). Binary mode
    // keeps the line ends exactly as given.
    void write(const std::string &text) { std::ofstream(dir_ / "host.toml", std::ios::binary) << text; }
    // Stores the text as host.toml, loads it and hands back the message of the StartupError. A
    // file that loads without complaint reaches the last return instead, so a fault that goes
    // unreported shows up as a mismatch with the expected message. Other exception types are not
    // caught here and fail the test.
    std::string fault(const std::string &text)
    {
        write(text);
        try {
            load_settings();
        } catch (const StartupError &e) {
            return e.what();
        }
        return "";
    }
    fs::path dir_, saved_;
};

// Compares against a default-constructed HostSettings, so no default value is repeated here and
// changing one needs no edit. A setting is compared only if it has a line below; a new one needs
// its own.
void expect_defaults(const HostSettings &s)
{
    const HostSettings d;
    EXPECT_EQ(s.telnet, d.telnet);
    EXPECT_EQ(s.web, d.web);
    EXPECT_EQ(s.channels, d.channels);
    EXPECT_EQ(s.master_key, d.master_key);
    EXPECT_EQ(s.new_user_signup, d.new_user_signup);
    EXPECT_EQ(s.new_user_class, d.new_user_class);
    EXPECT_EQ(s.sysop_class, d.sysop_class);
    EXPECT_EQ(s.idle_timeout_minutes, d.idle_timeout_minutes);
    EXPECT_EQ(s.output_queue_bytes, d.output_queue_bytes);
    EXPECT_EQ(s.lines_per_second, d.lines_per_second);
    EXPECT_EQ(s.charge_per_minute, d.charge_per_minute);
    EXPECT_EQ(s.logon_connections_per_address, d.logon_connections_per_address);
    EXPECT_EQ(s.ssh_logon_connections, d.ssh_logon_connections);
    EXPECT_EQ(s.ssh_handshake_seconds, d.ssh_handshake_seconds);
    EXPECT_EQ(s.password_memory_mib, d.password_memory_mib);
    EXPECT_EQ(s.send_threads, d.send_threads);
    EXPECT_EQ(s.password_queue, d.password_queue);
    EXPECT_EQ(s.password_hash_mib, d.password_hash_mib);
    EXPECT_EQ(s.password_passes, d.password_passes);
    EXPECT_EQ(s.modules, d.modules);
    EXPECT_EQ(s.web_tls_certificate, d.web_tls_certificate);
    EXPECT_EQ(s.web_tls_key, d.web_tls_key);
    // ASSERT rather than EXPECT, because the loop indexes both lists by the size of the first. It
    // leaves only this helper; the calling test carries on.
    ASSERT_EQ(s.languages.size(), d.languages.size());
    for (std::size_t i = 0; i < s.languages.size(); ++i) {
        EXPECT_EQ(s.languages[i].code, d.languages[i].code);
        EXPECT_EQ(s.languages[i].name, d.languages[i].name);
        EXPECT_EQ(s.languages[i].description, d.languages[i].description);
    }
}

TEST_F(SettingsTest, AMissingFileGivesTheDefaults)
{
    // Nothing has been written, so the new folder holds no host.toml; that must not raise a
    // StartupError.
    expect_defaults(load_settings());
}

TEST_F(SettingsTest, TheShippedFileHoldsTheDefaults)
{
    // Three steps up from tests/host/settings_test.cpp lead to the root of the source tree, which
    // must therefore be present when the test runs. A default changed in HostSettings has to be
    // changed in data/host.toml too, or this test fails.
    fs::copy_file(fs::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "host.toml",
                  dir_ / "host.toml");
    expect_defaults(load_settings());
}

TEST_F(SettingsTest, ValuesAreRead)
{
    // The [[languages]] table has to stay last: in TOML, a key after a table header belongs to
    // that table, so a top-level setting added below it would be read as a field of the language.
    write(R"(
telnet = "0.0.0.0:23"
web = "[::1]:8081"
channels = 8
master_key = "BOSS"
new_user_signup = false
idle_timeout_minutes = 0
lines_per_second = 0
charge_per_minute = 2
ssh_logon_connections = 100
ssh_handshake_seconds = 3
modules = ["libkarven.so", "libother.so"]
web_tls_certificate = "/etc/tls/fullchain.pem"
web_tls_key = "privkey.pem"
[[languages]]
code = "de"
name = "Deutsch"
description = "Deutsche Texte"
)");
    const HostSettings s = load_settings();
    EXPECT_EQ(s.telnet, "0.0.0.0:23");
    EXPECT_EQ(s.web, "[::1]:8081");
    EXPECT_EQ(s.channels, 8);
    EXPECT_EQ(s.master_key, "BOSS");
    EXPECT_FALSE(s.new_user_signup);
    EXPECT_EQ(s.idle_timeout_minutes, 0);
    EXPECT_EQ(s.lines_per_second, 0);
    EXPECT_EQ(s.charge_per_minute, 2);
    EXPECT_EQ(s.ssh_logon_connections, 100);
    EXPECT_EQ(s.ssh_handshake_seconds, 3);
    EXPECT_EQ(s.modules, (std::vector<std::string>{"libkarven.so", "libother.so"}));
    EXPECT_EQ(s.web_tls_certificate, "/etc/tls/fullchain.pem");
    EXPECT_EQ(s.web_tls_key, "privkey.pem");
    // Exactly one entry: the languages in the file stand alone, with no defaults added to them.
    // ASSERT also guards the [0] below.
    ASSERT_EQ(s.languages.size(), 1u);
    EXPECT_EQ(s.languages[0].code, "de");
    EXPECT_EQ(s.languages[0].description, "Deutsche Texte");
}

TEST_F(SettingsTest, AListenerMayBeOff)
{
    write("telnet = \"Off\"\nssh = \"off\"\n");
    const HostSettings s = load_settings();
    // The word is accepted in either case but stored in lower case: "Off" in the file comes back
    // as "off".
    EXPECT_EQ(s.telnet, "off");
    EXPECT_EQ(s.ssh, "off");
    EXPECT_TRUE(karven::host::listener_is_off(s.telnet));
    // web is not in this file, so its default applies, and that is a real listener.
    EXPECT_FALSE(karven::host::listener_is_off(s.web));
}

// "auto" became the default; a folder made before keeps its explicit number.
TEST_F(SettingsTest, PasswordMemoryIsAutomaticOrTheNumberGiven)
{
    EXPECT_EQ(HostSettings{}.password_memory_mib, karven::host::password_memory_auto);
    write("password_memory_mib = \"auto\"\n");
    // Each call reads host.toml afresh, so one test can go through several files.
    EXPECT_EQ(load_settings().password_memory_mib, karven::host::password_memory_auto);
    write("password_memory_mib = 512\n");
    EXPECT_EQ(load_settings().password_memory_mib, 512);
}

TEST_F(SettingsTest, SendThreadsAreAutomaticOrTheNumberGiven)
{
    EXPECT_EQ(HostSettings{}.send_threads, karven::host::send_threads_auto);
    write("send_threads = \"auto\"\n");
    EXPECT_EQ(load_settings().send_threads, karven::host::send_threads_auto);
    // Zero is the lowest number allowed (0..64) and comes back as given.
    write("send_threads = 0\n");
    EXPECT_EQ(load_settings().send_threads, 0);
}

TEST_F(SettingsTest, EachFaultNamesLineAndSetting)
{
    const std::pair<const char *, const char *> cases[] = {
        {"channels = 8\nchanels = 9\n", "host.toml line 2: unknown setting chanels"},
        {"channels = 0\n", "host.toml line 1: channels = 0 is outside 1..16384"},
        {"channels = 16385\n", "host.toml line 1: channels = 16385 is outside 1..16384"},
        {"channels = \"8\"\n", "host.toml line 1: channels must be a whole number"},
        {"output_queue_bytes = 100\n", "host.toml line 1: output_queue_bytes = 100 is outside 2048..1048576"},
        {"idle_timeout_minutes = -1\n", "host.toml line 1: idle_timeout_minutes = -1 is outside 0..1440"},
        {"lines_per_second = 1001\n", "host.toml line 1: lines_per_second = 1001 is outside 0..1000"},
        {"lines_per_second = -1\n", "host.toml line 1: lines_per_second = -1 is outside 0..1000"},
        {"new_user_signup = \"yes\"\n", "host.toml line 1: new_user_signup must be true or false"},
        {"telnet = \"localhost\"\n",
         "host.toml line 1: telnet = \"localhost\" is not HOST:PORT with a port from 1 to 65535, nor \"off\""},
        {"web = \"127.0.0.1:70000\"\n",
         "host.toml line 1: web = \"127.0.0.1:70000\" is not HOST:PORT with a port from 1 to 65535, nor \"off\""},
        {"master_key = \"TWO WORDS\"\n",
         "host.toml line 1: master_key = \"TWO WORDS\" must be 1 to 15 characters without blanks"},
        {"sysop_class = \"\"\n", "host.toml line 1: sysop_class = \"\" must be 1 to 15 characters without blanks"},
        {"modules = [\"../evil.so\"]\n",
         "host.toml line 1: modules: \"../evil.so\" is not a file name beside the host (no folders)"},
        {"password_memory_mib = 32\n", "host.toml line 1: password_memory_mib = 32 is outside 64..65536"},
        {"password_hash_mib = 8\n", "host.toml line 1: password_hash_mib = 8 is outside 19..4096"},
        {"password_passes = 1\n", "host.toml line 1: password_passes = 1 is outside 2..32"},
        {"password_memory_mib = \"512\"\n",
         "host.toml line 1: password_memory_mib must be \"auto\" or a whole number of MiB"},
        {"send_threads = 65\n", "host.toml line 1: send_threads = 65 is outside 0..64"},
        {"send_threads = \"4\"\n",
         "host.toml line 1: send_threads must be \"auto\" or a whole number from 0 to 64"},
        {"password_memory_mib = \"AUTO\"\n",
         "host.toml line 1: password_memory_mib must be \"auto\" or a whole number of MiB"},
        {"web_trusted_proxies = \"127.0.0.1\"\n",
         "host.toml line 1: web_trusted_proxies must be a list such as [\"127.0.0.1\", \"10.0.0.0/8\"]"},
        {"web_trusted_proxies = [\"127.0.0.1\", \"10.0.0.0/33\"]\n",
         "host.toml line 1: web_trusted_proxies: \"10.0.0.0/33\" is not an address or a network such as "
         "\"10.0.0.0/8\""},
        {"web_trusted_proxies = [\"proxy.example\"]\n",
         "host.toml line 1: web_trusted_proxies: \"proxy.example\" is not an address or a network such as "
         "\"10.0.0.0/8\""},
        {"channels = 8\nweb_tls_certificate = \"cert.pem\"\n",
         "host.toml line 2: web_tls_certificate is set without web_tls_key: https needs both the certificate and "
         "its private key (or neither, for plain http)"},
        {"web_tls_certificate = \"\"\nweb_tls_key = \"key.pem\"\n",
         "host.toml line 2: web_tls_key is set without web_tls_certificate: https needs both the certificate and "
         "its private key (or neither, for plain http)"},
        {"web_tls_key = 1\n", "host.toml line 1: web_tls_key must be a text in quotes"},
        {"languages = []\n",
         "host.toml line 1: languages must be a list of [[languages]] tables with code, name and description"},
        {"[[languages]]\ncode = \"en\"\nname = \"English\"\nflag = 1\n",
         "host.toml line 4: unknown setting languages.flag (code, name, description)"},
        {"[[languages]]\ncode = \"en\"\nname = \"A name of twenty chars\"\n",
         "host.toml line 3: languages.name = \"A name of twenty chars\" must be 1 to 15 characters"},
        {"[[languages]]\ncode = \"English\"\nname = \"E\"\n",
         "host.toml line 2: languages.code = \"English\" is not a language code such as en, de or pt-BR"},
        {"[[languages]]\ncode = \"en\"\nname = \"E\"\n[[languages]]\ncode = \"en\"\nname = \"F\"\n",
         "host.toml line 4: languages: en is listed twice"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the streamed text shows which one
    // failed.
    for (const auto &[text, expected] : cases) EXPECT_EQ(fault(text), expected) << text;
    // A syntax error, where only the start of the message is fixed. rfind() with position 0 can
    // match only at the very beginning, so it gives 0 if the message starts with this text and
    // npos otherwise.
    EXPECT_EQ(fault("channels = \n").rfind("host.toml line 1, column ", 0), 0u);
}

}  // namespace
