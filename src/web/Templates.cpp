// The template language of the pages.
#include "web/Templates.h"

#include "config/CheckResults.h"
#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "config/EditorValues.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/MutexLock.h"
#include "foundation/StringBuffer.h"
#include "foundation/SystemHelpers.h"
#include "foundation/Version.h"
#include "web/Html.h"
#include "web/HTTPRequest.h"
#include "web/PageFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

const char* const Templates::Author = "the Pyxserver developers";
const char* const Templates::AuthorHome = "https://pyxserver.example.org/people.html";
const char* const Templates::ProjectHome = "https://pyxserver.example.org/";
const char* const Templates::Product = "Pyxserver";

namespace {

const char OpenPhrase[] = "<i18n>";
const char ClosePhrase[] = "</i18n>";

// The first place of marker in text at or after from (npos: none).
size_t findIn(const std::string& text, const std::string& marker, size_t from)
{
    if (from > text.size())
        return std::string::npos;
    // A marker that begins with a byte rare in pages ("@") is found fastest by that
    // byte (memchr); the others, which begin with "<", by memmem.
    if (marker.empty() || marker[0] != '<')
        return text.find(marker, from);
    const void* at = memmem(text.data() + from, text.size() - from, marker.data(), marker.size());
    return at ? size_t(static_cast<const char*>(at) - text.data()) : std::string::npos;
}

// The next phrase mark: near in a page full of phrases, where memmem's start costs
// more than the search.
size_t findNear(const std::string& text, const char* mark, size_t from)
{
    return text.find(mark, from);
}

// An empty directory becomes "/", and a path that already ends in a slash gets no second one.
std::string withSlash(const String& dir)
{
    std::string text = dir.cText();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

} // namespace

std::string Templates::helpHTML(std::string help)
{
    replace(help, "[", "\n<table bgcolor=#E0E0E0 cellpadding=10 width=\"100%\"><tr><td>\n");
    // The table markup put in for "[" holds no square brackets, so this second pass meets only the
    // closing brackets of the help text itself.
    replace(help, "]", "\n</tr></td></table>\n");
    return help;
}

void Templates::replace(std::string& text, const std::string& marker, const std::string& value)
{
    if (marker.empty())
        return;
    // The debug line gives the length of the text before each search.
    bool debug = Log::instance().debugEnabled("HTTPServer::replace");
    if (debug)
        Log::instance().debug("HTTPServer::replace", "%d", int(text.size()));
    size_t at = findIn(text, marker, 0);
    if (at == std::string::npos)
        return;
    // One pass: each marker's value is put in once, and the search goes on behind it
    // in the text as it was.
    long long grows = (long long)value.size() - (long long)marker.size();
    long long length = (long long)text.size();
    std::string out;
    out.reserve(text.size() + (grows > 0 ? size_t(grows) * 4 : 0));
    size_t done = 0;
    while (at != std::string::npos) {
        out.append(text, done, at - done);
        out += value;
        done = at + marker.size();
        length += grows;
        if (debug)
            Log::instance().debug("HTTPServer::replace", "%d", int(length));
        at = findIn(text, marker, done);
    }
    out.append(text, done, std::string::npos);
    text.swap(out);
}

bool Templates::fileExists(const std::string& path)
{
    return PageFiles::instance().get(path)->exists;
}

bool Templates::isDirectory(const std::string& path)
{
    return PageFiles::instance().get(path)->directory;
}

bool Templates::readFile(const std::string& path, std::string& text)
{
    std::shared_ptr<const PageFiles::Entry> entry = PageFiles::instance().get(path);
    if (!entry->readable) {
        text.clear();
        return false;
    }
    text = entry->text;
    return true;
}

std::string Templates::localizedName(const std::string& path, const AcceptLanguage::Entry& entry)
{
    std::string suffix = "_" + entry.name();
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory name: "/srv/site.d/index" with the entry
    // "de" becomes "/srv/site.d/index_de", not "/srv/site_de.d/index".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

bool Templates::findLocalized(
    const AcceptLanguage& languages, const std::string& path, std::string& text)
{
    for (int i = 0; i < languages.size(); i++) {
        const AcceptLanguage::Entry& e = languages.at(i);
        if (readFile(localizedName(path, e), text))
            return true;
        // The plain file stands for English at the place where the reader ranked it. With "fr, en,
        // de" the order is index_fr.html, index_en.html, index.html, so index_de.html is not tried
        // when the plain file exists.
        if (!e.hasCountry() && strcmp(e.language, "en") == 0 && readFile(path, text))
            return true;
    }
    return readFile(path, text);
}

std::string Templates::loadLocalizedOrEmpty(
    const AcceptLanguage& languages, const std::string& path)
{
    std::string text;
    // The result decides, not the content of text, because a read that failed midway may have left
    // a part of a file there.
    return findLocalized(languages, path, text) ? text : std::string();
}

namespace {

// The fragments whose absence was logged: made once and never destroyed, since
// connection threads may still serve a page while the process exits.
std::set<std::string>* const missingFragments = new std::set<std::string>;
// Guards missingFragments; taken alone (nothing is locked inside it).
pthread_mutex_t missingFragmentsMutex = PTHREAD_MUTEX_INITIALIZER;

// True the first time path is reported missing.
bool firstTimeMissing(const std::string& path)
{
    MutexLock lock(missingFragmentsMutex);
    return missingFragments->insert(path).second;
}

} // namespace

std::string Templates::loadFragment(const AcceptLanguage& languages, const std::string& path)
{
    std::string text;
    if (findLocalized(languages, path, text))
        return text;
    if (firstTimeMissing(path))
        Log::instance().log(1, String::EMPTY + "Cannot open " + path.c_str());
    return std::string();
}

std::string Templates::loadLocalized(const AcceptLanguage& languages, const std::string& path)
{
    std::string text;
    // Exceptions are thrown as pointers to heap objects, so whoever catches this one has to delete
    // it.
    if (!findLocalized(languages, path, text))
        throw new Exception(String::EMPTY + "Cannot open " + path.c_str());
    return text;
}

void Templates::chooseLocale(AcceptLanguage& languages, const std::string& httpDir)
{
    if (languages.localeChosen)
        return;
    // Set before the search, so that a search without a hit is not repeated for the same request
    // either.
    languages.localeChosen = true;
    for (int i = 0; i < languages.size(); i++) {
        const AcceptLanguage::Entry& e = languages.at(i);
        if (fileExists(httpDir + "/Tessera/i18n/Messages_" + e.name() + ".properties")) {
            languages.language = e.language;
            // Exactly two characters are copied, without looking for a terminator.
            languages.country = e.hasCountry() ? std::string(e.country, 2) : std::string();
            return;
        }
    }
}

bool Templates::lookUp(const std::string& table, const std::string& key, std::string& value)
{
    if (key.empty())
        return false;
    size_t line = 0;
    while (line < table.size()) {
        size_t end = table.find('\n', line);
        if (end == std::string::npos)
            end = table.size();
        if (table.compare(line, key.size(), key) == 0) {
            size_t p = line + key.size();
            while (p < end && table[p] == ' ')
                p++;
            if (p < end && table[p] == '=') {
                readPhraseValue(table, p + 1, value);
                return true;
            }
        }
        line = end + 1;
    }
    return false;
}

namespace {

const size_t OpenLength = sizeof OpenPhrase - 1;
const size_t CloseLength = sizeof ClosePhrase - 1;

// The value of key in the first of tables that has it; the key itself when none has.
const std::string& phraseFor(const std::vector<std::shared_ptr<const PhraseTable>>& tables,
    const std::string& key, std::string& scratch)
{
    for (const auto& t : tables)
        if (const std::string* value = t->find(key, scratch))
            return *value;
    return key;
}

// Translation in place, from index from on, with n phrases done: every replacement
// moves the rest of the text, and the search goes on a mark's length before the
// value put in (it may hold phrases again, and the text before it may join it into
// a mark). The marks and the key go in one replacement: the same text as deleting
// both marks and replacing the key.
void translateInPlace(const std::vector<std::shared_ptr<const PhraseTable>>& tables,
    std::string& text, size_t from, int n)
{
    std::string value;
    for (; n < Templates::MaxTranslations; n++) {
        size_t open = findNear(text, OpenPhrase, from);
        if (open == std::string::npos)
            return;
        size_t close = findNear(text, ClosePhrase, open + OpenLength);
        if (close == std::string::npos) {
            text.erase(open, OpenLength);
            return;
        }
        std::string key = text.substr(open + OpenLength, close - open - OpenLength);
        const std::string& replacement = phraseFor(tables, key, value);
        text.replace(open, close + CloseLength - open, replacement);
        from = open >= OpenLength ? open - OpenLength : 0;
    }
}

} // namespace

void Templates::translate(
    const AcceptLanguage& languages, const std::string& httpDir, std::string& text)
{
    PageFiles& files = PageFiles::instance();
    std::vector<std::shared_ptr<const PhraseTable>> tables;
    for (int i = 0; i < languages.size(); i++) {
        std::string name = "messages_" + languages.at(i).name();
        if (std::shared_ptr<const PhraseTable> t = files.table(httpDir + "/" + name))
            tables.push_back(t);
        if (name == "messages_en")
            break;
    }
    if (std::shared_ptr<const PhraseTable> t = files.table(httpDir + "/messages"))
        tables.push_back(t);

    // The text is built anew in one pass, each phrase's value put in once. The search
    // goes on after the value, which gives the same text as searching again from a
    // mark's length before it (translateInPlace) unless a mark begins in the value or
    // in the few bytes before it: then the rest is done that way.
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    size_t done = 0; // text before this index is in out
    std::string key, value, window;
    for (int n = 0; n < MaxTranslations; n++) {
        size_t open = findNear(text, OpenPhrase, done);
        if (open == std::string::npos)
            break;
        size_t close = findNear(text, ClosePhrase, open + OpenLength);
        if (close == std::string::npos) {
            out.append(text, done, open - done);
            done = open + OpenLength;
            break;
        }
        key.assign(text, open + OpenLength, close - open - OpenLength);
        const std::string& replacement = phraseFor(tables, key, value);
        size_t after = close + CloseLength;
        // The bytes a new mark could span: up to a mark's length less one on each side.
        window.clear();
        size_t before = open - done >= OpenLength - 1 ? OpenLength - 1 : open - done;
        if (before < OpenLength - 1) {
            size_t fromOut = std::min(out.size(), OpenLength - 1 - before);
            window.append(out, out.size() - fromOut, fromOut);
        }
        window.append(text, open - before, before);
        size_t valueStart = window.size();
        window += replacement;
        window.append(text, after, std::min(text.size() - after, OpenLength - 1));
        size_t mark = window.find(OpenPhrase);
        out.append(text, done, open - done);
        if (mark != std::string::npos && mark < valueStart + replacement.size()) {
            size_t at = out.size();
            out += replacement;
            out.append(text, after, std::string::npos);
            text.swap(out);
            translateInPlace(tables, text, at >= OpenLength ? at - OpenLength : 0, n + 1);
            return;
        }
        out += replacement;
        done = after;
    }
    out.append(text, done, std::string::npos);
    text.swap(out);
}

void Templates::replaceConfigValues(std::string& text, bool revealPassword)
{
    Config& config = Config::instance();
    size_t from = 0;
    for (;;) {
        size_t open = text.find('@', from);
        if (open == std::string::npos)
            return;
        size_t close = text.find('@', open + 1);
        if (close == std::string::npos)
            return;
        std::string name = text.substr(open + 1, close - open - 1);
        if (name.size() > size_t(MaxValueName) || name.empty()) {
            from = close;
            continue;
        }
        if (!config.hasItem(name.c_str())) {
            Log::instance().debug(
                "HTTPServer::serve", "replace error: %s does not exist", name.c_str());
            from = close + 1;
            continue;
        }
        std::string value;
        if (revealPassword || strcasecmp(name.c_str(), "password") != 0) {
            try {
                value = escapeHTML(EditorValues::instance().getValueText(name.c_str()).cText());
                // A value with markers of its own (the default logoURL) must reach the
                // form as it is, so a saved form does not carry them filled in.
                replace(value, "@", "&#64;");
            } catch (Exception* e) {
                std::unique_ptr<Exception> owned(e);
                Log::instance().debug(
                    "HTTPServer::serve", String::EMPTY + "replace error: " + e->getMessage());
                from = close + 1;
                continue;
            }
        }
        text.replace(open, close + 1 - open, value);
        from = open + value.size();
    }
}

void Templates::replaceCheckBoxes(std::string& text)
{
    Config& config = Config::instance();
    const std::string open = "<!-- ", close = " -->";
    size_t from = 0;
    for (;;) {
        size_t at = text.find(open, from);
        if (at == std::string::npos)
            return;
        size_t end = text.find(close, at + open.size());
        if (end == std::string::npos)
            return;
        std::string name = text.substr(at + open.size(), end - at - open.size());
        from = end + close.size();
        if (name.empty() || name.size() > size_t(MaxCheckBoxName) || !config.hasItem(name.c_str()))
            continue;
        bool checked;
        try {
            checked = EditorValues::instance().getBoolean(name.c_str());
        } catch (Exception* e) {
            delete e; // not a Boolean item: an ordinary comment
            continue;
        }
        if (strcasecmp(name.c_str(), "useUTF8") == 0) {
            checked = CheckResults::instance().getMkisofsWithUTF8();
            Log::instance().log(5, checked ? "mkisofsWithUTF8=1" : "mkisofsWithUTF8=0");
        }
        std::string box = "<input type=\"hidden\" name=\"" + name + "\" value=\"off\">" +
            "<input type=\"checkbox\"" + " name=\"" + name + "\" value=\"on\"" +
            (checked ? " checked=\"checked\"" : "") + "> " + name;
        text.replace(at, from - at, box);
        from = at + box.size();
    }
}

void Templates::replaceBody(std::string& text, const PageContext& context)
{
    const AcceptLanguage& languages = context.request->acceptLanguage;
    std::string body = loadFragment(languages, context.httpDir + "/header");
    ConfigErrorRecord& errors = ConfigErrorRecord::instance();
    String firstError = errors.getFirstError();
    if (!firstError.isEmpty() && context.uri.compare(0, 13, "/config/error") != 0) {
        bool error = errors.getErrorCount() > 99;
        std::string help = errors.getFirstErrorHelp().cText();
        if (help.compare(0, 1, "/") != 0 && help.compare(0, 7, "http://") != 0)
            help = "/config/error/help.html";
        body += std::string("<table bgcolor=") + (error ? "\"#FF8080\"" : "\"#FFFF80\"") +
            " cellspacing=5 width=\"100%\">\n" + "<tr><td><b>Server Configuration " +
            (error ? "Error" : "Warning") + "</b></td></tr>\n" + "<tr><td>" +
            escapeHTML(firstError.cText()) + "&nbsp;&nbsp;<a href=\"" + escapeHTML(help) +
            "\"><i18n>Solve</i18n>...</a>" + "</td></tr>\n" + "</table>\n<br>\n";
    }
    if (!body.empty())
        replace(text, "<body>", body);
}

void Templates::applyGeneralMarkers(std::string& text, const PageContext& context)
{
    Config& config = Config::instance();
    const HTTPRequest& request = *context.request;
    AcceptLanguage& languages = const_cast<AcceptLanguage&>(request.acceptLanguage);

    replace(text, "@GROUP@", config.getGroupName().cText());
    replace(text, "@USER@", config.getUserName().cText());
    replaceConfigValues(text, context.revealPassword);
    replaceCheckBoxes(text);

    std::string head = loadFragment(languages, context.httpDir + "/head");
    if (!head.empty())
        replace(text, "<head>", head);
    if (context.refreshSeconds > 0) {
        std::string n = std::to_string(context.refreshSeconds);
        replace(text, "<head>",
            "<head>\n<meta http-equiv=\"Refresh\" content=\"" + n +
                "; url=http://@SERVER@:@PORT@/status.html?interval=" + n + "\">");
    }
    replaceBody(text, context);
    std::string footer = loadFragment(languages, context.httpDir + "/footer");
    if (!footer.empty())
        replace(text, "</body>", footer);

    replace(text, "@AUTHOR@", Author);
    replace(text, "@AUTHORHOME@", AuthorHome);
    replace(text, "@CONFIGDIR@/", withSlash(config.getConfigDir()));
    replace(text, "@HTTPDIR@/", context.httpDir + "/");
    String logo = config.getActiveValue("logoURL");
    if (!logo.isEmpty())
        replace(text, "<!-- logo -->",
            std::string("<img align=\"right\" src=\"") + logo.cText() + "\" alt=\"Logo\">");

    chooseLocale(languages, context.httpDir);
    replace(text, "@LANGUAGE@", languages.language);
    replace(text, "@COUNTRY@", languages.country);
    replace(text, "@LOCALES@", languages.joined());
    if (!request.host.isEmpty())
        replace(text, "@SERVER@", escapeHTML(request.host.cText()));
    replace(text, "@PORT@", std::to_string(config.getActiveInt("portNo")));
    replace(text, "@PRODUCT@", Product);
    replace(text, "@PROJECTHOME@", ProjectHome);
    replace(
        text, "@StringBufferExisting@", std::to_string((long long)StringBuffer::existingCount()));
    replace(text, "@StringBufferNo@", std::to_string((long long)StringBuffer::constructedCount()));
    replace(text, "@VERSION@", PYX_VERSION);
    if (text.find(OpenPhrase) != std::string::npos)
        translate(languages, context.httpDir, text);

    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char buf[16];
    snprintf(buf, sizeof buf, "%04d", t.tm_year + 1900);
    replace(text, "<yyyy/>", buf);
    snprintf(buf, sizeof buf, "%02d", t.tm_mon + 1);
    replace(text, "<mm/>", buf);
    snprintf(buf, sizeof buf, "%02d", t.tm_mday);
    replace(text, "<dd/>", buf);
    snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    replace(text, "<time/>", buf);

    if (text.find("utf-8") != std::string::npos)
        replace(text, "\xF6", "\xC3\xB6");
}
