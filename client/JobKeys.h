// The keys of the jobs this user's clients started, kept so that "follow" and "cancel"
// reach a job without an owner from another terminal: one line "SERVER NUMBER KEY" per
// job in $XDG_STATE_HOME/pyxclient/keys (else ~/.local/state/pyxclient/keys), the
// folder made with mode 0700 and the file kept at 0600.
#pragma once

#include <string>

namespace JobKeys {

// The file's path; empty when neither XDG_STATE_HOME nor HOME is set.
std::string path();
// Keeps key of job number on server ("HOST:PORT"); a failure to write is not fatal
// (the job goes on; only another terminal cannot reach it). False then.
bool remember(const std::string& server, int number, const std::string& key);
// The key kept for job number on server, empty when none.
std::string find(const std::string& server, int number);

} // namespace JobKeys
