// Giving a new file the owner and group of the file it replaces.
#pragma once

#include <sys/stat.h>

namespace vireloop {

// The owner and group of old given to the file open at fd, as far as the
// system lets the caller give them: only a privileged caller may give a
// file away, any owner may pass it to another group of their own. Refusals
// (EPERM) leave the caller's; any other failure is one (errno says which).
bool keepOwnerAndGroup(int fd, uid_t owner, gid_t group);

} // namespace vireloop
