// The corpus manifests (MANIFEST.tsv) and the listing rows they imply: what
// a host should see for each member of an archive made by a real archiver.
// Needs nothing of the filter, so white-box and host tests share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace manifest {

struct Member {
    std::map<std::string, std::string> column;
    const std::string& operator[](const std::string& name) const { return column.at(name); }
};

struct Archive {
    std::string name;  // path relative to the manifest's folder
    std::vector<Member> members;
    uint32_t archiveOffset() const { return uint32_t(std::stoul(members.at(0)["archive_offset"])); }
};

inline std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos) return fields;
        from = tab + 1;
    }
}

// Rows grouped by archive, in file order.
inline std::vector<Archive> Read(const std::string& folder) {
    std::ifstream file(folder + "/MANIFEST.tsv");
    std::string line;
    std::getline(file, line);
    std::vector<std::string> names = SplitTabs(line);
    std::vector<Archive> archives;
    while (std::getline(file, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields = SplitTabs(line);
        Member m;
        for (size_t c = 0; c < names.size(); ++c) m.column[names[c]] = c < fields.size() ? fields[c] : "";
        if (archives.empty() || archives.back().name != m["archive"]) archives.push_back({m["archive"], {}});
        archives.back().members.push_back(m);
    }
    return archives;
}

inline std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A display name as a row holds it: "/" becomes the backslash and "\xNN"
// the byte it stands for.
inline std::string FromDisplayName(const std::string& shown) {
    std::string bytes;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown.compare(i, 2, "\\x") == 0 && i + 3 < shown.size()) {
            bytes.push_back(char(std::stoi(shown.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            bytes.push_back(shown[i] == '/' ? '\\' : shown[i]);
        }
    }
    return bytes;
}

inline uint32_t DosValue(int year, int month, int day, int hour, int minute, int second) {
    return uint32_t((year - 1980) << 9 | month << 5 | day) << 16 | uint32_t(hour << 11 | minute << 5 | second / 2);
}

// "YYYY-MM-DD hh:mm:ss" as a DOS date and time.
inline uint32_t DosFromText(const std::string& text) {
    int y, mo, d, h, mi, s;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return 0;
    return DosValue(y, mo, d, h, mi, s);
}

// A UNIX time as a DOS date and time in UTC; before 1980 the day becomes
// 1980-01-01 and the time of day stays.
inline uint32_t DosFromUnix(const std::string& seconds) {
    constexpr int64_t k1980 = 315532800;
    int64_t t = std::stoll(seconds);
    if (t < k1980) t = k1980 + t % 86400;
    std::time_t instant = static_cast<std::time_t>(t);
    std::tm utc{};
    gmtime_r(&instant, &utc);
    return DosValue(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

struct Row {
    std::string name;  // stored bytes, backslash-separated
    uint32_t size = 0;
    uint32_t modified = 0;  // DOS date << 16 | DOS time
    std::string type;
};

// The rows a listing of `archive` shows.  The corpus folder's manifest
// names members by their bytes; the real-world one by an ASCII display
// name (in which a missing directory separator has been put back).
inline std::vector<Row> ExpectedRows(const Archive& archive, bool realWorld) {
    std::vector<Row> rows;
    for (const Member& m : archive.members) {
        if (m["member_index"] == "-") continue;
        // An entry with an empty name is listed, directory or not.
        bool directory = realWorld ? m["kind"] == "dir" && !m["stored_name"].empty() : m["stored_name"].ends_with("/");
        if (directory) continue;
        Row row;
        if (realWorld) {
            row.name = FromDisplayName(m["stored_name"]);
        } else {
            row.name = FromHex(m["stored_name_hex"]);
            for (char& c : row.name)
                if (c == '/' || c == '\xFF') c = '\\';
            if (row.name.size() > 256) row.name.resize(256);
        }
        row.size = uint32_t(std::stoull(m["unpacked_size"]));
        bool dosStored = std::stoi(m["header_level"]) < 2;
        row.modified = realWorld && dosStored ? DosFromText(m["dos_datetime"])
                                              : DosFromUnix(m[realWorld ? "mtime_unix" : "mtime"]);
        if (row.modified == 0) row.modified = 0x21223801;  // the filter's stand-in for "no date"
        const std::string& os = m["os_id"];
        row.type = os == "M" ? "MSDOS" : os == "U" ? "UNIX" : "Unknown";
        rows.push_back(row);
    }
    return rows;
}

// One line per row, readable in a failure message.
inline std::string Describe(const std::string& name, uint32_t size, uint32_t modified, const std::string& type) {
    std::string shown;
    char part[12];
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        std::snprintf(part, sizeof part, c >= 0x20 && c < 0x7F ? "%c" : "<%02x>", c);
        shown += part;
    }
    std::snprintf(part, sizeof part, "%08x", modified);
    return shown + " size=" + std::to_string(size) + " modified=" + part + " " + type;
}

inline std::vector<std::string> Describe(const std::vector<Row>& rows) {
    std::vector<std::string> lines;
    for (const Row& r : rows) lines.push_back(Describe(r.name, r.size, r.modified, r.type));
    return lines;
}

}  // namespace manifest
