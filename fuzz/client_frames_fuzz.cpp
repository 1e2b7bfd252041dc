// The graphical-client protocol under any frames, before and after logon:
// every frame reaches the real client layer, the agent's dispatchers and
// their handlers in one running test host.  Whatever arrives, the host
// answers with JSON objects that carry a "type", and the client's channel
// is freed when its socket closes.  The host lives across inputs, as a
// server does across its clients.
#include <string>
#include <string_view>

#include "fuzz/clean_text.h"
#include "server/testhost/test_host.h"

using karven::test::TestHost;

namespace {

// Never destroyed: the host's state lives in statics made after it, which
// the exit would destroy first, under a host still ending its sessions.
TestHost &host()
{
    static TestHost *const h = [] {
        auto *made = new TestHost();
        made->add_user("Fuzz");
        made->add_user("Other");
        return made;
    }();
    return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    TestHost &h = host();
    // The first byte chooses whether the frames come before or after logon.
    const bool logged_on = data[0] & 1;
    const int chan = h.client_connect();
    // (An earlier input may have changed Fuzz's password with sau:pwd; the
    // frames then come to a client whose logon was refused.)
    if (logged_on) h.client_send(chan, R"({"op":"logon","user":"Fuzz","password":"secret"})");
    std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    // One frame a line, as a client would send them one after another.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        h.client_send(chan, std::string(rest.substr(0, end)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    h.run();
    for (const auto &frame : h.client_frames(chan))
        if (!frame.is_object() || !frame.contains("type")) karven::fuzz::broken();
    h.client_hangup(chan);
    h.run();
    if (h.on_line(chan)) karven::fuzz::broken();
    return 0;
}
