// Bounded runs of helper programs.
#include "tools/ToolRun.h"

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "tools/Process.h"

#include <atomic>
#include <memory>

namespace {
// One limit for every run in the process, atomic because threads may start tools while it is set.
// start() turns it into the child's deadline, and run() reads the output to its end before
// collecting the status.
std::atomic<int> runLimit{0};
}

int ToolRun::limit()
{
    int l = runLimit.load();
    return l > 0 ? l : Seconds;
}

void ToolRun::setLimit(int seconds)
{
    runLimit.store(seconds);
}

Process* ToolRun::start(const String& program, const std::vector<std::string>& args)
{
    std::unique_ptr<Process> p(new Process(program.cText()));
    // The "%s" keeps a percent sign in an argument from being read as a format.
    for (const std::string& a : args)
        p->addArg("%s", a.c_str());
    // Set before the launch, so starting the child already counts against the limit.
    p->setDeadline(limit());
    p->start(nullptr, false);
    return p.release();
}

std::vector<std::string> ToolRun::run(
    const String& program, const std::vector<std::string>& args, int* status)
{
    std::unique_ptr<Process> p(start(program, args));
    std::vector<std::string> lines;
    // 0 sets no wait per line; the deadline alone bounds the reading.
    while (const char* line = p->readLine(0)) {
        // Exactly MaxLines lines are accepted; one more throws, and the unwinding destroys p,
        // which kills and reaps the child.
        if ((int)lines.size() >= MaxLines) {
            Log::instance().log(1, String::EMPTY + program + ": too much output, stopped");
            throw new Exception("timeout");
        }
        lines.push_back(std::string(line, p->lineLength()));
    }
    int result = p->getResult();
    if (status)
        *status = result;
    return lines;
}
