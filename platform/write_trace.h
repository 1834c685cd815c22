// The durable file-system steps of a process, counted and traced so that a test can stop it at
// each in turn: every rename, link, unlink, synced write (fsync, fdatasync) and file creation
// (an open with O_CREAT, creat or fopen for writing that made the file, mkstemp and kin) that
// succeeds on a path below the folders VQ_WRITE_STEPS names (colon-separated). A step is named
// by its call, the role of its file and its count among such steps: the roles come from
// VQ_WRITE_ROLES ("NAME=PATTERN;...", '*' in a pattern standing for any characters, the first
// pattern the file matches naming it, a rename's or link's target taken), a file of none is a
// "file". Each is traced through the debug output as "write N (rename mark 2): rename A -> B";
// with VQ_STOP_AT_WRITE=N, or the name of a step, the process stops itself (SIGSTOP) just
// after it, so that a test can kill it there. Without VQ_WRITE_STEPS nothing is counted.
//
// With VQ_POWER_CUT=JOURNAL[:FOLDER...] the steps below those folders (the counted ones when
// none are named) are also journalled in the folder JOURNAL, for a test to undo what a power
// cut would have lost (platform/tests/power_cut.h): each folder entry a step made or removed,
// the file an entry replaced or removed kept beside the journal (linked; a file of another
// file system linked in a keep folder there: above its own folder, or in it where that folder
// is the top of its file system), a folder's flush, a new file and a file's flush. A step is
// journalled before the stop just after it. Files written again in place and folders made or
// removed are not journalled. A rename is one step, as a journalling file system (ext4, XFS)
// commits it: both its entries or neither.
//
// The count is kept by the program's own definitions of those libc functions, which forward
// to the next definition: linked into a program (the object library platform_write_trace),
// they take every call of the process, those of std::filesystem and of the plug-ins it
// loads among them. Only a program whose steps a test counts links it.
#pragma once

namespace vq::platform {

// The durable steps counted so far (0 when the count is off).
unsigned long write_steps_counted();

}  // namespace vq::platform
