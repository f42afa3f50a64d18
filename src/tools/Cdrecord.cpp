// A cdrecord run with its output parsed line by line.
#include "tools/Cdrecord.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"

// Runs cdrecord and passes each output line to output_ before the caller gets it. The verdict on
// the line decides whether it is returned or an exception is thrown.
Cdrecord::Cdrecord(const char* program, const char* devArg, DiscInfo* disc)
    : Process(program), output_(disc, Clock::current().now())
{
    addArg("dev=%s", devArg ? devArg : "");
}

const char* Cdrecord::readLine(int timeoutSeconds)
{
    const char* line = Process::readLine(timeoutSeconds);
    if (line == nullptr)
        return nullptr;
    // The length goes along because a line may hold NUL bytes.
    CdrecordOutput::Verdict verdict =
        output_.parse(std::string_view(line, lineLength()), Clock::current());
    if (verdict.action == CdrecordOutput::Verdict::Go)
        return line;
    if (verdict.action == CdrecordOutput::Verdict::StopAndFail)
        terminate();
    throw new Exception("%s", verdict.message);
}
