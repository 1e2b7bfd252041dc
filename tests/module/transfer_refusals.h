// The transfers that are refused and move nothing, one table for the XF
// command and the client's transfer request: both stand on the same rule.
#pragma once

#include <string>
#include <vector>

namespace core_test {

// Who a refused transfer is meant for, as each front end's test names them.
struct TransferParties {
    std::string sender;  // the current user, with 100 paid credits
    std::string other;   // an account of an ordinary class
    std::string poor;    // an account of a class that may not receive (option 91)
};

struct TransferRefusal {
    const char *why;
    int amount;
    std::string (*to)(const TransferParties &);
    std::string (*said)(const TransferParties &);
};

inline const std::vector<TransferRefusal> &transfer_refusals()
{
    static const std::vector<TransferRefusal> rows = {
        {"below the smallest transfer (option 65)", 9, [](auto &p) { return p.other; },
         [](auto &) { return std::string("<295|10>"); }},
        {"more than he has", 101, [](auto &p) { return p.other; }, [](auto &) { return std::string("<294>"); }},
        {"a negative amount is below the smallest transfer", -50, [](auto &p) { return p.other; },
         [](auto &) { return std::string("<295|10>"); }},
        {"nothing is below it too", 0, [](auto &p) { return p.other; },
         [](auto &) { return std::string("<295|10>"); }},
        {"no such account", 20, [](auto &) { return std::string("Nobody"); },
         [](auto &) { return std::string("<258>"); }},
        {"a class that may not receive", 20, [](auto &p) { return p.poor; },
         [](auto &) { return std::string("<298>"); }},
        {"himself, however he spells it", 20,
         [](auto &p) {
             std::string s = p.sender;
             for (char &c : s) c = static_cast<char>(c ^ 0x20);  // the case turned over
             return s;
         },
         [](auto &p) { return "<300|" + p.sender + ">"; }},
    };
    return rows;
}

}  // namespace core_test
