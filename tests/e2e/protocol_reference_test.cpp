// docs/client-protocol.md against the server: every request name of the
// agent's tables has its section, every section names a request the agent
// serves, and every example exchange of the document is answered by a real
// server as shown.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/web_support.h"

namespace karven::e2e {
namespace {

using nlohmann::json;

std::string read_file(const std::string &relative)
{
    std::ifstream in(std::string(KARVEN_SOURCE_DIR) + "/" + relative);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names of one of the agent's request tables, in its order.
std::vector<std::string> table_names(const std::string &source, const std::string &table)
{
    std::vector<std::string> names;
    const std::size_t start = source.find("const Request " + table + "[] = {");
    if (start == std::string::npos) return names;
    const std::size_t end = source.find("\n};", start);
    const std::string body = source.substr(start, end - start);
    static const std::regex row(R"re(\{"([^"]+)", Match::)re");
    for (std::sregex_iterator it(body.begin(), body.end(), row), last; it != last; ++it) names.push_back((*it)[1]);
    return names;
}

struct Section {
    std::string name;
    bool write = false;
    std::vector<std::string> exchange;  // the lines of its example
};

// The request sections of the document: "### `NAME` (read)" or "(write)".
std::vector<Section> sections(const std::string &doc)
{
    std::vector<Section> out;
    static const std::regex heading(R"re(^### `([^`]+)` \((read|write)\)$)re");
    std::istringstream in(doc);
    std::string line;
    bool in_example = false;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) {
            out.push_back({m[1], m[2] == "write", {}});
        } else if (!out.empty() && line == "```exchange") {
            in_example = true;
        } else if (in_example && line == "```") {
            in_example = false;
        } else if (in_example) {
            out.back().exchange.push_back(line);
        }
    }
    return out;
}

// What the document shows matches what came: every key it gives (others
// may come besides), "…" stands for any value, and an array ending in "…"
// for one that begins as shown.
bool matches(const json &shown, const json &got)
{
    if (shown == "…") return true;
    if (shown.is_object()) {
        if (!got.is_object()) return false;
        for (auto it = shown.begin(); it != shown.end(); ++it)
            if (!got.contains(it.key()) || !matches(it.value(), got[it.key()])) return false;
        return true;
    }
    if (shown.is_array()) {
        if (!got.is_array()) return false;
        const bool open = !shown.empty() && shown.back() == "…";
        const std::size_t n = open ? shown.size() - 1 : shown.size();
        if (open ? got.size() < n : got.size() != n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (!matches(shown[i], got[i])) return false;
        return true;
    }
    return shown == got;
}

TEST(ProtocolReference, EveryRequestOfTheAgentHasItsSectionAndNoOther)
{
    const std::string source = read_file("module/agent/agent.cpp");
    const std::vector<Section> doc = sections(read_file("docs/client-protocol.md"));
    std::set<std::pair<std::string, bool>> documented, served;
    for (const Section &s : doc) documented.insert({s.name, s.write});
    for (bool write : {false, true}) {
        const std::vector<std::string> names = table_names(source, write ? "write_requests" : "read_requests");
        ASSERT_GT(names.size(), 10u) << "the agent's tables were not found";
        for (const std::string &n : names) {
            served.insert({n, write});
            EXPECT_TRUE(documented.count({n, write})) << "no section for `" << n << "` (" << (write ? "write" : "read")
                                                      << ") in docs/client-protocol.md";
        }
    }
    for (const auto &d : documented)
        EXPECT_TRUE(served.count(d)) << "a section for `" << d.first << "`, which the agent does not serve";
    for (const Section &s : doc) EXPECT_FALSE(s.exchange.empty()) << "no example for `" << s.name << "`";
}

TEST(ProtocolReference, EveryExampleIsAnsweredAsShown)
{
    TempDir dir;
    make_folder(dir.path() / "d");
    const std::string data = (dir.path() / "d").string();
    ASSERT_EQ(run_host_command({"user", "add", "--data", data, "--id", "Bob", "--password", "bob1", "--credits", "100"})
                  .status,
              0);
    // The examples come faster than a person types.
    edit_host_toml(dir.path() / "d", "lines_per_second = 20", "lines_per_second = 0");
    ServerProcess server(dir.path() / "d");
    std::map<std::string, std::unique_ptr<WebSocketClient>> clients;
    for (const auto &[id, password] : {std::pair{"Alice", "alice1"}, std::pair{"Sysop", "sysop1"}}) {
        auto ws = std::make_unique<WebSocketClient>(server.web_port(), "karven.cs");
        ws->expect("hello");
        ws->send(json{{"op", "logon"}, {"user", id}, {"password", password}});
        ASSERT_EQ(ws->expect("logon", std::chrono::seconds(30))["ok"], true) << id;
        clients[id] = std::move(ws);
    }
    // A note waits for Alice, from Bob at his terminal, for the note examples.
    Client bob(server.port());
    logon(bob, "Bob", "bob1");
    at_menu(bob, "=Alice note one");

    static const std::regex sent(R"re(^(Alice|Sysop): (\{.*\})$)re"), answered(R"re(^S: (\{.*\})$)re");
    for (const Section &s : sections(read_file("docs/client-protocol.md"))) {
        SCOPED_TRACE(s.name);
        WebSocketClient *from = nullptr;
        for (const std::string &line : s.exchange) {
            std::smatch m;
            if (std::regex_match(line, m, sent)) {
                from = clients[m[1]].get();
                from->send_text(m[2]);
            } else if (std::regex_match(line, m, answered)) {
                ASSERT_NE(from, nullptr) << "an answer before any request: " << line;
                const json shown = json::parse(m[1].str());
                // A reply or refusal by its id; a packet by its header.
                const std::string type = shown.value("type", "");
                json got;
                do {
                    got = from->expect(type, std::chrono::seconds(5));
                } while (!got.is_null() && (type == "packet" ? got.value("header", "") != shown.value("header", "")
                                                             : got["id"] != shown["id"]));
                EXPECT_TRUE(matches(shown, got)) << "shown: " << shown.dump() << "\n  got: " << got.dump()
                                                 << "\n  passed over: " << json(from->skipped()).dump();
            } else if (!line.empty()) {
                ADD_FAILURE() << "an example line that is neither a request nor an answer: " << line;
            }
        }
    }
}

}  // namespace
}  // namespace karven::e2e
