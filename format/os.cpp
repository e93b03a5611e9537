#include "os.h"

#include <array>

namespace lzhf::format {

namespace {

struct System {
    uint8_t os;
    const char* name;
};

// The original documentation's list (M, 2, 9, K, 3, H, U, C, F, m, R) and
// what later archivers added.
constexpr System kSystems[] = {
    {kOsGeneric, "generic"},
    {kOsMsDos, "MS-DOS"},
    {kOsOs2, "OS/2"},
    {kOsOs9, "OS-9"},
    {kOsOs68k, "OS-9/68k"},
    {kOsOs386, "OS/386"},
    {kOsHuman68k, "Human68K"},
    {kOsUnix, "UNIX"},
    {kOsCpm, "CP/M"},
    {kOsFlex, "FLEX"},
    {kOsMacOs, "Mac OS"},
    {kOsRunser, "Runser"},
    {kOsTownsOs, "TownsOS"},
    {kOsXosk, "XOSK"},
    {kOsJava, "Java"},
    {kOsWindows95, "Windows 95"},
    {kOsWindowsNt, "Windows NT"},
    {kOsAmiga, "Amiga"},
    {kOsAtari, "Atari"},
    {kOsLhark, "LHARK"},
};

// Every byte's name, null for a byte no archiver writes: the listing asks
// for one on every line.
constexpr std::array<const char*, 256> kNames = [] {
    std::array<const char*, 256> names{};
    for (const System& system : kSystems) names[system.os] = system.name;
    return names;
}();

}  // namespace

const char* SystemName(uint8_t os) { return kNames[os]; }

const char* ListedSystemName(uint8_t os) { return os == kOsMsDos ? "MSDOS" : os == kOsUnix ? "UNIX" : "Unknown"; }

}  // namespace lzhf::format
