#include "presets/vaxo_mode_store.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <pugixml.hpp>
#include <system_error>
#include <utility>

#include "presets/vaxo_mode_file_io.h"
#include "presets/vaxo_text_check.h"
#include "trace/vaxo_trace.h"

// ---------------------------------------------------------------------------------------------
// MemoryModeTable

std::string MemoryModeTable::cellText(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columns_) return std::string();
    return rows_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

void MemoryModeTable::insertRow(int row, const std::string& text) {
    const int at = std::clamp(row, 0, rowCount());
    std::vector<std::string> cells(static_cast<size_t>(std::max(columns_, 0)));
    if (!cells.empty()) cells[0] = text;
    rows_.insert(rows_.begin() + at, std::move(cells));
}

void MemoryModeTable::setCellText(int row, int column, const std::string& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columns_) return;
    rows_[static_cast<size_t>(row)][static_cast<size_t>(column)] = text;
}

void MemoryModeTable::addRow(const std::vector<std::string>& cells) {
    std::vector<std::string> row(static_cast<size_t>(std::max(columns_, 0)));
    std::copy_n(cells.begin(), std::min(cells.size(), row.size()), row.begin());
    rows_.push_back(std::move(row));
}

// ---------------------------------------------------------------------------------------------
// The mode file

namespace {

namespace fs = std::filesystem;

using vaxofile::PathOf;

// Comments are kept so a hand-written note survives the store's rewrites; whitespace between
// elements, the declaration and processing instructions are dropped, and the file is written
// back raw.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments;
constexpr unsigned kSaveFlags = pugi::format_raw | pugi::format_no_declaration;

// Attribute names of a row's first four columns; later columns are not stored.
constexpr const char* kColumnAttributes[] = {"id", "name", "chanel", "mac"};
constexpr int kStoredColumns = 4;

int Fail(std::string* reason, const std::string& text) {
    VaxoLog("%s\n", text.c_str());
    if (reason) *reason = text;
    return VAXO_MODE_FAILED;
}

pugi::xml_node FindMode(pugi::xml_node root, const std::string& name) {
    for (pugi::xml_node mode : root.children("MODE")) {
        const pugi::xml_attribute attribute = mode.attribute("NAME");
        if (attribute && name == attribute.value()) return mode;
    }
    return pugi::xml_node();
}

void AppendGroup(pugi::xml_node mode, const char* groupName, const ModeTable& table) {
    pugi::xml_node group = mode.append_child(groupName);
    const int columns = std::min(table.columnCount(), kStoredColumns);
    for (int row = 0; row < table.rowCount(); ++row) {
        pugi::xml_node node = group.append_child("NODE");
        for (int column = 0; column < columns; ++column) {
            node.append_attribute(kColumnAttributes[column]) = table.cellText(row, column).c_str();
        }
    }
}

// Every "NODE" becomes one row at the next index, its "id" first (empty when missing) and the
// other cells on that same row, whatever the attribute order. Other children are skipped, so
// a hand-edited group never shifts a cell onto a neighbouring row.
void FillTable(pugi::xml_node group, const char* groupName, ModeTable& table) {
    int row = 0;
    for (pugi::xml_node child : group.children()) {
        if (child.type() != pugi::node_element) continue;
        if (std::strcmp(child.name(), "NODE") != 0) {
            VaxoLog("loadXmlModeNode: skipped <%s> in <%s>\n", child.name(), groupName);
            continue;
        }
        table.insertRow(row, child.attribute("id").value());
        for (int column = 1; column < kStoredColumns && column < table.columnCount(); ++column) {
            const pugi::xml_attribute attribute = child.attribute(kColumnAttributes[column]);
            if (attribute) table.setCellText(row, column, attribute.value());
        }
        ++row;
    }
}

// A mode's "TX" and "RX" groups into the two tables; other children are skipped with a trace.
void FillMode(pugi::xml_node mode, ModeTable& tx, ModeTable& rx) {
    pugi::xml_node txGroup;
    pugi::xml_node rxGroup;
    for (pugi::xml_node child : mode.children()) {
        if (child.type() != pugi::node_element) continue;
        if (!txGroup && std::strcmp(child.name(), "TX") == 0) {
            txGroup = child;
        } else if (!rxGroup && std::strcmp(child.name(), "RX") == 0) {
            rxGroup = child;
        } else {
            VaxoLog("loadXmlModeNode: skipped <%s> in <MODE>\n", child.name());
        }
    }
    FillTable(txGroup, "TX", tx);
    FillTable(rxGroup, "RX", rx);
}

// A symbolic link to the mode file is written through, not replaced by a plain file. A link
// whose file is missing is refused: following it would create the file, and its folders,
// wherever it points. True with the file to write in `target`; false with `problem` saying why.
bool SaveTarget(const std::string& path, std::string& target, std::string& problem) {
    fs::path at = PathOf(path);
    std::error_code error;
    int hops = 0;
    for (; hops < 40 && fs::is_symlink(at, error); ++hops) {
        const fs::path link = fs::read_symlink(at, error);
        if (error) break;
        at = link.is_absolute() ? link : at.parent_path() / link;
    }
    target = at.u8string();
    if (hops == 0) return true;
    const fs::file_status status = fs::symlink_status(at, error);
    if (fs::is_symlink(status)) {
        problem = path + " is a symbolic link that cannot be followed to a file";
        return false;
    }
    if (status.type() == fs::file_type::not_found) {
        problem = path + " is a symbolic link to " + target + ", which does not exist";
        return false;
    }
    return true;
}

// A free name beside `target` for a file that does not parse.
std::string BackupName(const std::string& target) {
    const std::string base = target + ".unreadable-" + vaxofile::LocalTimeStamp();
    std::string name = base;
    std::error_code error;
    for (int n = 2; fs::exists(fs::symlink_status(PathOf(name), error)); ++n) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

// What the document serialises, streamed into the file being saved.
class XmlToFile : public pugi::xml_writer {
  public:
    explicit XmlToFile(vaxofile::FileWriter& file) : file_(file) {}
    void write(const void* data, size_t size) override { file_.write(data, size); }

  private:
    vaxofile::FileWriter& file_;
};

// Saves `content` all or nothing over `target` (whose folder exists): a temporary file beside
// it, flushed, then renamed over it. With `unparsable` set, the old file is first renamed
// beside (never overwritten), and `setAside` (when given) gets its new name.
int SaveFile(const std::string& target, const vaxofile::Content& content,
             const std::string* unparsable, std::string* reason, std::string* setAside) {
    if (const std::error_code error = vaxofile::CheckWritable(target)) {
        return Fail(reason, "cannot write " + target + ": " + error.message());
    }
    std::error_code error;
    const std::string temp = vaxofile::WriteTempFile(target, content, error);
    if (temp.empty()) return Fail(reason, "cannot write " + target + ": " + error.message());

    std::string backup;
    if (unparsable) {
        backup = BackupName(target);
        if ((error = vaxofile::RenameFile(target, backup, false))) {
            vaxofile::RemoveFile(temp);
            return Fail(reason,
                        "cannot set aside " + target + " as " + backup + ": " + error.message());
        }
        VaxoLog("%s; kept it as %s\n", unparsable->c_str(), backup.c_str());
    }
    if ((error = vaxofile::RenameFile(temp, target, true))) {
        vaxofile::RemoveFile(temp);
        if (!backup.empty()) vaxofile::RenameFile(backup, target, false);
        return Fail(reason, "cannot write " + target + ": " + error.message());
    }
    const fs::path folder = PathOf(target).parent_path();
    vaxofile::SyncFolder(folder.empty() ? std::string(".") : folder.u8string());
    if (setAside && !backup.empty()) *setAside = backup;
    return VAXO_MODE_OK;
}

// What a path that exists but is not a regular file is, for the reason; null for a regular file.
const char* KindOf(fs::file_type type) {
    switch (type) {
        case fs::file_type::regular:
            return nullptr;
        case fs::file_type::directory:
            return "a folder";
        case fs::file_type::fifo:
            return "a named pipe";
        case fs::file_type::character:
        case fs::file_type::block:
            return "a device";
        case fs::file_type::socket:
            return "a socket";
        default:
            return "a special file";
    }
}

std::string NotARegularFile(const std::string& path, const char* kind) {
    return path + " is " + kind + ", not a regular file";
}

enum class FileState { kLoaded, kMissing, kMalformed, kForeign, kUnreadable };

bool Unparsable(FileState state) {
    return state == FileState::kMalformed || state == FileState::kForeign;
}

// Reads the whole mode file. Anything but a regular file is refused without waiting on it.
FileState ReadModeFile(const std::string& path, std::string& bytes, std::string& problem) {
    fs::file_type type = fs::file_type::regular;
    if (const std::error_code error = vaxofile::ReadWholeFile(path, bytes, type)) {
        if (error == std::errc::no_such_file_or_directory) return FileState::kMissing;
        problem = "cannot read " + path + ": " + error.message();
        return FileState::kUnreadable;
    }
    if (const char* kind = KindOf(type)) {
        problem = NotARegularFile(path, kind);
        return FileState::kUnreadable;
    }
    return FileState::kLoaded;
}

// Reads and parses the mode file into `doc`. Anything but kLoaded leaves `problem` saying why
// (empty for kMissing).
FileState LoadModeFile(const std::string& path, pugi::xml_document& doc, std::string& problem) {
    std::string bytes;
    FileState state = ReadModeFile(path, bytes, problem);
    if (state == FileState::kLoaded) {
        // A byte-order mark or declaration chooses the encoding (a file declared Latin-1 reads
        // as such); UTF-8 otherwise.
        const pugi::xml_parse_result parsed =
            doc.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto);
        if (!parsed) {
            problem = path + " is not well-formed XML (" + parsed.description() + " at byte " +
                      std::to_string(parsed.offset) + ")";
            state = FileState::kMalformed;
        } else if (std::strcmp(doc.document_element().name(), "ROOT") != 0) {
            // Well-formed but someone else's XML: never append modes into it.
            problem = path + " is not a mode file (its root element is <" +
                      doc.document_element().name() + ">, not <ROOT>)";
            state = FileState::kForeign;
        }
    }
    if (state != FileState::kLoaded) VaxoLog("XMLTEST faild!!");
    return state;
}

// The one read-modify-write of the mode file, shared by every change: under the lock, parse,
// let `edit` change the document and save once. With `create`, a missing file or one that
// does not parse starts a new document (the latter kept aside by the save); without it they
// end the change with VAXO_MODE_NOT_FOUND or VAXO_MODE_FAILED and nothing is written, as
// when `edit` refuses the change (VAXO_MODE_TAKEN, VAXO_MODE_EMPTY_REFUSED).
// Returns what `edit` returned, or the failure.
int ModifyModeFile(const std::string& path, bool create,
                   const std::function<int(pugi::xml_node root)>& edit, std::string* reason,
                   std::string* setAside = nullptr) {
    const std::string unchanged = create ? "" : "; nothing was changed";
    std::string target, link;
    if (!SaveTarget(path, target, link))
        return Fail(reason, link + (create ? "; nothing was created" : unchanged));
    // Before anything is created beside it: never a lock file next to a device.
    std::error_code error;
    const fs::file_status status = fs::status(PathOf(target), error);
    if (const char* kind = fs::exists(status) ? KindOf(status.type()) : nullptr)
        return Fail(reason, NotARegularFile(path, kind) + unchanged);

    const fs::path folder = PathOf(target).parent_path();
    if (create && !folder.empty()) {
        fs::create_directories(folder, error);
        if (error)
            return Fail(reason,
                        "cannot create folder " + folder.u8string() + ": " + error.message());
    }
    vaxofile::FileLock lock;
    if (const std::error_code locking = lock.acquire(target + ".lock")) {
        // Nothing to remove from a file that is not there (its folder may be missing too).
        if (!create && !fs::exists(fs::symlink_status(PathOf(path), error)))
            return VAXO_MODE_NOT_FOUND;
        return Fail(reason, "cannot lock " + target + ".lock: " + locking.message() + unchanged);
    }
    vaxofile::RemoveStaleTemporaries(target);

    pugi::xml_document doc;
    std::string problem;
    const FileState state = LoadModeFile(path, doc, problem);
    if (state == FileState::kUnreadable) return Fail(reason, problem + unchanged);
    if (state != FileState::kLoaded) {
        if (!create) {
            if (state == FileState::kMissing) return VAXO_MODE_NOT_FOUND;
            return Fail(reason, problem + unchanged);
        }
        doc.reset();
        doc.append_child("ROOT").append_attribute("ID") = "12345";
    }
    const int result = edit(doc.document_element());
    if (result == VAXO_MODE_TAKEN || result == VAXO_MODE_EMPTY_REFUSED) return result;
    const auto content = [&doc](vaxofile::FileWriter& file) {
        XmlToFile writer(file);
        doc.save(writer, "", kSaveFlags, pugi::encoding_utf8);
    };
    const int saved =
        SaveFile(target, content, Unparsable(state) ? &problem : nullptr, reason, setAside);
    return saved == VAXO_MODE_OK ? result : saved;
}

// Refuses a mode the file could not hold as it is: every stored text must be storable.
bool CheckStorable(const std::string& name, const ModeTable& tx, const ModeTable& rx,
                   std::string* reason) {
    const char* const why = " holds invalid UTF-8 or a control character; nothing was written";
    if (!VaxoIsStorableText(name)) {
        Fail(reason, "cannot store the mode: its name" + std::string(why));
        return false;
    }
    for (const auto& [list, table] : {std::pair<const char*, const ModeTable*>{"TX", &tx},
                                      std::pair<const char*, const ModeTable*>{"RX", &rx}}) {
        const int columns = std::min(table->columnCount(), kStoredColumns);
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < columns; ++column) {
                if (VaxoIsStorableText(table->cellText(row, column))) continue;
                Fail(reason, "cannot store mode \"" + name + "\": " + list + " row " +
                                 std::to_string(row + 1) + ", column " + std::to_string(column) +
                                 " (" + kColumnAttributes[column] + ")" + why);
                return false;
            }
        }
    }
    return true;
}

void AppendMode(pugi::xml_node root, const std::string& name, const ModeTable& tx,
                const ModeTable& rx) {
    pugi::xml_node mode = root.append_child("MODE");
    mode.append_attribute("NAME") = name.c_str();
    AppendGroup(mode, "TX", tx);
    AppendGroup(mode, "RX", rx);
}

// Removes the first mode of that name; false when there is none.
bool RemoveMode(pugi::xml_node root, const std::string& name) {
    const pugi::xml_node mode = FindMode(root, name);
    return mode && root.remove_child(mode);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZD_Xml_Parse

ZD_Xml_Parse::ZD_Xml_Parse() : path_(DefaultPath()) {}

ZD_Xml_Parse::ZD_Xml_Parse(std::string path) : path_(std::move(path)) {}

ZD_Xml_Parse::~ZD_Xml_Parse() = default;

std::string ZD_Xml_Parse::DefaultPath() {
    return vaxofile::DefaultModeFolder() + "/XMLTEST.XML";
}

namespace {
// Loads the mode file for a method that only reads it. False when there is nothing to read:
// `result` keeps what the method returns for a missing file, or becomes the failure of an
// unusable one.
bool LoadForReading(const std::string& path, pugi::xml_document& doc, std::string* reason,
                    int* result) {
    std::string problem;
    switch (LoadModeFile(path, doc, problem)) {
        case FileState::kLoaded:
            return true;
        case FileState::kMissing:
            return false;
        case FileState::kMalformed:
        case FileState::kForeign:
        case FileState::kUnreadable:
            break;
    }
    *result = Fail(reason, problem);
    return false;
}
}  // namespace

int ZD_Xml_Parse::getXmlModeList(std::vector<std::string>& names, std::string* reason) const {
    pugi::xml_document doc;
    int result = VAXO_MODE_OK;
    if (!LoadForReading(path_, doc, reason, &result)) return result;
    for (pugi::xml_node mode : doc.document_element().children("MODE")) {
        const pugi::xml_attribute attribute = mode.attribute("NAME");
        if (attribute) names.emplace_back(attribute.value());
    }
    return VAXO_MODE_OK;
}

int ZD_Xml_Parse::addXmlModeNode(const std::string& name, const ModeTable& tx, const ModeTable& rx,
                                 std::string* reason, std::string* setAside) const {
    if (!CheckStorable(name, tx, rx, reason)) return VAXO_MODE_FAILED;
    return ModifyModeFile(
        path_, true,
        [&](pugi::xml_node root) {
            AppendMode(root, name, tx, rx);
            return VAXO_MODE_OK;
        },
        reason, setAside);
}

int ZD_Xml_Parse::replaceXmlModeNode(const std::string& name, const ModeTable& tx,
                                     const ModeTable& rx, std::string* reason,
                                     std::string* setAside) const {
    const int result = saveXmlModeNode(name, tx, rx, VAXO_SAVE_REPLACE, reason, setAside);
    return result == VAXO_MODE_REPLACED ? VAXO_MODE_OK : result;
}

int ZD_Xml_Parse::saveXmlModeNode(const std::string& name, const ModeTable& tx, const ModeTable& rx,
                                  unsigned flags, std::string* reason,
                                  std::string* setAside) const {
    if (!CheckStorable(name, tx, rx, reason)) return VAXO_MODE_FAILED;
    const bool empty = tx.rowCount() == 0 && rx.rowCount() == 0;
    return ModifyModeFile(
        path_, true,
        [&](pugi::xml_node root) {
            const pugi::xml_node stored = FindMode(root, name);
            const bool present = !stored.empty();
            if (present) {
                if (flags & VAXO_SAVE_REFUSE_IF_PRESENT) return VAXO_MODE_TAKEN;
                if (empty && (flags & VAXO_SAVE_REFUSE_EMPTY_OVER_STORED))
                    return VAXO_MODE_EMPTY_REFUSED;
                root.remove_child(stored);
            }
            AppendMode(root, name, tx, rx);
            return present ? VAXO_MODE_REPLACED : VAXO_MODE_OK;
        },
        reason, setAside);
}

int ZD_Xml_Parse::removeXmlModeNode(const std::string& name, std::string* reason) const {
    VaxoLog("removeXmlModeNode\n");
    // Rewritten even when nothing was removed, like every other removal.
    return ModifyModeFile(
        path_, false,
        [&](pugi::xml_node root) {
            return RemoveMode(root, name) ? VAXO_MODE_OK : VAXO_MODE_NOT_FOUND;
        },
        reason);
}

int ZD_Xml_Parse::loadXmlModeNode(const std::string& name, ModeTable& tx, ModeTable& rx,
                                  std::string* reason) const {
    pugi::xml_document doc;
    int result = VAXO_MODE_NOT_FOUND;
    if (!LoadForReading(path_, doc, reason, &result)) return result;
    const pugi::xml_node mode = FindMode(doc.document_element(), name);
    if (!mode) return VAXO_MODE_NOT_FOUND;
    FillMode(mode, tx, rx);
    return VAXO_MODE_OK;
}

int ZD_Xml_Parse::forEachXmlMode(const ModeVisitor& visit, std::string* reason) const {
    pugi::xml_document doc;
    int result = VAXO_MODE_OK;
    if (!LoadForReading(path_, doc, reason, &result)) return result;
    for (pugi::xml_node mode : doc.document_element().children("MODE")) {
        const pugi::xml_attribute attribute = mode.attribute("NAME");
        if (!attribute) continue;
        MemoryModeTable tx, rx;
        FillMode(mode, tx, rx);
        visit(attribute.value(), tx, rx);
    }
    return VAXO_MODE_OK;
}

int ZD_Xml_Parse::checkWritable(std::string* reason) const {
    std::string target, problem;
    if (!SaveTarget(path_, target, problem)) return Fail(reason, problem);
    pugi::xml_document doc;
    switch (LoadModeFile(path_, doc, problem)) {
        case FileState::kUnreadable:
        case FileState::kForeign:
            return Fail(reason, problem);
        case FileState::kMissing: {
            // The first save creates the file, and the folders up to the nearest one that
            // exists (a folder: the file was merely missing), which must take new entries.
            const fs::path folder = PathOf(target).parent_path();
            fs::path existing = folder;
            std::error_code error;
            while (!existing.empty() && !fs::exists(fs::status(existing, error)))
                existing = existing.parent_path();
            const std::string what = existing == folder
                                         ? "cannot write " + target
                                         : "cannot create folder " + folder.u8string();
            if ((error =
                     vaxofile::FolderAcceptsFiles(existing.empty() ? "." : existing.u8string())))
                return Fail(reason, what + ": " + error.message());
            return VAXO_MODE_OK;
        }
        case FileState::kMalformed:  // a save keeps it aside and starts a new file
        case FileState::kLoaded:
            break;
    }
    if (const std::error_code error = vaxofile::CheckWritable(target))
        return Fail(reason, "cannot write " + target + ": " + error.message());
    const fs::path folder = PathOf(target).parent_path();
    if (const std::error_code error =
            vaxofile::FolderAcceptsFiles(folder.empty() ? std::string(".") : folder.u8string()))
        return Fail(reason, "cannot write " + target + ": " + error.message());
    return VAXO_MODE_OK;
}

int VaxoSaveFileWhole(const std::string& path, const std::string& bytes, std::string* reason) {
    const auto content = [&bytes](vaxofile::FileWriter& writer) {
        writer.write(bytes.data(), bytes.size());
    };
    std::string target, problem;
    if (!SaveTarget(path, target, problem)) return Fail(reason, problem + "; nothing was created");
    return SaveFile(target, content, nullptr, reason, nullptr);
}
