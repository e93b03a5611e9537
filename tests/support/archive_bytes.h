// The bytes of hand-made archives: little-endian fields, text,
// concatenation and the CRC-16 of member data, for every fixture that
// builds headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/crc16.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The CRC a header stores for `data`.
inline uint16_t Crc16(const Bytes& data) { return lzhf::format::UpdateCrc16(0, data.data(), data.size()); }


// Hand-made member headers, for the cases no archiver writes.

// Bytes 2..20 of every level: method, sizes, time field, attribute, level.
inline Bytes CommonFields(const char* method, uint32_t packed, uint32_t unpacked, uint32_t timeField, uint8_t level) {
    Bytes b(method, method + 5);
    Put32(b, packed);
    Put32(b, unpacked);
    Put32(b, timeField);
    b.push_back(0x20);
    b.push_back(level);
    return b;
}

// A level-0 or level-1 header: `tail` follows the name (CRC, OS byte, ...),
// so headerSize - nameLength = 20 + tail.size().
inline Bytes BaseHeader(uint8_t level, const Bytes& name, const Bytes& tail, uint32_t packed = 0,
                        uint32_t dosDateTime = 0x2B290DD4, const char* method = "-lh0-") {
    Bytes body = CommonFields(method, packed, packed, dosDateTime, level);
    body.push_back(uint8_t(name.size()));
    Append(body, name);
    Append(body, tail);
    Bytes header{uint8_t(body.size()), 0};
    Append(header, body);
    uint8_t sum = 0;
    for (size_t i = 2; i < header.size(); ++i) sum = uint8_t(sum + header[i]);
    header[1] = sum;
    return header;
}

// A level-0 member: header, then packed.  With crc the header carries it
// (and an OS byte); without, the header has no CRC field at all.
inline Bytes Level0Member(const char* method, const Bytes& packed, uint32_t unpacked, std::optional<uint16_t> crc,
                          const std::string& name = "m.bin") {
    Bytes body = CommonFields(method, static_cast<uint32_t>(packed.size()), unpacked, 0x2B290DD4, 0);
    body.push_back(static_cast<uint8_t>(name.size()));
    Append(body, Text(name));
    if (crc) {
        Put16(body, *crc);
        body.push_back('M');
    }
    Bytes member{static_cast<uint8_t>(body.size()), 0};
    Append(member, body);
    uint8_t sum = 0;
    for (size_t i = 2; i < member.size(); ++i) sum = static_cast<uint8_t>(sum + member[i]);
    member[1] = sum;
    Append(member, packed);
    return member;
}

// One extended header: type and data; the chain builder adds the next size.
struct Extended {
    uint8_t type;
    Bytes data;
};

// The chain's bytes; each header ends with the size of the next one.
inline Bytes Chain(const std::vector<Extended>& headers) {
    Bytes b;
    for (size_t i = 0; i < headers.size(); ++i) {
        b.push_back(headers[i].type);
        Append(b, headers[i].data);
        Put16(b, i + 1 < headers.size() ? uint32_t(headers[i + 1].data.size() + 3) : 0);
    }
    return b;
}
inline uint32_t FirstSize(const std::vector<Extended>& headers) {
    return headers.empty() ? 0 : uint32_t(headers[0].data.size() + 3);
}

// A level-2 header; `lengthAdjust` makes the stated total length differ
// from the true one.
inline Bytes Level2Header(const std::vector<Extended>& headers, uint32_t packed = 0, uint32_t unixTime = 1000000000,
                          uint8_t os = 'U', int lengthAdjust = 0, const char* method = "-lh5-") {
    Bytes b{0, 0};
    Append(b, CommonFields(method, packed, packed, unixTime, 2));
    Put16(b, 0x1234);  // data CRC
    b.push_back(os);
    Put16(b, FirstSize(headers));
    Append(b, Chain(headers));
    uint32_t length = uint32_t(int(b.size()) + lengthAdjust);
    b[0] = uint8_t(length);
    b[1] = uint8_t(length >> 8);
    return b;
}

// A header followed by its member's data.
inline Bytes HeaderAndData(Bytes header, const std::string& data) {
    Append(header, Text(data));
    return header;
}

// A directory extended header's payload of `length` bytes and its 0xFF.
inline Bytes LongDirectory(size_t length) {
    Bytes b(length, 'd');
    b.push_back(0xFF);
    return b;
}

// The payload of extended header 0x42: 64-bit packed and original sizes.
inline Bytes WideSizes(uint64_t packed, uint64_t unpacked) {
    Bytes b;
    for (uint64_t v : {packed, unpacked})
        for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// A level-3 header: the word 4, 32-bit sizes, the chain at byte 32, the
// total header size at 24; `totalAdjust` makes the stated total differ
// from the true one.
inline Bytes Level3Header(const std::vector<Extended>& headers, uint32_t packed = 0, uint8_t level = 3,
                          int totalAdjust = 0, const char* method = "-lh5-", uint32_t unixTime = 1000000000) {
    Bytes b{4, 0};
    Append(b, CommonFields(method, packed, packed, unixTime, level));
    Put16(b, 0x1234);  // data CRC
    b.push_back('M');
    Put32(b, 0);  // total header size, set below
    Put32(b, headers.empty() ? 0 : uint32_t(headers[0].data.size() + 5));
    for (size_t i = 0; i < headers.size(); ++i) {
        b.push_back(headers[i].type);
        Append(b, headers[i].data);
        Put32(b, i + 1 < headers.size() ? uint32_t(headers[i + 1].data.size() + 5) : 0);
    }
    uint32_t total = uint32_t(int(b.size()) + totalAdjust);
    for (size_t i = 0; i < 4; ++i) b[24 + i] = uint8_t(total >> (8 * i));
    return b;
}

// A level-1 header carrying `headers`; packed counts the chain, as archivers write it.
inline Bytes Level1Header(const Bytes& name, const std::vector<Extended>& headers, uint32_t dataBytes = 0) {
    Bytes tail;
    Put16(tail, 0x1234);
    tail.push_back('M');
    Put16(tail, FirstSize(headers));
    Bytes chain = Chain(headers);
    Bytes b = BaseHeader(1, name, tail, uint32_t(chain.size()) + dataBytes);
    Append(b, chain);
    return b;
}

// A stored member: a level-0 header with CRC and OS byte, then its data.
inline Bytes StoredMember(const std::string& name, const Bytes& data, uint32_t dosDateTime = 0x2B290DD4) {
    Bytes tail{0x34, 0x12, 'M'};
    Bytes b = BaseHeader(0, Text(name), tail, uint32_t(data.size()), dosDateTime);
    Append(b, data);
    return b;
}

}  // namespace testing_support
