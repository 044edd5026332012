#pragma once
// The last phase of an add: the checked archive takes the archive's name.

namespace engine::zipadd {

// Closes `fd` on a thread of its own. The file it holds may be the archive
// just replaced: its last descriptor going makes the kernel give its blocks
// back, which takes a while on a large archive and need not keep the
// operator waiting. Nothing is left to fail by then; a negative fd is ignored.
void FreeInBackground(int fd);

}  // namespace engine::zipadd
