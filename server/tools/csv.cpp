/*
 * Splits a text into records in one pass, with an index that only moves forward and a line counter
 * that serves the records and the errors. Each turn of the outer loop makes one record and each
 * turn of the loop inside it one field; a comma asks for another field, and anything else ends the
 * record. A malformed field throws, so the caller gets all the records or none.
 */
#include "server/tools/csv.h"

namespace karven::host::tools {

std::vector<CsvRecord> parse_csv(std::string_view text)
{
    std::vector<CsvRecord> out;
    int line = 1;
    std::size_t i = 0;
    // A byte-order mark some spreadsheets write first.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < text.size()) {
        CsvRecord rec;
        rec.line = line;
        for (;;) {
            std::string value;
            if (i < text.size() && text[i] == '"') {
                // Kept because the field may run over many lines before the text ends; the error
                // names where the quote was opened.
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= text.size()) throw CsvError(opened, "a quoted field is not closed");
                    const char c = text[i++];
                    if (c == '"') {
                        if (i < text.size() && text[i] == '"') {
                            value += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n') ++line;
                    value += c;
                }
                if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
                    throw CsvError(line, "text after the closing quote of a field");
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                    if (text[i] == '"') throw CsvError(line, "a quote inside a field that does not begin with one");
                    value += text[i++];
                }
            }
            rec.fields.push_back(std::move(value));
            // A comma at the very end still brings a field: "a," gives "a" and an empty one.
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
        ++line;
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace karven::host::tools
