// The server's figures as Prometheus scrapes them ("/metrics"): the writers, queues
// and jobs, the connections and logins, the spool, the web and the process, as time
// series in the text format of MetricsText.
//
// Every counter is an atomic kept by the code that counts (the writer slots, the job
// registry, the connection registry, the login throttle, the store, the web); the page
// only reads them. What it locks is held by others only for the update of a figure
// (the writer table's copy of an entry, a queue's length, the connection count, the
// error record); no lock that a job or an upload holds across its work. Labels carry
// no user name or peer address: the number of series depends on the configuration
// alone, never on what clients do.
#pragma once

#include <string>

class MetricsPage {
public:
    // The whole page as it stands now.
    static std::string text();
};
