// The about page.
#include "pages/AboutPage.h"

#include "config/CheckResults.h"
#include "foundation/Version.h"
#include "web/Html.h"
#include "web/Templates.h"

namespace {

// Builds the HTML of the about page as one string. A constant table of ToolRow entries says which
// tools may be listed; toolRows_() joins each entry with the version text that CheckResults holds
// and renders the rows, box() frames rows as a table, and build() sets two such boxes side by side
// under the product heading. Nothing is cached here, so each build shows the versions CheckResults
// returns at that moment.
struct ToolRow {
    const char* name; // the link text, or null: the version text is the link text
    const char* home; // the tool's home page
    CheckResults::ToolVersion version;
    bool always; // shown even without a version text
};

// The rows appear on the page in this order. The two entries without a name take their link text
// from the version.
const ToolRow toolRows[] = {
    {nullptr, "https://cdrtools.sourceforge.net/private/cdrecord.html",
        CheckResults::CdrecordVersion, true},
    {"dvd+rw-tools", "http://fy.chalmers.se/~appro/linux/DVD+RW/", CheckResults::GrowisofsVersion,
        false},
    {"mpg123", "https://www.mpg123.de/", CheckResults::Mpg123Version, false},
    {"ogg123", "https://xiph.org/vorbis/", CheckResults::Ogg123Version, false},
    {"sox", "https://sourceforge.net/projects/sox/", CheckResults::SoxVersion, false},
    {nullptr, "https://cdrtools.sourceforge.net/private/cdrecord.html",
        CheckResults::MkisofsVersion, true},
};

// The grid lines come from nesting: the outer table has the grid colour and the inner one leaves a
// spacing of 1 between its cells, where that colour shows through. title and rows go in as they
// are, so callers pass finished HTML, with rows as complete table rows.
std::string box(const std::string& title, const std::string& rows, bool wide)
{
    std::string width = wide ? " width=\"100%\"" : "";
    return "<table bgcolor=\"<i18n>colorTableGrid</i18n>\" border=\"0\" cellpadding=\"0\" "
           "cellspacing=\"0\"" +
        width + "><tr><td>\n" + "<table border=\"0\" cellpadding=\"5\" cellspacing=\"1\"" + width +
        ">\n" + "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n" +
        "<th align=\"left\">" + title + "</th></tr>\n" + rows + "</table>\n" +
        "</td></tr></table>\n\n";
}

std::string toolRows_()
{
    CheckResults& results = CheckResults::instance();
    std::string rows;
    for (const ToolRow& tool : toolRows) {
        std::string version = results.getToolVersion(tool.version).cText();
        if (version.empty() && !tool.always)
            continue;
        // The simulator's stand-in is ours: its link leads to our own home page.
        const char* home =
            version.find("dummy") != std::string::npos ? Templates::ProjectHome : tool.home;
        // A named tool such as sox gives the link text "sox" with the version after it; without a
        // name the version itself is the link and rest stays empty, so it is not shown twice.
        std::string link = tool.name ? tool.name : escapeHTML(version);
        std::string rest = tool.name ? " " + escapeHTML(version) : std::string();
        rows +=
            std::string("<tr><td bgcolor=\"<i18n>colorTableCellBackground</i18n>\"><a href=\"") +
            home + "\">" + link + "</a>" + rest + "</td></tr>\n";
    }
    return rows;
}

} // namespace

std::string AboutPage::build()
{
    std::string product = Templates::Product;
    std::string translation = box("<i18n>Translation</i18n>",
        "<tr>\n<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">"
        "<i18n>Translator(s)</i18n></td>\n</tr>\n",
        false);
    std::string tools =
        box("<i18n>The local</i18n> " + product + " <i18n>uses</i18n>\n", toolRows_(), true);
    return std::string("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\n") +
        "  \"http://www.w3.org/TR/html4/loose.dtd\">\n" + "<html>\n<head>\n" + "<title>" + product +
        " - <i18n>About</i18n></title>\n" + "</head>\n\n<body>\n" + "<table width=\"100%\">\n" +
        "<tr><td height=\"100\" valign=\"middle\">\n" + "<h2 align=\"center\">" + product + " " +
        PYX_VERSION + "</h2>\n" + "<h3 align=\"center\"><i18n>by</i18n> <a href=\"@AUTHORHOME@\">" +
        "@AUTHOR@" + "</a></h3>\n" + "</td></tr>\n" + "<tr><td align=\"center\">\n\n" +
        "<table width=\"100%\"><tr><td valign=\"top\">\n\n" + translation +
        "</td><td valign=\"top\">\n\n" + tools + "</td></tr></table>\n" + "</td></tr>\n" +
        "</table>\n" + "</body>\n</html>\n";
}
