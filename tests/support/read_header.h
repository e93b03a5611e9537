// A header read by the grammar from bytes in memory, every text kept
// whole, and its path joined: for tests of what reads and what writes
// headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "format/header.h"
#include "format/header_run.h"
#include "format/path.h"

namespace testing_support {

using lzhf::format::HeaderResult;

constexpr uint32_t kWhole = lzhf::format::MostPathBytes(1 << 16);

// A header read by the grammar, with every text kept whole, and its path
// joined at `capacity` bytes.
struct Read {
    std::vector<std::vector<uint8_t>> storage = std::vector<std::vector<uint8_t>>(7, std::vector<uint8_t>(1 << 16));
    lzhf::format::HeaderTexts texts;
    lzhf::format::HeaderFields f{};
    HeaderResult result;
    std::string path;
    bool directory = false;

    explicit Read(const Bytes& bytes, uint32_t capacity = kWhole) {
        lzhf::format::StoredText* slots[] = {&texts.baseName,     &texts.fileName,      &texts.directory,
                                             &texts.wideFileName, &texts.wideDirectory, &texts.groupName,
                                             &texts.userName};
        for (size_t i = 0; i < 7; ++i) *slots[i] = {storage[i].data(), uint32_t(storage[i].size())};
        result = lzhf::format::ReadHeaderIn({bytes.data(), uint32_t(bytes.size())}, &f, &texts, true);
        if (result != HeaderResult::kHeader) return;
        std::vector<char> joined(capacity);
        const lzhf::format::JoinedPath p = lzhf::format::JoinPath(texts, joined.data(), capacity);
        path.assign(joined.data(), p.length);
        directory = p.endsInSeparator;
    }
    std::string Kept(const lzhf::format::StoredText& t) const {
        return std::string(reinterpret_cast<const char*>(t.bytes), t.kept);
    }
};

}  // namespace testing_support
