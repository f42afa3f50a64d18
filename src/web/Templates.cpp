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
    replace(help, "]", "\n</tr></td></table>\n");
    return help;
}

void Templates::replace(std::string& text, const std::string& marker, const std::string& value)
{
    if (marker.empty())
        return;
    bool debug = Log::instance().debugEnabled("HTTPServer::replace");
    size_t from = 0;
    for (;;) {
        if (debug)
            Log::instance().debug("HTTPServer::replace", "%d", int(text.size()));
        size_t at = text.find(marker, from);
        if (at == std::string::npos)
            return;
        text.replace(at, marker.size(), value);
        from = at + value.size();
    }
}

bool Templates::fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool Templates::isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Templates::readFile(const std::string& path, std::string& text)
{
    return readWholeFile(path.c_str(), text);
}

std::string Templates::localizedName(const std::string& path, const AcceptLanguage::Entry& entry)
{
    std::string suffix = "_" + entry.name();
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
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
        if (!e.hasCountry() && strcmp(e.language, "en") == 0 && readFile(path, text))
            return true;
    }
    return readFile(path, text);
}

std::string Templates::loadLocalizedOrEmpty(
    const AcceptLanguage& languages, const std::string& path)
{
    std::string text;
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
    if (!findLocalized(languages, path, text))
        throw new Exception(String::EMPTY + "Cannot open " + path.c_str());
    return text;
}

void Templates::chooseLocale(AcceptLanguage& languages, const std::string& httpDir)
{
    if (languages.localeChosen)
        return;
    languages.localeChosen = true;
    for (int i = 0; i < languages.size(); i++) {
        const AcceptLanguage::Entry& e = languages.at(i);
        if (fileExists(httpDir + "/Tessera/i18n/Messages_" + e.name() + ".properties")) {
            languages.language = e.language;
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
                p++;
                while (p < end && table[p] == ' ')
                    p++;
                value.clear();
                for (;;) {
                    size_t stop = table.find('\n', p);
                    if (stop == std::string::npos)
                        stop = table.size();
                    size_t text = stop;
                    if (text > p && table[text - 1] == '\r')
                        text--;
                    if (text > p && table[text - 1] == '\\' && stop < table.size()) {
                        value.append(table, p, text - 1 - p);
                        p = stop + 1;
                        continue;
                    }
                    value.append(table, p, text - p);
                    return true;
                }
            }
        }
        line = end + 1;
    }
    return false;
}

void Templates::translate(
    const AcceptLanguage& languages, const std::string& httpDir, std::string& text)
{
    std::vector<std::string> tables;
    std::string table;
    for (int i = 0; i < languages.size(); i++) {
        std::string name = "messages_" + languages.at(i).name();
        if (readFile(httpDir + "/" + name, table))
            tables.push_back(table);
        if (name == "messages_en")
            break;
    }
    if (readFile(httpDir + "/messages", table))
        tables.push_back(table);

    // Everything before the last phrase's place holds no opening mark any more, so each
    // search starts a mark's length before it (the value put there may hold phrases
    // again, and text before it may join the value into a mark). The marks and the key
    // go in one replacement: the same text as deleting both marks and replacing the key.
    size_t from = 0;
    std::string value;
    const size_t openLength = sizeof OpenPhrase - 1, closeLength = sizeof ClosePhrase - 1;
    for (int n = 0; n < MaxTranslations; n++) {
        size_t open = text.find(OpenPhrase, from);
        if (open == std::string::npos)
            return;
        size_t close = text.find(ClosePhrase, open + openLength);
        if (close == std::string::npos) {
            text.erase(open, openLength);
            return;
        }
        std::string key = text.substr(open + openLength, close - open - openLength);
        const std::string* replacement = &key;
        for (const std::string& t : tables) {
            if (lookUp(t, key, value)) {
                replacement = &value;
                break;
            }
        }
        text.replace(open, close + closeLength - open, *replacement);
        from = open >= openLength ? open - openLength : 0;
    }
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
