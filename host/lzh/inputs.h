// Archives that cannot be read where they are: standard input ("-") that
// is not a regular file, and anything else that is neither a regular file
// nor a directory (a pipe, a FIFO, process substitution's /dev/fd/N, a
// device).  The filter seeks, so each is copied whole into an unnamed
// temporary file first, which is then read in its place; a regular file
// on standard input is read as it is.
#pragma once

#include "options.h"

namespace lzh {

// Makes the copies that the archives of `options` need, before anything
// reads them (each can be read only once), and notes in options.sources
// where each is, or why it could not be made.
void CopyArchivesThatCannotSeek(Options& options);

}  // namespace lzh
