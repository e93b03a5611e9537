/*
 * lzhfilter.h: the public interface of the LZH archive filter.
 *
 * A host loads liblzhfilter.so, asks VwGetRtns for the entry-point table,
 * creates one instance per archive and drives it through the entry points
 * below.  The filter reads the archive only through the host's HostStream,
 * writes member bytes only through the host's ExtractSink, and describes the
 * archive through the output routines the host registers with VwSetSoRtn.
 *
 * Valid C99 and C++.
 */
#ifndef LZHFILTER_H
#define LZHFILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Host objects.  Each is a table of operations taking the object first;
 * slot i lies at byte offset i * sizeof(void*).  A host may keep its own
 * data after the slots.
 * ------------------------------------------------------------------------ */

typedef struct HostStream HostStream;
struct HostStream {
    void* unusedSlot0;
    /* Reads up to count bytes; the filter sets *countRead to 0 first and
     * judges the read by *countRead alone. */
    int32_t (*read)(HostStream* stream, void* buffer, uint32_t count, uint32_t* countRead);
    void* unusedSlot2;
    /* origin 0: from the start, 1: from the current position.  The answer is
     * not examined. */
    int32_t (*seek)(HostStream* stream, int16_t origin, int32_t offset);
    /* Answer 0 and the position; any other answer means "unknown". */
    int32_t (*tell)(HostStream* stream, uint32_t* position);
};

typedef struct ExtractSink ExtractSink;
struct ExtractSink {
    void* unusedSlot0;
    void* unusedSlot1;
    int32_t (*write)(ExtractSink* sink, const void* buffer, uint32_t count, uint32_t* countWritten);
};

/* The request handed to VwDoSpecial.  Only sink and memberIndex are read;
 * on 64-bit hosts memberIndex lies at byte 24. */
typedef struct ExtractRequest {
    ExtractSink* sink;            /* byte 0 */
    unsigned char hostFields[16]; /* not read by the filter */
    uint32_t memberIndex;         /* byte 24: row of the listing */
} ExtractRequest;

/* Hears the percent done (0 to 100); a nonzero answer cancels, except to the
 * final 100. */
typedef int16_t (*ProgressCallback)(void* progressUser, uint32_t percent);

/* The fourth argument of VwStreamOpen. */
typedef struct OpenRecord {
    int32_t recordValue;   /* byte 0: receives 5 */
    uint32_t openValue;    /* byte 4: handed back by DeclareOpenValue */
    uint32_t hostReserved; /* byte 8 */
    char fileTypeName[20]; /* byte 12: receives the file-type name */
} OpenRecord;

/* File types the filter opens. */
#define LZHF_FILETYPE_PLAIN 1813           /* "LZH Compress" */
#define LZHF_FILETYPE_SELF_EXTRACTING 1814 /* "Self-Extracting LZH" */

/* VwStreamOpen answers. */
#define LZHF_OPEN_OK 0
#define LZHF_OPEN_NO_ARCHIVE (-2)
#define LZHF_OPEN_NO_MEMORY (-6)
#define LZHF_OPEN_BAD_FILETYPE (-7)

/* VwGetInfo query 12 answers this 32-bit marker ("LZHF"). */
#define LZHF_INFO_MARKER 0x4C5A4846u

/* ------------------------------------------------------------------------
 * Output routines, registered by id with VwSetSoRtn.  Every routine gets its
 * own arguments followed by the two user values given to VwSetUser.
 * ------------------------------------------------------------------------ */

#define LZHF_ROUTINE_EMIT_CHARACTER 1
#define LZHF_ROUTINE_EMIT_SPECIAL 2
#define LZHF_ROUTINE_EMIT_BOUNDARY 5
#define LZHF_ROUTINE_EMIT_CELL_VALUE 9
#define LZHF_ROUTINE_OPEN_FIELD_LIST 13
#define LZHF_ROUTINE_CLOSE_FIELD_LIST 17
#define LZHF_ROUTINE_DECLARE_SECTION_KIND 18
#define LZHF_ROUTINE_DECLARE_SECTION_NAME 19
#define LZHF_ROUTINE_ABORT_PROCESSING 20
#define LZHF_ROUTINE_DECLARE_OPEN_VALUE 90
#define LZHF_ROUTINE_DECLARE_ATTRIBUTE 99
#define LZHF_ROUTINE_DECLARE_FIELD 100
#define LZHF_ROUTINE_DECLARE_FIELD_FORMAT 101
#define LZHF_ROUTINE_OPEN_TEXT_CELL 103

/* EmitSpecial code that ends a text cell. */
#define LZHF_SPECIAL_END_TEXT_CELL 13
/* EmitBoundary kinds. */
#define LZHF_BOUNDARY_RECORD 5
#define LZHF_BOUNDARY_SECTION_END 2

typedef int16_t (*EmitCharacterRoutine)(uint16_t code, void* userValue1, void* userValue2);
typedef int16_t (*EmitSpecialRoutine)(uint16_t code, void* userValue1, void* userValue2);
typedef int16_t (*EmitBoundaryRoutine)(uint16_t kind, int32_t zero, void* userValue1, void* userValue2);
typedef int16_t (*EmitCellValueRoutine)(const void* value, void* userValue1, void* userValue2);
typedef int16_t (*OpenFieldListRoutine)(void* userValue1, void* userValue2);
typedef int16_t (*CloseFieldListRoutine)(void* userValue1, void* userValue2);
typedef int16_t (*DeclareSectionKindRoutine)(int32_t kind, int32_t zero1, int32_t zero2, void* userValue1,
                                             void* userValue2);
typedef int16_t (*DeclareSectionNameRoutine)(const char* name, void* userValue1, void* userValue2);
typedef int16_t (*AbortProcessingRoutine)(int32_t zero, void* userValue1, void* userValue2);
typedef int16_t (*DeclareOpenValueRoutine)(uint32_t value, void* userValue1, void* userValue2);
typedef int16_t (*DeclareAttributeRoutine)(int32_t tag, int32_t value, int32_t zero1, int32_t zero2, void* userValue1,
                                           void* userValue2);
typedef int16_t (*DeclareFieldRoutine)(int32_t width, int32_t titleId, int32_t five, void* userValue1,
                                       void* userValue2);
typedef int16_t (*DeclareFieldFormatRoutine)(uint32_t first, uint32_t second, uint32_t third, void* userValue1,
                                             void* userValue2);
typedef int16_t (*OpenTextCellRoutine)(void* userValue1, void* userValue2);

/* ------------------------------------------------------------------------
 * Entry points.  `instance` is the address VwAllocProc returned; its layout
 * is private to the filter.
 * ------------------------------------------------------------------------ */

/* Slots of the table VwGetRtns fills. */
#define LZHF_SLOT_STREAM_OPEN 0
#define LZHF_SLOT_STREAM_SECTION 1
#define LZHF_SLOT_STREAM_READ 2
#define LZHF_SLOT_STREAM_TELL 3
#define LZHF_SLOT_STREAM_SEEK 4
#define LZHF_SLOT_GET_INFO 5
#define LZHF_SLOT_GET_DATA 6
#define LZHF_SLOT_SET_DATA 7
#define LZHF_SLOT_LOCAL_UP 8
#define LZHF_SLOT_LOCAL_DOWN 9
#define LZHF_SLOT_ALLOC_PROC 10
#define LZHF_SLOT_FREE_PROC 11
#define LZHF_SLOT_SET_USER 12
#define LZHF_SLOT_SET_SO_RTN 13
#define LZHF_SLOT_STREAM_CLOSE 14
#define LZHF_SLOT_STREAM_READ_RECORD 17
#define LZHF_SLOT_DO_SPECIAL 18
/* A table announced with 30 or more slots must hold 34. */
#define LZHF_SLOTS_FULL 34

/* Size of the state VwGetData copies out and VwSetData copies back. */
#define LZHF_RESUME_POINT_SIZE 8

void VwGetRtns(void** table, uint16_t slotCount);
int16_t VwGetInfo(void* buffer, uint16_t query);
void* VwAllocProc(void);
void VwFreeProc(void* instance);
void VwLocalUp(void* value, void** out, void* instance);
void VwLocalDown(void* value, void** out);
void VwSetSoRtn(int16_t id, void* routine, void* instance);
void VwSetUser(void* user1, void* user2, void* instance);
void VwGetData(void* destination, void* instance);
void VwSetData(const void* source, void* instance);
int16_t VwStreamOpen(HostStream* stream, uint16_t fileTypeId, const char* text, void* openRecord, void* instance);
void VwStreamClose(HostStream* stream, void* instance);
int16_t VwStreamSection(void* unused, void* instance);
int16_t VwStreamRead(HostStream* stream, void* instance);
int16_t VwStreamTell(HostStream* stream, void* instance);
int16_t VwStreamSeek(HostStream* stream, void* instance);
void VwStreamReadRecord(void);
void VwGetSectionDataFunc(void);
void VwSetSectionDataFunc(void);
int16_t VwDoSpecial(HostStream* stream, ExtractRequest* request, ProgressCallback progress, void* progressUser,
                    uint16_t* resultWord, void* reserved, void* instance);

/* Function-pointer types of the entry points, for hosts that resolve them
 * through the VwGetRtns table. */
typedef void (*VwGetRtnsFn)(void**, uint16_t);
typedef int16_t (*VwStreamOpenFn)(HostStream*, uint16_t, const char*, void*, void*);
typedef int16_t (*VwStreamSectionFn)(void*, void*);
typedef int16_t (*VwStreamReadFn)(HostStream*, void*);
typedef int16_t (*VwStreamTellFn)(HostStream*, void*);
typedef int16_t (*VwStreamSeekFn)(HostStream*, void*);
typedef int16_t (*VwGetInfoFn)(void*, uint16_t);
typedef void (*VwGetDataFn)(void*, void*);
typedef void (*VwSetDataFn)(const void*, void*);
typedef void (*VwLocalUpFn)(void*, void**, void*);
typedef void (*VwLocalDownFn)(void*, void**);
typedef void* (*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(void*);
typedef void (*VwSetUserFn)(void*, void*, void*);
typedef void (*VwSetSoRtnFn)(int16_t, void*, void*);
typedef void (*VwStreamCloseFn)(HostStream*, void*);
typedef void (*VwStreamReadRecordFn)(void);
typedef int16_t (*VwDoSpecialFn)(HostStream*, ExtractRequest*, ProgressCallback, void*, uint16_t*, void*, void*);

#ifdef __cplusplus
}
#endif

#endif /* LZHFILTER_H */
