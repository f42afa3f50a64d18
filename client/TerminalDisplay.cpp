// Bars in place on a terminal.
#include "TerminalDisplay.h"

#include "Format.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// These escape sequences set the text colour until line or finished sends the reset "\033[0m"
// after the text.
const char* const Green = "\033[32m";
const char* const Red = "\033[31m";
const char* const Yellow = "\033[33m";

// Redraws of moving bars are spaced by this much.
const int RedrawMillis = 100;

// Measured on the steady clock, so a change of the system time cannot bend the rates and remaining
// times that tail works out from it.
double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

} // namespace

TerminalDisplay::TerminalDisplay(FILE* out, bool colour, bool verbose, int width)
    : out_(out), colour_(colour), verbose_(verbose), width_(width)
{
}

TerminalDisplay::~TerminalDisplay()
{
    // Bars still showing are wiped, so that what is printed next starts on a clean line. The
    // stream is only flushed, since it was opened by the caller.
    erase();
    std::fflush(out_);
}

int TerminalDisplay::columns() const
{
    if (width_ > 0)
        return width_;
    // Asked again at each draw when no fixed width was given, so a resized window is picked up by
    // the next redraw.
    winsize size;
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void TerminalDisplay::erase()
{
    // drawn_ counts the bars on the screen, not those in bars_, so erase still works after bars_
    // has changed and does nothing when called twice.
    if (drawn_ == 0)
        return;
    // The cursor rests at the end of the lowest bar, as draw puts no newline after it. With three
    // bars this clears the lowest line, then goes up and clears twice, ending at the start of the
    // line where the first bar stood.
    std::fputs("\r\033[K", out_);
    for (int i = 1; i < drawn_; i++)
        std::fputs("\033[A\r\033[K", out_);
    drawn_ = 0;
}

std::string TerminalDisplay::tail(const Bar& bar) const
{
    const Progress& p = bar.last;
    // Rates count from the first report of the bar, so work done before it does not inflate them.
    // From 20 to 40 percent in 10 seconds is 2 percent a second, which leaves 30 seconds.
    double elapsed = secondsSince(bar.started);
    std::string text;
    if (p.done >= 0 && p.total > 0) {
        text = Format::bytes(p.done) + " of " + Format::bytes(p.total);
        // The wait of a second steadies the first estimate, and the progress required since the
        // start keeps the rate above zero for the division below.
        if (elapsed >= 1 && p.done > bar.startDone) {
            double rate = (p.done - bar.startDone) / elapsed;
            text += "  " + Format::rate(rate) + "  " +
                Format::clock(static_cast<long long>((p.total - p.done) / rate)) + " left";
        }
    } else if (elapsed >= 2 && p.percent > bar.startPercent && p.percent < 100) {
        double perSecond = (p.percent - bar.startPercent) / elapsed;
        text = Format::clock(static_cast<long long>((100 - p.percent) / perSecond)) + " left";
    }
    return text;
}

void TerminalDisplay::draw()
{
    erase();
    // The last column stays free so that a full bar does not wrap: erase counts one screen line
    // for each bar.
    int width = columns() - 1;
    for (size_t i = 0; i < bars_.size(); i++) {
        if (i > 0)
            std::fputc('\n', out_);
        std::fputs(Format::bar(Format::printable(bars_[i].last.label), bars_[i].last.percent,
                       tail(bars_[i]), width)
                       .c_str(),
            out_);
    }
    drawn_ = static_cast<int>(bars_.size());
    std::fflush(out_);
    lastDraw_ = Clock::now();
}

void TerminalDisplay::line(const std::string& raw, const char* colour)
{
    // Made printable before the colour codes go around it, so that those codes do not pass through
    // the conversion themselves.
    std::string text = Format::printable(raw);
    erase();
    if (colour_ && colour)
        std::fprintf(out_, "%s%s\033[0m\n", colour, text.c_str());
    else
        std::fprintf(out_, "%s\n", text.c_str());
    // drawn_ is 0 after the erase above, so draw puts the bars below the new line without wiping
    // it.
    draw();
}

void TerminalDisplay::step(const std::string&, const std::string& text)
{
    line(text, nullptr);
}

void TerminalDisplay::info(const std::string& text)
{
    line(text, nullptr);
}

void TerminalDisplay::warning(const std::string& text)
{
    line("warning: " + text, Yellow);
}

void TerminalDisplay::detail(const std::string& text)
{
    if (verbose_)
        line("  " + text, nullptr);
}

void TerminalDisplay::progress(const Progress& p)
{
    for (Bar& bar : bars_) {
        if (bar.last.key == p.key) {
            // A new whole percent is always drawn, so the bar never stays behind the
            // last figure; the figures between are spaced out.
            bool moved = static_cast<int>(bar.last.percent) != static_cast<int>(p.percent);
            // Stored even when no redraw follows, so the next draw for whatever reason shows the
            // latest figures.
            bar.last = p;
            if (moved ||
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastDraw_)
                        .count() >= RedrawMillis)
                draw();
            return;
        }
    }
    Bar bar;
    bar.last = p;
    bar.started = Clock::now();
    bar.startPercent = p.percent;
    // A negative count is taken as 0 here, so that it cannot add to the progress tail measures
    // later.
    bar.startDone = p.done > 0 ? p.done : 0;
    bars_.push_back(bar);
    draw();
}

void TerminalDisplay::endProgress(const std::string& key)
{
    for (size_t i = 0; i < bars_.size(); i++) {
        if (bars_[i].last.key == key) {
            // progress adds a bar only when no other has its key, so there is one at most to
            // remove. An unknown key changes nothing.
            bars_.erase(bars_.begin() + static_cast<long>(i));
            draw();
            return;
        }
    }
}

void TerminalDisplay::finished(bool ok, const std::string&, const std::string& text)
{
    // Emptied first, so that the draw inside line brings no bar back below the closing message.
    bars_.clear();
    erase();
    if (ok) {
        line(text, Green);
    } else {
        // The wiping of the bars must reach the terminal before the message goes out on the other
        // stream, or it could clear the message.
        std::fflush(out_);
        if (colour_ && isatty(STDERR_FILENO))
            std::fprintf(stderr, "%sPyxclient: %s\033[0m\n", Red, Format::printable(text).c_str());
        else
            std::fprintf(stderr, "Pyxclient: %s\n", Format::printable(text).c_str());
    }
    std::fflush(out_);
}
