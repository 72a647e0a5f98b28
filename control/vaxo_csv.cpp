/*
 * Turns text into CSV fields and records, and CSV bytes back into records. For writing,
 * VaxoCsvTextCell guards a text first and VaxoCsvRecord then quotes and joins the fields, so a
 * guard ends up inside the quotes. For reading, a Reader makes one forward pass with a single
 * position and line counter. VaxoReadCsv leaves guards in place; a caller takes them off cell by
 * cell with VaxoCsvCellText.
 */
#include "control/vaxo_csv.h"

const char kVaxoUtf8Bom[] = "\xEF\xBB\xBF";

std::string VaxoCsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

namespace {
bool StartsFormula(char c) {
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}
// A second apostrophe counts too, so text that already looks guarded survives the round trip: '=1
// is written as ''=1 and read back as '=1. A lone apostrophe, or 'abc, passes unchanged both ways.
bool Guarded(const std::string& cell) {
    return cell.size() > 1 && cell[0] == '\'' && (StartsFormula(cell[1]) || cell[1] == '\'');
}
}  // namespace

std::string VaxoCsvTextCell(const std::string& text) {
    if (text.empty()) return text;
    return StartsFormula(text[0]) || Guarded(text) ? "'" + text : text;
}

std::string VaxoCsvCellText(const std::string& cell) {
    return Guarded(cell) ? cell.substr(1) : cell;
}

std::string VaxoCsvRecord(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + VaxoCsvField(fields[i]);
    return line + "\r\n";
}

namespace {

class Reader {
  public:
    explicit Reader(const std::string& bytes) : s_(bytes) {
        if (s_.compare(0, 3, kVaxoUtf8Bom) == 0) pos_ = 3;
    }

    tCsvDocument Read() {
        while (pos_ < s_.size()) {
            if (LineEndAt(pos_)) {  // an empty line
                SkipLineEnd();
                continue;
            }
            tCsvRecord record;
            // Taken before ReadRecord, which moves line_ past the record.
            record.line = line_;
            if (ReadRecord(record.fields)) doc_.records.push_back(std::move(record));
        }
        // Moves the result out, so a Reader can be read only once.
        return std::move(doc_);
    }

  private:
    // The length of the line end at `at` (LF or CRLF), 0 when there is none.
    size_t LineEndAt(size_t at) const {
        if (at < s_.size() && s_[at] == '\n') return 1;
        // A CR without an LF after it is no line end and stays in the field as data.
        if (at + 1 < s_.size() && s_[at] == '\r' && s_[at + 1] == '\n') return 2;
        return 0;
    }
    void SkipLineEnd() {
        pos_ += LineEndAt(pos_);
        ++line_;
    }
    void Problem(int line, const char* text) { doc_.problems.push_back({line, text}); }

    // The rest of a malformed record is skipped to the end of its physical line.
    bool Abandon(int line, const char* text) {
        Problem(line, text);
        while (pos_ < s_.size() && !LineEndAt(pos_)) ++pos_;
        if (pos_ < s_.size()) SkipLineEnd();
        return false;
    }

    // Each round reads one field and then what follows it: a comma leads to the next field, a line
    // end or the end of the input finishes the record. False means a problem was reported and pos_
    // is already past the bad part, so Read() can go on from there. The record a,"b""c" gives the
    // fields a and b"c.
    bool ReadRecord(std::vector<std::string>& fields) {
        for (;;) {
            std::string field;
            if (pos_ < s_.size() && s_[pos_] == '"') {
                const int opened = line_;
                ++pos_;
                for (;;) {
                    if (pos_ >= s_.size()) {
                        // The search for the closing quote has used up the input, so no later
                        // record is read.
                        Problem(opened, "a quoted field opens here and is never closed");
                        return false;
                    }
                    const char c = s_[pos_++];
                    if (c == '"') {
                        if (pos_ < s_.size() && s_[pos_] == '"') {
                            field += '"';
                            ++pos_;
                            continue;
                        }
                        break;
                    }
                    // Only the LF is counted, so a CRLF inside quotes adds one line; both bytes
                    // stay in the field.
                    if (c == '\n') ++line_;
                    field += c;
                }
                if (pos_ < s_.size() && s_[pos_] != ',' && !LineEndAt(pos_))
                    return Abandon(line_, "text after the closing quote of a quoted field");
            } else {
                while (pos_ < s_.size() && s_[pos_] != ',' && !LineEndAt(pos_)) {
                    if (s_[pos_] == '"')
                        return Abandon(line_,
                                       "a quote inside a field that does not start with one (quote "
                                       "the whole field and double the quote)");
                    field += s_[pos_++];
                }
            }
            fields.push_back(std::move(field));
            if (pos_ >= s_.size()) return true;
            if (s_[pos_] == ',') {
                ++pos_;
                if (pos_ >= s_.size()) {  // a last, empty field at the end of the file
                    fields.emplace_back();
                    return true;
                }
                continue;
            }
            SkipLineEnd();
            return true;
        }
    }

    // Refers to the caller's bytes, which must outlive the Reader.
    const std::string& s_;
    size_t pos_ = 0;
    int line_ = 1;
    tCsvDocument doc_;
};

}  // namespace

tCsvDocument VaxoReadCsv(const std::string& bytes) {
    return Reader(bytes).Read();
}
