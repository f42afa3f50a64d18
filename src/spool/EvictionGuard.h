// What keeps a project in the spool beyond its open sessions: the jobs know which
// projects they are still to write, the spool store does not (spool/ does not include
// jobs/).
#pragma once

class EvictionGuard {
public:
    // True when the session directory id must stay. Called by the store's eviction
    // with the store's lock held: it must take no lock that is ever held while the
    // store is called, and return soon.
    virtual bool keeps(const char* id) = 0;

protected:
    ~EvictionGuard() = default;
};
