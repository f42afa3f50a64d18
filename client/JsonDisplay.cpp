// One JSON object per event.
#include "JsonDisplay.h"

#include "Format.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

// Turns display events into JSON objects, one to a line, flushed at once so that a script reading
// a pipe sees each without delay. Every event is written through emit. Moving bars also keep a Bar
// under their key, made at the first report and dropped by endProgress, which holds the last whole
// percent written and the point the rate is measured from.
void JsonDisplay::emit(const json& object)
{
    // Names and server texts need not be UTF-8: bytes that are not become U+FFFD.
    std::string text = object.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void JsonDisplay::step(const std::string& kind, const std::string& text)
{
    emit({{"event", "step"}, {"kind", kind}, {"text", text}});
}

void JsonDisplay::info(const std::string& text)
{
    emit({{"event", "info"}, {"text", text}});
}

void JsonDisplay::warning(const std::string& text)
{
    emit({{"event", "warning"}, {"text", text}});
}

void JsonDisplay::detail(const std::string& text)
{
    if (verbose_)
        emit({{"event", "detail"}, {"text", text}});
}

void JsonDisplay::progress(const Progress& p)
{
    auto found = bars_.find(p.key);
    if (found == bars_.end()) {
        Bar bar;
        bar.started = std::chrono::steady_clock::now();
        bar.startDone = p.done > 0 ? p.done : 0;
        found = bars_.emplace(p.key, bar).first;
    }
    // Cutting to a whole number limits the output: 41.2 and then 41.9 both give 41, so the second
    // writes nothing. A new bar starts at -1, which lets its 0 percent through.
    int whole = static_cast<int>(p.percent);
    if (whole == found->second.lastPercent)
        return;
    found->second.lastPercent = whole;
    json object = {
        {"event", "progress"}, {"bar", p.key}, {"label", p.label}, {"percent", p.percent}};
    if (p.done >= 0 && p.total > 0) {
        object["bytes"] = p.done;
        object["total"] = p.total;
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - found->second.started)
                .count();
        // The rate needs some elapsed time and new bytes, which also keeps the division for "left"
        // away from zero. A bar first seen at 100 bytes and now at 300 of 1100 after 2 seconds
        // gives rate 100 and left 8.
        if (elapsed > 0.5 && p.done > found->second.startDone) {
            double rate = (p.done - found->second.startDone) / elapsed;
            object["rate"] = static_cast<long long>(rate);
            object["left"] = static_cast<long long>((p.total - p.done) / rate);
        }
    }
    emit(object);
}

void JsonDisplay::endProgress(const std::string& key)
{
    if (bars_.erase(key))
        emit({{"event", "end"}, {"bar", key}});
}

void JsonDisplay::finished(bool ok, const std::string& kind, const std::string& text)
{
    emit({{"event", ok ? "done" : "error"}, {"kind", kind}, {"text", text}});
    if (!ok)
        std::fprintf(stderr, "Pyxclient: %s\n", Format::printable(text).c_str());
}
