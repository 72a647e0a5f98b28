// Spreadsheet files read and written without a device: quoting both ways, line ends, line
// numbers and the malformed cases.
#include <gtest/gtest.h>

#include "control/vaxo_csv.h"

namespace {

// Records as "line:field|field" and problems as "line:text", so a case reads on one line.
std::vector<std::string> Flat(const tCsvDocument& doc) {
    // Records come first and problems after them, whatever their line numbers, so an expected list
    // puts "2:ok" ahead of "! 1:...". The "! " prefix keeps a problem from matching a record with
    // the same line and text.
    std::vector<std::string> out;
    for (const auto& r : doc.records) {
        std::string text = std::to_string(r.line) + ":";
        // The separator depends on the index, not on the text gathered so far, so empty fields
        // stay visible: the row ",x," has three fields and flattens to "1:|x|".
        for (size_t i = 0; i < r.fields.size(); ++i) text += (i ? "|" : "") + r.fields[i];
        out.push_back(text);
    }
    for (const auto& p : doc.problems) out.push_back("! " + std::to_string(p.line) + ":" + p.text);
    return out;
}

TEST(Csv, ReadsWhatSpreadsheetsWrite) {
    // These three texts are compared in full, so rewording a message in the reader means changing
    // it here too.
    const std::string unclosed = "a quoted field opens here and is never closed";
    const std::string afterQuote = "text after the closing quote of a quoted field";
    const std::string bareQuote =
        "a quote inside a field that does not start with one (quote the whole field and double "
        "the quote)";
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<std::string> flat;
    } const cases[] = {
        {"plain, CRLF", "a,b\r\nc,d\r\n", {"1:a|b", "2:c|d"}},
        {"LF, no line end at the close", "a,b\nc,d", {"1:a|b", "2:c|d"}},
        {"byte-order mark skipped", "\xEF\xBB\xBFkind,mac\r\n", {"1:kind|mac"}},
        {"empty fields", ",x,\r\n,\r\n", {"1:|x|", "2:|"}},
        {"a comma at the very end", "a,", {"1:a|"}},
        {"comma and doubled quote", "\"a,b\",\"say \"\"hi\"\"\"\r\n", {"1:a,b|say \"hi\""}},
        {"quoted empty field", "\"\",x\n", {"1:|x"}},
        {"line break inside quotes counts its lines",
         "n\r\n\"two\r\nlines\",x\r\nnext,y\r\n",
         {"1:n", "2:two\r\nlines|x", "4:next|y"}},
        {"empty and trailing lines skipped", "a\r\n\r\nb\n\n", {"1:a", "3:b"}},
        {"lone CR stays in the field", "a\rb,c\n", {"1:a\rb|c"}},
        {"unterminated quote", "a\n\"open,x\nmore\n", {"1:a", "! 2:" + unclosed}},
        {"text after the closing quote", "\"ab\"c,d\nok\n", {"2:ok", "! 1:" + afterQuote}},
        {"quote inside an unquoted field", "x,ab\"c\ny,z\n", {"2:y|z", "! 1:" + bareQuote}},
        {"every malformed record reported",
         "a\"\n\"b\"x\nc\n",
         {"3:c", "! 1:" + bareQuote, "! 2:" + afterQuote}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Flat(VaxoReadCsv(c.bytes)), c.flat);
    }
}

TEST(Csv, WritesFieldsThatReadBackTheSame) {
    struct Case {
        std::string field, written;
    } const cases[] = {
        {"Lobby Camera 1", "Lobby Camera 1"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\nonly", "\"lf\nonly\""},
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},
    };
    // Gathers every case into one record, so the fields are also tested side by side, with the
    // empty one between two commas.
    std::vector<std::string> fields;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(VaxoCsvField(c.field), c.written);
        fields.push_back(c.field);
    }
    const std::string file =
        std::string(kVaxoUtf8Bom) + VaxoCsvRecord({"x", "y"}) + VaxoCsvRecord(fields);
    EXPECT_EQ(VaxoCsvRecord({"x", "y"}), "x,y\r\n");
    const tCsvDocument back = VaxoReadCsv(file);
    // Both checks must stop the test on failure, because records[1] is indexed below.
    ASSERT_TRUE(back.problems.empty());
    ASSERT_EQ(back.records.size(), 2u);
    EXPECT_EQ(back.records[1].fields, fields);
    EXPECT_EQ(back.records[1].line, 2);
}

// A name a spreadsheet would run as a formula is written as text, and reads back as itself,
// whether or not the spreadsheet kept the apostrophe when it saved the file.
TEST(Csv, NamesThatLookLikeFormulasStayText) {
    struct Case {
        std::string name, cell;
    } const cases[] = {
        {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
        {"+1", "'+1"},
        {"-Lobby", "'-Lobby"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"'=quoted", "''=quoted"},
        {"''", "'''"},
        {"'plain", "'plain"},
        {"Lobby=1", "Lobby=1"},
        {"'", "'"},
        {"", ""},
    };
    // An apostrophe is added before a formula character, and also where leading apostrophes would
    // otherwise be stripped on reading: '=quoted becomes ''=quoted, while 'plain and a lone ' stay
    // unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VaxoCsvTextCell(c.name), c.cell);
        EXPECT_EQ(VaxoCsvCellText(c.cell), c.name);
    }
    EXPECT_EQ(VaxoCsvCellText("=1+1"), "=1+1");  // the apostrophe dropped by a spreadsheet
}

}  // namespace
