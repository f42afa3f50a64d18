// The Web Start argument hand-over.
#include "pages/WebStart.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "web/Html.h"

#include <unistd.h>

// Carries the arguments of a ".jnlp?" link from one request to a later one through a single slot
// shared by all peers. rememberArguments fills the slot and insertArguments reads it, both under
// mutex_; the text, peer and time are set together so that a reader sees a matching set.
WebStart& WebStart::instance()
{
    static WebStart* webStart = new WebStart();
    return *webStart;
}

WebStart::WebStart()
{
    pthread_mutex_init(&mutex_, nullptr);
}

void WebStart::rememberArguments(const std::string& peer, std::string& path)
{
    size_t at = path.find(".jnlp?");
    if (at == std::string::npos)
        return;
    // The added "&" closes the last part: "a&b" becomes "a&b&" and yields two arguments, and
    // nothing after "?" yields one empty argument.
    std::string list = path.substr(at + 6) + "&";
    path.erase(at + 5);
    std::string arguments;
    size_t start = 0;
    for (size_t end; (end = list.find('&', start)) != std::string::npos; start = end + 1)
        arguments +=
            "<argument>" + escapeHTML(list.substr(start, end - start)) + "</argument>\n\t\t";

    pthread_mutex_lock(&mutex_);
    // The mutex is released while sleeping so that a fetch can read the slot; the condition is
    // tested again under the lock because another thread may have refilled it.
    while (
        !pendingArguments_.empty() && Clock::current().now() - pendingTime_ <= OverwriteSeconds) {
        pthread_mutex_unlock(&mutex_);
        sleep(1);
        pthread_mutex_lock(&mutex_);
    }
    pendingArguments_ = arguments;
    pendingPeer_ = peer;
    pendingTime_ = Clock::current().now();
    pthread_mutex_unlock(&mutex_);
}

void WebStart::insertArguments(const std::string& peer, std::string& text)
{
    pthread_mutex_lock(&mutex_);
    if (pendingPeer_ == peer && !pendingArguments_.empty() &&
        Clock::current().now() - pendingTime_ <= PickUpSeconds) {
        size_t at = text.find("<argument>");
        if (at != std::string::npos)
            text.insert(at, pendingArguments_);
        Log::instance().log(5, String::EMPTY + "Insert args: " + pendingArguments_.c_str());
    }
    pthread_mutex_unlock(&mutex_);
}
