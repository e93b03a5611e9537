// Opens an archive through the host layer and prints what the filter
// reports: the file type it recognised and, once listing works, the rows.
//
//   lzhhost_demo LIBRARY ARCHIVE [self-extracting]
#include <cstdio>
#include <cstring>
#include <exception>

#include "lzhhost.h"

namespace {

// Lists one archive on the console: it loads the library, opens the file, lets the filter push its
// rows into a row builder, and prints them as a table once the listing has finished. Bad usage
// exits with 2, a refused open or an exception with 1.
void PrintRows(const lzhhost::RowBuilder& rows) {
    std::printf("%-32s %10s  %-19s  %s\n", "Name", "Size", "Modified", "Type");
    for (const lzhhost::Row& row : rows.rows())
        std::printf("%-32s %10u  %-19s  %s\n", lzhhost::StoredBytes(row.name).c_str(), row.size,
                    lzhhost::FormatDosDateTime(row.dosDateTime).c_str(), row.type.c_str());
    std::printf("%zu member(s)\n", rows.rows().size());
}

// The order of these locals matters: the archive is declared last and so destroyed first, while
// the library and stream its destructor uses still exist.
int Run(const char* libraryPath, const char* archivePath, bool selfExtracting) {
    lzhhost::Library library(libraryPath);
    lzhhost::FileStream stream(archivePath);
    lzhhost::RowBuilder rows;
    lzhhost::OpenOptions options;
    options.fileType = selfExtracting ? LZHF_FILETYPE_SELF_EXTRACTING : LZHF_FILETYPE_PLAIN;
    lzhhost::Archive archive(library, stream, rows, options);
    if (archive.openAnswer() != LZHF_OPEN_OK) {
        std::printf("%s: the filter refused to open it (answer %d)\n", archivePath, archive.openAnswer());
        return 1;
    }
    std::printf("%s: %s\n", archivePath, archive.fileTypeName().c_str());
    lzhhost::ListResult listed = archive.List();
    // An unavailable listing is not a failure of the demo: the file type has been printed, so the
    // exit code stays 0.
    if (listed.answer != 0) {
        std::printf("listing: not available from this filter build (VwStreamRead answered %d)\n", listed.answer);
        return 0;
    }
    PrintRows(rows);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A third argument must be exactly "self-extracting", so past this check argc == 4 alone tells
    // that it was given.
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "self-extracting") != 0)) {
        std::fprintf(stderr, "usage: %s LIBRARY ARCHIVE [self-extracting]\n", argv[0]);
        return 2;
    }
    try {
        return Run(argv[1], argv[2], argc == 4);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
