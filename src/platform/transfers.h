// Buffered transfers of an open file: reads served from a read-ahead
// buffer, writes gathered (or, for bytes the caller keeps, written from
// where they lie), position and size kept in the file record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/filerec.h"

// Transfers up to n bytes; `done` tells how many moved (fewer than n at the
// end of the file, or when the disk is full). Reads are served from a
// read-ahead buffer (at most one system read per call); writes are gathered
// and go out when the buffer is full and when the file is closed. A write
// that meets a full disk (ENOSPC, EDQUOT, EFBIG, or a short count), here or
// at a later flush of gathered bytes, is a short write, not an error; once
// it happened, every later write of the file moves nothing.
int ReadFile(FileRec& f, void* buffer, std::uint16_t n, std::uint16_t& done);
int WriteFile(FileRec& f, const void* buffer, std::uint16_t n, std::uint16_t& done);
// As WriteFile, for bytes that stay unchanged in the caller's memory until
// the file is closed or abandoned: they are not copied but written from
// where they lie, and calls whose bytes follow on in memory from the last
// ones go out together in one system write. So the images of a library
// read in one go are saved in a few large writes, as a copy of the file
// would be. A run of kept bytes too short to be worth its own system write
// is gathered as WriteFile's are. A full disk met when kept bytes go out is
// a short write of the call that sent them on (or kFlushDiskFull at the
// close), as for gathered bytes.
int WriteFileKept(FileRec& f, const void* buffer, std::uint16_t n, std::uint16_t& done);

// Reads up to n bytes straight into the caller's memory, in as many system
// reads as it takes (read-ahead not yet handed out comes first); fewer only
// at the end of the file. For a pass over a whole library through one large
// buffer of the caller's.
int ReadFileInto(FileRec& f, void* buffer, std::size_t n, std::size_t& done);
// Moves the position of a file that is only read to `pos`; the read-ahead
// is dropped.
int SeekFile(FileRec& f, std::int64_t pos);
// As WriteFile, for n bytes of any length that go to the system now, from
// where they lie, after every byte written before them: the caller may
// reuse its memory once the call returns. A full disk is a short write.
int WriteFileNow(FileRec& f, const void* buffer, std::size_t n, std::size_t& done);

// Answered from the file record: the size is asked of the system once (when
// first needed) and then follows the writes.
int FileSizeOf(FileRec& f, std::int32_t& size);
int FilePosOf(FileRec& f, std::int32_t& pos);
int FileEof(FileRec& f, bool& eof);

// Used by the opening and closing of files (files.h):

// A freshly opened file: nothing buffered, at position 0; size -1 when it is
// to be asked of the system once it is needed.
void StartTransfers(FileRec& f, std::int64_t size);
// Sends every byte written so far to the system. Returns 0; the DOS error
// of a failed write; or, when a full disk met this flush or an earlier
// write, kFlushDiskFull for a replacing file and 101 for another. The file
// is to be abandoned after any failure.
int FlushTransfers(FileRec& f);
