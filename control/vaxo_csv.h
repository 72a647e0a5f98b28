// Comma-separated values as spreadsheets write and read them: a header row, fields with commas,
// quotes or line breaks quoted with their quotes doubled, CRLF between records.
#pragma once

#include <string>
#include <vector>

// The UTF-8 byte-order mark, which tells a spreadsheet the file is UTF-8.
extern const char kVaxoUtf8Bom[];

// One field as written: quoted when it holds a comma, a quote or a line break.
std::string VaxoCsvField(const std::string& text);
// A text cell (a device name) kept from running as a formula when a spreadsheet opens the
// file: text beginning with =, +, -, @, a tab or a carriage return, or with an apostrophe
// before one of those or another apostrophe, gets an apostrophe in front, which spreadsheets
// take as "text follows". VaxoCsvCellText removes exactly that apostrophe again, so a cell
// without one (a spreadsheet may drop it on saving) reads as itself.
std::string VaxoCsvTextCell(const std::string& text);
std::string VaxoCsvCellText(const std::string& cell);
// One record: its fields joined by commas, ending in CRLF.
std::string VaxoCsvRecord(const std::vector<std::string>& fields);

struct tCsvRecord {
    int line = 0;  // the physical line the record starts on, from 1
    std::vector<std::string> fields;
};

struct tCsvProblem {
    int line = 0;
    std::string text;
};

struct tCsvDocument {
    std::vector<tCsvRecord> records;  // the well-formed ones, in file order
    std::vector<tCsvProblem> problems;
};

// Reads a whole file. A leading byte-order mark is skipped; records end in CRLF or LF; empty
// lines (a trailing one included) are skipped. A quoted field may span lines, and the lines
// after it count on. A record whose quoting is malformed (a quote inside an unquoted field,
// text after a closing quote, a quote never closed) is left out and reported with its line.
tCsvDocument VaxoReadCsv(const std::string& bytes);
