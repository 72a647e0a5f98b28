// The mode store: routing presets ("modes") kept in one XML file. Every operation parses the
// file afresh and keeps nothing between calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

// What the store needs of a list (a page's list control, or a plain table). Texts are UTF-8.
class ModeTable {
  public:
    virtual ~ModeTable() = default;
    virtual int rowCount() const = 0;
    virtual int columnCount() const = 0;
    virtual std::string cellText(int row, int column) const = 0;
    // Inserts a row at `row` whose column 0 holds `text` (the other cells empty).
    virtual void insertRow(int row, const std::string& text) = 0;
    virtual void setCellText(int row, int column, const std::string& text) = 0;
};

// A table in memory: `columns` columns (the lists have four: device ID, name, group, MAC).
class MemoryModeTable : public ModeTable {
  public:
    explicit MemoryModeTable(int columns = 4) : columns_(columns) {}
    int rowCount() const override { return static_cast<int>(rows_.size()); }
    int columnCount() const override { return columns_; }
    std::string cellText(int row, int column) const override;
    void insertRow(int row, const std::string& text) override;
    void setCellText(int row, int column, const std::string& text) override;
    // Appends a row with the given cells (missing cells empty).
    void addRow(const std::vector<std::string>& cells);
    const std::vector<std::vector<std::string>>& rows() const { return rows_; }

  private:
    int columns_;
    std::vector<std::vector<std::string>> rows_;
};

// Results of the store's operations.
enum : int {
    VAXO_MODE_OK = 0,
    VAXO_MODE_NOT_FOUND = 1,      // load / remove: no mode of that name
    VAXO_MODE_REPLACED = 2,       // saveXmlModeNode: the stored mode of that name was replaced
    VAXO_MODE_TAKEN = 3,          // saveXmlModeNode: the name is stored and was kept
    VAXO_MODE_EMPTY_REFUSED = 4,  // saveXmlModeNode: a mode without rows did not replace it
    VAXO_MODE_FAILED = -1,        // the file could not be read or written; see the reason
};

// What saveXmlModeNode does when a mode of that name is stored; flags that may be combined.
enum : unsigned {
    VAXO_SAVE_REPLACE = 0,  // replace it (the mode moves to the end)
    // keep it: VAXO_MODE_TAKEN, nothing written
    VAXO_SAVE_REFUSE_IF_PRESENT = 1u << 0,
    // keep it when the new mode has no rows: VAXO_MODE_EMPTY_REFUSED, nothing written (most
    // likely no device was heard, and a stored routing is worth more than an empty one)
    VAXO_SAVE_REFUSE_EMPTY_OVER_STORED = 1u << 1,
};

class ZD_Xml_Parse {
  public:
    // The platform's mode file (see DefaultPath).
    ZD_Xml_Parse();
    explicit ZD_Xml_Parse(std::string path);
    virtual ~ZD_Xml_Parse();

    // Windows: "C://Users/Public/XMLTEST.XML". Elsewhere "XMLTEST.XML" in
    // $XDG_DATA_HOME/norvane-matrix/, else ~/.local/share/norvane-matrix/.
    static std::string DefaultPath();
    const std::string& path() const { return path_; }

    // Each returns VAXO_MODE_OK, VAXO_MODE_NOT_FOUND or VAXO_MODE_FAILED; on failure
    // `reason` (when given) says why in a sentence an operator can act on.

    // Appends the stored mode names in file order (does not empty `names`). A missing file
    // holds no modes.
    int getXmlModeList(std::vector<std::string>& names, std::string* reason = nullptr) const;
    //
    // Every change (add, replace, remove) is one read-modify-write under an exclusive lock on
    // "<mode file>.lock", so changes from several processes never undo one another, and ends
    // in one all-or-nothing save. A path that is not a regular file (a folder, a FIFO, a
    // device) is refused at once by every operation. A symbolic link is written through; one
    // whose file is missing is refused by every change, which then creates nothing.

    // Appends one mode built from the two tables and saves the file. A name or cell that is
    // not storable text (VaxoIsStorableText) fails the save and nothing is written. A file
    // that is not well-formed XML, or not a mode file, is renamed beside and a new one
    // started: `setAside` (when given) gets where it went, and stays as it was otherwise.
    int addXmlModeNode(const std::string& name, const ModeTable& tx, const ModeTable& rx,
                       std::string* reason = nullptr, std::string* setAside = nullptr) const;
    // Removes the first mode of that name, if there is one, and appends the new mode at the
    // end, in one save: an overwrite that fails leaves the old mode in place.
    int replaceXmlModeNode(const std::string& name, const ModeTable& tx, const ModeTable& rx,
                           std::string* reason = nullptr, std::string* setAside = nullptr) const;
    // Saves a mode by name: whether the name is stored is decided under the lock, in the same
    // read-modify-write as the save, so savers racing on one name never store it twice. An
    // absent name is appended (VAXO_MODE_OK); a stored one is replaced (VAXO_MODE_REPLACED)
    // unless `flags` (VAXO_SAVE_*) keep it. Otherwise as addXmlModeNode.
    int saveXmlModeNode(const std::string& name, const ModeTable& tx, const ModeTable& rx,
                        unsigned flags, std::string* reason = nullptr,
                        std::string* setAside = nullptr) const;
    // Removes the first mode of that name and saves the file.
    int removeXmlModeNode(const std::string& name, std::string* reason = nullptr) const;
    // Inserts the rows of the first mode of that name into the two tables.
    int loadXmlModeNode(const std::string& name, ModeTable& tx, ModeTable& rx,
                        std::string* reason = nullptr) const;

    // Every mode of the file, in file order, from one reading of it: `visit` gets each name and
    // its rows as loadXmlModeNode fills them. A missing file holds no modes.
    using ModeVisitor = std::function<void(const std::string& name, const MemoryModeTable& tx,
                                           const MemoryModeTable& rx)>;
    int forEachXmlMode(const ModeVisitor& visit, std::string* reason = nullptr) const;

    // VAXO_MODE_OK when a save could be made now: the file is missing (not behind a symbolic
    // link) and its folder exists or could be created, or it is a regular file that reads, is a
    // mode file or is not well-formed XML (a save keeps such a file aside), and can be written.
    // Changes nothing.
    int checkWritable(std::string* reason = nullptr) const;

  private:
    std::string path_;
};

// Writes `bytes` to `path` all or nothing, the way the store saves its file: a temporary file
// beside it, flushed to disk, renamed over it (through a symbolic link; one whose file is
// missing is refused). VAXO_MODE_OK, or VAXO_MODE_FAILED with the reason in words.
int VaxoSaveFileWhole(const std::string& path, const std::string& bytes,
                      std::string* reason = nullptr);

// Every store operation parses the whole file afresh. A long-running program calls this once
// at start-up so that the memory one parse frees is kept for the next instead of going back
// to the system, where every page taken again costs a fault: with a file of some megabytes
// that is most of an operation's time. (glibc; elsewhere it does nothing.)
void VaxoKeepParseMemory();
