/*
 * Runs the requests of graphical clients through the agent routines that modules register, and
 * turns the answers into JSON frames. A request enters at serve_request and waits in its channel's
 * queue; serve_next takes the front one, finds the agent, builds the C record and payload, and
 * calls the agent's read or write. The answering calls of a module find that request again through
 * the shared state, by its record, by the serving mark or by the current channel. Once a request
 * is finished it leaves the front of the queue, and serve_next is posted for the one behind it.
 * Packets and announcements do not pass through the queue.
 */
#include "server/graphical/clients.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "module_api/services.h"
#include "server/common/common.h"
#include "server/common/loop_post.h"
#include "server/engine/engine.h"
#include "server/graphical/client_connection.h"
#include "server/graphical/graphical_state.h"
#include "server/graphical/record_fields.h"
#include "server/text/printable.h"
#include "server/text/text.h"

extern "C" {
// Ready-made descriptors of a single integer. A reply made with one reaches the client as
// {"record": [n]}, as long as no field table is registered for the array.
const struct fda_entry shortFDA[] = {{CS_FDA_INT16, 1, 0, 0}, {CS_FDA_END, 0, 0, 0}};
const struct fda_entry longFDA[] = {{CS_FDA_INT32, 1, 0, 0}, {CS_FDA_END, 0, 0, 0}};
char rsptmp[RSPSIZ];
}

namespace karven::host::graphical {

namespace {
GraphicalState g_state;
}  // namespace

GraphicalState &graphical_state()
{
    return g_state;
}

namespace {

using nlohmann::json;

// A packet is sent only while the client's queue has this much room: a
// packet the client cannot take now is dropped, as the caller of qroom
// expects, rather than queued without end.
constexpr std::size_t packet_room = 1024;
// Descriptor entries a registered array may have before its end entry.
constexpr int fda_entry_limit = 64;
// Bytes a registered record may take. It bounds the payload buffer that prepare allocates for a
// write request with a descriptor.
constexpr std::size_t record_limit = 4096;

using PayloadFda = GraphicalState::PayloadFda;
using Agent = GraphicalState::Agent;
using Pending = GraphicalState::Pending;
using ClientChannel = GraphicalState::ClientChannel;

GraphicalState &layer()
{
    return graphical_state();
}

// Registration and requests compare names by the same test, so a name that was taken is found
// again. The result points into the agents vector and is good only until an agent is added or the
// list is cleared.
Agent *find_agent(const std::string &name)
{
    for (Agent &a : layer().agents)
        if (sameas(a.name.c_str(), name.c_str())) return &a;
    return nullptr;
}

// Null stands for a channel without an entry and for one whose entry has no endpoint, so a caller
// that gets a pointer may use endpoint unchecked.
ClientChannel *client(int chan)
{
    auto it = layer().clients.find(chan);
    return it == layer().clients.end() || !it->second.endpoint ? nullptr : &it->second;
}

// The request an answer without a request pointer is for: the one whose
// routine runs, or the current user's that a cycleme continuation serves.
Pending *current_pending(const cs_request *named)
{
    // A named request is looked for in every queue by the address of its record. No match gives
    // null without a fallback, so an answer to a request that is gone is not pinned on another
    // one.
    if (named) {
        for (auto &[chan, cc] : layer().clients)
            for (auto &p : cc.requests)
                if (&p->rec == named) return p.get();
        return nullptr;
    }
    // While an agent routine runs, serving decides, whatever usrnum is by then. Outside one, the
    // front request of usrnum's channel counts only if it was started: one merely queued has not
    // reached its agent yet.
    if (layer().serving) return layer().serving;
    ClientChannel *cc = client(usrnum);
    if (cc && !cc->requests.empty() && cc->requests.front()->started) return cc->requests.front().get();
    return nullptr;
}

// The text ends at the first NUL or after length bytes, so data need not be terminated.
// CS_TEXT_LENGTH says that no length is given; the search for the NUL then stops at four times
// RSPSIZ.
std::string bytes_text(const void *data, unsigned length)
{
    if (!data) return {};
    const char *p = static_cast<const char *>(data);
    if (length == CS_TEXT_LENGTH) return std::string(p, strnlen(p, RSPSIZ * 4));
    return std::string(p, strnlen(p, length));
}

// What a client's text keeps of the controls: the field separator, which
// splits a text reply, and tabs; line ends become "\n".
constexpr char text_controls[] = {CS_FIELD_SEPARATOR, '\t', '\0'};

std::string client_text_of(std::string_view text)
{
    return plain_text(text, text_controls);
}

// A text as a client receives it: the module formats for terminals, and a
// client is spared their line ends and escape sequences.
json text_data(std::string_view formatted)
{
    const std::string text = client_text_of(formatted);
    json fields = json::array();
    std::size_t start = 0;
    // Empty fields are kept, so positions stay put: with "|" as the separator, "a||b" gives "a",
    // "" and "b", and an empty text gives one empty field.
    for (;;) {
        std::size_t sep = text.find(static_cast<char>(CS_FIELD_SEPARATOR), start);
        fields.push_back(text.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    return {{"text", text}, {"fields", fields}};
}

// The data of a reply or packet as the client receives it; null for none.
json wire_data(unsigned length, const void *data, const fda_entry *fda)
{
    if (!data || length == 0) return nullptr;
    // The key tells the client which form it gets: "object" when the array has a field table,
    // "record" for values by position, "text" with "fields" when there is no descriptor.
    if (fda) {
        const std::size_t size = record_size(fda);
        const unsigned char *bytes = static_cast<const unsigned char *>(data);
        std::vector<unsigned char> copy;
        // The conversion reads up to size bytes, so a shorter record is completed with zeros in a
        // copy: for a descriptor of 10 bytes and a length of 6, bytes 6 to 9 read as zero.
        // CS_TEXT_LENGTH is no size, and the record is then taken as complete.
        if (length != CS_TEXT_LENGTH && length < size) {
            gprintf("client reply: record of %u bytes, its descriptor needs %zu; sent as far as it goes\n", length,
                    size);
            copy.assign(size, 0);
            std::memcpy(copy.data(), data, length);
            bytes = copy.data();
        }
        if (const FieldTable *fields = fields_for(fda)) return {{"object", record_to_object(bytes, size, *fields)}};
        return {{"record", record_to_json(bytes, size, fda)}};
    }
    return text_data(bytes_text(data, length));
}

// Unlike send_packet this does not look at the room: a client waits for its answer, while a packet
// may be dropped. For a client that has left, the frame is dropped silently.
void send(int chan, const json &frame)
{
    if (ClientChannel *cc = client(chan)) cc->endpoint->send_frame(frame);
}

// Returns 1 once the frame is handed to the endpoint and 0 when it is dropped; the caller cannot
// tell a client that left from a full queue or a null header.
int send_packet(int chan, const char *agent, int type, const void *header, json data)
{
    ClientChannel *cc = client(chan);
    if (!cc || !header) return 0;
    if (cc->endpoint->frame_room() < packet_room) return 0;
    const char *h = static_cast<const char *>(header);
    json frame = {{"type", "packet"},
                  {"agent", agent ? agent : ""},
                  {"packet_type", type},
                  {"header", std::string(h, strnlen(h, CS_HEADER_SIZE))},
                  {"data", std::move(data)}};
    cc->endpoint->send_frame(frame);
    return 1;
}

void serve_next(int chan);

// Ends the request at the front of chan's queue with its one answer frame.
int answer(Pending *p, json frame)
{
    if (!p) {
        gprintf("client answer with no request waiting for one (channel %d); ignored\n", usrnum);
        return 0;
    }
    // The flag stays set until the request leaves the queue, so a second answer from the same
    // routine is caught here and the client sees one frame for each id.
    if (p->answered) {
        gprintf("client request \"%s\" answered twice; the second answer is ignored\n",
                log_text(p->request.name).c_str());
        return 0;
    }
    p->answered = true;
    frame["id"] = p->request.id;
    // A request does not know its channel, so the channel is found by the queue that has p at its
    // front.
    for (auto &[chan, cc] : layer().clients) {
        if (cc.requests.empty() || cc.requests.front().get() != p) continue;
        send(chan, frame);
        // While the agent's routine runs, serve_next is still on the stack with a reference to
        // this request, so it must stay queued; serve_next removes it when the routine returns.
        if (layer().serving != p) {
            // A continuation answered: the next request may run.
            const int c = chan;
            // This frees p, so nothing may use p from here on.
            cc.requests.pop_front();
            // Posted rather than called, so the next agent routine does not run inside the
            // continuation that is just answering.
            post([c] { serve_next(c); });
        }
        break;
    }
    return 1;
}

// Only for the request at the front while serve_next handles it: unlike answer, this removes
// nothing from the queue and leaves that to serve_next.
void refuse(int chan, Pending &p, const std::string &reason)
{
    p.answered = true;
    send(chan, {{"type", "refused"}, {"id", p.request.id}, {"reason", reason}});
}

// Builds the request record and the payload; false (refused) when they do not fit.
bool prepare(int chan, Pending &p, Agent &agent)
{
    const Request &r = p.request;
    std::string text = r.name;
    // Name and arguments are joined by one blank: "list" with "5 all" gives "list 5 all", and a
    // name that already ends in a blank gets no second one.
    if (!r.args.empty()) {
        if (text.empty() || text.back() != ' ') text += ' ';
        text += r.args;
    }
    // The limits leave a byte for the final NUL. A request that is too long is refused whole,
    // since a shortened name or argument would ask for something else.
    if (text.size() >= sizeof p.rec.text || r.target.size() >= UIDSIZ) {
        gprintf("client request on channel %d: name and arguments of %zu bytes, target of %zu (at most %zu and %d)\n",
                chan, text.size(), r.target.size(), sizeof p.rec.text - 1, UIDSIZ - 1);
        refuse(chan, p, "request too long");
        return false;
    }
    // The record was zeroed when the Pending was made, and at most one byte less than each array
    // is copied, so the texts stay terminated.
    std::strncpy(p.rec.agent, agent.name.c_str(), sizeof p.rec.agent - 1);
    std::strncpy(p.rec.target, r.target.c_str(), UIDSIZ - 1);
    std::strncpy(p.rec.text, text.c_str(), sizeof p.rec.text - 1);
    // Each request gets its own zeroed block. At least one byte is taken, so cs_request_memory has
    // a non-null pointer to give even if no module declared any memory.
    p.memory.assign(std::max<std::size_t>(layer().request_memory, 1), 0);
    if (!r.write) return true;
    // register_dpkfda stores its keys in lower case too, so the case of the client's request name
    // does not matter.
    auto fda = agent.payload_fdas.find(lower_ascii(r.name));
    if (fda != agent.payload_fdas.end()) {
        std::string why;
        // The layout comes from the layer's copy of the array, but the field table is filed under
        // the address of the module's own array, so both are needed.
        const fda_entry *entries = fda->second.entries.data();
        const FieldTable *fields = fields_for(fda->second.registered);
        p.payload.assign(record_size(entries), 0);
        p.payload_length = static_cast<unsigned>(p.payload.size());
        bool ok = false;
        // A named record crosses in one form only, as it is read: the array of
        // the descriptor would have a client pad texts with NULs again.
        if (fields && r.payload.is_object())
            ok = record_from_object(r.payload, *fields, p.payload.data(), p.payload.size(), why);
        else if (!fields && r.payload.is_array())
            ok = record_from_json(r.payload, entries, p.payload.data(), p.payload.size(), why);
        else
            why = fields ? "the payload must be an object of the record's fields"
                         : "the payload must be the record's values (an array)";
        if (!ok) {
            gprintf("client request \"%s\" on channel %d: payload refused: %s\n", log_text(r.name).c_str(), chan,
                    why.c_str());
            refuse(chan, p, "bad payload: " + why);
            return false;
        }
        return true;
    }
    // A missing payload leaves the buffer empty, and the handler gets a null pointer. An empty
    // text differs: it gives a valid pointer to a single NUL, also with length 0.
    if (r.payload.is_null()) return true;
    if (!r.payload.is_string()) {
        refuse(chan, p, "bad payload: a text is expected");
        return false;
    }
    const std::string &t = r.payload.get_ref<const std::string &>();
    p.payload.assign(t.begin(), t.end());
    p.payload_length = static_cast<unsigned>(t.size());
    p.payload.push_back(0);  // a handler may read it as a C text; the length excludes it
    return true;
}

// The one place that starts a request. It may be posted for a client that has left meanwhile, or
// for a queue whose front is already running; both calls end at the first check.
void serve_next(int chan)
{
    ClientChannel *cc = client(chan);
    if (!cc || cc->requests.empty() || cc->requests.front()->started) return;
    Pending &p = *cc->requests.front();
    // Set before the agent runs: a further call must not start the request again, and
    // current_pending finds a continuation's request by this flag.
    p.started = true;
    Agent *agent = find_agent(p.request.agent);
    if (!agent) {
        refuse(chan, p, "no such agent");
    } else if (prepare(chan, p, *agent)) {
        run_as_entry(chan, [&] {
            // The mark lasts just as long as the routine. It lets answering calls without a
            // request pointer find p, and keeps answer from removing it.
            layer().serving = &p;
            if (p.request.write)
                agent->rec->write(&p.rec, p.payload_length, p.payload.empty() ? nullptr : p.payload.data());
            else
                agent->rec->read(p.request.first, &p.rec);
            layer().serving = nullptr;
        });
        // The routine may have dropped the channel or its queue, so cc is looked up again and p is
        // compared by address before anything in it is read.
        cc = client(chan);
        if (!cc || cc->requests.empty() || cc->requests.front().get() != &p) return;  // the client left meanwhile
        // The request then stays at the front, started and unanswered, and holds back those behind
        // it until answer removes it.
        if (!p.answered && cycle_pending(chan)) return;                               // a continuation answers it
        if (!p.answered) {
            // The client waits for a frame with this id, so an agent's silence is turned into a
            // refusal.
            gprintf("client request \"%s\" of agent %s: no answer from the agent; refused\n",
                    log_text(p.request.name).c_str(), agent->name.c_str());
            refuse(chan, p, "no answer");
        }
    }
    // Reached when the request is finished, whether answered, refused or without an agent. The pop
    // frees p; posting the next one keeps a long queue from nesting calls.
    cc->requests.pop_front();
    if (!cc->requests.empty()) post([chan] { serve_next(chan); });
}

}  // namespace

// Attaching replaces only the pointer, so requests already queued stay; detaching erases the entry
// together with its queue. The layer does not own the endpoint, which must be detached before it
// is destroyed.
void attach_endpoint(int chan, Endpoint *endpoint)
{
    if (endpoint)
        layer().clients[chan].endpoint = endpoint;
    else
        layer().clients.erase(chan);
}

void serve_request(int chan, Request request)
{
    ClientChannel *cc = client(chan);
    if (!cc) return;
    auto p = std::make_unique<Pending>();
    p->request = std::move(request);
    cc->requests.push_back(std::move(p));
    // Only a request that finds the queue empty starts at once. Behind another one it is reached
    // when that one is removed.
    if (cc->requests.size() == 1) serve_next(chan);
}

}  // namespace karven::host::graphical

namespace karven::host {

using namespace graphical;

void client_connected(int chan)
{
    run_as_entry(chan, [&] {
        for (auto hook : layer().on_connect) {
            hook();
            // A hook may leave usrnum at another channel; the next hook must find this client
            // again.
            usrnum = chan;
        }
    });
    json list = json::array();
    run_as_entry(chan, [&] {
        // The pointer is set only while the announce hooks run, as the list is a local variable.
        // The frames go out after the last hook, in the order they were added.
        layer().announcements = &list;
        for (auto hook : layer().on_announce) hook();
        layer().announcements = nullptr;
    });
    for (auto &a : list) send(chan, a);
}

void client_disconnected(int chan)
{
    // The hooks run before the queue is cleared, so a request that a continuation was serving
    // still exists while they do.
    for (auto hook : layer().on_disconnect) {
        run_as_entry(chan, [&] { hook(); });
    }
    // The channel may be re-attached by the engine before the endpoint goes:
    // the requests go now, the endpoint stays until its transport drops it.
    auto it = layer().clients.find(chan);
    if (it != layer().clients.end()) it->second.requests.clear();
}

// Forgets what modules registered but keeps the channels and their endpoints, which
// GraphicalState::reset would drop as well. Agents and field tables hold addresses inside modules,
// so they must not outlast them.
void clients_reset()
{
    layer().agents.clear();
    layer().on_connect.clear();
    layer().on_disconnect.clear();
    layer().on_announce.clear();
    layer().request_memory = 0;
    layer().field_tables.clear();
    for (auto &[chan, cc] : layer().clients) cc.requests.clear();
    graphical::ClientConnection::reset_resumable();
}

}  // namespace karven::host

namespace karven::host::graphical {

// ---- records ----------------------------------------------------------------------

namespace {
// Width 0 marks an unknown type: register_dpkfda refuses it, and the conversions stop at it.
std::size_t element_width(uint32_t type)
{
    switch (type) {
    case CS_FDA_CHAR:
        return 1;
    case CS_FDA_INT16:
        return 2;
    case CS_FDA_INT32:
        return 4;
    default:
        return 0;
    }
}

// Built byte by byte, so the machine's byte order and alignment do not matter. The sign is
// extended: FE FF with width 2 is -2. A width other than 2 is read as 4 bytes.
long long read_le(const unsigned char *p, std::size_t width)
{
    if (width == 2) return static_cast<int16_t>(p[0] | (p[1] << 8));
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

// Keeps the low bytes of the value: with width 2, -2 and 65534 both give FE FF, which read_le
// reads back as -2.
void write_le(unsigned char *p, std::size_t width, long long v)
{
    for (std::size_t i = 0; i < width; ++i)
        p[i] = static_cast<unsigned char>((static_cast<unsigned long long>(v) >> (8 * i)) & 0xFF);
}
}  // namespace

// The furthest end of an entry, not the sum, since entries may leave gaps: two 16-bit numbers at
// offset 0 and 10 characters at offset 6 make 16 bytes.
std::size_t record_size(const fda_entry *fda)
{
    std::size_t size = 0;
    for (int i = 0; fda && i < fda_entry_limit && fda[i].type != CS_FDA_END; ++i)
        size = std::max<std::size_t>(size, fda[i].offset + fda[i].count * element_width(fda[i].type));
    return size;
}

json record_to_json(const unsigned char *record, std::size_t size, const fda_entry *fda)
{
    json values = json::array();
    for (int i = 0; fda && i < fda_entry_limit && fda[i].type != CS_FDA_END; ++i) {
        const fda_entry &e = fda[i];
        const std::size_t width = element_width(e.type);
        // An unknown type or an entry beyond the record ends the array early; the values before it
        // keep their positions.
        if (width == 0 || e.offset + e.count * width > size) break;
        const unsigned char *p = record + e.offset;
        if (e.type == CS_FDA_CHAR) {
            std::string text(reinterpret_cast<const char *>(p), e.count);
            while (!text.empty() && text.back() == '\0') text.pop_back();
            values.push_back(text);
        } else if (e.count == 1) {
            values.push_back(read_le(p, width));
        } else {
            json numbers = json::array();
            for (uint32_t k = 0; k < e.count; ++k) numbers.push_back(read_le(p + k * width, width));
            values.push_back(numbers);
        }
    }
    return values;
}

// Stops at the first value that does not fit. What was written before it stays in record, so the
// bytes must not be used after false.
bool record_from_json(const json &values, const fda_entry *fda, unsigned char *record, std::size_t size,
                      std::string &why)
{
    std::memset(record, 0, size);
    if (!values.is_array()) {
        why = "the record's values must be an array";
        return false;
    }
    std::size_t entries = 0;
    while (fda && entries < fda_entry_limit && fda[entries].type != CS_FDA_END) ++entries;
    // Values are matched by position alone, so one left out would shift all behind it into the
    // wrong entries.
    if (values.size() != entries) {
        why = "expected " + std::to_string(entries) + " values, got " + std::to_string(values.size());
        return false;
    }
    for (std::size_t i = 0; i < entries; ++i) {
        const fda_entry &e = fda[i];
        const std::size_t width = element_width(e.type);
        if (width == 0 || e.offset + e.count * width > size) {
            why = "descriptor entry " + std::to_string(i + 1) + " is outside the record";
            return false;
        }
        unsigned char *p = record + e.offset;
        const json &v = values[i];
        // The range covers the signed and the unsigned reading of the width: for two bytes, -1 and
        // 65535 are both taken and stored as FF FF.
        const long long lo = width == 2 ? -32768 : -2147483648LL, hi = width == 2 ? 65535 : 4294967295LL;
        auto number = [&](const json &n, unsigned char *at) {
            if (!n.is_number_integer()) return false;
            const long long x = n.get<long long>();
            if (x < lo || x > hi) return false;
            write_le(at, width, x);
            return true;
        };
        if (e.type == CS_FDA_CHAR) {
            if (!v.is_string() || v.get_ref<const std::string &>().size() > e.count) {
                why = "value " + std::to_string(i + 1) + " must be a text of at most " + std::to_string(e.count) +
                      " bytes";
                return false;
            }
            const std::string &t = v.get_ref<const std::string &>();
            // A text may fill its entry to the last byte, and then no NUL follows it.
            std::memcpy(p, t.data(), t.size());
        } else if (e.count == 1) {
            if (!number(v, p)) {
                why = "value " + std::to_string(i + 1) + " must be an integer from " + std::to_string(lo) + " to " +
                      std::to_string(hi);
                return false;
            }
        } else {
            bool ok = v.is_array() && v.size() == e.count;
            for (uint32_t k = 0; ok && k < e.count; ++k) ok = number(v[k], p + k * width);
            if (!ok) {
                why = "value " + std::to_string(i + 1) + " must be " + std::to_string(e.count) + " integers";
                return false;
            }
        }
    }
    return true;
}

}  // namespace karven::host::graphical

using namespace karven::host;
using namespace karven::host::graphical;

extern "C" {

// The name is copied, but the agent itself is kept by pointer: the module's struct must stay in
// place until clients_reset.
int register_agent(struct cs_agent *agent)
{
    if (!agent || !agent->read || !agent->write) return 0;
    const std::string name(agent->name, strnlen(agent->name, CS_AGENT_NAME));
    if (name.empty() || find_agent(name)) {
        gprintf("register_agent: agent \"%s\" %s\n", log_text(name).c_str(), name.empty() ? "has no name" : "exists");
        return 0;
    }
    layer().agents.push_back({agent, name, {}});
    return 1;
}

// The agent must be registered first. A second array for the same request name replaces the first.
int register_dpkfda(const char *agent, const char *request, const struct fda_entry *fda)
{
    Agent *a = agent ? find_agent(agent) : nullptr;
    if (!a || !request || !fda) return 0;
    std::vector<fda_entry> copy;
    // Copies up to and including the end entry. If none is among the first 64 entries, the check
    // after the loop refuses the array.
    for (int i = 0; i < fda_entry_limit; ++i) {
        copy.push_back(fda[i]);
        if (fda[i].type == CS_FDA_END) break;
        if (element_width(fda[i].type) == 0) return 0;
    }
    if (copy.empty() || copy.back().type != CS_FDA_END || record_size(copy.data()) > record_limit) return 0;
    a->payload_fdas[lower_ascii(request)] = {std::move(copy), fda};
    return 1;
}

// Hooks run in the order they were added, and one added twice runs twice.
void hook_connect(void (*routine)(void))
{
    if (routine) layer().on_connect.push_back(routine);
}

void hook_disconnect(void (*routine)(void))
{
    if (routine) layer().on_disconnect.push_back(routine);
}

void hook_announce(void (*routine)(void))
{
    if (routine) layer().on_announce.push_back(routine);
}

// Amounts add up over the calls: 100 and then 50 give each request prepared afterwards one block
// of 150 bytes.
void dclmrq(size_t bytes)
{
    layer().request_memory += bytes;
}

// The block stays the same across continuations until the request leaves the queue. Outside a
// request the result is null.
void *cs_request_memory(void)
{
    Pending *p = current_pending(nullptr);
    return p ? p->memory.data() : nullptr;
}

// The result lies in one static buffer, so it is good until the next call.
char *cnvs2d(struct cs_request *request)
{
    static char text[sizeof request->text];
    if (!request) return text;
    stzcpy(text, request->text, sizeof text);
    return text;
}

// Refuses rather than cuts: an empty text, or one that leaves no place for the NUL, gives 0 and
// leaves header untouched.
int cnvd2s(const char *text, void *header)
{
    if (!text || !header) return 0;
    const std::size_t n = std::strlen(text);
    if (n == 0 || n >= CS_HEADER_SIZE) return 0;
    std::memcpy(header, text, n + 1);
    return 1;
}

char *stp4cs(char *text)
{
    if (!text) return text;
    // Never longer than what it came from: it fits where it stands.
    const std::string plain = client_text_of(text);
    std::memcpy(text, plain.c_str(), plain.size() + 1);
    return text;
}

// The same test as in send_packet, so a packet sent right after a 1 is not dropped for want of
// room.
int qroom(int chan, int)
{
    ClientChannel *cc = client(chan);
    return cc && cc->endpoint->frame_room() >= packet_room;
}

// The data goes out as one text, not split into fields as a reply's is; null data becomes a JSON
// null.
int senddpk(int chan, const char *agent, int type, const void *header, unsigned length, const void *data, int)
{
    return send_packet(chan, agent, type, header,
                       data ? json(client_text_of(bytes_text(data, length))) : json(nullptr));
}

int rsp2read(struct cs_request *request, unsigned length, const void *data, const struct fda_entry *fda)
{
    return answer(current_pending(request), {{"type", "reply"}, {"data", wire_data(length, data, fda)}});
}

// Without a request pointer this works only inside the agent's routine or a continuation on the
// client's channel.
int rsp2write(int status, unsigned length, const void *data, const struct fda_entry *fda)
{
    return answer(current_pending(nullptr),
                  {{"type", "reply"}, {"status", status}, {"data", wire_data(length, data, fda)}});
}

int rsp2list(struct cs_request *request, unsigned count, unsigned size, const void *records,
             const struct fda_entry *fda)
{
    json list = json::array();
    const unsigned char *p = static_cast<const unsigned char *>(records);
    // Records lie size bytes apart: with size 12, index 2 starts at byte 24. Without records,
    // descriptor or size the list is empty, but the request is still answered.
    for (unsigned i = 0; p && fda && size > 0 && i < count; ++i) {
        json one = wire_data(size, p + static_cast<std::size_t>(i) * size, fda);
        // The wrapping key is taken off, so the list holds the bare records.
        list.push_back(one.contains("object") ? one["object"] : one["record"]);
    }
    return answer(current_pending(request), {{"type", "reply"}, {"data", {{"list", list}}}});
}

int senddpkrec(int chan, const char *agent, int type, const void *header, const void *record,
               const struct fda_entry *fda)
{
    if (!record || !fda) return 0;
    json data = wire_data(static_cast<unsigned>(record_size(fda)), record, fda);
    return send_packet(chan, agent, type, header, data.contains("object") ? data["object"] : data["record"]);
}

int r2rprf(struct cs_request *request)
{
    // The text is copied and the print buffer emptied before answering, so nothing is left over
    // even if the answer is ignored.
    std::string text(prfbuf, prfptr);
    clrprf();
    return answer(current_pending(request), {{"type", "reply"}, {"data", text_data(text)}});
}

int r2wprf(int status)
{
    std::string text(prfbuf, prfptr);
    clrprf();
    return answer(current_pending(nullptr), {{"type", "reply"}, {"status", status}, {"data", text_data(text)}});
}

// Counts as the request's one answer: a reply after it is ignored, as is a rejection after a
// reply.
int rejectreq(void)
{
    return answer(current_pending(nullptr), {{"type", "refused"}, {"reason", "refused by the agent"}});
}

// 0 means a read request or no request at all.
int iswrite(void)
{
    Pending *p = current_pending(nullptr);
    return p && p->request.write;
}

void addanno(const char *text)
{
    addannom(text, "", "");
}

void addannom(const char *text, const char *agent, const char *key)
{
    if (!layer().announcements || !text) return;
    // An empty announcement says there is nothing to tell: the client gets none.
    if (!*text) return;
    layer().announcements->push_back(
        {{"type", "announce"}, {"agent", agent ? agent : ""}, {"key", key ? key : ""}, {"text", client_text_of(text)}});
}

}  // extern "C"
