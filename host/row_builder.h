// The listing's rows, assembled from the cells the filter emits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "routines.h"

namespace lzhhost {

// One row of the listing.
struct Row {
    std::vector<uint16_t> name;  // character codes of the stored name
    uint32_t size = 0;
    uint32_t dosDateTime = 0;  // DOS date << 16 | DOS time
    std::string type;          // "MSDOS", "UNIX", "Unknown"
};

// Assembles rows from the cells of the listing: text, value, value, text,
// then a record boundary.  A row whose cells came in another shape is
// counted in malformedRows() and not kept.
class RowBuilder : public OutputRoutines {
public:
    const std::vector<Row>& rows() const { return rows_; }
    // For a host that acts on each row as it comes: swaps the first row
    // kept with `row` and forgets it; `row`'s old buffers serve the next
    // row built, so a row at a time costs no allocation.  False when no
    // row is kept.
    bool TakeFirstRow(Row& row);
    size_t malformedRows() const { return malformed_; }
    // Forgets every row and count, for the listing of another instance;
    // the buffers stay.
    void Reset();
    const std::string& sectionName() const { return sectionName_; }
    std::optional<uint32_t> openValue() const { return openValue_; }

protected:
    void OnEmitCharacter(uint16_t code) override;
    void OnEmitSpecial(uint16_t code) override;
    void OnEmitBoundary(uint16_t kind, int32_t zero) override;
    void OnEmitCellValue(const uint32_t* value) override;
    void OnDeclareSectionName(const char* name) override;
    void OnDeclareOpenValue(uint32_t value) override;
    void OnOpenTextCell() override;

private:
    struct Cell {
        bool isText;
        // A text cell's characters are codes[0, count); codes is the room
        // for them, grown out of the way of the call each character makes.
        std::vector<uint16_t> codes;
        size_t count;
        std::span<const uint16_t> Text() const { return {codes.data(), count}; }
        uint32_t value;
        bool closed;
    };
    static constexpr size_t kCellsPerRow = 4;
    // The current row's cells; they keep their buffers from row to row.
    Cell cells_[kCellsPerRow];
    size_t cellCount_ = 0;
    bool broken_ = false;  // a cell call came out of place in the current row, or one too many
    // The text cell characters go to: the last cell, while it is an open
    // text cell.  Null otherwise, when a character breaks the row.
    Cell* openText_ = nullptr;
    // Starts the next cell of the row; null (and the row broken) past the last.
    Cell* NextCell();
    std::vector<Row> rows_;
    Row spare_;  // the buffers of the row last taken
    size_t malformed_ = 0;
    std::string sectionName_;
    std::optional<uint32_t> openValue_;
};

}  // namespace lzhhost
