// Temporary files of two kinds, neither left behind by a run that fails or
// is interrupted (see interrupt_cleanup.h): scratch files, which have no
// name, for bytes that must be kept without memory (the input of a second
// pass over a pipe, output held back until a command has succeeded); and
// replacements, named files beside a target that are made durable and
// then renamed over it.  Every call goes through the file services' fault
// seam.

#ifndef VELMARIT_PLATFORM_TEMPORARY_FILES_H_
#define VELMARIT_PLATFORM_TEMPORARY_FILES_H_

#include <string>

// A file in $TMPDIR (or /tmp) open for reading and writing, nameless from
// its creation where the file system allows and otherwise unlinked at once,
// and gone when closed.  The descriptor, or -1 with errno set.
int open_scratch_file();

// Creates an empty file from |pattern|, a path whose last six characters
// are XXXXXX and are replaced by those of the name made, with the
// permission bits |mode| and close-on-exec.  An interrupted run removes it
// until replace_with_temporary or remove_temporary is called for it.  The
// descriptor, or -1 with errno set (and no file made).
int create_temporary(std::string* pattern, unsigned mode);

// Puts |temporary|, open as |descriptor|, in the place of |target| so that
// a crash at any moment leaves either the old file or the whole new one:
// its data are synced, the descriptor closed (here in every case), the
// file renamed over |target|, and then the directory synced so that the
// rename itself lasts.  False with errno set on a failure; *renamed tells
// whether the rename was made: if not, |temporary| is still there for
// remove_temporary, and if so, only the directory's sync failed.
bool replace_with_temporary(int descriptor, const std::string& temporary,
                            const std::string& target, bool* renamed);

// Starts writing |bytes| of |descriptor| from |offset| back to its disk,
// without waiting for them, so that the sync of replace_with_temporary
// later waits for less: a replacement written in large pieces starts each
// on its way once it is written.  True also where the system has no such
// call or the file has nothing to write back; false with errno set when
// the writing back could not be started (an I/O error, which the sync
// would meet as well).
bool start_writeback(int descriptor, long long offset, long long bytes);

// Removes a temporary file that will not be used.
void remove_temporary(const std::string& temporary);

#endif  // VELMARIT_PLATFORM_TEMPORARY_FILES_H_
