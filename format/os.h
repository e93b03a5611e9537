// The OS identifier byte: the system whose archiver wrote a header.  Level
// 1 keeps it after the name's CRC, levels 2 and 3 at byte 23, level 0 as
// the first byte of its extension area.
#pragma once

#include <cstdint>

namespace lzhf::format {

inline constexpr uint8_t kOsGeneric = 0x00;
inline constexpr uint8_t kOsMsDos = 'M';  // also what Windows archivers write
inline constexpr uint8_t kOsOs2 = '2';
inline constexpr uint8_t kOsOs9 = '9';
inline constexpr uint8_t kOsOs68k = 'K';  // OS-9/68k: its permission word is not a UNIX mode
inline constexpr uint8_t kOsOs386 = '3';
inline constexpr uint8_t kOsHuman68k = 'H';
inline constexpr uint8_t kOsUnix = 'U';
inline constexpr uint8_t kOsCpm = 'C';
inline constexpr uint8_t kOsFlex = 'F';
inline constexpr uint8_t kOsMacOs = 'm';
inline constexpr uint8_t kOsRunser = 'R';
inline constexpr uint8_t kOsTownsOs = 'T';
inline constexpr uint8_t kOsXosk = 'X';
inline constexpr uint8_t kOsJava = 'J';
inline constexpr uint8_t kOsWindows95 = 'w';
inline constexpr uint8_t kOsWindowsNt = 'W';
inline constexpr uint8_t kOsAmiga = 'A';
inline constexpr uint8_t kOsAtari = 'a';
inline constexpr uint8_t kOsLhark = ' ';  // LHARK, whose -lh7- is its own code

// The system's name ("MS-DOS", "OS-9/68k", ...; "generic" for 0), or null
// for a byte no archiver is known to write.
const char* SystemName(uint8_t os);

// The system as the filter's listing names it: "MSDOS", "UNIX" or "Unknown".
const char* ListedSystemName(uint8_t os);

}  // namespace lzhf::format
