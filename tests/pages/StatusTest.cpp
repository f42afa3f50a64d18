// The status data and the tables of the status page, and the same facts as JSON.
#include "pages/Status.h"

#include "../web/WebSandbox.h"

#include "queues/WriterStatus.h"
#include "queues/WriterTable.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Status, WriterTable and the WriterStatus slots are shared by the whole test program, so what one
// test leaves there would be seen by the next. The fixture clears the history before and after
// each test and puts the writers back afterwards; a test that changes other shared state has to
// reset it as well.
class StatusTest : public ::testing::Test {
protected:
    void SetUp() override { Status::instance().clear(); }
    void TearDown() override
    {
        Status::instance().clear();
        WriterTable::instance().clear();
        // The slots are reset one by one, in the two fields that tests of this fixture change.
        for (int i = 0; i < WriterTable::MaxWriters; i++) {
            WriterStatus::slot(i).state = WriterStatus::Free;
            WriterStatus::slot(i).percent = 0;
        }
    }
    // Adds n equal rows. They can still be told apart, because Status numbers them itself, from 1
    // after a clear.
    static void add(
        int n, int sizeKB = 100, const char* result = "OK", const char* user = "anna@10.0.0.1")
    {
        for (int i = 0; i < n; i++)
            Status::instance().addHistory(
                String("26-12-21"), String("10:00:00"), String(user), sizeKB, String(result));
    }
    // The search goes on one character after each hit, so overlapping hits would count too; the
    // parts looked for here cannot overlap themselves.
    static int count(const std::string& text, const std::string& part)
    {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            n++;
        return n;
    }
};

TEST_F(StatusTest, HistoryShowsTheNewestRowsNewestFirst)
{
    WebSandbox box("historyLength 5\n");
    add(8);
    std::string table = Status::instance().historyTable();
    // One header row and five rows of history. The part "<tr" has no closing bracket, so that rows
    // with attributes count as well.
    EXPECT_EQ(1 + 5, count(table, "<tr"));
    size_t at = 0;
    // Each search starts where the last row was found, so the numbers 8 to 4 must come in falling
    // order and not merely be present.
    for (int n = 8; n >= 4; n--) {
        size_t row = table.find(
            "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">" + std::to_string(n) + "</td>",
            at);
        // The test has to stop here when a row is missing: npos would become the start of the next
        // search, and all later rows would seem missing too.
        ASSERT_NE(std::string::npos, row) << "row " << n;
        at = row;
    }
    EXPECT_EQ(std::string::npos, table.find(">3</td>"));
}

TEST_F(StatusTest, RingKeepsTheNewestHundred)
{
    // The configured length is larger than the ring, and so is the number asked for below, so it
    // is the ring that limits the result. Of 130 rows the numbers 31 to 130 remain, which makes
    // 100.
    WebSandbox box("historyLength 200\n");
    add(130);
    std::vector<Status::Row> rows = Status::instance().newestRows(200);
    ASSERT_EQ(100u, rows.size());
    EXPECT_EQ(130, rows.front().number);
    EXPECT_EQ(31, rows.back().number);
}

// The user name reaches the page escaped, since it is text from outside. With showUsers off a
// marker for "anonymous" takes its place in the cell.
TEST_F(StatusTest, SizesAndUsersOfTheRows)
{
    struct Case {
        const char* name;
        const char* config;
        int sizeKB;
        const char* user;
        const char* shown;
    };
    const Case cases[] = {
        {"2048 KB is 2 MB", "", 2048, "anna@h", ">2 MB</td>"},
        {"1024 KB stays KB", "", 1024, "anna@h", ">1024 KB</td>"},
        {"user shown", "", 1, "anna@h", ">anna@h</td>"},
        {"user escaped", "", 1, "<script>x</script>@h", ">&lt;script&gt;x&lt;/script&gt;@h</td>"},
        {"anonymous without showUsers", "showUsers off\n", 1, "anna@h",
            "><i18n>anonymous</i18n></td>"},
    };
    for (const Case& c : cases) {
        // A new sandbox for each case puts that case's configuration in force, and the clear after
        // it leaves one row in the table, so a match cannot come from an earlier case.
        WebSandbox box(c.config);
        Status::instance().clear();
        add(1, c.sizeKB, "OK", c.user);
        EXPECT_NE(std::string::npos, Status::instance().historyTable().find(c.shown)) << c.name;
    }
}

TEST_F(StatusTest, HistoryIsLoadedFromTheSessionsFile)
{
    WebSandbox box;
    // Sizes in the file are bytes, while rows hold kilobytes: 3221225472 bytes are 3145728 KB or
    // 3072 MB, and the byte number does not fit in 32 bits. The second line has no readable size
    // and must be skipped without stopping the lines after it.
    box.root().write("log/sessions",
        "26-12-20 09:00:00 anna 00:10 00:05 2097152 x OK\n"
        "26-12-20 09:30:00 bert 00:10 00:05 notanumber x OK\n"
        "26-12-20 10:00:00 carl 00:10 00:05 4096 x cdrecord_timeout\n"
        "26-12-20 11:00:00 dora 00:10 00:05 3221225472 x OK\n");
    Status::instance().loadHistory();
    std::vector<Status::Row> rows = Status::instance().newestRows(10);
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("dora", rows[0].user);
    EXPECT_EQ(3145728, rows[0].sizeKB);
    // The file writes the result as one word, because blanks separate its fields; the underscore
    // turns back into a blank on loading.
    EXPECT_EQ("cdrecord timeout", rows[1].result);
    EXPECT_EQ("anna", rows[2].user);
    Status::Totals t = Status::instance().totals();
    // Three rows are kept but two sessions counted: the one that ended in a timeout stays in the
    // history without adding to the total.
    EXPECT_EQ(2, t.sessionsBefore);
    EXPECT_EQ(2 + 3072, t.mbBefore);
    EXPECT_EQ(0, t.sessionsSince);
    // This is 2048 MB, or 2 GB, in a session since the start.
    add(1, 2048 * 1024);
    // Each pair of cells is the value since the start and the total. Sessions are 1 and 2 + 1 = 3;
    // gigabytes are 2 and 5, from 2 + 3072 + 2048 = 5122 MB.
    std::string statistics = Status::instance().statisticsTable();
    EXPECT_NE(std::string::npos,
        statistics.find(">1</td><td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">3</td>"));
    EXPECT_NE(std::string::npos,
        statistics.find(">2</td><td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">5</td>"));
}

// The sandbox opens no store, so the tables show a question mark instead of a 0 that would look
// like a real number. The JSON has null in these places.
TEST_F(StatusTest, StoreNumbersAreUnknownWithoutAStore)
{
    WebSandbox box;
    EXPECT_EQ(4, count(Status::instance().storeTable(), ">? "));
    EXPECT_NE(std::string::npos, Status::instance().connectsTable().find(">?</td>"));
}

TEST_F(StatusTest, WritersShowTheirStateAndPercent)
{
    WebSandbox box;
    WriterEntry entries[3];
    for (int i = 0; i < 3; i++) {
        entries[i].typeName = i == 2 ? "<b>odd</b> drive" : "PYXSIM CD-RW";
        entries[i].mediaText = "CD-R, CD-RW";
        // A drive whose CD-R speed is 0 is shown as a reader, so this one line gives both roles to
        // the test.
        entries[i].maxSpeed[WriterEntry::CD_R] = i == 0 ? 0 : 52; // the first one a reader
    }
    WriterTable::instance().publish(entries, 3, false, 52);
    // Slots count from 0 and the page from 1: slot 1 is the writer shown as number 2. Slot 0 is
    // left alone and appears as free.
    WriterStatus::slot(1).state = WriterStatus::Writing;
    WriterStatus::slot(1).percent = 42;
    WriterStatus::slot(2).state = WriterStatus::Verifying;
    WriterStatus::slot(2).percent = 7;
    std::string table = Status::instance().writersTable();
    EXPECT_EQ(3, count(table, "<tr>"));
    EXPECT_NE(std::string::npos, table.find("<i18n>free</i18n>"));
    EXPECT_NE(std::string::npos,
        table.find("<i18n>writing</i18n> (cdrecord)</td>"
                   "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">&nbsp;42%</td>"));
    EXPECT_NE(std::string::npos, table.find(">&lt;b&gt;odd&lt;/b&gt; drive</td>"));
    EXPECT_NE(std::string::npos,
        table.find(">1</td><td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">"
                   "<i18n>reader</i18n>: PYXSIM CD-RW</td>"));
    EXPECT_EQ(1, count(table, "<i18n>reader</i18n>"));

    // The JSON comes from the same facts, but the type keeps its angle brackets: HTML escaping
    // belongs to the tables.
    nlohmann::json doc = nlohmann::json::parse(Status::instance().statusJSON());
    ASSERT_EQ(3u, doc["writers"].size());
    EXPECT_EQ(2, doc["writers"][1]["number"]);
    EXPECT_EQ("writing", doc["writers"][1]["state"]);
    EXPECT_EQ(42, doc["writers"][1]["percent"]);
    EXPECT_EQ("verifying", doc["writers"][2]["state"]);
    EXPECT_EQ("<b>odd</b> drive", doc["writers"][2]["type"]);
    EXPECT_EQ("reader", doc["writers"][0]["role"]);
    EXPECT_EQ("writer", doc["writers"][1]["role"]);
    EXPECT_TRUE(doc["writers"][0].contains("holder")) << "showUsers is on by default";
    for (const char* key : {"queues", "connections", "projects", "spool", "statistics", "history"})
        EXPECT_TRUE(doc.contains(key)) << key;
    EXPECT_TRUE(doc["spool"]["usedMB"].is_null());
}

} // namespace

namespace {

// The cells of the history keep their order; the project and, with showUsers, the
// holder follow them. Every copy counts in the megabytes written, also a small one.
TEST_F(StatusTest, HistoryRowsEndWithTheProjectAndTheHolder)
{
    // The cell's opening tag is part of the expected texts, so that neighbouring cells are matched
    // as one string. A cell in between, or in another order, makes the search fail.
    const std::string colour = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
    struct Case {
        const char* config;
        std::string header, row;
    };
    const Case cases[] = {
        {"showUsers on\n",
            "<th><i18n>Result</i18n></th><th><i18n>Project</i18n></th><th><i18n>Holder</i18n></"
            "th>\n",
            colour + "OK</td>" + colour + "Holiday &amp; more</td>" + colour +
                "anna@10.0.0.1</td></tr>\n"},
        {"showUsers off\n", "<th><i18n>Result</i18n></th><th><i18n>Project</i18n></th>\n",
            colour + "OK</td>" + colour + "Holiday &amp; more</td></tr>\n"},
    };
    for (const Case& c : cases) {
        WebSandbox box(c.config);
        // Each pass starts from nothing, so the newest row is number 3 both times and the total
        // after the loop covers the last three copies, not six.
        Status::instance().clear();
        for (int i = 0; i < 3; i++)
            Status::instance().addCopy(String("20270103"), String("10:00:00"), String("anna"), 500,
                String("OK"), "Holiday & more", "anna@10.0.0.1");
        std::string table = Status::instance().historyTable();
        EXPECT_NE(std::string::npos,
            table.find("<th><i18n>No</i18n></th><th><i18n>Date</i18n></th><th><i18n>Time</i18n>"
                       "</th><th><i18n>User</i18n></th><th><i18n>Size</i18n></th>" +
                c.header))
            << table;
        EXPECT_NE(std::string::npos,
            table.find(
                "<tr>" + colour + "3</td>" + colour + "20270103</td>" + colour + "10:00:00</td>"))
            << table;
        EXPECT_NE(std::string::npos, table.find(c.row)) << table;
    }
    // 1500 KB in all: 1 MB written, where each copy alone counted none.
    EXPECT_EQ(1, Status::instance().totals().mbSince);

    WebSandbox box("showUsers off\n");
    nlohmann::json doc = nlohmann::json::parse(Status::instance().statusJSON());
    // This refers into doc and is no longer valid once doc is assigned again below; from there on
    // the row has to be read from doc anew.
    const nlohmann::json& row = doc["history"][0];
    EXPECT_EQ("Holiday & more", row["project"]) << row.dump();
    EXPECT_FALSE(row.contains("holder")) << row.dump(); // showUsers off
    EXPECT_EQ("20270103", row["date"]);
    EXPECT_EQ(1, doc["statistics"]["mbSinceStart"]);
    // The row's local time as UTC.
    struct tm local = {};
    // Years count from 1900, so 127 is 2027. The month stays 0 from the initialisation, which is
    // January.
    local.tm_year = 127;
    local.tm_mday = 3;
    local.tm_hour = 10;
    // With -1 mktime finds out itself whether summer time applies. The expected text is worked out
    // in the zone of the machine, so the test does not depend on where it runs.
    local.tm_isdst = -1;
    time_t t = mktime(&local);
    char expected[32];
    strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", gmtime(&t));
    EXPECT_EQ(expected, row["at"]) << row.dump();
    // A row read back from the "sessions" file has no project.
    Status::instance().addHistory(String("bad"), String("x"), String("bob"), 1, String("OK"));
    // The new row is the newest and therefore now stands at index 0. Its date "bad" cannot be read
    // as a time, so "at" is null.
    doc = nlohmann::json::parse(Status::instance().statusJSON());
    EXPECT_TRUE(doc["history"][0]["project"].is_null()) << doc["history"][0].dump();
    EXPECT_TRUE(doc["history"][0]["at"].is_null()) << doc["history"][0].dump();
}

} // namespace
