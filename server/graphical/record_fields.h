// Records as objects of named values: the tables modules register beside
// their descriptor arrays (register_fields), and the conversion both ways.
// A client reads `{"from":"Bob","date":"2027-01-01",...}` and never a
// byte offset, a padding NUL or the host's date format.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct fda_entry;
struct cs_field;

namespace karven::host::graphical {

struct Field {
    std::string name;
    std::uint32_t kind = 0, offset = 0, size = 0, count = 1, mask = 0;
    long long min = 0, max = 0;
    std::vector<std::string> choices;
};
using FieldTable = std::vector<Field>;

// The table registered for fda (nullptr: none).
const FieldTable *fields_for(const fda_entry *fda);
// Registers a copy of fields for fda; false (and logged) when a field lies
// outside the record fda describes or is not well formed.
bool add_fields(const fda_entry *fda, const cs_field *fields);

nlohmann::json record_to_object(const unsigned char *record, std::size_t size, const FieldTable &fields);
// Into record (zeroed first).  False when a value is missing, unknown or
// does not fit its field; `why` names the field.
bool record_from_object(const nlohmann::json &object, const FieldTable &fields, unsigned char *record,
                        std::size_t size, std::string &why);

}  // namespace karven::host::graphical
