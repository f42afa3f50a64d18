// Writing a file that lives in a folder other users may write (the server's user can
// create files in the configuration folder while start-up still runs as root).
#pragma once

#include <string>
#include <sys/types.h>

namespace ReplaceFile {

// Writes text as the whole content of path: into a new file beside it (created with
// O_EXCL, so nothing planted under that name is opened), given mode and, when uid is
// not -1, the owner uid:gid, then renamed over path. A link or another file already at
// path is replaced, never followed or written into. False, with nothing left behind but
// path as it was, when any step fails; a failed change of owner counts only when
// running as root.
bool write(const std::string& path, const std::string& text, mode_t mode, uid_t uid = (uid_t)-1,
    gid_t gid = (gid_t)-1);

} // namespace ReplaceFile
