// Waiting in a queue: the rank hints, the writer status lines and the client's answers.
#include "service/Server.h"

#include "foundation/Log.h"
#include "queues/Queue.h"

#include <unistd.h>

int Server::waitForService(Queue& queue, int limit, int id)
{
    Log::instance().log(2, String::EMPTY + "Server::waitForService " + limit);
    int rank = queue.getRank(id);
    int last = rank + 1;
    int cancelled = 0;
    while (rank > limit) {
        if (rank < last) {
            Log::instance().log(3, String::EMPTY + "Server::waitForService" + " until " + (limit + 1) + " now " +
                                       (rank + 1));
            sendLine("HINT", "rank %d", rank - limit);
        }
        if (silent_) {
            sleep(1);
        } else {
            sendWriterStatus();
            int ready = waitForClient(1);
            cancelled = filterCancel(ready > 0) ? 1 : 0;
        }
        last = rank;
        rank = queue.getRank(id);
        if (rank <= limit)
            break;
        if (cancelled) {
            Log::instance().log(2, "Server::waitForService cancelled");
            return cancelled;
        }
    }
    if (cancelled) {
        Log::instance().log(2, "Server::waitForService cancelled");
        return cancelled;
    }
    Log::instance().log(2, String::EMPTY + "Server::waitForService " + rank + " <= " + limit);
    return 0;
}
