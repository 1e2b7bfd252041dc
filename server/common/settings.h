// The host's own settings, read from host.toml in the data folder (the same
// text format as the message files; see docs/configuration.md).
#pragma once

#include <string>
#include <vector>

#include "server/common/export.h"

namespace karven::host {

struct LanguageSetting {
    std::string code;         // key of the language's texts in message files ("en", "de")
    std::string name;         // at most 15 characters; shown to users
    std::string description;  // at most 47 characters
};

// password_memory_mib = "auto": the pool sizes itself to the machine
// (server/accounts/password_pool.h).
inline constexpr int password_memory_auto = 0;

// send_threads = "auto": a few threads, one core left to the loop
// (server/transports/send_round.h).
inline constexpr int send_threads_auto = -1;

// The most channels a host may have: channel numbers are 16-bit, and every
// channel costs its records whether used or not.
inline constexpr int max_channels = 16384;

// A listener's address of "off": that listener is not opened (one of the
// three must stay on).
inline constexpr const char *listener_off = "off";
KARVEN_HOST_EXPORT bool listener_is_off(const std::string &address);  // "off" in any letter case

struct HostSettings {
    std::string telnet = "127.0.0.1:2323";
    std::string web = "127.0.0.1:8080";
    std::string ssh = "127.0.0.1:2222";
    int channels = 64;
    std::string master_key = "SYSOP";  // passes every key test
    bool new_user_signup = true;
    std::string new_user_class = "NEWUSER";  // class of a signed-up or added account
    std::string sysop_class = "SYSOP";
    int idle_timeout_minutes = 30;  // 0 = never
    int output_queue_bytes = 8192;  // capacity of a channel's output queue
    int lines_per_second = 20;      // typed lines handled per channel and second; 0 = no limit
    long charge_per_minute = 0;     // mmucrr
    // Threads that make a round's socket writes to many telnet readers while
    // the main loop waits; 0 = the loop writes them itself.
    int send_threads = send_threads_auto;
    // ---- the web endpoint
    // Origins (scheme://host:port) a browser page may open /ws from besides
    // the endpoint's own; "*" allows any.  A request without Origin (not
    // from a browser) is let in.
    std::vector<std::string> web_allowed_origins;
    // Reverse proxies ("127.0.0.1", "10.0.0.0/8", "::1") whose
    // X-Forwarded-For is believed: a caller through them is known by the
    // address they name, for the logon back-off and the limits per address.
    std::vector<std::string> web_trusted_proxies;
    // Connections the endpoint holds open at once (pages, WebSockets), and
    // of them from one address; a caller beyond either is answered busy.
    int web_connections = 512;
    int web_connections_per_address = 32;
    // PEM files of the endpoint's certificate (its chain) and private key;
    // with both the endpoint speaks https and wss only, with neither plain
    // http and ws.  A relative name is taken in the data folder.
    std::string web_tls_certificate;
    std::string web_tls_key;
    // ---- callers who have not logged on yet
    int logon_timeout_seconds = 60;  // the whole logon dialogue; typing does not extend it
    int logon_connections_per_address = 4;
    // SSH connections at the key exchange or the password, from everybody;
    // one address holds at most half of them.
    int ssh_logon_connections = 32;
    int ssh_handshake_seconds = 10;  // from connecting to the end of the key exchange
    // ---- graphical clients
    int client_resume_seconds = 120;  // a cut client may resume its session this long; 0 = never
    // ---- the password pool (server/accounts/password_pool.h)
    int password_memory_mib = password_memory_auto;       // 64 MiB per check or hash running at once
    int password_queue = 500;                             // password changes waiting; more are refused
    // The cost of a new hash (sign-up, password change): Argon2id's memory
    // and passes.  A check costs what the stored hash was made with.
    int password_hash_mib = 64;
    int password_passes = 2;
    std::vector<std::string> modules = {"libkarven.so"};  // loaded in this order
    std::vector<LanguageSetting> languages = {{"en", "English", "texts in English"}, {"de", "Deutsch", "Texte auf Deutsch"}};
};

// Reads host.toml of the data folder; a missing file gives the defaults.
// A file that cannot be parsed or a value out of range throws StartupError
// naming file, line and setting.
KARVEN_HOST_EXPORT HostSettings load_settings();
// The settings of host.toml as a new data folder gets it (built into the host).
KARVEN_HOST_EXPORT HostSettings embedded_settings();
// host.toml's text read as load_settings reads the file.
HostSettings parse_settings(const std::string &text);

}  // namespace karven::host
