// Damaged and crafted archives, each with what a reader must make of it in
// work bounded by its size: archives stating sizes their data cannot back,
// offsets that run past the end or back on themselves, extended-header
// chains that are long, short or overlong, headers shorter than their fixed
// part, names longer than any buffer, and real archives cut at every header
// boundary and inside the data of every member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive_bytes.h"
#include "streams.h"

namespace damaged {

using testing_support::Append;
using testing_support::Bytes;
using testing_support::Crc16;
using testing_support::Put16;
using testing_support::Put32;
using testing_support::Text;

// What the listing must end with.
enum class Listing {
    Ends,          // the section end
    EndsOrAborts,  // the section end, or AbortProcessing with answer 1
    RowOrAborts,   // the damaged member gets a row, or the listing aborts
};

// What extraction of a listed member must give.
enum class Result { Fails, Delivers, Either };

struct Case {
    Case(std::string caseName, Bytes archive, Listing listed, std::optional<size_t> rowCount, size_t intact = 0,
         Result damagedResult = Result::Fails, size_t extracted = std::numeric_limits<size_t>::max(),
         std::optional<std::string> last = {})
        : name(std::move(caseName)),
          bytes(std::move(archive)),
          listing(listed),
          rows(rowCount),
          intactRows(intact),
          damagedRows(damagedResult),
          extractedRows(extracted),
          lastName(std::move(last)) {}

    std::string name;  // also a file name
    Bytes bytes;
    Listing listing;
    // The exact number of rows, where it is fixed; for RowOrAborts, the rows
    // a listing that does not abort must give.
    std::optional<size_t> rows;
    size_t intactRows;                                             // rows before the damage: they must deliver
    Result damagedRows;                                            // rows from intactRows on
    size_t extractedRows;                                          // rows worth extracting
    std::optional<std::string> lastName;                           // the stored name of the last row
    uint64_t maxDelivered = std::numeric_limits<uint64_t>::max();  // bytes a damaged row may hand out

    // Whether every sound reader must call this archive damaged: a member
    // must fail, or the listing may abort.
    bool MustFail() const { return damagedRows == Result::Fails && rows.value_or(1) > intactRows; }
};

// --- Bytes -----------------------------------------------------------------

inline void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Sets the checksum of the level-0 or level-1 header at the start of `b`
// again, after a field was changed.
inline void Resum(Bytes& b) {
    b[1] = 0;
    for (size_t i = 2; i < 2u + b[0] && i < b.size(); ++i) b[1] = static_cast<uint8_t>(b[1] + b[i]);
}

// Method, sizes, DOS time, attribute and level: bytes 2 to 20 of a header.
inline Bytes Common(const std::string& method, uint32_t packed, uint32_t unpacked, uint8_t level) {
    Bytes b = Text(method);
    Put32(b, packed);
    Put32(b, unpacked);
    Put32(b, 0x2B290DD4);
    b.push_back(0x20);
    b.push_back(level);
    return b;
}

// Header size byte and checksum of a level-0 or level-1 header.
inline Bytes Framed(const Bytes& body) {
    Bytes header{static_cast<uint8_t>(body.size()), 0};
    for (uint8_t byte : body) header[1] = static_cast<uint8_t>(header[1] + byte);
    Append(header, body);
    return header;
}

struct Member {
    Member(std::string memberMethod, Bytes packed, std::optional<uint32_t> unpackedSize = {},
           std::optional<uint16_t> dataCrc = {}, std::string memberName = "a.txt", uint8_t osByte = 'M')
        : method(std::move(memberMethod)),
          data(std::move(packed)),
          unpacked(unpackedSize),
          crc(dataCrc),
          name(std::move(memberName)),
          os(osByte) {}

    std::string method;
    Bytes data;                        // the packed bytes
    std::optional<uint32_t> unpacked;  // default: the data's size
    std::optional<uint16_t> crc;       // default: the data's CRC
    std::string name;
    uint8_t os;

    uint32_t Unpacked() const { return unpacked.value_or(static_cast<uint32_t>(data.size())); }
    uint16_t Crc() const { return crc.value_or(Crc16(data)); }
};

inline Bytes Level0(const Member& m) {
    Bytes body = Common(m.method, static_cast<uint32_t>(m.data.size()), m.Unpacked(), 0);
    body.push_back(static_cast<uint8_t>(m.name.size()));
    Append(body, Text(m.name));
    Put16(body, m.Crc());
    Bytes b = Framed(body);
    Append(b, m.data);
    return b;
}

// One extended header: its type and data.  A chain ends each header with
// the size of the next; the last says `lastNext` (0 ends the chain).
using Extended = std::pair<uint8_t, Bytes>;

inline Bytes Chain(const std::vector<Extended>& headers, uint16_t lastNext) {
    Bytes b;
    for (size_t i = 0; i < headers.size(); ++i) {
        b.push_back(headers[i].first);
        Append(b, headers[i].second);
        Put16(b, i + 1 < headers.size() ? static_cast<uint32_t>(headers[i + 1].second.size() + 3) : lastNext);
    }
    return b;
}
inline uint16_t FirstSize(const std::vector<Extended>& headers, uint16_t lastNext) {
    return headers.empty() ? lastNext : static_cast<uint16_t>(headers[0].second.size() + 3);
}

// A level-1 member: the packed size counts the chain.
inline Bytes Level1(const Member& m, const std::vector<Extended>& headers = {}, uint16_t lastNext = 0) {
    const Bytes chain = Chain(headers, lastNext);
    Bytes body = Common(m.method, static_cast<uint32_t>(chain.size() + m.data.size()), m.Unpacked(), 1);
    body.push_back(static_cast<uint8_t>(m.name.size()));
    Append(body, Text(m.name));
    Put16(body, m.Crc());
    body.push_back(m.os);
    Put16(body, FirstSize(headers, lastNext));
    Bytes b = Framed(body);
    Append(b, chain);
    Append(b, m.data);
    return b;
}

// A level-2 member; its name goes into a filename header first.  A stated
// length, when given, replaces the true one.
inline Bytes Level2(const Member& m, std::vector<Extended> headers = {}, uint16_t lastNext = 0,
                    std::optional<uint16_t> statedLength = {}) {
    headers.insert(headers.begin(), {1, Text(m.name)});
    Bytes b{0, 0};
    Append(b, Common(m.method, static_cast<uint32_t>(m.data.size()), m.Unpacked(), 2));
    Put16(b, m.Crc());
    b.push_back(m.os);
    Put16(b, FirstSize(headers, lastNext));
    Append(b, Chain(headers, lastNext));
    const auto length = statedLength.value_or(static_cast<uint16_t>(b.size()));
    b[0] = static_cast<uint8_t>(length);
    b[1] = static_cast<uint8_t>(length >> 8);
    Append(b, m.data);
    return b;
}

inline Bytes Archive(std::initializer_list<Bytes> members) {
    Bytes b;
    for (const Bytes& m : members) Append(b, m);
    b.push_back(0);  // the end-of-archive mark
    return b;
}

// --- The table -----------------------------------------------------------

// Every method the filter decodes.
inline const std::vector<std::string>& Methods() {
    static const std::vector<std::string> methods = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-",
                                                     "-lh5-", "-lh6-", "-lh7-", "-lhs-", "-lzs-",
                                                     "-lz4-", "-lz5-", "-pm0-", "-pm1-", "-pm2-"};
    return methods;
}

inline std::string Label(std::string method) {
    std::string out;
    for (char c : method)
        if (c != '-') out.push_back(c);
    return out;
}

// Fixed pseudo-random bytes.
inline Bytes Noise(size_t size, uint32_t seed) {
    Bytes b(size);
    for (uint8_t& byte : b) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

inline void AddStatedSizeCases(std::vector<Case>& cases) {
    for (const std::string& method : Methods()) {
        // 0xFFFFFFFF bytes stated over almost nothing, CRC 0: the CRC of a
        // run of zeros, so a reader that decodes past the data "delivers".
        for (size_t packed : {size_t{0}, size_t{1}, size_t{16}}) {
            Member m{method, Bytes(packed, 0xFF), 0xFFFFFFFFu, 0x0000};
            Case c{"huge-" + Label(method) + "-over-" + std::to_string(packed), Archive({Level0(m)}), Listing::Ends, 1};
            c.maxDelivered = 0;  // its bits run out before a window fills: nothing may reach the sink
            cases.push_back(std::move(c));
        }
        // 64 bytes of noise, or of zeros (for the block methods, empty
        // blocks one after another), stated to make 1 MiB.
        Member noise{method, Noise(64, 7), 1u << 20, 0x0000};
        cases.push_back({"noise-" + Label(method), Archive({Level0(noise)}), Listing::Ends, 1});
        Member zeros{method, Bytes(64, 0), 1u << 20, 0x0000};
        cases.push_back({"zeros-" + Label(method), Archive({Level0(zeros)}), Listing::Ends, 1});

        // Packed sizes past the end of the stream: the seek past the data
        // finds nothing more; 0xFFFFFFFF wraps back into the header.
        Member shortData{method, Bytes(3, 0xFF), 20000, 0x0000};
        Bytes cut = Level0(shortData);
        Set32(cut, 7, 20000);
        Resum(cut);
        cases.push_back({"past-end-" + Label(method), cut, Listing::Ends, 1});
        Set32(cut, 7, 0xFFFFFFFFu);
        Resum(cut);
        cases.push_back(
            {"packed-ffffffff-" + Label(method), cut, Listing::EndsOrAborts, std::nullopt, 0, Result::Fails, 1});
    }
}

inline void AddOffsetCases(std::vector<Case>& cases) {
    const Member hello{"-lh0-", Text("hello, world\n")};
    const Bytes first = Level0(hello);
    // The second member's packed size takes the next header back to the first.
    Bytes back = Level0(Member{"-lh0-", Text("again")});
    const auto toFirst = static_cast<uint32_t>(0x100000000ull - (first.size() + back.size() - 5));
    Set32(back, 7, toFirst);
    Resum(back);
    Bytes backwards = first;
    Append(backwards, back);
    backwards.push_back(0);
    // The stored data itself is sound: extraction may deliver it.
    cases.push_back({"next-header-backwards", backwards, Listing::EndsOrAborts, std::nullopt, 1, Result::Either, 2});
    // A packed size that wraps the next header onto this one.
    Bytes self = Level0(hello);
    Set32(self, 7, static_cast<uint32_t>(0x100000000ull - (self.size() - hello.data.size())));
    Resum(self);
    self.push_back(0);
    cases.push_back({"next-header-wraps-to-itself", self, Listing::EndsOrAborts, std::nullopt, 0, Result::Either, 1});
}

inline void AddExtendedHeaderCases(std::vector<Case>& cases) {
    const Member hello{"-lh0-", Text("hello, world\n")};
    const std::vector<Extended> unknown(10000, Extended{0x7E, {}});
    cases.push_back({"level2-10000-extended", Archive({Level2(hello, unknown)}), Listing::Ends, 1, 1, Result::Delivers,
                     1, "a.txt"});
    cases.push_back({"level1-10000-extended", Archive({Level1(hello, unknown)}), Listing::Ends, 1, 1, Result::Delivers,
                     1, "a.txt"});
    for (uint16_t last : std::initializer_list<uint16_t>{1, 2, 65535}) {
        const std::string size = std::to_string(last);
        cases.push_back({"level2-10000-extended-then-" + size, Archive({Level2(hello, unknown, last)}),
                         Listing::RowOrAborts, 1, 0, Result::Either});
        cases.push_back({"level1-10000-extended-then-" + size, Archive({Level1(hello, unknown, last)}),
                         Listing::RowOrAborts, 1, 0, Result::Either});
        cases.push_back({"level2-one-extended-then-" + size, Archive({Level2(hello, {}, last)}), Listing::RowOrAborts,
                         1, 0, Result::Either});
    }
    // Repeated names: the last one stands.  A level-2 header holds 8000 of
    // them within its 16-bit length; a level-1 chain holds 10,000.
    for (size_t repeats : {size_t{8000}, size_t{10000}}) {
        std::vector<Extended> names(repeats - 1, Extended{1, Text("x.txt")});
        names.push_back({1, Text("b.txt")});
        std::vector<Extended> folders(repeats - 1, Extended{2, Text("old\xFF")});
        folders.push_back({2, Text("dir\xFF")});
        const bool level2 = repeats == 8000;
        const std::string level = level2 ? "level2-" : "level1-";
        const std::string count = std::to_string(repeats);
        cases.push_back({level + count + "-filenames", Archive({level2 ? Level2(hello, names) : Level1(hello, names)}),
                         Listing::Ends, 1, 1, Result::Delivers, 1, "b.txt"});
        cases.push_back({level + count + "-directories",
                         Archive({level2 ? Level2(hello, folders) : Level1(hello, folders)}), Listing::Ends, 1, 1,
                         Result::Delivers, 1, "dir\\a.txt"});
    }
    // A directory header of 300 bytes: the path outgrows the listed name.
    const std::vector<Extended> longFolder = {{2, Bytes(296, 'd')}};
    Bytes withFolder = Level2(hello, longFolder);
    cases.push_back({"level2-directory-300", Archive({withFolder}), Listing::RowOrAborts, 1, 0, Result::Either});
    cases.push_back({"level2-directory-300-then-member", Archive({withFolder, Level0(hello)}), Listing::RowOrAborts, 2,
                     0, Result::Either});
    // A name longer than any buffer.
    cases.push_back({"level2-name-65000",
                     Archive({Level2(Member{"-lh0-", Text("x"), {}, {}, std::string(65000, 'n')})}),
                     Listing::RowOrAborts, 1, 0, Result::Either});
    // Extended headers that add up past the packed size.
    Bytes overrun = Level1(hello, {{0x7E, Bytes(300, 0)}});
    Set32(overrun, 7, 5);
    Resum(overrun);
    cases.push_back(
        {"level1-extended-past-packed", Archive({overrun}), Listing::EndsOrAborts, std::nullopt, 0, Result::Either});
}

inline void AddShortHeaderCases(std::vector<Case>& cases) {
    const Member hello{"-lh0-", Text("hello, world\n")};
    for (uint16_t length : std::initializer_list<uint16_t>{1, 3, 20, 25}) {
        cases.push_back({"level2-length-" + std::to_string(length), Archive({Level2(hello, {}, 0, length)}),
                         Listing::EndsOrAborts, 0});
    }
    for (uint8_t size : std::initializer_list<uint8_t>{1, 10, 21}) {
        Bytes b = Level0(hello);
        b[0] = size;
        Resum(b);
        cases.push_back({"level0-size-" + std::to_string(size), Archive({b}), Listing::EndsOrAborts, 0});
    }
    Bytes longName = Level0(hello);
    longName[21] = 255;  // the name runs past the header
    Resum(longName);
    cases.push_back(
        {"level0-name-past-header", Archive({longName}), Listing::EndsOrAborts, std::nullopt, 0, Result::Either});
}

// Names a reader must not act on, over sound data: they list and extract.
inline void AddHostileNameCases(std::vector<Case>& cases) {
    const std::pair<const char*, std::string> names[] = {
        {"name-dotdot", "..\\..\\evil.txt"},
        {"name-absolute", "\\etc\\evil.txt"},
        {"name-double-slash", "\\\\host\\share\\evil.txt"},
        {"name-escape", "a\x1B]0;title\x07\x1B[2Jb.txt"},
    };
    for (const auto& [label, name] : names) {
        Member m{"-lh0-", Text("hello, world\n"), {}, {}, name};
        cases.push_back({label, Archive({Level1(m)}), Listing::Ends, 1, 1, Result::Delivers});
    }
    Member link{"-lh0-", {}, {}, {}, "link|..\\..\\target", 'U'};
    cases.push_back({"name-symlink-outside",
                     Archive({Level1(link), Level1(Member{"-lh0-", Text("x"), {}, {}, "link\\a"})}), Listing::Ends, 2,
                     2, Result::Delivers});
}

// The members of a real archive of level 0, 1 or 2: where each header and
// each member's data start, and where the data ends.
struct Span {
    size_t header, data, end;
};

inline std::vector<Span> Spans(const Bytes& a) {
    std::vector<Span> spans;
    auto le16 = [&](size_t i) { return size_t{a[i]} | size_t{a[i + 1]} << 8; };
    size_t at = 0;
    while (at + 22 <= a.size() && a[at] != 0) {
        const uint8_t level = a[at + 20];
        const size_t packed = le16(at + 7) | le16(at + 9) << 16;
        size_t data;
        if (level == 2) {
            data = at + le16(at);
        } else {
            data = at + 2 + a[at];
            if (level == 1) {
                for (size_t next = le16(data - 2); next != 0 && data + next <= a.size();) {
                    data += next;
                    next = le16(data - 2);
                }
            }
        }
        const size_t end = (level == 1 ? at + 2 + a[at] : data) + packed;
        if (level > 2 || end > a.size()) break;
        spans.push_back({at, data, end});
        at = end;
    }
    return spans;
}

// A real archive cut at the start of each header, inside its fixed part,
// where its data starts and in the middle of its data.
inline void AddTruncations(std::vector<Case>& cases, const std::string& data, const std::string& name) {
    const Bytes whole = lzhhost::ReadFile(data + "/" + name);
    const std::vector<Span> spans = Spans(whole);
    auto cut = [&](size_t at, const std::string& where, size_t rows, Result last) {
        Case c{name + "-cut-" + where, Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(at)), Listing::Ends,
               rows};
        c.intactRows = last == Result::Fails ? rows - 1 : rows;
        cases.push_back(std::move(c));
    };
    for (size_t k = 0; k < spans.size(); ++k) {
        const Span& s = spans[k];
        const std::string member = std::to_string(k);
        if (k > 0) cut(s.header, "header" + member, k, Result::Delivers);
        cut(s.header + 10, "inside-header" + member, k, Result::Delivers);
        if (s.end > s.data) {
            cut(s.data, "data" + member, k + 1, Result::Fails);
            if (s.end - s.data > 1) cut(s.data + (s.end - s.data) / 2, "mid-data" + member, k + 1, Result::Fails);
        }
    }
}

// The whole table.  `data` is the folder of test data.
inline std::vector<Case> Cases(const std::string& data) {
    std::vector<Case> cases;
    AddStatedSizeCases(cases);
    AddOffsetCases(cases);
    AddExtendedHeaderCases(cases);
    AddShortHeaderCases(cases);
    AddHostileNameCases(cases);
    // One real archive per method and header level whose members all decode.
    for (const char* name :
         {"corpus/lh0-level0.lzh", "corpus/lh0-level1.lzh", "corpus/lh0-level2.lzh", "corpus/lh1-level1.lzh",
          "adaptive/lh3-blocks.lzh", "corpus/lh4-level1.lzh", "corpus/lh5-level0.lzh", "corpus/lh5-level1.lzh",
          "corpus/lh5-level2.lzh", "corpus/lh6-level1.lzh", "corpus/lh7-level2.lzh", "corpus/lhs-level1-from-lzs.lzh",
          "corpus/lzs-level1.lzh", "corpus/lz4-level1.lzh", "corpus/lz5-level1.lzh", "pmarc/pm1-codes.pma",
          "pmarc/pm2-steps.pma"})
        AddTruncations(cases, data, name);
    return cases;
}

}  // namespace damaged
