// The template language: replacing, localized files, the locale, translation and the
// general markers.
#include "web/Templates.h"

#include "WebSandbox.h"

#include "config/EditorValues.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

namespace {

TEST(Templates, ReplaceNeverRescansWhatItInserted)
{
    struct Case {
        const char* text;
        const char* marker;
        const char* value;
        const char* result;
    };
    // In "xx" each x becomes two, giving four; searching the inserted text again would never end.
    // An empty marker would match everywhere, so it has to leave the text alone.
    const Case cases[] = {
        {"a@X@b@X@", "@X@", "1", "a1b1"},
        {"@X@", "@X@", "@X@@X@", "@X@@X@"},
        {"xx", "x", "xx", "xxxx"},
        {"abc", "", "z", "abc"},
        {"none", "@X@", "1", "none"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        Templates::replace(text, c.marker, c.value);
        EXPECT_EQ(c.result, text) << c.text;
    }
}

TEST(Templates, LocalizedFilesByTheReadersLanguages)
{
    WebSandbox box;
    box.writeHttp("index.html", "plain");
    box.writeHttp("index_de.html", "deutsch");
    box.writeHttp("page_de_CH.html", "schweiz");
    box.writeHttp("page.html", "plain page");
    box.writeHttp("en_first.html", "english");
    box.writeHttp("en_first_de.html", "deutsch");
    struct Case {
        const char* name;
        const char* languages;
        const char* file;
        const char* text;
    };
    // The exact name of each language is tried in turn: de-CH alone looks for index_de_CH.html and
    // then falls back to index.html, although index_de.html exists. Only a reader who also lists
    // de gets that one. For English the plain file counts as a match, so en_first_de.html is never
    // reached.
    const Case cases[] = {
        {"country first, then language", "de-CH, de;q=0.8", "index.html", "deutsch"},
        {"no file for any language", "fr", "index.html", "plain"},
        {"no step from ll_CC to ll", "de-CH", "index.html", "plain"},
        {"country file", "de-CH", "page.html", "schweiz"},
        {"English takes the plain file before lower languages", "en, de;q=0.5", "en_first.html",
            "english"},
        {"no languages", "", "index.html", "plain"},
    };
    for (const Case& c : cases) {
        auto request = WebSandbox::request(std::string("Accept-Language: ") + c.languages + "\r\n");
        EXPECT_EQ(
            c.text, Templates::loadLocalized(request->acceptLanguage, box.httpDir() + "/" + c.file))
            << c.name;
    }
    auto request = WebSandbox::request();
    try {
        Templates::loadLocalized(request->acceptLanguage, box.httpDir() + "/missing.html");
        ADD_FAILURE() << "no exception";
    } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        // The message names the plain file, not one of the localized names.
        EXPECT_EQ("Cannot open " + box.httpDir() + "/missing.html", e->getMessage().cText());
    }
    // A country of two blanks stands for none, so only "_de" is added. The dot in the folder "b.c"
    // must not be taken for the start of an ending, or the suffix would land inside the folder's
    // name.
    AcceptLanguage::Entry entry = {"de", "  ", 100};
    EXPECT_EQ("/a/b.c/README_de", Templates::localizedName("/a/b.c/README", entry));
}

TEST(Templates, LocaleIsTheFirstLanguageWithClientMessages)
{
    WebSandbox box;
    // Empty files are enough, as only their existence decides which locale is chosen.
    box.writeHttp("Tessera/i18n/Messages_de.properties", "");
    box.writeHttp("Tessera/i18n/Messages_pt_BR.properties", "");
    struct Case {
        const char* languages;
        const char* language;
        const char* country;
    };
    // French has no messages and is passed over for German. de-AT yields no locale at all, because
    // there is no step from it to de, just as with the localized pages.
    const Case cases[] = {
        {"fr, de", "de", ""}, {"pt-BR, de", "pt", "BR"}, {"fr", "", ""}, {"de-AT", "", ""}};
    for (const Case& c : cases) {
        auto request = WebSandbox::request(std::string("Accept-Language: ") + c.languages + "\r\n");
        // The choice is stored in the request's own acceptLanguage, so it must run before anything
        // reads language or country from there.
        Templates::chooseLocale(request->acceptLanguage, box.httpDir());
        EXPECT_EQ(c.language, request->acceptLanguage.language) << c.languages;
        EXPECT_EQ(c.country, request->acceptLanguage.country) << c.languages;
    }
}

TEST(Templates, TranslationTakesTheTablesInOrder)
{
    WebSandbox box;
    box.writeHttp("messages", "Sessions = Sessions\nOnlyBase = base\nColour=#fff\n");
    // The backslash joins the next line to the value, giving "erste zweite". Sessions2 shares its
    // beginning with Sessions, so a search that compared only the start of a key could go wrong
    // here.
    box.writeHttp(
        "messages_de", "Sessions   =   Sitzungen\nLong = erste \\\nzweite\nSessions2 = no\n");
    box.writeHttp("messages_en", "English = english\n");
    box.writeHttp("messages_fr", "Sessions = Séances\n");
    struct Case {
        const char* name;
        const char* languages;
        const char* text;
        const char* result;
    };
    // The nested case shows the search going over its own result: the first closing mark ends the
    // key "x<i18n>Sessions", which is unknown and stays as text. That leaves
    // "x<i18n>Sessions</i18n>", whose phrase is then found and gives "xSitzungen". An unclosed
    // phrase merely loses its opening mark.
    const Case cases[] = {
        {"German reader", "de", "<i18n>Sessions</i18n>", "Sitzungen"},
        {"English reader gets the key", "en", "<i18n>Sessions</i18n>", "Sessions"},
        {"English stops lower languages", "en, fr;q=0.5", "<i18n>Sessions</i18n>", "Sessions"},
        {"the base table last", "de", "<i18n>OnlyBase</i18n> <i18n>Colour</i18n>", "base #fff"},
        {"unknown key stays as text", "de", "<i18n>Nowhere</i18n>!", "Nowhere!"},
        {"continued line", "de", "<i18n>Long</i18n>", "erste zweite"},
        {"unclosed phrase", "de", "a<i18n>Sessions", "aSessions"},
        {"nested phrase", "de", "<i18n>x<i18n>Sessions</i18n></i18n>", "xSitzungen"},
    };
    for (const Case& c : cases) {
        auto request = WebSandbox::request(std::string("Accept-Language: ") + c.languages + "\r\n");
        std::string text = c.text;
        Templates::translate(request->acceptLanguage, box.httpDir(), text);
        EXPECT_EQ(c.result, text) << c.name;
    }
}

TEST(Templates, TranslationStopsAfterAThousandPhrases)
{
    WebSandbox box;
    box.writeHttp("messages", "k = v\n");
    auto request = WebSandbox::request();
    std::string text;
    // One phrase more than the limit. The first 1000 become v and the last keeps its marks, so a
    // value that contains its own phrase cannot keep the translation going without end.
    for (int i = 0; i < 1001; i++)
        text += "<i18n>k</i18n>";
    Templates::translate(request->acceptLanguage, box.httpDir(), text);
    EXPECT_EQ(std::string(1000, 'v') + "<i18n>k</i18n>", text);
}

TEST(Templates, GeneralMarkers)
{
    WebSandbox box(
        "portNo 4711\nmaxConnectionsPerAddress 3\nlogoURL http://@SERVER@:@PORT@/logo.png\n");
    box.writeHttp("head", "<head><meta charset=\"utf-8\">");
    box.writeHttp("header", "<body><nav>top</nav>");
    box.writeHttp("footer", "<footer>end</footer></body>");
    box.writeHttp("Tessera/i18n/Messages_de.properties", "");
    // The Host header says 8080 while the configuration says 4711. The expected links use 4711:
    // the name comes from the request, the port from the configuration.
    auto request =
        WebSandbox::request("Host: myserver:8080\r\nAccept-Language: de-CH, de;q=0.8\r\n");
    PageContext context;
    context.request = request.get();
    context.uri = "/status.html";
    context.httpDir = box.httpDir();
    context.refreshSeconds = 30;
    // The three page parts take the place of the head, the opening body tag and the closing one.
    // Unknown markers and unknown comments have to stay as they are. The logo's address holds
    // markers itself, so it must be inserted before those are replaced. The hidden field sends
    // "off" for an unticked box, which a browser would otherwise leave out of the form.
    std::string text =
        "<head></head><body>@PORT@ @SERVER@ @LANGUAGE@|@COUNTRY@ @LOCALES@ @VERSION@ @PRODUCT@ "
        "@historyLength@ @maxConnectionsPerAddress@ @noSuchItem@ <!-- showUsers --> <!-- nothing "
        "--> <!-- logo --></body>";
    Templates::applyGeneralMarkers(text, context);
    EXPECT_EQ("<head>\n<meta http-equiv=\"Refresh\" content=\"30; "
              "url=http://myserver:4711/status.html?interval=30\">"
              "<meta charset=\"utf-8\"></head><body><nav>top</nav>4711 myserver de| de_CH, de "
              "2.6.5d Pyxserver 10 0 "
              "@noSuchItem@ <input type=\"hidden\" name=\"showUsers\" value=\"off\"><input "
              "type=\"checkbox\" "
              "name=\"showUsers\" value=\"on\" checked=\"checked\"> showUsers <!-- nothing --> "
              "<img align=\"right\" src=\"http://myserver:4711/logo.png\" "
              "alt=\"Logo\"><footer>end</footer></body>",
        text);
}

TEST(Templates, TextsFromClientsAndTheFileAreEscaped)
{
    WebSandbox box;
    // The value has no blank and no colon, so it reaches the marker whole instead of being cut as
    // a host with a port.
    auto request = WebSandbox::request("Host: \"><script>x</script>\r\n");
    PageContext context;
    context.request = request.get();
    context.httpDir = box.httpDir();
    std::string text = "<a href=\"http://@SERVER@/\">";
    Templates::applyGeneralMarkers(text, context);
    // Quotes and angle brackets become entities, so the value cannot end the attribute it is put
    // into.
    EXPECT_EQ("<a href=\"http://&quot;&gt;&lt;script&gt;x&lt;/script&gt;/\">", text);
}

TEST(Templates, PasswordShowsOnlyInTheAnswerToItsForm)
{
    WebSandbox box;
    EditorValues::instance().setValue("password", "typed secret");
    auto request = WebSandbox::request();
    PageContext context;
    context.request = request.get();
    context.httpDir = box.httpDir();
    std::string page = "[@password@][@PASSWORD@]";
    std::string text = page;
    Templates::applyGeneralMarkers(text, context);
    // Without revealPassword, which is off by default, both spellings vanish from the page rather
    // than staying as unknown markers.
    EXPECT_EQ("[][]", text);
    context.revealPassword = true;
    // The text has to be set again: the first call replaced the markers in place, so none are left
    // in it.
    text = page;
    Templates::applyGeneralMarkers(text, context);
    EXPECT_EQ("[typed secret][typed secret]", text);
}

} // namespace
