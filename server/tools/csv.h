// Comma-separated values as spreadsheets write them (RFC 4180): fields
// separated by commas, records by CR LF or LF; a field in double quotes may
// hold commas, line ends and doubled quotes.  Bytes in, records out: no file
// inside, so it is tested alone.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace karven::host::tools {

struct CsvRecord {
    int line = 0;  // where the record begins, from 1
    std::vector<std::string> fields;
};

class CsvError : public std::runtime_error {
public:
    CsvError(int at_line, const std::string &what) : std::runtime_error(what), line(at_line) {}
    int line;
};

// Throws CsvError naming the line of a quote left open or of text after a
// closing quote.
std::vector<CsvRecord> parse_csv(std::string_view text);

}  // namespace karven::host::tools
