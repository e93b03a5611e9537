// Rows from the listing's cells, which come as text, value, value, text
// and a record boundary.
#include "row_builder.h"

#include <utility>

#include "lzhfilter.h"
#include "texts.h"

namespace lzhhost {

RowBuilder::Cell* RowBuilder::NextCell() {
    openText_ = nullptr;
    if (cellCount_ == kCellsPerRow) {
        broken_ = true;
        return nullptr;
    }
    return &cells_[cellCount_++];
}

void RowBuilder::OnOpenTextCell() {
    if (Cell* cell = NextCell()) {
        cell->isText = true;
        cell->count = 0;
        cell->value = 0;
        cell->closed = false;
        openText_ = cell;
    }
}

namespace {

// Room for the longest name the filter emits, and more as a text needs it.
constexpr size_t kFirstCodes = 256;

[[gnu::noinline]] void Grow(std::vector<uint16_t>& codes) {
    codes.resize(codes.size() < kFirstCodes ? kFirstCodes : 2 * codes.size());
}

}  // namespace

// Called for every character of every name: one test, then the store.
void RowBuilder::OnEmitCharacter(uint16_t code) {
    Cell* cell = openText_;
    if (cell == nullptr) {
        broken_ = true;
        return;
    }
    if (cell->count == cell->codes.size()) Grow(cell->codes);
    cell->codes[cell->count++] = code;
}


void RowBuilder::OnEmitSpecial(uint16_t code) {
    Cell* cell = cellCount_ == 0 ? nullptr : &cells_[cellCount_ - 1];
    if (code != LZHF_SPECIAL_END_TEXT_CELL || cell == nullptr || !cell->isText || cell->closed) {
        broken_ = true;
        return;
    }
    cell->closed = true;
    openText_ = nullptr;
}

void RowBuilder::OnEmitCellValue(const uint32_t* value) {
    if (value == nullptr) broken_ = true;
    if (Cell* cell = NextCell()) {
        cell->isText = false;
        cell->count = 0;
        cell->value = value ? *value : 0;
        cell->closed = true;
    }
}

void RowBuilder::OnEmitBoundary(uint16_t kind, int32_t) {
    if (kind == LZHF_BOUNDARY_RECORD) {
        bool shaped = !broken_ && cellCount_ == kCellsPerRow && cells_[0].isText && !cells_[1].isText &&
                      !cells_[2].isText && cells_[3].isText && cells_[0].closed && cells_[3].closed;
        if (shaped) {
            Row& row = rows_.emplace_back(std::move(spare_));
            const std::span<const uint16_t> name = cells_[0].Text();
            row.name.assign(name.begin(), name.end());
            row.size = cells_[1].value;
            row.dosDateTime = cells_[2].value;
            AssignStoredBytes(row.type, cells_[3].Text());
        } else {
            ++malformed_;
        }
    } else if (cellCount_ != 0 || broken_) {
        ++malformed_;  // cells left over without their record boundary
    }
    cellCount_ = 0;
    broken_ = false;
    openText_ = nullptr;
}

bool RowBuilder::TakeFirstRow(Row& row) {
    if (rows_.empty()) return false;
    Row& first = rows_.front();
    row.name.swap(first.name);
    row.type.swap(first.type);
    row.size = first.size;
    row.dosDateTime = first.dosDateTime;
    // `row`'s old buffers, now the first row's, are kept for the next row.
    spare_.name.swap(first.name);
    spare_.type.swap(first.type);
    rows_.erase(rows_.begin());
    return true;
}

void RowBuilder::Reset() {
    ResetCounters();
    rows_.clear();
    cellCount_ = 0;
    broken_ = false;
    openText_ = nullptr;
    malformed_ = 0;
    sectionName_.clear();
    openValue_.reset();
}

void RowBuilder::OnDeclareSectionName(const char* name) { sectionName_ = name ? name : ""; }

void RowBuilder::OnDeclareOpenValue(uint32_t value) { openValue_ = value; }

}  // namespace lzhhost
