#include "archive_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "format/dos_time.h"
#include "format/layout.h"
#include "format/os.h"
#include "texts.h"

namespace lzh {

namespace {

// Room past the scan limit so that a header starting just before it can
// still be checked whole.
constexpr size_t kHeadBytes = kScanLimit + int64_t{64} * 1024;

// Reads the first `count` bytes of the file, or as many as it holds, into `head`.
void ReadHead(int fd, size_t count, FileHead& head) {
    head.resize(count);
    size_t done = 0;
    while (done < head.size()) {
        ssize_t n = pread(fd, head.data() + done, head.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ArchiveError("cannot read: " + std::string(std::strerror(errno)), kExitUnusable);
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    head.resize(done);
}

// A level-3 header of a kind the filter does not read: its size fields
// are not 4 bytes wide.
bool IsOtherLevel3(std::span<const uint8_t> head) {
    namespace fmt = lzhf::format;
    return head.size() > fmt::kLevelAt && head[fmt::kMethodAt] == '-' && head[fmt::kMethodAt + 1] == 'l' &&
           head[fmt::kMethodAt + fmt::kMethodBytes - 1] == '-' && head[fmt::kLevelAt] == 3;
}

// What VwDoSpecial returns on its abort paths, distinct from both result words.
constexpr int16_t kAbortAnswer = -1;

}  // namespace

std::optional<std::time_t> DosTimeToSeconds(uint32_t dosDateTime, bool utc) {
    if (!lzhf::format::IsValidDosDateTime(dosDateTime)) return std::nullopt;
    const lzhf::format::DosFields dos = lzhf::format::SplitDosDateTime(dosDateTime);
    struct tm fields {};
    fields.tm_year = static_cast<int>(dos.year - 1900);
    fields.tm_mon = static_cast<int>(dos.month) - 1;
    fields.tm_mday = static_cast<int>(dos.day);
    fields.tm_hour = static_cast<int>(dos.hour);
    fields.tm_min = static_cast<int>(dos.minute);
    fields.tm_sec = static_cast<int>(dos.second);
    fields.tm_isdst = -1;  // whatever the zone's rule is on that date
    return utc ? timegm(&fields) : mktime(&fields);
}

std::optional<std::time_t> Member::Modified(bool utc) const {
    if (unixTime) return static_cast<std::time_t>(*unixTime);
    if (Undated()) return std::nullopt;
    return DosTimeToSeconds(row.dosDateTime, utc);
}

std::string SystemName(const Member& member) {
    if (!member.header) return member.row.type == "MSDOS" ? "MS-DOS" : member.row.type == "UNIX" ? "UNIX" : "unknown";
    const uint8_t os = member.header->osId;
    if (const char* name = lzhf::format::SystemName(os)) return name;
    char unknown[24];
    std::snprintf(unknown, sizeof unknown, "unknown (0x%02X)", os);
    return unknown;
}

void AppendShownName(std::string& text, const Member& member) {
    if (member.link) {
        member.link->first.AppendShown(text);
        text += " -> ";
        member.link->second.AppendShown(text);
    } else if (member.name.chars.empty()) {
        text += "member " + std::to_string(member.position) + " (no name)";
    } else {
        member.name.AppendShown(text);
        if (member.directory && !member.name.chars.back().separator) text += '/';
    }
}

std::string ShownName(const Member& member) {
    std::string shown;
    AppendShownName(shown, member);
    return shown;
}

Fd OpenArchiveFile(const std::string& path, int64_t& size) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer before it is refused.
    Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) throw ArchiveError("cannot open: " + std::string(std::strerror(errno)), kExitUnusable);
    struct stat st {};
    if (fstat(file.get(), &st) != 0)
        throw ArchiveError("cannot examine: " + std::string(std::strerror(errno)), kExitUnusable);
    if (S_ISDIR(st.st_mode)) throw ArchiveError("is a directory, not an LZH archive", kExitUnusable);
    if (!S_ISREG(st.st_mode)) throw ArchiveError("is not a regular file", kExitUnusable);
    size = st.st_size;
    return file;
}

Location LocateIn(int fd, int64_t size, FileHead& head, bool glanced) {
    // Most archives start with a header, which a glance finds; only the
    // others need the long look.  The glance also serves the stream, which
    // so never reads a small archive again.
    if (!glanced) ReadHead(fd, static_cast<size_t>(std::min<int64_t>(size, kGlanceBytes)), head);
    std::optional<Location> location = LocateArchive(head);
    if (!location || location->archiveAt != 0) {
        ReadHead(fd, static_cast<size_t>(std::min<int64_t>(size, kHeadBytes)), head);
        location = LocateArchiveIn(fd, size, head);
    }
    if (!location && IsOtherLevel3(head)) throw ArchiveError("LZH header level 3 is not supported", kExitUnusable);
    if (!location) throw ArchiveError("not an LZH archive", kExitUnusable);
    return *location;
}

Location LocateIn(int fd, int64_t size) {
    FileHead head;
    return LocateIn(fd, size, head);
}

ArchiveView::ArchiveView(const lzhhost::Library& library, NameDecoder& names, bool recover)
    : library_(&library), names_(&names), recover_(recover) {}

ArchiveView::ArchiveView(const lzhhost::Library& library, const std::string& path, NameDecoder& names,
                         const std::string& shownPath, bool recover)
    : ArchiveView(library, names, recover) {
    int64_t size = 0;
    Fd file = OpenArchiveFile(path, size);
    Read(std::move(file), size, shownPath.empty() ? path : shownPath);
    Walk([this](Member& member) {
        members_.push_back(std::move(member));
        return true;
    });
}

ArchiveView::~ArchiveView() { Close(); }

void ArchiveView::Close() {
    // Each instance ends before its stream and routines.
    listing_.archive.reset();
    reopened_.reset();
    file_ = Fd();
    damaged_ = nullptr;  // it speaks of this archive
}

void ArchiveView::Read(Fd file, int64_t size, const std::string& shownPath, FileHead* glance) {
    Close();
    if (glance) head_.swap(*glance);
    path_ = shownPath;
    names_->Forget();
    file_ = std::move(file);
    size_ = size;
    members_.clear();
    nameEncoding_.clear();
    encodingChosen_ = false;
    location_ = LocateIn(file_.get(), size_, head_, glance != nullptr);
    startDamage_.reset();
    if (location_.damagedHeaderAt) {
        const int64_t at = *location_.damagedHeaderAt;
        startDamage_ = DamagedRegion{at, location_.archiveAt - at, 1, false,
                                     "damaged archive: the member header at offset " + std::to_string(at) +
                                         " cannot be read; the listing starts at offset " +
                                         std::to_string(location_.archiveAt)};
    }
    listingFailure_.clear();
    regions_.clear();
    segmentBases_.assign(1, location_.streamBase);
    Open(listing_, 0, segmentBases_[0], head_);
    fileTypeName_ = listing_.archive->fileTypeName();
}

void ArchiveView::Open(Instance& instance, uint32_t segment, int64_t base, std::span<const uint8_t> head) const {
    instance.archive.reset();  // the instance ends before its stream and routines
    instance.segment = segment;
    instance.rowsListed = 0;
    if (instance.stream)
        instance.stream->Reopen(file_.get(), size_, base, head);
    else
        instance.stream = std::make_unique<WatchedStream>(file_.get(), size_, base, head);
    if (instance.rows)
        instance.rows->Reset();
    else
        instance.rows = std::make_unique<lzhhost::RowBuilder>();
    instance.rows->abortAnswer = kAbortAnswer;
    lzhhost::OpenOptions options;
    // A later segment's stream starts at a header.
    options.fileType = segment == 0 ? location_.fileType : uint16_t{LZHF_FILETYPE_PLAIN};
    instance.archive.emplace(*library_, *instance.stream, *instance.rows, options);
    if (instance.archive->openAnswer() != LZHF_OPEN_OK)
        throw ArchiveError("the filter would not open it (answer " + std::to_string(instance.archive->openAnswer()) +
                               ")",
                           kExitUnusable);
}

void ArchiveView::ChooseEncoding() {
    if (!names_->forced()) {
        encodingHeaders_.Restart(file_.get(), static_cast<uint64_t>(size_), location_.archiveAt, head_);
        uint8_t system = 0;  // the first one stored speaks for the archive
        std::string stored;
        for (uint8_t os = 0; encodingHeaders_.NextName(stored, os);) {
            names_->Consider(stored);
            if (system == 0) system = os;
        }
        names_->Choose(system);
    }
    nameEncoding_ = names_->encoding();
    encodingChosen_ = true;
}

const std::string& ArchiveView::nameEncoding() {
    if (!encodingChosen_) ChooseEncoding();
    return nameEncoding_;
}

void ArchiveView::AddFailure(const std::string& why) { listingFailure_ += listingFailure_.empty() ? why : "; " + why; }

namespace {

constexpr std::string_view kDirectoryMethod = "-lhd-";
constexpr std::string_view kStoredMethod = "-lh0-";
// What the listing shows for a member without a date.
constexpr uint32_t kUndated = 0x21223801;

// Why a directory entry that carries data is skipped.
std::string CarriesData(const std::string& method, uint64_t dataBytes, uint64_t size) {
    return "skipped: a directory entry that carries data (" + ShowText(method) + ", " + std::to_string(dataBytes) +
           " bytes packed, " + std::to_string(size) + " unpacked)";
}

// Walk hands one member record over and over, so that its buffers serve
// member after member: each of these sets every field but the position
// and the decoded name, which Recognise sets.

// An entry the filter leaves out because its name ends in a separator;
// member.header holds its header.
void FillUnlisted(Member& member) {
    const MemberHeaderInfo& header = *member.header;
    member.listed = false;
    member.segment = 0;
    member.index = 0;
    member.listedFrom.reset();
    member.row.name.clear();
    member.row.size = ListedSize(header.originalSize);
    member.row.dosDateTime = header.dosDateTime == 0 ? kUndated : header.dosDateTime;
    member.row.type = header.type;
    member.stored = header.storedName;
    member.link.reset();
    // Some archivers store directories as empty stored files.
    member.directory = (header.method == kDirectoryMethod || header.method == kStoredMethod) && header.dataBytes == 0 &&
                       header.originalSize == 0;
    member.unusable.reset();
    if (!member.directory) member.unusable = CarriesData(header.method, header.dataBytes, header.originalSize);
    member.method = header.method;
    member.unixTime = header.unixTime;
}

// A member the filter lists as row `row` of segment `segment`, which
// member.row holds; member.header holds its header, or nothing where the
// walk has stopped, and then the row's name is all there is.
void FillListed(Member& member, uint32_t segment, uint32_t row) {
    member.listed = true;
    member.segment = segment;
    member.index = row;
    member.link.reset();
    member.directory = false;
    member.unusable.reset();
    if (member.header) {
        member.method = member.header->method;
        member.unixTime = member.header->unixTime;
        member.stored = member.header->storedName;
    } else {
        member.method.clear();
        member.unixTime.reset();
        lzhhost::AssignStoredBytes(member.stored, member.row.name);
    }
}

// Decodes the member's name into member.name, from its UTF-16 form where
// the header stores one.
void DecodeName(Member& member, NameDecoder& names) {
    const MemberHeaderInfo* header = member.header ? &*member.header : nullptr;
    DecodedName& name = member.name;
    names.Decode(member.stored, header ? header->codePage : std::nullopt, name);
    if (!header || (!header->utf16Name && !header->utf16Directory)) return;
    auto lastSeparator =
        std::find_if(name.chars.rbegin(), name.chars.rend(), [](const NameChar& c) { return c.separator; });
    const auto fileStarts = static_cast<size_t>(name.chars.rend() - lastSeparator);
    DecodedName directory = name.Slice(0, fileStarts), file = name.Slice(fileStarts, name.chars.size());
    if (header->utf16Directory) directory = DecodeUtf16(*header->utf16Directory, "");
    if (header->utf16Name) file = DecodeUtf16("", *header->utf16Name);
    directory.Append(file);
    name = std::move(directory);
}

// The member's comment, in the encoding of its name; no byte of it is a
// separator.
void DecodeComment(Member& member, NameDecoder& names) {
    member.comment.clear();
    if (!member.header || member.header->comment.empty()) return;
    DecodedName text;
    names.Decode(member.header->comment, member.header->codePage, text);
    member.comment = text.text;
}

}  // namespace

void ArchiveView::Recognise(Member& member) {
    if (!encodingChosen_ && !NameDecoder::ReadsTheSameInAll(member.stored)) ChooseEncoding();
    DecodeName(member, *names_);
    DecodeComment(member, *names_);
    if (!member.listed) return;
    if (member.row.type == "UNIX" && member.row.size == 0) member.link = member.name.SplitAtBar();
    if (!member.link && member.method == kDirectoryMethod) {
        const uint64_t dataBytes = member.header ? member.header->dataBytes : 0;
        member.directory = dataBytes == 0 && member.row.size == 0;
        if (!member.directory) member.unusable = CarriesData(member.method, dataBytes, member.row.size);
    } else if (!member.link && member.header && member.header->endsInSeparator) {
        // The filter lists an entry named as a directory when it carries data.
        member.unusable = CarriesData(member.method, member.header->dataBytes, member.header->originalSize);
    }
}

void ArchiveView::NoteRegion(DamagedRegion region) {
    regions_.push_back(std::move(region));
    if (damaged_) damaged_(regions_.back());
}

namespace {

std::string Bytes(int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

std::string RegionAt(int64_t offset, int64_t size) {
    return "damaged region at offset " + std::to_string(offset) + " (" + Bytes(size) + " skipped)";
}

}  // namespace

std::string ArchiveView::ShownNameAt(int64_t headerOffset) {
    HeaderWalk one(file_.get(), static_cast<uint64_t>(size_), headerOffset, head_);
    Member member;
    if (!one.Next(member.header.emplace())) return "the member at offset " + std::to_string(headerOffset);
    member.stored = member.header->storedName;
    DecodeName(member, *names_);
    return ShownName(member);
}

std::optional<int64_t> ArchiveView::PastDamage(const WalkStop& stop, HeaderWalk& headers, uint32_t next) {
    const int64_t at = stop.at;
    const bool endMark = headers.ByteAt(at) == lzhf::format::kEndMark;
    if (at == size_ || (endMark && at + 1 == size_)) return std::nullopt;
    // Headers after an end mark are looked for even without recovery, so
    // that they are never lost unsaid.
    std::optional<int64_t> found;
    if (recover_ || endMark) found = headers.FindResumable(std::max(stop.scanFrom, scannedTo_), stop.enclosingEnd);
    DamagedRegion region;
    if (!found) {
        // Bytes after the end that hold no header are no concern.
        if (endMark || (at < size_ && headers.OnlyPaddingFrom(at))) return std::nullopt;
        region.offset = at > size_ ? stop.scanFrom : at;
        region.size = size_ - region.offset;
        if (at > size_)
            region.message = "archive cut short: the last member's data runs past the end of the file";
        else if (HeaderCutShortAt(file_.get(), at, size_, head_))
            region.message = "archive cut short: the member header at offset " + std::to_string(at) +
                             " runs past the end of the file";
        else if (recover_)
            region.message = RegionAt(at, region.size) + "; no member found after it";
        else
            region.message = "damaged archive: the member header at offset " + std::to_string(at) + " cannot be read";
        NoteRegion(std::move(region));
        return std::nullopt;
    }
    const std::string resumed = "listing resumed at member " + std::to_string(next);
    if (*found < at) {
        // A header inside the last member's data, whose run reaches past
        // that data's end: the member was cut short.
        region.offset = stop.scanFrom;
        region.size = *found - region.offset;
        region.message = RegionAt(region.offset, region.size) + ": the data of " + ShownNameAt(stop.lastHeader) +
                         " runs past the member header at offset " + std::to_string(*found) + "; " + resumed;
    } else {
        region.offset = at;
        region.size = *found - at;
        region.afterEnd = endMark;
        region.message = RegionAt(at, region.size) + (endMark ? ": members follow the end of the archive" : "");
        region.message += recover_ ? "; " + resumed : ", not read without recovery";
    }
    if (recover_) region.resumedAt = next;
    NoteRegion(std::move(region));
    if (!recover_) return std::nullopt;
    return found;
}

void ArchiveView::Walk(const std::function<bool(Member&)>& each) {
    // The tool's own walk reads the headers the filter lists, by the same
    // grammar, with every field: before each row it hands over the entries
    // the filter leaves out, then gives the row its own header.  It stops
    // at a header that runs past the end of the file, which the filter may
    // still list: that row, and any after it, have no header.
    listingFailure_.clear();
    regions_.clear();
    scannedTo_ = 0;
    std::optional<int64_t> damageBefore;
    if (startDamage_) {
        NoteRegion(*startDamage_);
        damageBefore = startDamage_->offset;
    }
    HeaderWalk& headers = headers_;
    headers.Restart(file_.get(), static_cast<uint64_t>(size_), location_.archiveAt, head_);
    // One record serves every member, of this archive and the next; the
    // next header is read into it ahead of its row.
    Member& member = member_;
    if (!member.header) member.header.emplace();
    bool haveNext = headers.Next(*member.header);
    uint32_t position = 0, row = 0;
    bool goOn = true;
    auto hand = [&] {
        member.position = ++position;
        member.damageBefore = damageBefore;
        Recognise(member);
        goOn = each(member);
    };
    auto handUnlisted = [&] {
        while (goOn && haveNext && !member.header->listed) {
            FillUnlisted(member);
            hand();
            haveNext = headers.Next(*member.header);
        }
    };
    // Every row stops the listing, so that it is acted on before the
    // filter reads on.
    const auto stopEachRow = [](size_t) { return true; };
    std::optional<lzhhost::ResumePoint> from = listing_.archive->GetResumePoint();
    lzhhost::ListResult listed = listing_.archive->List(stopEachRow);
    for (;;) {
        lzhhost::RowBuilder& rows = *listing_.rows;
        if (rows.malformedRows() != 0) {
            // Rows after a malformed one no longer line up with the filter's
            // member numbers; nothing of this listing can be trusted.
            throw ArchiveError("the filter's listing of it is malformed", kExitFailed);
        }
        while (goOn && !rows.rows().empty()) {
            handUnlisted();
            if (!goOn) break;
            rows.TakeFirstRow(member.row);
            bool cutShort = false;
            if (!haveNext && member.header) {
                cutShort = HeaderCutShortAt(file_.get(), headers.offset(), size_, head_);
                member.header.reset();
            }
            FillListed(member, listing_.segment, row++);
            // Each call lists one row: the point before the call is the
            // point before that row, and before no other.
            member.listedFrom = from;
            from.reset();
            // What the filter read of a header cut short is not to be acted on.
            if (cutShort) member.unusable = "its header runs past the end of the file";
            hand();
            if (goOn && haveNext) haveNext = headers.Next(*member.header);
        }
        if (!goOn) return;
        if (listed.stopped) {
            from = listing_.archive->GetResumePoint();
            listed = listing_.archive->ListMore(stopEachRow);
            continue;
        }
        if (listed.answer != 0 && haveNext && row != 0) {
            // An instance that listed rows could go no further, past its
            // last row number or its 4 GiB, and the walk holds the next
            // header: a fresh instance lists on from that header.
            segmentBases_.push_back(member.header->headerOffset);
        } else {
            if (listed.answer == 0 && !listed.ended) {
                AddFailure("the listing stopped before the end of the archive");
                return;
            }
            handUnlisted();
            if (!goOn) return;
            // The walk holds a header the filter would not list, or stopped
            // where it could not read one, after the data of the last one.
            WalkStop stop{headers.offset(), headers.offset(), 0, headers.headerOffset()};
            if (haveNext) {
                stop.at = member.header->headerOffset;
                stop.scanFrom = stop.at + 1;
            } else if (headers.dataOffset() >= 0) {
                stop.scanFrom = headers.dataOffset();
                if (stop.at <= size_) stop.enclosingEnd = stop.at;
            }
            const std::optional<int64_t> resume = PastDamage(stop, headers, position + 1);
            if (!resume) return;
            // A fresh instance, and the walk, go on from the header found.
            damageBefore = regions_.back().offset;
            scannedTo_ = *resume + 1;
            segmentBases_.push_back(*resume);
            headers.RestartAt(*resume);
            haveNext = headers.Next(member.header ? *member.header : member.header.emplace());
        }
        Open(listing_, listing_.segment + 1, segmentBases_[listing_.segment + 1], {});
        row = 0;
        from = listing_.archive->GetResumePoint();
        listed = listing_.archive->List(stopEachRow);
    }
}

ArchiveView::Instance& ArchiveView::InstanceFor(const Member& member) {
    if (member.segment == listing_.segment) return listing_;
    if (!reopened_ || reopened_->segment != member.segment) {
        reopened_ = std::make_unique<Instance>();
        Open(*reopened_, member.segment, segmentBases_[member.segment], {});
    }
    ListOnTo(*reopened_, member.index);
    return *reopened_;
}

// The filter extracts only the rows its listing has reached.
void ArchiveView::ListOnTo(Instance& instance, uint32_t index) {
    lzhhost::Row passed;
    const auto stopEachRow = [](size_t) { return true; };
    while (instance.rowsListed <= index) {
        const lzhhost::ListResult listed = instance.rowsListed == 0 ? instance.archive->List(stopEachRow)
                                                                    : instance.archive->ListMore(stopEachRow);
        bool more = false;
        while (instance.rows->TakeFirstRow(passed)) {
            ++instance.rowsListed;
            more = true;
        }
        if (!listed.stopped || !more) break;
    }
}

// Listing every row before the member's again, on every reader, cost the
// readers of one archive together as much as the walk's whole listing for
// each of them.  The filter lists a row from a ResumePoint that another
// instance kept, and records it in its place among rows it has not listed.
void ArchiveView::ListRowOf(Instance& instance, const Member& member) {
    const auto stopAtTheRow = [](size_t) { return true; };
    instance.archive->SetResumePoint(*member.listedFrom);
    // A listing that has not begun declares its section first.
    if (instance.rowsListed == 0)
        instance.archive->List(stopAtTheRow);
    else
        instance.archive->ListMore(stopAtTheRow);
    lzhhost::Row passed;
    bool listed = false;
    while (instance.rows->TakeFirstRow(passed)) listed = true;
    // The listing stands after the row, whichever rows came before it.
    if (listed) instance.rowsListed = member.index + 1;
}

lzhhost::ExtractResult ArchiveView::ExtractOn(Instance& instance, const Member& member, lzhhost::SinkBase& sink,
                                              const lzhhost::ProgressFunction& progress, uint64_t& decodedBeforeEnd) {
    WatchedStream& stream = *instance.stream;
    stream.ranOut = false;
    decodedBeforeEnd = 0;
    // The filter reports progress after each piece it hands the sink: what
    // the sink holds before a read found nothing left decoded from the
    // file's bytes, not from the zeros that follow them.
    const lzhhost::ExtractResult result = instance.archive->Extract(member.index, sink, [&](uint32_t percent) {
        if (!stream.ranOut) decodedBeforeEnd = sink.bytesAccepted();
        return progress && progress(percent);
    });
    if (!stream.ranOut) decodedBeforeEnd = sink.bytesAccepted();
    return result;
}

lzhhost::ExtractResult ArchiveView::Extract(const Member& member, lzhhost::SinkBase& sink,
                                            const lzhhost::ProgressFunction& progress) {
    return ExtractOn(InstanceFor(member), member, sink, progress, decodedBeforeEnd_);
}

lzhhost::ExtractResult MemberReader::Extract(const Member& member, int64_t segmentBase, lzhhost::SinkBase& sink,
                                             const lzhhost::ProgressFunction& progress) {
    if (!opened_ || instance_.segment != member.segment) {
        // The first segment's stream starts on the file's first bytes, as
        // the view read them.
        view_->Open(instance_, member.segment, segmentBase,
                    member.segment == 0 ? std::span<const uint8_t>(view_->head_) : std::span<const uint8_t>());
        opened_ = true;
    }
    if (member.listedFrom)
        ArchiveView::ListRowOf(instance_, member);
    else
        ArchiveView::ListOnTo(instance_, member.index);
    return ArchiveView::ExtractOn(instance_, member, sink, progress, decodedBeforeEnd_);
}

std::optional<uint64_t> MemberReader::Salvageable(const Member& member, const lzhhost::ExtractResult& result,
                                                  uint64_t delivered) const {
    return view_->SalvageableOf(member, result, delivered, decodedBeforeEnd_);
}

namespace {

// The methods the filter of this release decodes; a member of any other
// method fails because it is not supported, not because it is damaged.
constexpr std::string_view kDecodedMethods[] = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-", "-lh6-", "-lh7-",
                                                "-lhx-", "-lhs-", "-lzs-", "-lz4-", "-lz5-", "-pm0-", "-pm1-", "-pm2-"};

bool IsDecodedMethod(std::string_view method) {
    for (std::string_view known : kDecodedMethods)
        if (method == known) return true;
    return false;
}

}  // namespace

std::string HeaderDamage(const MemberHeaderInfo& header) {
    for (const MemberHeaderInfo::HeaderCheck& check : header.headerChecks) {
        if (check.stored == check.computed) continue;
        char text[128];
        if (std::string(check.kind) == "sum")
            std::snprintf(text, sizeof text, "damaged header: its checksum does not match (stored %02x, computed %02x)",
                          check.stored, check.computed);
        else
            std::snprintf(text, sizeof text, "damaged header: its CRC-16 does not match (stored %04x, computed %04x)",
                          check.stored, check.computed);
        return text;
    }
    return {};
}

std::optional<std::string> ExtractionFailure(const Member& member, const lzhhost::ExtractResult& result,
                                             uint64_t delivered) {
    if (result.answer == kAbortAnswer) return "the filter refused to extract it";
    if (result.resultWord == 0 && delivered == member.Size()) return std::nullopt;
    if (result.resultWord == 0)
        return "the filter delivered " + std::to_string(delivered) + " of " + std::to_string(member.Size()) + " bytes";
    if (member.method.empty()) {
        // The filter turns a method it does not know away before it
        // decodes anything, so it never reports progress for one.
        if (result.progressReports == 0) return "the filter cannot read this member (its method cannot be told)";
        return "damaged data: the contents do not check out";
    }
    if (!IsDecodedMethod(member.method)) return "unsupported method " + ShowText(member.method);
    return "damaged data: the contents do not check out (" + member.method + ")";
}

std::optional<uint64_t> ArchiveView::Salvageable(const Member& member, const lzhhost::ExtractResult& result,
                                                 uint64_t delivered) const {
    return SalvageableOf(member, result, delivered, decodedBeforeEnd_);
}

std::optional<uint64_t> ArchiveView::SalvageableOf(const Member& member, const lzhhost::ExtractResult& result,
                                                   uint64_t delivered, uint64_t decodedBeforeEnd) const {
    if (result.answer == kAbortAnswer || !ExtractionFailure(member, result, delivered)) return std::nullopt;
    // A method the filter does not decode, or cannot tell, yields nothing.
    const bool decoded = member.method.empty() ? result.progressReports != 0 : IsDecodedMethod(member.method);
    if (result.resultWord != 0 && !decoded) return std::nullopt;
    const MemberHeaderInfo* header = member.header ? &*member.header : nullptr;
    const bool cutByFileEnd = header && (header->dataOffset >= size_ ||
                                         header->dataBytes > static_cast<uint64_t>(size_ - header->dataOffset));
    return cutByFileEnd ? std::min(delivered, decodedBeforeEnd) : delivered;
}

}  // namespace lzh
