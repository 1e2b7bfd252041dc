// The host's client/server layer: the agents modules register, the requests
// graphical clients send them, the answers and the unsolicited packets that
// go back.  Everything runs on the main loop.
//
// A graphical client's connection is a Transport whose graphical() is true
// and an Endpoint attached to its channel: the layer hands it the frames
// (JSON objects, docs/client-protocol.md) to send.  Records cross as JSON
// converted field by field by their descriptor arrays; the memory layout of
// a record never leaves the host.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "server/engine/engine.h"

struct fda_entry;

namespace karven::host::graphical {

class Endpoint {
public:
    virtual ~Endpoint() = default;
    // Queues one frame for the client.
    virtual void send_frame(const nlohmann::json &frame) = 0;
    // Bytes the client's queue can still take.
    virtual std::size_t frame_room() const = 0;
};

// The endpoint of the client on chan (nullptr: none any more).
void attach_endpoint(int chan, Endpoint *endpoint);

struct Request {
    bool write = false;
    std::uint64_t id = 0;  // the client's; repeated in the answer
    std::string agent, name, target, args;
    int first = 0;           // read requests: the first argument
    nlohmann::json payload;  // write requests: a text, or a record's values
};

// Serves a logged-on client's request: one answer frame, now or (a request
// continued by cycleme, or one behind it) later.  Requests of one channel are
// served one at a time in the order they came.
void serve_request(int chan, Request request);

// ---- records and texts as JSON (also for tests) ------------------------------
// The record described by fda as a JSON array: one value per descriptor
// entry, in order; a text entry is a string (its trailing NULs dropped), a
// numeric entry of count 1 a number, of a larger count an array of numbers.
nlohmann::json record_to_json(const unsigned char *record, std::size_t size, const fda_entry *fda);
// The reverse, into record (zeroed first, `size` bytes).  Empty when the
// values do not fit the descriptor; the reason in `why`.
bool record_from_json(const nlohmann::json &values, const fda_entry *fda, unsigned char *record, std::size_t size,
                      std::string &why);
// Bytes a record described by fda takes.
std::size_t record_size(const fda_entry *fda);

}  // namespace karven::host::graphical

namespace karven::host {

// What the engine calls of this layer (engine_start takes it): a graphical
// client logged on (the connect hooks, then its announcements) / left (the
// disconnect hooks; requests it still had waiting are dropped); agents,
// descriptor arrays and hooks forgotten (engine start and stop).
void client_connected(int chan);
void client_disconnected(int chan);
void clients_reset();
inline ClientLayer client_layer()
{
    return {client_connected, client_disconnected, clients_reset};
}

}  // namespace karven::host
