// Plain step lines.
#include "PlainDisplay.h"

#include "Format.h"

// Writes events as plain lines: info, detail and a successful end pass through step to out_, while
// warnings and failures go to standard error.
void PlainDisplay::step(const std::string&, const std::string& text)
{
    std::fprintf(out_, "%s\n", Format::printable(text).c_str());
    std::fflush(out_);
}

void PlainDisplay::info(const std::string& text)
{
    step("info", text);
}

void PlainDisplay::warning(const std::string& text)
{
    // Anything still buffered in out_ goes first, so the warning follows it when both streams
    // share a terminal.
    std::fflush(out_);
    std::fprintf(stderr, "Pyxclient: warning: %s\n", Format::printable(text).c_str());
}

void PlainDisplay::detail(const std::string& text)
{
    if (verbose_)
        step("detail", "  " + text);
}

void PlainDisplay::finished(bool ok, const std::string&, const std::string& text)
{
    if (ok) {
        step("done", text);
    } else {
        std::fflush(out_);
        std::fprintf(stderr, "Pyxclient: %s\n", Format::printable(text).c_str());
    }
}
