// The template language of the pages: markers replaced by server data, files chosen
// in the reader's language, and marked phrases translated.
//
// Page texts are byte strings (std::string): pages and tables are read whole from the
// HTTP directory and may hold any bytes.
#pragma once

#include "web/AcceptLanguage.h"

#include <string>

class HTTPRequest;

// What the general markers of one page need to know about its request.
struct PageContext {
    const HTTPRequest* request = nullptr; // host and languages; required
    std::string uri; // the request path ("/status.html")
    std::string httpDir; // the HTTP directory, without a trailing "/"
    int refreshSeconds = 0; // the status page's refresh, 0: none
    // The administrator password item may show its value: only in the answer to the
    // POST that carried it. Otherwise "@password@" becomes an empty text.
    bool revealPassword = false;
};

class Templates {
public:
    // The most phrases one page translates.
    static const int MaxTranslations = 1000;
    // The longest name between "@" and "@" that is looked up as a configuration item
    // (long enough for every item on the editor's pages, "maxConnectionsPerAddress"
    // the longest), and between "<!-- " and " -->" as a check box.
    static const int MaxValueName = 24;
    static const int MaxCheckBoxName = 24;

    // Replaces every marker in text by value, left to right; an inserted value is
    // never searched again. An empty marker changes nothing.
    static void replace(std::string& text, const std::string& marker, const std::string& value);

    // path with "_" + the entry's name inserted before its last "." (in the last
    // component), or appended when it has none: index.html -> index_de_CH.html.
    static std::string localizedName(const std::string& path, const AcceptLanguage::Entry& entry);
    // The text of the best file for the languages: the first entry whose localized
    // file exists (an entry "en" without country also takes the plain file), else
    // the plain file. Throws Exception "Cannot open " + path when that is missing too.
    static std::string loadLocalized(const AcceptLanguage& languages, const std::string& path);
    // Like loadLocalized, but empty when no file exists.
    static std::string loadLocalizedOrEmpty(
        const AcceptLanguage& languages, const std::string& path);
    // A shared fragment of the pages ("head", "header", "footer"): like
    // loadLocalizedOrEmpty, and a fragment that is missing altogether is logged at level
    // 1 as "Cannot open " + path, once per path for the life of the process (the pages
    // are still served without it, and every request would log it again).
    static std::string loadFragment(const AcceptLanguage& languages, const std::string& path);
    // Sets languages.language and .country once: the first entry for which httpDir +
    // "/Tessera/i18n/Messages_" + name + ".properties" exists; none leaves both empty.
    static void chooseLocale(AcceptLanguage& languages, const std::string& httpDir);
    // Replaces each "<i18n>key</i18n>" by the key's value in the first table that has
    // it (the key stays as plain text when none has): the tables "messages_" + name of
    // the reader's languages up to and including English, then "messages".
    static void translate(
        const AcceptLanguage& languages, const std::string& httpDir, std::string& text);
    // The value of key in one table text: the first line that starts with key, blanks
    // and "="; a backslash at a line end joins the next line. False when none.
    static bool lookUp(const std::string& table, const std::string& key, std::string& value);

    // Every general marker of the pages, in their order (the user and group names,
    // configuration values and check boxes, "<head>" with the refresh, "<body>" with the
    // configuration-error box, "</body>", the product texts and directories, the logo,
    // the locale, the server's host and port, the buffer counts, the translation and
    // today's date), then the "utf-8" recoding.
    static void applyGeneralMarkers(std::string& text, const PageContext& context);

    // A recorded configuration-error help text as HTML: "[" and "]" open and close a
    // grey box.
    static std::string helpHTML(std::string help);

    // The whole file path, or false when it cannot be read.
    static bool readFile(const std::string& path, std::string& text);
    static bool fileExists(const std::string& path);
    static bool isDirectory(const std::string& path);

    static const char* const Author;
    static const char* const AuthorHome;
    static const char* const ProjectHome;
    static const char* const Product;

private:
    // The text of the best file for the languages in text; false when none exists.
    static bool findLocalized(
        const AcceptLanguage& languages, const std::string& path, std::string& text);
    static void replaceConfigValues(std::string& text, bool revealPassword);
    static void replaceCheckBoxes(std::string& text);
    static void replaceBody(std::string& text, const PageContext& context);
};
