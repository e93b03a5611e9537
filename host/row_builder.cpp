// Rows from the listing's cells, which come as text, value, value, text
// and a record boundary.
#include "row_builder.h"

#include <utility>

#include "lzhfilter.h"
#include "texts.h"

namespace lzhhost {

RowBuilder::Cell* RowBuilder::NextCell() {
    if (cellCount_ == kCellsPerRow) {
        broken_ = true;
        return nullptr;
    }
    return &cells_[cellCount_++];
}

void RowBuilder::OnOpenTextCell() {
    if (Cell* cell = NextCell()) {
        cell->isText = true;
        cell->codes.clear();
        cell->value = 0;
        cell->closed = false;
    }
}

void RowBuilder::OnEmitCharacter(uint16_t code) {
    Cell* cell = cellCount_ == 0 ? nullptr : &cells_[cellCount_ - 1];
    if (broken_ || cell == nullptr || !cell->isText || cell->closed) {
        broken_ = true;
        return;
    }
    cell->codes.push_back(code);
}

void RowBuilder::OnEmitSpecial(uint16_t code) {
    Cell* cell = cellCount_ == 0 ? nullptr : &cells_[cellCount_ - 1];
    if (code != LZHF_SPECIAL_END_TEXT_CELL || cell == nullptr || !cell->isText || cell->closed) {
        broken_ = true;
        return;
    }
    cell->closed = true;
}

void RowBuilder::OnEmitCellValue(const uint32_t* value) {
    if (value == nullptr) broken_ = true;
    if (Cell* cell = NextCell()) {
        cell->isText = false;
        cell->codes.clear();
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
            row.name.assign(cells_[0].codes.begin(), cells_[0].codes.end());
            row.size = cells_[1].value;
            row.dosDateTime = cells_[2].value;
            AssignStoredBytes(row.type, cells_[3].codes);
        } else {
            ++malformed_;
        }
    } else if (cellCount_ != 0 || broken_) {
        ++malformed_;  // cells left over without their record boundary
    }
    cellCount_ = 0;
    broken_ = false;
}

bool RowBuilder::TakeFirstRow(Row& row) {
    if (rows_.empty()) return false;
    std::swap(row, rows_.front());
    spare_ = std::move(rows_.front());
    rows_.erase(rows_.begin());
    return true;
}

void RowBuilder::Reset() {
    ResetCounters();
    rows_.clear();
    cellCount_ = 0;
    broken_ = false;
    malformed_ = 0;
    sectionName_.clear();
    openValue_.reset();
}

void RowBuilder::OnDeclareSectionName(const char* name) { sectionName_ = name ? name : ""; }

void RowBuilder::OnDeclareOpenValue(uint32_t value) { openValue_ = value; }

}  // namespace lzhhost
