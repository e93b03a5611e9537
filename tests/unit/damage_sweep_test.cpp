// Real archives with a few bytes damaged, many times over: every run must
// end, and nothing damaged may be reported as delivered.  Run under the
// sanitizers this also shows any out-of-bounds access the damage provokes.
#include <gtest/gtest.h>

#include <random>

#include "exercise_archive.h"

namespace {

const char* const kArchives[] = {
    "lh0-level0.lzh",
    "lh1-level1.lzh",
    "lh4-level0.lzh",
    "lh5-level2.lzh",
    "lh6-level1.lzh",
    "lh7-level2.lzh",
    "lzs-level1.lzh",
    "lz5-level1.lzh",
    "sjis-names-level2.lzh",
    "selfext-lh5.exe",
    "realworld/unlha32/lh2.lzh",
    "realworld/lha_amiga_122/lh4.lzh",
    "realworld/lha_osk_201/h2_lh1.lzh",
    "realworld/larc333/lz5.lzs",
};

TEST(DamageSweep, IntactArchivesDeliverEveryMember) {
    for (const char* name : kArchives) {
        const auto bytes = testing_support::ReadFileBytes(std::string(LZHF_TEST_DATA) + "/corpus/" + name);
        ASSERT_FALSE(bytes.empty()) << name;
        const uint16_t type = std::string(name).ends_with(".exe") ? LZHF_FILETYPE_SELF_EXTRACTING : LZHF_FILETYPE_PLAIN;
        exercise::Outcome outcome = exercise::ExerciseArchive(bytes, type);
        EXPECT_GT(outcome.membersListed, 0) << name;
        EXPECT_EQ(outcome.membersDelivered, outcome.membersListed) << name;
        EXPECT_TRUE(outcome.violations.empty()) << name << ": " << outcome.violations.front();
    }
}

TEST(DamageSweep, DamagedArchivesNeverPassOffBadBytes) {
    std::mt19937 random(20261222);
    for (const char* name : kArchives) {
        const auto original = testing_support::ReadFileBytes(std::string(LZHF_TEST_DATA) + "/corpus/" + name);
        ASSERT_FALSE(original.empty()) << name;
        const uint16_t type = std::string(name).ends_with(".exe") ? LZHF_FILETYPE_SELF_EXTRACTING : LZHF_FILETYPE_PLAIN;
        for (int round = 0; round < 150; ++round) {
            auto damaged = original;
            // About 1% of the bytes, at least one.
            const size_t changes = 1 + damaged.size() / 100;
            for (size_t i = 0; i < changes; ++i) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
            exercise::Outcome outcome = exercise::ExerciseArchive(damaged, type);
            ASSERT_TRUE(outcome.violations.empty()) << name << " round " << round << ": " << outcome.violations.front();
        }
    }
}

}  // namespace
