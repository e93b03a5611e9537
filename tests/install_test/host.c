/* A host written against the installed header only: it lists an archive
 * and extracts its first member, reaching the filter through the entry
 * table as any host does. */
#include <stdio.h>
#include <string.h>

#include <lzhfilter.h>

/* Fetches the filter's entry table, opens the file named on the command line, counts its record
   boundaries and extracts member 0 into a sink that only counts bytes. The filter calls back
   through the `ops` tables. Each is the first field of its struct, so a callback can cast the
   pointer it gets back to the whole struct; moving `ops` would break those casts. */
typedef struct {
    HostStream ops;
    FILE* file;
} FileHost;

/* A short count is the only sign of the end of the file or of a read error; the answer is 0 either
   way. */
static int32_t ReadFile(HostStream* s, void* buffer, uint32_t count, uint32_t* countRead) {
    *countRead = (uint32_t)fread(buffer, 1, count, ((FileHost*)s)->file);
    return 0;
}
/* Origin 0 counts from the start, any other value from the current position. */
static int32_t SeekFile(HostStream* s, int16_t origin, int32_t offset) {
    return fseek(((FileHost*)s)->file, offset, origin == 0 ? SEEK_SET : SEEK_CUR);
}
static int32_t TellFile(HostStream* s, uint32_t* position) {
    long at = ftell(((FileHost*)s)->file);
    if (at < 0) return -1;
    *position = (uint32_t)at;
    return 0;
}

typedef struct {
    ExtractSink ops;
    unsigned long bytes;
} CountingSink;

/* Claims the full count as written, though only the total is kept. */
static int32_t CountWrite(ExtractSink* s, const void* buffer, uint32_t count, uint32_t* written) {
    (void)buffer;
    ((CountingSink*)s)->bytes += count;
    *written = count;
    return 0;
}

/* File scope, because the callback ignores the pointers it is given. */
static unsigned rows;
static int16_t OnBoundary(uint16_t kind, int32_t zero, void* u1, void* u2) {
    (void)zero, (void)u1, (void)u2;
    if (kind == LZHF_BOUNDARY_RECORD) ++rows;
    return 0;
}
static int16_t NoProgress(void* user, uint32_t percent) {
    (void)user, (void)percent;
    return 0;
}

int main(int argc, char** argv) {
    /* Zeroed first, so that a slot left unfilled reads as null in the check below. */
    void* table[LZHF_SLOTS_FULL] = {0};
    VwGetRtns(table, LZHF_SLOTS_FULL);
    VwAllocProcFn alloc = (VwAllocProcFn)table[LZHF_SLOT_ALLOC_PROC];
    VwSetSoRtnFn setRoutine = (VwSetSoRtnFn)table[LZHF_SLOT_SET_SO_RTN];
    VwStreamOpenFn open = (VwStreamOpenFn)table[LZHF_SLOT_STREAM_OPEN];
    VwStreamSectionFn section = (VwStreamSectionFn)table[LZHF_SLOT_STREAM_SECTION];
    VwStreamReadFn read = (VwStreamReadFn)table[LZHF_SLOT_STREAM_READ];
    VwDoSpecialFn extract = (VwDoSpecialFn)table[LZHF_SLOT_DO_SPECIAL];
    VwStreamCloseFn close = (VwStreamCloseFn)table[LZHF_SLOT_STREAM_CLOSE];
    VwFreeProcFn release = (VwFreeProcFn)table[LZHF_SLOT_FREE_PROC];
    /* Exit code 2 means the setup failed, 1 that the filter refused the open or the read. */
    if (argc != 2 || !alloc || !open || !read || !extract) return 2;

    FileHost stream = {{0, ReadFile, 0, SeekFile, TellFile}, fopen(argv[1], "rb")};
    if (!stream.file) return 2;
    void* instance = alloc();
    /* Set before the open and the read, so that no boundary goes uncounted. */
    setRoutine(LZHF_ROUTINE_EMIT_BOUNDARY, (void*)OnBoundary, instance);
    OpenRecord record;
    memset(&record, 0, sizeof record);
    if (open(&stream.ops, LZHF_FILETYPE_PLAIN, "", &record, instance) != LZHF_OPEN_OK) return 1;
    section(NULL, instance);
    if (read(&stream.ops, instance) != 0) return 1;

    CountingSink sink = {{0, 0, CountWrite}, 0};
    ExtractRequest request;
    memset(&request, 0, sizeof request);
    request.sink = &sink.ops;
    request.memberIndex = 0;
    /* A start value that shows as 65535 in the output if the extraction never sets it. */
    uint16_t result = 0xFFFF;
    extract(&stream.ops, &request, NoProgress, NULL, &result, NULL, instance);
    /* The extraction's outcome shows only in this line; the exit code does not depend on it. */
    printf("%s: %s, %u rows, member 0: result %u, %lu bytes\n", argv[1], record.fileTypeName, rows, result, sink.bytes);
    close(&stream.ops, instance);
    release(instance);
    fclose(stream.file);
    return 0;
}
