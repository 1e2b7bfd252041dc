// The CSV decoder of `user import`, alone: fields, quotes, line ends and the
// line numbers its faults name.
#include <gtest/gtest.h>

#include "server/tools/csv.h"

namespace karven::host::tools {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Drops the line numbers so that whole tables compare with ==; the tests below check those
// numbers.
Rows fields(const std::vector<CsvRecord> &records)
{
    Rows out;
    for (const CsvRecord &r : records) out.push_back(r.fields);
    return out;
}

TEST(Csv, FieldsQuotesAndLineEnds)
{
    struct Case {
        const char *text;
        Rows rows;
    };
    const Case cases[] = {
        {"id,password\nAlice,a1\n", {{"id", "password"}, {"Alice", "a1"}}},
        {"id,password\r\nAlice,a1", {{"id", "password"}, {"Alice", "a1"}}},
        {"\xEF\xBB\xBFid\n", {{"id"}}},
        {"\"Doe, John\",\"say \"\"hi\"\"\"\n", {{"Doe, John", "say \"hi\""}}},
        {"a,,\n", {{"a", "", ""}}},
        {"\"two\nlines\",x\n", {{"two\nlines", "x"}}},
    };
    for (const Case &c : cases) EXPECT_EQ(fields(parse_csv(c.text)), c.rows) << c.text;
}

TEST(Csv, EachRecordKnowsTheLineItBeginsOn)
{
    const auto records = parse_csv("h\n\"a\nb\"\nc\n");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].line, 1);
    EXPECT_EQ(records[1].line, 2);
    EXPECT_EQ(records[2].line, 4);
}

TEST(Csv, AFaultNamesItsLine)
{
    const std::pair<const char *, int> cases[] = {
        {"h\nok\n\"open,x\n", 3},
        {"h\n\"done\"x,y\n", 2},
        {"h\nin\"side\n", 2},
    };
    for (const auto &[text, line] : cases) {
        try {
            parse_csv(text);
            // Records the failure without throwing, so the remaining cases still run.
            ADD_FAILURE() << text << ": accepted";
        } catch (const CsvError &e) {
            EXPECT_EQ(e.line, line) << text << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace karven::host::tools
