// host.toml: the host's own settings.  Every key is known; anything else is
// a typo and stops start-up with the file, line and setting named.
#include "server/common/settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <toml++/toml.h>

#include "server/common/common.h"
#include "server/common/embedded_data.h"

namespace karven::host {

namespace {

constexpr const char *file_name = "host.toml";

// The line where the node starts in the parsed text, counted from 1; a node without a source
// position gives 0, which fail leaves out of its message.
int line_of(const toml::node &n)
{
    return static_cast<int>(n.source().begin.line);
}

[[noreturn]] void fail(int line, const std::string &fault)
{
    throw StartupError(std::string(file_name) + (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " +
                       fault);
}

std::string get_text(const toml::node &n, const std::string &setting)
{
    if (!n.is_string()) fail(line_of(n), setting + " must be a text in quotes");
    return n.as_string()->get();
}

// Both bounds are allowed values. The range is checked on the 64-bit number, before the readers
// cast it to int or long, so a huge number in the file is reported instead of being cut down to
// one that looks valid. A fraction such as 30.0 is not an integer to TOML and fails as well.
long long get_integer(const toml::node &n, const std::string &setting, long long min, long long max)
{
    if (!n.is_integer()) fail(line_of(n), setting + " must be a whole number");
    const long long v = n.as_integer()->get();
    if (v < min || v > max)
        fail(line_of(n),
             setting + " = " + std::to_string(v) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    return v;
}

// "auto" (the value `automatic`) or a whole number in min..max; `what`
// ends the error for anything else ("a whole number of MiB").
int get_auto_or_integer(const toml::node &n, const std::string &setting, int automatic, long long min, long long max,
                        const std::string &what)
{
    // The match is exact, so "Auto" goes on to the error below. The marker is returned without a
    // range check: both markers in use (0 for password_memory_mib, -1 for send_threads) lie below
    // their setting's min, so a number in the file cannot be mistaken for "auto".
    if (n.is_string() && n.as_string()->get() == "auto") return automatic;
    // Checked here although get_integer checks the type too, because its message would not mention
    // "auto" as a choice.
    if (!n.is_integer()) fail(line_of(n), setting + " must be \"auto\" or " + what);
    return static_cast<int>(get_integer(n, setting, min, max));
}

bool get_bool(const toml::node &n, const std::string &setting)
{
    if (!n.is_boolean()) fail(line_of(n), setting + " must be true or false");
    return n.as_boolean()->get();
}

// "127.0.0.1:2323", "[::1]:2323", "localhost:23".
std::string get_endpoint(const toml::node &n, const std::string &setting)
{
    const std::string v = get_text(n, setting);
    // Stored in the one spelling of listener_off, so "OFF" in the file becomes "off" in the
    // settings.
    if (listener_is_off(v)) return listener_off;
    // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:2323"
    // splits into "[::1]" and "2323".
    const std::size_t colon = v.rfind(':');
    // Neither side of the colon may be empty, which rules out ":23" and "localhost:".
    bool good = colon != std::string::npos && colon > 0 && colon + 1 < v.size();
    int port = 0;
    if (good) {
        const char *b = v.data() + colon + 1, *e = v.data() + v.size();
        auto [end, ec] = std::from_chars(b, e, port);
        // The number must reach the end of the text: "23x" stops early at the x, 70000 fails the
        // range, and a number too big for int sets ec.
        good = ec == std::errc{} && end == e && port >= 1 && port <= 65535;
        const std::string host = v.substr(0, colon);
        // A host with colons needs its brackets. Without them "::1:2323" would pass as host "::1"
        // and port 2323, though it also reads as an address with no port. The host is not looked
        // up here.
        if (host.find(':') != std::string::npos) good = good && host.front() == '[' && host.back() == ']';
    }
    if (!good) fail(line_of(n), setting + " = \"" + v + "\" is not HOST:PORT with a port from 1 to 65535, nor \"off\"");
    return v;
}

// Key and class names: 1..15 characters, no blanks.
std::string get_name(const toml::node &n, const std::string &setting)
{
    const std::string v = get_text(n, setting);
    // The length counts bytes, so a UTF-8 letter outside ASCII uses up two or more of the 15. The
    // cast keeps such bytes from reaching isspace as negative values, which is undefined.
    const bool good = !v.empty() && v.size() <= 15 && std::none_of(v.begin(), v.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c));
    });
    if (!good) fail(line_of(n), setting + " = \"" + v + "\" must be 1 to 15 characters without blanks");
    return v;
}

// Keeps the order of the file, which is the loading order. The first bad entry ends the reading,
// with the line of that entry and not of the list.
std::vector<std::string> get_modules(const toml::node &n)
{
    const toml::array *a = n.as_array();
    if (!a) fail(line_of(n), "modules must be a list of file names, such as [\"libkarven.so\"]");
    std::vector<std::string> out;
    for (const toml::node &item : *a) {
        const std::string v = get_text(item, "modules");
        if (v.empty() || v.find('/') != std::string::npos || v == "." || v == "..")
            fail(line_of(item), "modules: \"" + v + "\" is not a file name beside the host (no folders)");
        out.push_back(v);
    }
    return out;
}

// "192.0.2.1", "2001:db8::1" or either with "/PREFIX" (0..32, 0..128).
bool is_address_or_network(const std::string &text)
{
    const std::size_t slash = text.find('/');
    // Without a slash the count is npos, and substr then takes the whole text.
    const std::string address = text.substr(0, slash);
    unsigned char bytes[sizeof(in6_addr)];
    // The buffer has the size of an IPv6 address and so holds either kind. Which of the two
    // matched also decides the largest prefix below.
    const bool v4 = ::inet_pton(AF_INET, address.c_str(), bytes) == 1;
    if (!v4 && ::inet_pton(AF_INET6, address.c_str(), bytes) != 1) return false;
    if (slash == std::string::npos) return true;
    const char *b = text.data() + slash + 1, *e = text.data() + text.size();
    int prefix = -1;
    auto [end, ec] = std::from_chars(b, e, prefix);
    return b != e && ec == std::errc{} && end == e && prefix >= 0 && prefix <= (v4 ? 32 : 128);
}

// Returns at least one language, each with a valid code, a name and a code of its own. The result
// replaces the built-in list as a whole: a file that lists only "de" leaves no "en".
std::vector<LanguageSetting> get_languages(const toml::node &n)
{
    const toml::array *a = n.as_array();
    if (!a || a->empty())
        fail(line_of(n), "languages must be a list of [[languages]] tables with code, name and description");
    std::vector<LanguageSetting> out;
    for (const toml::node &item : *a) {
        const toml::table *t = item.as_table();
        if (!t) fail(line_of(item), "languages: each entry is a table with code, name and description");
        LanguageSetting l;
        for (auto &&[k, v] : *t) {
            const std::string key(k.str());
            if (key == "code") {
                l.code = get_text(v, "languages.code");
                if (!is_language_code(l.code))
                    fail(line_of(v),
                         "languages.code = \"" + l.code + "\" is not a language code such as en, de or pt-BR");
            } else if (key == "name") {
                l.name = get_text(v, "languages.name");
                // Counted in bytes, as is the description below, so accented letters take more
                // than one of the 15.
                if (l.name.empty() || l.name.size() > 15)
                    fail(line_of(v), "languages.name = \"" + l.name + "\" must be 1 to 15 characters");
            } else if (key == "description") {
                l.description = get_text(v, "languages.description");
                if (l.description.size() > 47) fail(line_of(v), "languages.description is longer than 47 characters");
            } else {
                fail(line_of(v), "unknown setting languages." + key + " (code, name, description)");
            }
        }
        // Tested after all keys of the entry are read, since they may come in any order. The
        // description may be left out and stays empty.
        if (l.code.empty() || l.name.empty()) fail(line_of(item), "languages: an entry needs a code and a name");
        // Compares with the entries accepted so far, so the error names the line of the second of
        // two equal codes.
        for (const LanguageSetting &o : out)
            if (o.code == l.code) fail(line_of(item), "languages: " + l.code + " is listed twice");
        out.push_back(std::move(l));
    }
    return out;
}

}  // namespace

// The length is tested first, so the three index reads stay inside the text and longer words such
// as "offline" do not match.
bool listener_is_off(const std::string &address)
{
    return address.size() == 3 && std::tolower(static_cast<unsigned char>(address[0])) == 'o' &&
           std::tolower(static_cast<unsigned char>(address[1])) == 'f' &&
           std::tolower(static_cast<unsigned char>(address[2])) == 'f';
}

HostSettings load_settings()
{
    const std::filesystem::path path = data_dir() / file_name;
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) return HostSettings{};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw StartupError(std::string(file_name) + ": cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream text;
    // An empty file leaves an empty text, which parses as a table without keys and so gives the
    // defaults.
    text << in.rdbuf();
    return parse_settings(text.str());
}

HostSettings embedded_settings()
{
    // The table ends at an entry whose name is null. The size is passed along with the bytes, so
    // the contents need no terminating zero. If host.toml is not among the files, the defaults of
    // HostSettings are returned.
    for (const EmbeddedFile *f = embedded_files; f->name != nullptr; ++f)
        if (std::strcmp(f->name, file_name) == 0) return parse_settings(std::string(f->bytes, f->size));
    return HostSettings{};
}

// Starts from the defaults of HostSettings and overwrites what the text names, so a key left out
// keeps its default. The first fault throws, and the caller never gets half-read settings.
HostSettings parse_settings(const std::string &text)
{
    HostSettings s;
    toml::table root;
    // Syntax errors, a key given twice among them, come from the parser as its own exception; they
    // are turned into StartupError so that callers have one type to catch.
    try {
        root = toml::parse(text, std::string(file_name));
    } catch (const toml::parse_error &e) {
        const auto &b = e.source().begin;
        throw StartupError(std::string(file_name) + " line " + std::to_string(b.line) + ", column " +
                           std::to_string(b.column) + ": " + std::string(e.description()));
    }
    // Kept because the check of the pair runs after the loop, when the nodes are no longer at
    // hand.
    int tls_line[2] = {0, 0};  // of web_tls_certificate and web_tls_key
    using Reader = std::function<void(const toml::node &)>;
    // One reader for each known key; a new setting needs its entry here, or the loop below rejects
    // it as unknown. The readers hold references to s and tls_line, so they must not outlive this
    // call.
    const std::map<std::string, Reader> readers = {
        {"telnet", [&](const toml::node &n) { s.telnet = get_endpoint(n, "telnet"); }},
        {"web", [&](const toml::node &n) { s.web = get_endpoint(n, "web"); }},
        {"ssh", [&](const toml::node &n) { s.ssh = get_endpoint(n, "ssh"); }},
        {"channels",
         [&](const toml::node &n) { s.channels = static_cast<int>(get_integer(n, "channels", 1, max_channels)); }},
        {"master_key", [&](const toml::node &n) { s.master_key = get_name(n, "master_key"); }},
        {"new_user_signup", [&](const toml::node &n) { s.new_user_signup = get_bool(n, "new_user_signup"); }},
        {"new_user_class", [&](const toml::node &n) { s.new_user_class = get_name(n, "new_user_class"); }},
        {"sysop_class", [&](const toml::node &n) { s.sysop_class = get_name(n, "sysop_class"); }},
        {"idle_timeout_minutes",
         [&](const toml::node &n) {
             // The lower bound lets in 0, which turns the timeout off; 1440 minutes are one day.
             s.idle_timeout_minutes = static_cast<int>(get_integer(n, "idle_timeout_minutes", 0, 1440));
         }},
        {"output_queue_bytes",
         [&](const toml::node &n) {
             s.output_queue_bytes = static_cast<int>(get_integer(n, "output_queue_bytes", 2048, 1048576));
         }},
        {"lines_per_second",
         [&](const toml::node &n) {
             s.lines_per_second = static_cast<int>(get_integer(n, "lines_per_second", 0, 1000));
         }},
        {"charge_per_minute",
         [&](const toml::node &n) {
             s.charge_per_minute = static_cast<long>(get_integer(n, "charge_per_minute", 0, 1000000));
         }},
        {"client_resume_seconds",
         [&](const toml::node &n) {
             s.client_resume_seconds = static_cast<int>(get_integer(n, "client_resume_seconds", 0, 3600));
         }},
        {"logon_timeout_seconds",
         [&](const toml::node &n) {
             s.logon_timeout_seconds = static_cast<int>(get_integer(n, "logon_timeout_seconds", 10, 3600));
         }},
        {"logon_connections_per_address",
         [&](const toml::node &n) {
             s.logon_connections_per_address =
                 static_cast<int>(get_integer(n, "logon_connections_per_address", 1, 1024));
         }},
        {"ssh_logon_connections",
         [&](const toml::node &n) {
             // At least 2, because one address may hold half of them: with 2 that is one
             // connection.
             s.ssh_logon_connections = static_cast<int>(get_integer(n, "ssh_logon_connections", 2, 4096));
         }},
        {"ssh_handshake_seconds",
         [&](const toml::node &n) {
             s.ssh_handshake_seconds = static_cast<int>(get_integer(n, "ssh_handshake_seconds", 2, 120));
         }},
        {"password_memory_mib",
         [&](const toml::node &n) {
             // A 0 in the file fails the lower bound of 64, so password_memory_auto can be set by
             // the word "auto" alone.
             s.password_memory_mib = get_auto_or_integer(n, "password_memory_mib", password_memory_auto, 64, 65536,
                                                         "a whole number of MiB");
         }},
        {"send_threads",
         [&](const toml::node &n) {
             // Here 0 is a real choice, the loop writing by itself, which is why the marker for
             // "auto" is -1.
             s.send_threads =
                 get_auto_or_integer(n, "send_threads", send_threads_auto, 0, 64, "a whole number from 0 to 64");
         }},
        {"password_hash_mib",
         [&](const toml::node &n) {
             s.password_hash_mib = static_cast<int>(get_integer(n, "password_hash_mib", 19, 4096));
         }},
        {"password_passes",
         [&](const toml::node &n) { s.password_passes = static_cast<int>(get_integer(n, "password_passes", 2, 32)); }},
        {"password_queue",
         [&](const toml::node &n) {
             s.password_queue = static_cast<int>(get_integer(n, "password_queue", 1, 100000));
         }},
        {"modules", [&](const toml::node &n) { s.modules = get_modules(n); }},
        {"web_allowed_origins",
         [&](const toml::node &n) {
             const toml::array *a = n.as_array();
             if (!a) fail(line_of(n), "web_allowed_origins must be a list such as [\"https://example.org\"]");
             // Appending is enough because the default list is empty and a key occurs once in a
             // valid file.
             for (const toml::node &item : *a) s.web_allowed_origins.push_back(get_text(item, "web_allowed_origins"));
         }},
        {"web_trusted_proxies",
         [&](const toml::node &n) {
             const toml::array *a = n.as_array();
             if (!a) fail(line_of(n), "web_trusted_proxies must be a list such as [\"127.0.0.1\", \"10.0.0.0/8\"]");
             for (const toml::node &item : *a) {
                 const std::string v = get_text(item, "web_trusted_proxies");
                 if (!is_address_or_network(v))
                     fail(line_of(item),
                          "web_trusted_proxies: \"" + v + "\" is not an address or a network such as \"10.0.0.0/8\"");
                 // Stored as written; the check above keeps none of the parsed bytes.
                 s.web_trusted_proxies.push_back(v);
             }
         }},
        {"web_connections",
         [&](const toml::node &n) {
             s.web_connections = static_cast<int>(get_integer(n, "web_connections", 1, 65536));
         }},
        {"web_connections_per_address",
         [&](const toml::node &n) {
             s.web_connections_per_address = static_cast<int>(get_integer(n, "web_connections_per_address", 1, 65536));
         }},
        {"web_tls_certificate",
         [&](const toml::node &n) {
             s.web_tls_certificate = get_text(n, "web_tls_certificate");
             tls_line[0] = line_of(n);
         }},
        {"web_tls_key",
         [&](const toml::node &n) {
             s.web_tls_key = get_text(n, "web_tls_key");
             tls_line[1] = line_of(n);
         }},
        {"languages", [&](const toml::node &n) { s.languages = get_languages(n); }},
    };
    // The table iterates sorted by key, not in file order, so with several faults the one reported
    // need not be the topmost in the file.
    for (auto &&[k, v] : root) {
        const std::string key(k.str());
        auto it = readers.find(key);
        if (it == readers.end()) {
            // Prefers the line of the key itself and falls back to that of its value when the key
            // has no position.
            const int line = static_cast<int>(k.source().begin.line);
            fail(line > 0 ? line : line_of(v), "unknown setting " + key);
        }
        it->second(v);
    }
    // Half a TLS setting would serve plain http to users who were promised https.
    if (s.web_tls_certificate.empty() != s.web_tls_key.empty()) {
        const bool has_certificate = !s.web_tls_certificate.empty();
        fail(tls_line[has_certificate ? 0 : 1],
             std::string(has_certificate ? "web_tls_certificate is set without web_tls_key"
                                         : "web_tls_key is set without web_tls_certificate") +
                 ": https needs both the certificate and its private key (or neither, for plain http)");
    }
    return s;
}

}  // namespace karven::host
