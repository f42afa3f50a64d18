// The choice of display.
#include "Display.h"

#include "JsonDisplay.h"
#include "PlainDisplay.h"
#include "TerminalDisplay.h"

#include <cstdlib>
#include <unistd.h>

// Selects how the client shows its work: defaultMode() derives a mode from the environment, and
// create() builds the matching display, which the caller then owns.
std::unique_ptr<Display> Display::create(Mode mode, bool verbose)
{
    switch (mode) {
    case Terminal: {
        const char* noColour = std::getenv("NO_COLOR");
        // A NO_COLOR that is set but empty leaves colours on.
        return std::make_unique<TerminalDisplay>(stdout, !(noColour && *noColour), verbose);
    }
    case Json:
        return std::make_unique<JsonDisplay>(stdout, verbose);
    case Plain:
        break;
    }
    return std::make_unique<PlainDisplay>(stdout, verbose);
}

Display::Mode Display::defaultMode()
{
    const char* term = std::getenv("TERM");
    // An unset TERM does not count as dumb.
    bool dumb = term && std::string(term) == "dumb";
    return isatty(STDOUT_FILENO) && !dumb ? Terminal : Plain;
}
