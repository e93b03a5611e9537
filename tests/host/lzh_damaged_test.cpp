// `lzh test` on every archive of the damaged-archive table: it ends soon
// with a message and exit 1 where the archive is damaged (2 where the file
// holds no archive it can read), and its memory does not follow what the
// archive states.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "damaged_archives.h"
#include "temp_dir.h"

namespace {

struct LzhRun {
    int exitCode = -1;
    std::string output;  // standard output and error
    long peakKiB = 0;    // the child's peak resident set
    double seconds = 0;
};

// Runs `lzh test path` under peak_rss, its output going to `outPath`; one
// still running after a minute is killed, so a hang fails the test instead
// of stopping it.
LzhRun LzhTest(const std::string& path, const std::string& outPath) {
    const std::string peakPath = outPath + ".peak";
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0), dup2(out, 1), dup2(out, 2);
        execl(LZHF_PEAK_RSS_PATH, LZHF_PEAK_RSS_PATH, peakPath.c_str(), LZHF_LZH_PATH, "test", path.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 60000) kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    LzhRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream(peakPath) >> run.peakKiB;
    std::ifstream in(outPath);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

std::string FileName(std::string name) {
    for (char& c : name)
        if (c == '/') c = '_';
    return name + ".lzh";
}

TEST(LzhOnDamagedArchives, EndsWithAMessageAndExitOneInSmallMemory) {
    testing_support::TempDir dir;
    const std::vector<damaged::Case> table = damaged::Cases(LZHF_TEST_DATA);

    // What lzh takes to test a sound archive: the yardstick for the rest.
    const LzhRun sound =
        LzhTest(std::string(LZHF_TEST_DATA) + "/corpus/lh5-level1.lzh", (dir.path() / "sound.out").string());
    ASSERT_EQ(sound.exitCode, 0) << sound.output;

    // The runs, several at a time: each lzh has its own file and output.
    std::vector<LzhRun> runs(table.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::clamp(std::thread::hardware_concurrency(), 1u, 8u); ++w) {
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < table.size();) {
                const std::string path = (dir.path() / FileName(table[i].name)).string();
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(table[i].bytes.data()),
                           static_cast<std::streamsize>(table[i].bytes.size()));
                runs[i] = LzhTest(path, path + ".out");
            }
        });
    }
    for (std::thread& worker : workers) worker.join();

    long peakKiB = 0;
    std::string peakCase;
    for (size_t i = 0; i < table.size(); ++i) {
        const damaged::Case& c = table[i];
        const LzhRun& run = runs[i];
        SCOPED_TRACE(c.name);
        // Exit 2 says the file cannot be read as an archive at all.
        const bool notAnArchive = run.exitCode == 2 && run.output.find("not an LZH archive") != std::string::npos;
        if (c.MustFail()) {
            EXPECT_TRUE(run.exitCode == 1 || notAnArchive) << run.exitCode << " " << run.output;
        } else {
            EXPECT_TRUE(run.exitCode <= 1 || notAnArchive) << run.exitCode << " " << run.output;
        }
        if (run.exitCode != 0) {
            EXPECT_NE(run.output.find(FileName(c.name)), std::string::npos)
                << "no message names the file: " << run.output;
        }
        EXPECT_LT(run.seconds, 30.0) << "a hang";
        // Generous: a record of each host call, or a buffer of the stated
        // size, would be far above it.
        EXPECT_LT(run.peakKiB, sound.peakKiB + 32 * 1024) << "peak " << run.peakKiB << " KiB";
        if (run.peakKiB > peakKiB) peakKiB = run.peakKiB, peakCase = c.name;
    }
    RecordProperty("soundPeakKiB", std::to_string(sound.peakKiB));
    RecordProperty("damagedPeakKiB", std::to_string(peakKiB) + " (" + peakCase + ")");
    std::printf("lzh test peak resident: %ld KiB on a sound archive, at most %ld KiB on the table (%s)\n",
                sound.peakKiB, peakKiB, peakCase.c_str());
}

}  // namespace
