// What the graphical clients' layer keeps between calls, in one object
// (graphical_state()): the agents modules registered with their hooks, each
// client channel's endpoint and queued requests, the request being served,
// the field tables of the registered descriptor arrays, and the sessions a
// resume token may take up again.  The files of server/graphical/ use it.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module_api/services.h"
#include "server/graphical/clients.h"
#include "server/graphical/record_fields.h"

namespace karven::host::graphical {

class ClientConnection;

struct GraphicalState {
    struct PayloadFda {
        std::vector<fda_entry> entries;
        const fda_entry *registered = nullptr;  // the module's array, which its field table is for
    };

    struct Agent {
        cs_agent *rec;
        std::string name;
        std::map<std::string, PayloadFda> payload_fdas;  // by request name, lower case
    };

    struct Pending {
        Request request;
        cs_request rec{};
        std::vector<unsigned char> memory;
        std::vector<unsigned char> payload;
        unsigned payload_length = 0;
        bool answered = false;
        bool started = false;
    };

    struct ClientChannel {
        Endpoint *endpoint = nullptr;
        std::deque<std::unique_ptr<Pending>> requests;  // front: the one being served
    };

    std::vector<Agent> agents;
    std::vector<void (*)(void)> on_connect, on_disconnect, on_announce;
    std::size_t request_memory = 0;
    std::map<int, ClientChannel> clients;
    Pending *serving = nullptr;  // the request whose agent routine runs now
    nlohmann::json *announcements = nullptr;

    std::map<const fda_entry *, FieldTable> field_tables;  // record_fields.cpp

    // client_connection.cpp: logged-on sessions by their token's handle; the
    // ones whose socket was cut, kept alive here while they wait; whether
    // the one-second check of their time is armed; serials of connections.
    std::map<std::string, std::weak_ptr<ClientConnection>> resume_handles;
    std::set<std::shared_ptr<ClientConnection>> waiting;
    bool resume_tick_armed = false;
    unsigned connection_serials = 0;

    void reset() { *this = GraphicalState{}; }
};

GraphicalState &graphical_state();

}  // namespace karven::host::graphical
