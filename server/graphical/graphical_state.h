// What the graphical clients' layer keeps between calls, in one object
// (graphical_state()): the agents modules registered with their hooks, each
// client channel's endpoint and queued requests, the request being served,
// and the field tables of the registered descriptor arrays.  The files of
// server/graphical/ use it.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module_api/services.h"
#include "server/graphical/clients.h"
#include "server/graphical/record_fields.h"

namespace karven::host::clients {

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

    void reset() { *this = GraphicalState{}; }
};

GraphicalState &graphical_state();

}  // namespace karven::host::clients
