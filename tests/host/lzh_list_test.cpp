// lzh list: the table, the verbose table and JSON, names and times.
#include "listing.h"
#include "lzh_cli.h"

namespace {

using namespace lzhcli;

TEST(LzhList, ListShowsEveryMemberAsTheManifestHasIt) {
    struct Case {
        std::string folder, name;
        std::vector<std::string> options = {};
    };
    const std::vector<Case> archives = {
        {kCorpus, "lh5-level1.lzh"},
        {kCorpus, "lh0-level0-dirs.lzh"},
        {kCorpus, "sjis-names-level0.lzh"},
        {kCorpus, "sjis-names-level2.lzh"},
        {kCorpus, "latin1-names-level2.lzh", {"--encoding", "ISO-8859-1"}},
        {kCorpus, "long-name-level2.lzh"},
        {kCorpus, "selfext-lh5.exe"},
        {kCorpus, "selfext-false-signature.exe"},
        {kCorpus + "/realworld", "explzh_723/declha_sfx_ansi.exe"},
        {kCorpus + "/realworld", "lhmelt_16536/sfx_winsfx_213.exe"},
        // An Amiga program whose stub holds a small archive of its own, and
        // stubs whose programs have no MZ header.
        {kCorpus + "/realworld", "lha_amiga_122/sfx.run"},
        {kCorpus + "/realworld", "lharc113/sfx.com"},
        {kCorpus + "/realworld", "lharc_atari_313a/sfx.tos"},
        {kCorpus + "/realworld", "regression/unixsep.lzh"},
        {kCorpus, "lh5-level1-dirs.lzh"},
        {kCorpus + "/realworld", "regression/dir.lzh"},
        {kCorpus + "/realworld", "lengths/lh1-0.lzh"},
        {kCorpus + "/realworld", "lha_osk_201/h1_lh5.lzh"},
    };
    for (const auto& [folder, name, options] : archives) {
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"list", folder + "/" + name};
        args.insert(args.end(), options.begin(), options.end());
        Outcome listed = Lzh(args);
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_EQ(listed.err, "");
        std::vector<std::string> lines = Lines(listed.out);
        const bool realWorld = folder.ends_with("realworld");
        std::vector<std::string> expected;
        uint64_t total = 0;
        const std::vector<manifest::Archive> archivesThere = manifest::Read(folder);
        for (const manifest::Member& m : InManifest(archivesThere, name).members) {
            if (m["member_index"] == "-") continue;
            expected.push_back(ListedLine(m, realWorld));
            total += std::stoull(m["unpacked_size"]);
        }
        ASSERT_EQ(lines.size(), expected.size() + 4) << listed.out;
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[2 + i], expected[i]);
        EXPECT_TRUE(
            lines.back().starts_with(std::string(10 - std::to_string(total).size(), ' ') + std::to_string(total)));
        EXPECT_TRUE(
            lines.back().ends_with(std::to_string(expected.size()) + (expected.size() == 1 ? " member" : " members")))
            << lines.back();
    }
}

// The long listing's ratio reads as printf's "%.1f%%" makes it: exact
// ties, which go to the even tenth, shares too large for the short way,
// and a spread of packed sizes over a spread of sizes.
TEST(LzhList, RatioRoundsAsPrintfDoes) {
    const auto printed = [](uint64_t packed, uint64_t size) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f%%", 100.0 * double(packed) / double(size));
        return std::string(text);
    };
    std::vector<std::pair<uint64_t, uint64_t>> cases = {
        {0, 1},          {1, 16},         {3, 16},         {5, 16},      {1, 2000},     {1, 3},
        {2, 3},          {1, 1},          {7, 1},          {9999999, 1}, {10000000, 1}, {123456789, 1000},
        {1ull << 40, 3}, {UINT64_MAX, 1}, {1, UINT64_MAX},
    };
    uint64_t x = 20261223;
    auto next = [&x] { return (x = x * 6364136223846793005u + 1442695040888963407u) >> 24; };
    for (int i = 0; i < 100000; ++i) {
        const uint64_t size = next() % 5000 + 1;
        cases.emplace_back(next() % (3 * size), size);
    }
    for (const auto& [packed, size] : cases)
        EXPECT_EQ(lzh::Ratio(packed, size), printed(packed, size)) << packed << "/" << size;
}

TEST(LzhList, FindsTheArchiveWhereverTheProgramPartEnds) {
    // A header in the first bytes opens as a plain archive; inside the first
    // 4096 bytes as self-extracting; further in, the tool hands the filter a
    // stream that starts at the header.
    struct Case {
        std::string file;
        std::string type;
        std::string offset;
    };
    const std::vector<Case> cases = {
        {kCorpus + "/lh5-level2.lzh", "LZH Compress", "0"},
        {kCorpus + "/selfext-lh5-stub80.exe", "Self-Extracting LZH", "80"},
        {kCorpus + "/selfext-false-signature.exe", "Self-Extracting LZH", "700"},
        {kCorpus + "/realworld/explzh_723/declha_sfx_ansi.exe", "LZH Compress", "36352"},
        {kCorpus + "/realworld/lhmelt_16536/sfx_winsfx_213.exe", "LZH Compress", "14970"},
        // Past the archive of SFXUsage.txt at 5596, inside the stub.
        {kCorpus + "/realworld/lha_amiga_122/sfx.run", "LZH Compress", "6112"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Outcome listed = Lzh({"list", "--json", c.file});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_NE(listed.out.find("\"type\":\"" + c.type + "\",\"offset\":" + c.offset + ","), std::string::npos)
            << listed.out;
    }
}

TEST(LzhList, JsonGivesOneDocumentPerArchiveInOrder) {
    const std::string sjis = kCorpus + "/sjis-names-level1.lzh";
    const std::string link = kCorpus + "/realworld/lha_unix114i/h2_symlink3.lzh";
    const std::string bad = kCorpus + "/zero-bytes.lzh";
    Outcome o = Lzh({"list", "--json", "-j", "3", sjis, bad, link});
    EXPECT_EQ(o.exitCode, 2);
    std::vector<std::string> docs = Lines(o.out);
    ASSERT_EQ(docs.size(), 3u) << o.out;
    EXPECT_TRUE(
        docs[0].starts_with("{\"schema\":1,\"archive\":\"" + sjis +
                            "\",\"type\":\"LZH Compress\",\"offset\":0,\"name_encoding\":\"CP932\",\"members\":["));
    // The stored bytes as they are, 0xFF between directories; the 0x5C
    // inside a double-byte character stays what it is.
    EXPECT_NE(docs[0].find("{\"name\":\"日本語/\",\"stored_name_hex\":\"93fa967b8ceaff\",\"kind\":\"dir\",\"size\":0,"),
              std::string::npos)
        << docs[0];
    EXPECT_NE(docs[0].find(
                  "{\"name\":\"日本語/表示.txt\",\"stored_name_hex\":\"93fa967b8ceaff955c8ea62e747874\","
                  "\"kind\":\"file\",\"size\":800,\"packed_size\":406,\"ratio\":0.5075,\"modified\":\"2001-09-"
                  "09T01:46:42+00:00\","
                  "\"os\":\"MS-DOS\",\"os_id\":77,\"method\":\"-lh5-\",\"crc16\":\"d9b2\",\"header_level\":1,"
                  "\"header_check\":\"ok\",\"position\":2,\"header_offset\":42,\"recovered\":false,"
                  "\"damage_offset\":null,\"dos_attributes\":32,"
                  "\"unix_mode\":null,\"uid\":null,\"gid\":null,\"user\":null,\"group\":null,\"comment\":null}"),
              std::string::npos)
        << docs[0];
    EXPECT_TRUE(docs[0].ends_with("],\"total_size\":1800,\"complete\":true,\"damaged_regions\":[]}"));
    EXPECT_EQ(docs[1], "{\"schema\":1,\"archive\":\"" + bad + "\",\"error\":\"not an LZH archive\"}");
    EXPECT_NE(docs[2].find("\"name\":\"subdir/symlink\",\"stored_name_hex\":\"737562646972"), std::string::npos);
    EXPECT_NE(docs[2].find("\"kind\":\"link\""), std::string::npos);
    EXPECT_NE(docs[2].find("\"unix_mode\":\"120777\",\"uid\":1000,\"gid\":1000"), std::string::npos) << docs[2];
    EXPECT_NE(docs[2].find("\"link_target\":\"/absolute/path\""), std::string::npos);
}

TEST(LzhList, EachArchiveDecodesItsNamesInOneEncoding) {
    // Names that are neither UTF-8 nor CP932 from an MS-DOS archive, whose
    // other names decide: Latin-1 (neither is valid EUC-JP).
    for (const std::string name : {"latin1-names-level1.lzh", "latin1-names-level2.lzh"}) {
        Outcome o = Lzh({"list", kCorpus + "/" + name});
        EXPECT_EQ(o.exitCode, 0);
        // The two leading spaces and the newline pin the whole name column, so a longer name that
        // merely contains this one would not pass.
        EXPECT_NE(o.out.find("  café.txt\n"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("  naïve/Größe.bin\n"), std::string::npos) << o.out;
    }
    // Hand-built: the EUC-JP of "日本語.txt" from UNIX; the same bytes from
    // an Amiga read as Latin-1; UTF-16 names where stored win over the 8-bit
    // ones; the member's own code page 65001 makes its bytes UTF-8.
    TempDir work;
    // Pairs of bytes make one character in EUC-JP: C6FC 日, CBDC 本, B8EC 語. Read singly as Latin-1
    // the same six bytes are Æ ü Ë Ü ¸ ì, which is what the second case expects.
    const std::string euc = "\xC6\xFC\xCB\xDC\xB8\xEC.txt";
    struct Case {
        std::string bytes, encoding, shown;
    };
    // The '\0' added to each case is the archive's end mark. Strings with zero bytes inside carry
    // an explicit length, or they would stop at the first one: 8 bytes are the four UTF-16 units
    // of "né.t", 10 are "déjà" plus the 0xFFFF separator. In the last case E9 FD 00 00 is
    // little-endian 65001, so that member is UTF-8, while the lone E9 of member "b" decides the
    // archive's own encoding, ISO-8859-1.
    const std::vector<Case> cases = {
        {Level2Member("a", {{0x01, euc}}, 'U') + '\0', "EUC-JP", "日本語.txt"},
        {Level2Member("a", {{0x01, euc}}, 'A') + '\0', "ISO-8859-1", "ÆüËÜ¸ì.txt"},
        {Level2Member("a", {{0x01, "plain.txt"},
                            {0x02, std::string("d\xE9j\xE0\xFF")},
                            {0x44, std::string("n\0\xE9\0.\0t\0", 8)},
                            {0x45, std::string("d\0\xE9\0j\0\xE0\0\xFF\xFF", 10)}}) +
             '\0',
         "CP932", "déjà/né.t"},  // the 8-bit bytes read as CP932 would be wrong
        {Level2Member("a", {{0x46, std::string("\xE9\xFD\0\0", 4)}, {0x01, "\xC3\xA9t\xC3\xA9"}}, 'M') +
             Level2Member("b", {{0x01, "\xE9"}}, 'M') + '\0',
         "ISO-8859-1", "été"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const fs::path archive = WriteBytes(work.path() / "names.lzh", c.bytes);
        Outcome o = Lzh({"list", "--json", archive.string()});
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_NE(o.out.find("\"name_encoding\":\"" + c.encoding + "\""), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("{\"name\":\"" + c.shown + "\""), std::string::npos) << o.out;
    }
    // An encoding given by hand overrides the detection: the CP932 names no longer come out as
    // Japanese, and the listing still succeeds.
    Outcome forced = Lzh({"list", "--encoding", "ISO-8859-1", kCorpus + "/sjis-names-level2.lzh"});
    EXPECT_EQ(forced.exitCode, 0);
    EXPECT_EQ(forced.out.find("日本語"), std::string::npos) << forced.out;
}

TEST(LzhList, EveryStoredByteOfANameIsKeptAndCommentsAreShown) {
    // stored_name_hex as every manifest has it, Amiga file comments after
    // a NUL in the name field included.
    for (const std::string& folder : {kCorpus, kCorpus + "/realworld"}) {
        for (const manifest::Archive& archive : manifest::Read(folder)) {
            SCOPED_TRACE(archive.name);
            const std::string json = Lzh({"list", "--json", folder + "/" + archive.name}).out;
            std::vector<std::string> listed, stored;
            const std::string key = "\"stored_name_hex\":\"";
            for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
                listed.push_back(json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size()));
            for (const manifest::Member& m : archive.members)
                if (m["member_index"] != "-") stored.push_back(m["stored_name_hex"]);
            if (json.find("\"complete\":false") != std::string::npos) stored.resize(listed.size());
            EXPECT_EQ(listed, stored);
        }
    }
    const std::string amiga = kCorpus + "/realworld/morphos_lha_2717/h0_metadata.lzh";
    Outcome verbose = Lzh({"list", "-v", amiga});
    EXPECT_EQ(Lines(verbose.out).at(3), std::string(133, ' ') + ": This is a comment on the file.");
    Outcome json = Lzh({"list", "--json", amiga});
    EXPECT_NE(json.out.find("{\"name\":\"metadata.txt\","), std::string::npos);
    EXPECT_NE(json.out.find(",\"comment\":\"This is a comment on the file.\"}"), std::string::npos) << json.out;
}

TEST(LzhList, NamesInTheCapFormAreRecognised) {
    // The CP932 of "日本語\表.txt" in the CAP form: bytes above 0x7F as
    // ":xx", the others as they are, so the 0x5C that ends 表 is no
    // separator.
    const std::string sjis = ":93:fa:96{:8c:ea\\:95\\.txt";
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> options;
        std::string encoding;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {{sjis, "plain.txt"}, {}, "CAP:CP932", {"日本語/表.txt", "plain.txt"}},
        {{sjis}, {"--encoding", "cap"}, "CAP:CP932", {"日本語/表.txt"}},
        {{sjis}, {"--encoding=ISO-8859-1"}, "ISO-8859-1", {":93:fa:96{:8c:ea/:95/.txt"}},
        // Only the bytes of a Latin-1 name: taken for CAP only when asked.
        {{":e9t:e9.txt"}, {}, "UTF-8", {":e9t:e9.txt"}},
        {{":e9t:e9.txt"}, {"--encoding", "CAP"}, "CAP:ISO-8859-1", {"été.txt"}},
        // A colon that starts no escape: not the CAP form.
        {{":93:fa:96{:8c:ea.txt", "c:x.txt"}, {}, "UTF-8", {":93:fa:96{:8c:ea.txt", "c:x.txt"}},
        {{":c6:fc:cb:dc:b8:ec.txt"}, {"--encoding", "cap:EUC-JP"}, "CAP:EUC-JP", {"日本語.txt"}},
    };
    TempDir work;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.front() + " " + c.encoding);
        std::vector<StoredMember> members;
        for (const std::string& name : c.names) members.push_back({name, "x"});
        const fs::path archive = WriteArchive(work.path() / "cap.lzh", members);
        std::vector<std::string> args = {"list", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(archive.string());
        Outcome o = Lzh(args);
        EXPECT_EQ(o.exitCode, 0) << o.err;
        EXPECT_NE(o.out.find("\"name_encoding\":\"" + c.encoding + "\""), std::string::npos) << o.out;
        for (const std::string& shown : c.shown)
            EXPECT_NE(o.out.find("{\"name\":\"" + shown + "\""), std::string::npos) << o.out;
    }
    // What one archive's names decided does not carry over to the next.
    const fs::path cap = WriteArchive(work.path() / "first.lzh", {{sjis, "x"}});
    const fs::path plain = WriteArchive(work.path() / "second.lzh", {{":41b.txt", "x"}});
    for (const std::string jobs : {"-j1", "-j2"}) {
        Outcome o = Lzh({"list", "-1", jobs, cap.string(), plain.string(), cap.string()});
        EXPECT_EQ(o.out, "日本語/表.txt\n:41b.txt\n日本語/表.txt\n");
    }
}

TEST(LzhList, NamesOnlyOneALineOrEndedByNul) {
    Outcome lines = Lzh({"list", "-1", kCorpus + "/lh5-level2-dirs.lzh", kCorpus + "/lh0-level1.lzh"});
    EXPECT_EQ(lines.exitCode, 0) << lines.err;
    std::string names = "docs/\ndocs/img/\ndocs/img/logo.bin\ndocs/intro.txt\nempty-dir/\n";
    for (const ExpectedMember& m : Expected(kCorpus, "lh0-level1.lzh")) names += m.name + "\n";
    EXPECT_EQ(lines.out, names);

    // Names as stored go to a program as they are; a terminal sees them escaped.
    TempDir work;
    const fs::path archive = WriteArchive(work.path() / "odd.lzh", {{"two\nlines.txt", "a"}, {"dir\\tab\t", "b"}});
    Outcome nul = Lzh({"list", "-0", archive.string()});
    EXPECT_EQ(nul.exitCode, 0) << nul.err;
    EXPECT_EQ(nul.out, std::string("two\nlines.txt\0dir/tab\t\0", 23));
    Outcome shown = Lzh({"list", "-1", archive.string()});
    EXPECT_EQ(shown.out, "two\\x0Alines.txt\ndir/tab\\x09\n");
}

TEST(LzhList, NamesNeverReachTheTerminalRaw) {
    TempDir work;
    // The first name holds a whole terminal sequence, ESC ]0; up to BEL, which would set the
    // window title if printed raw; the second holds a bell and a carriage return.
    const fs::path archive = WriteArchive(work.path() / "escapes.lzh", {
                                                                           {"\x1b]0;owned\x07title.txt", "a"},
                                                                           {"bell\x07\x0d.txt", "b"},
                                                                       });
    Outcome o = Lzh({"list", archive.string()});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
    // Control bytes appear as a backslash, x and two upper-case hex digits, so 0x1b becomes \x1B,
    // while the printable rest of the sequence stays readable.
    EXPECT_NE(o.out.find("  \\x1B]0;owned\\x07title.txt\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  bell\\x07\\x0D.txt\n"), std::string::npos) << o.out;
}

}  // namespace

namespace {

TEST(LzhList, VerboseShowsEveryHeaderFieldAndGrandTotal) {
    const std::string unix = kCorpus + "/realworld/lha_unix114i/h1_symlink.lzh";
    const std::string amiga = kCorpus + "/realworld/lha_amiga_122/lh0_dirs_bug.lzh";
    Outcome o = Lzh({"list", "-v", unix, amiga});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_GE(lines.size(), 5u);
    // With several archives, the archive's name heads the table, which puts the column heads on
    // the second line. Just the first 60 characters, up to "Hdr", are compared.
    EXPECT_EQ(lines[1].substr(0, 60), "    #      Packed        Size   Ratio  Method  CRC   Lv  Hdr");
    // A size of 0 leaves nothing to divide by, so the ratio column shows "-".
    EXPECT_NE(o.out.find("    1           0           0       -  -lhd-   0000   1  ok   UNIX        ----a  "
                         "lrwxrwxrwx  1000/1000    2010-01-01T00:00:00+00:00  symlink -> target\n"),
              std::string::npos)
        << o.out;
    // An Amiga directory stored as an empty -lh0- member is a directory.
    EXPECT_NE(o.out.find("    3           0           0       -  -lh0-   0000   1  ok   Amiga       "),
              std::string::npos);
    EXPECT_NE(o.out.find("  MainDir/02_EmptyDir/\n"), std::string::npos);
    // The grand total computes its ratio from the sums: 24 packed bytes for 24 unpacked give
    // 100.0%.
    EXPECT_TRUE(o.out.ends_with("total: 2 archives, 6 members, 24 bytes (24 packed, 100.0%)\n")) << o.out;

    // The level-0 UNIX extension's mode and owner.
    Outcome level0 = Lzh({"list", "-v", kCorpus + "/realworld/lha_unix114i/h0_lh5.lzh"});
    EXPECT_NE(level0.out.find(
                  "  0  ok   UNIX        ----a  -r--r--r--  1000/1000    2010-01-01T00:00:00+00:00  gpl-2\n"),
              std::string::npos)
        << level0.out;

    // The short table of several archives has its grand total too.
    Outcome brief = Lzh({"list", unix, amiga});
    EXPECT_TRUE(brief.out.ends_with("\ntotal: 2 archives, 6 members, 24 bytes\n")) << brief.out;
    EXPECT_EQ(brief.out.find("Packed"), std::string::npos);
}

TEST(LzhList, DosTimesAreLocalTimeAndExactTimesStayExact) {
    // DOS fields of 2010-01-01 01:00:00 (ExpLZH, level 0) and a UNIX time
    // of 1262304000, 2010-01-01 00:00:00 UTC (UNIX LHa, level 2).
    const std::string dos = kCorpus + "/realworld/explzh_723/h0_lh5.lzh";
    const std::string exact = kCorpus + "/realworld/lha_unix114i/h2_lh5.lzh";
    RunAs tokyo;
    tokyo.zone = "Asia/Tokyo";
    // The empty second argument leaves standard output captured; the zone applies to the tool's
    // own process.
    Outcome local = Lzh({"list", "--json", dos, exact}, {}, tokyo);
    std::vector<std::string> docs = Lines(local.out);
    ASSERT_EQ(docs.size(), 2u) << local.err;
    // The DOS clock reading stays 01:00 and merely gains Tokyo's offset, whereas the UNIX time
    // below is converted, so midnight UTC shows as 09:00.
    EXPECT_NE(docs[0].find("\"modified\":\"2010-01-01T01:00:00+09:00\""), std::string::npos) << docs[0];
    EXPECT_NE(docs[1].find("\"modified\":\"2010-01-01T09:00:00+09:00\""), std::string::npos) << docs[1];
    Outcome utc = Lzh({"list", "--json", "--utc", dos, exact}, {}, tokyo);
    // With --utc the DOS fields are taken as UTC unchanged, not shifted by nine hours. The other
    // archive shows 00:00:00, so this match can come from the DOS one alone.
    EXPECT_NE(utc.out.find("\"modified\":\"2010-01-01T01:00:00+00:00\""), std::string::npos) << utc.out;
    Outcome table = Lzh({"list", exact}, {}, tokyo);
    EXPECT_NE(table.out.find("  2010-01-01 09:00:00  UNIX"), std::string::npos) << table.out;
}

}  // namespace

namespace {

TEST(LzhList, SelfExtractingStubWithAHeaderInsideIsPassedOver) {
    // The stub holds a whole stored header whose data runs into more of the
    // program, not into another header: the archive is where a chain of
    // headers runs to the end mark.
    TempDir work;
    const std::string real = Slurp(kCorpus + "/lh0-level2.lzh");
    std::string program = "MZ" + std::string(200, '\x90');
    // The decoy is convincing by itself: a four-byte member with the right CRC. Only the 300 bytes
    // of 'x' where the next header should be give it away.
    program += StoredHeader("stub.cfg", 4, Crc16("conf")) + "conf" + std::string(300, 'x');
    // Taken before the real archive is appended, so it is exactly where that archive starts.
    const size_t archiveAt = program.size();
    const fs::path file = WriteBytes(work.path() / "amiga.run", program + real);
    Outcome o = Lzh({"list", "--json", file.string()});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("\"offset\":" + std::to_string(archiveAt) + ","), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("stub.cfg"), std::string::npos) << o.out;
    Outcome tested = Lzh({"test", file.string()});
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
    // The expected text is the plain archive's member lines followed by this file's own summary.
    // Starting rfind at size() - 2 skips the final newline and finds the one before the summary,
    // and + 1 keeps that newline in the cut.
    EXPECT_EQ(tested.out, Lzh({"test", kCorpus + "/lh0-level2.lzh"})
                                  .out.substr(0, tested.out.rfind("\n", tested.out.size() - 2) + 1) +
                              file.string() + ": 6 tested, all ok\n");
}

// The search never hides what it passes over: bytes before the archive
// that are no program's are said to be skipped, and a header among them
// that cannot be read is damage.  Bytes after an archive are no concern.
TEST(LzhList, TheSearchSaysWhatItPassesOver) {
    TempDir work;
    const std::string archive = Slurp(kCorpus + "/lh5-level2.lzh");
    const std::string banner = "Downloaded from the board.\r\n";
    std::string damaged = archive;
    damaged[20] = 0x61;  // the first header's level byte
    std::string program = Slurp(kCorpus + "/selfext-lh5.exe");
    program[1500 + 20] = 0x61;
    const struct {
        const char* what;
        std::string bytes;
        int exitCode;
        std::string err;   // what stderr says, after the file's name
        std::string json;  // in the JSON document
        size_t members;
    } cases[] = {
        {"trailing junk", archive + std::string(3000, 'j'), 0, "", "\"offset\":0,\"name_encoding\"", 6},
        {"bytes before the archive", banner + archive, 0, ": skipped 28 bytes at offset 0 before the archive\n",
         "\"offset\":28,\"skipped\":{\"offset\":0,\"bytes\":28},", 6},
        {"damaged first header", damaged, 1,
         ": damaged archive: the member header at offset 0 cannot be read; the listing starts at offset 2510\n",
         "\"complete\":false,\"error\":\"damaged archive: the member header at offset 0 cannot be read", 5},
        {"damaged first header after a program", program, 1,
         ": damaged archive: the member header at offset 1500 cannot be read; the listing starts at offset 2649\n",
         "\"complete\":false", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = WriteBytes(work.path() / "file.lzh", c.bytes);
        Outcome listed = Lzh({"list", file.string()});
        EXPECT_EQ(listed.exitCode, c.exitCode);
        EXPECT_EQ(listed.err, c.err.empty() ? "" : "lzh: " + file.string() + c.err);
        EXPECT_NE(listed.out.find(std::to_string(c.members) + " member"), std::string::npos) << listed.out;
        Outcome json = Lzh({"list", "--json", file.string()});
        EXPECT_EQ(json.exitCode, c.exitCode);
        EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
        Outcome tested = Lzh({"test", "-q", file.string()});
        EXPECT_EQ(tested.exitCode, c.exitCode) << tested.out;
        if (c.exitCode == 0) {
            EXPECT_EQ(tested.err, "");  // -q leaves the notice out
        }
    }
}

}  // namespace
