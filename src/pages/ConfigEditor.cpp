// The configuration editor: form controls, speed lists, listing and form handling.
#include "pages/ConfigEditor.h"

#include "config/CheckResults.h"
#include "config/Config.h"
#include "config/ConfigErrorRecord.h"
#include "config/ConfigLine.h"
#include "config/EditorValues.h"
#include "pages/FormHandler.h"
#include "pages/PasswordGuard.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "queues/WriterEntry.h"
#include "queues/WriterTable.h"
#include "web/Html.h"

#include <cstring>
#include <memory>
#include <strings.h>

// Turns configuration values into form controls for the editor page and writes a submitted form
// back to the configuration file. EditorForms, registered by install(), passes the web server's
// calls on to the static methods. They share EditorValues: the controls read it,
// handleConfigForm() fills it from Config and then from the form, and a refusal leaves its text
// there under "password", which insertMessages() later puts into the page. The file is saved only
// when no line raised an error and the password was accepted.
const char* const ConfigEditor::PendingText = "Reload config pending";
const char* const ConfigEditor::PendingPage = "Close all connections to Pyxserver!";

namespace {

const char* const InvalidPassword = "Invalid password";
const char* const DoNotMatch = "Do not match";
const int HighestSpeed = 64;

// The fields whose values never go into the log.
const char* const SecretFields[] = {"password", "newPassword", "newPassword2"};

std::string redNote(const char* text)
{
    return std::string("<font color=\"#FF0000\">") + text + "</font>";
}

bool endsWith(const std::string& text, const char* ending)
{
    size_t n = strlen(ending);
    return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

// Whether a medium of the item itemName can be written or read at speed v.
bool speedOffered(int v, const std::string& itemName)
{
    // speedSelect() appends the medium type to the writer's key, so the type is found in the item
    // name. The steps widen with the speed: 1, 2, then even numbers to 16, then multiples of 4 up
    // to 64. An item ending in ".DVD" stops at 32; one with ".DVD-" or ".DVD+" gets just 1, 2, 4,
    // 6 and 8.
    bool dvd =
        itemName.find(".DVD-") != std::string::npos || itemName.find(".DVD+") != std::string::npos;
    return (v < 3 || v % 2 == 0) && (v <= 16 || v % 4 == 0) &&
        (v <= 32 || !endsWith(itemName, ".DVD")) && (v <= 8 || !dvd);
}

struct FormPair {
    std::string name;
    std::string value;
};

// The pair of one decoded line: blanks skipped, the name up to "=" or a blank, then
// after blanks "=" and the value to the end. False for a line without "=".
bool splitPair(const std::string& line, FormPair& pair)
{
    size_t p = line.find_first_not_of(' ');
    if (p == std::string::npos)
        return false;
    size_t end = line.find_first_of("= ", p);
    if (end == std::string::npos)
        return false;
    pair.name = line.substr(p, end - p);
    // Only blanks may stand between the name and "=", so "a b=c" is no pair. Blanks after "="
    // belong to the value: " x = 8" gives the name "x" and the value " 8".
    size_t eq = line.find_first_not_of(' ', end);
    if (eq == std::string::npos || line[eq] != '=' || pair.name.empty())
        return false;
    pair.value = line.substr(eq + 1);
    return true;
}

bool isSecret(const std::string& name)
{
    for (const char* field : SecretFields) {
        if (name == field)
            return true;
    }
    return false;
}

void logForm(const std::vector<std::string>& lines)
{
    Log& log = Log::instance();
    if (!log.debugEnabled("POST"))
        return;
    // A secret field is logged as its name and "=" alone; other lines, also those without "=", are
    // logged whole.
    std::string text;
    FormPair pair;
    for (const std::string& line : lines)
        text += (splitPair(line, pair) && isSecret(pair.name) ? pair.name + "=" : line) + "\n";
    log.debug("POST", String::EMPTY + text.c_str());
}

// Refuses a value that could not go into the file as it was typed: a NUL byte would
// cut it, and a line longer than the reader's lines would be read as two.
void checkValue(const FormPair& pair)
{
    // The length is that of the whole line name=value, hence the 1 for "="; a line of exactly
    // MaxText characters still passes.
    if (pair.value.find('\0') != std::string::npos ||
        pair.name.size() + 1 + pair.value.size() > size_t(ConfigLine::MaxText))
        throw new Exception(String::EMPTY + "invalid value of " + pair.name.c_str());
}

// Does not return: it stores the note for the page and then throws the same text. The text is put
// into HTML unescaped, so callers pass constants only.
void refuse(const char* text)
{
    EditorValues::instance().setMessage("password", String(redNote(text).c_str()));
    throw new Exception("%s", text);
}

// The editor as the web server calls it.
class EditorForms : public FormHandler {
public:
    void handleForm(
        const std::string&, const std::string& peer, const std::vector<std::string>& lines) override
    {
        ConfigEditor::handleConfigForm(lines, peer);
    }
    std::string configListing() override { return ConfigEditor::configurationPage(); }
    std::string speedTable() override { return ConfigEditor::speedTable(); }
    void configPageParts(std::string& text) override { ConfigEditor::insertMessages(text); }
};

// Has static lifetime, so the pointer that install() hands out stays valid while the server runs.
EditorForms editorForms;

} // namespace

void ConfigEditor::install()
{
    FormHandler::install(&editorForms);
}

// A browser sends nothing for a checkbox that is not ticked, so the hidden field before it
// supplies "off". When the box is ticked both fields arrive, "off" first, and handleConfigForm()
// sets them in that order, ending with "on". The box for useUTF8 shows what the mkisofs check
// found instead of the editor's value.
std::string ConfigEditor::getEditorBoolean(const char* name)
{
    bool on = EditorValues::instance().getBoolean(name);
    if (strcasecmp(name, "useUTF8") == 0) {
        on = CheckResults::instance().getMkisofsWithUTF8();
        Log::instance().log(5, on ? "mkisofsWithUTF8=1" : "mkisofsWithUTF8=0");
    }
    std::string n = escapeHTML(name);
    return "<input type=\"hidden\" name=\"" + n +
        "\" value=\"off\"><input type=\"checkbox\" name=\"" + n + "\" value=\"on\"" +
        (on ? " checked=\"checked\"" : "") + ">";
}

std::string ConfigEditor::speedSelect(const WriterEntry& writer, const char* mediumType)
{
    std::string item = std::string(writer.configKey.cText()) + "." + mediumType;
    int selected;
    try {
        selected = EditorValues::instance().getInt(item.c_str());
    } catch (Exception* e) {
        // Exceptions are thrown as heap pointers, so the one replaced here has to be deleted.
        delete e;
        throw new Exception("Integer expected");
    }
    std::string out =
        "<select name=\"" + escapeHTML(item) + "\" size=\"1\"><option value=\"0\">-</option>";
    // A configured speed that is not offered, such as 48 for an item ending in ".DVD", marks no
    // option, and the browser then shows the first one, "-" with the value 0.
    for (int v = 1; v <= HighestSpeed; v++) {
        if (!speedOffered(v, item))
            continue;
        std::string speed = std::to_string(v);
        out += std::string("<option") + (v == selected ? " selected" : "") + " value=\"" + speed +
            "\">" + speed + "x</option>";
    }
    return out + "</select>\n";
}

std::string ConfigEditor::speedTable()
{
    const std::string cell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
    WriterTable& table = WriterTable::instance();
    std::string out;
    for (int i = 0; i < table.getNumWriters(); i++) {
        WriterEntry writer = table.getEntry(i);
        // A reader writes nothing: it has no write speeds to choose.
        if (!writer.canWrite())
            continue;
        // The number is the position in the writer table, counting the readers skipped above: with
        // a reader in second place the rows are numbered 1 and 3.
        out += "<tr>" + cell + std::to_string(i + 1) + "</td>" + cell +
            escapeHTML(writer.typeName.cText()) + "</td>";
        for (const char* type : WriterEntry::mediumTypeNames)
            out += cell + speedSelect(writer, type) + "</td>";
        out += "</tr>";
    }
    return out;
}

std::string ConfigEditor::configurationPage()
{
    // The caller owns the returned String; its text is copied into the result before the pointer
    // frees it.
    std::unique_ptr<String> page(Config::instance().printConfiguration(true));
    return page->cText();
}

void ConfigEditor::insertMessages(std::string& page)
{
    const std::string open = "<!-- message ", close = " -->";
    Config& config = Config::instance();
    size_t from = 0;
    for (;;) {
        size_t at = page.find(open, from);
        if (at == std::string::npos)
            return;
        size_t end = page.find(close, at + open.size());
        if (end == std::string::npos)
            return;
        // With a marker for "password" at 100, the name starts at 113, the closing part at 121,
        // and the 25 characters from 100 on are replaced. A name that is no configuration item
        // gives an empty message, so its marker just disappears.
        std::string name = page.substr(at + open.size(), end - at - open.size());
        std::string message;
        if (config.hasItem(name.c_str()))
            message = EditorValues::instance().getMessage(name.c_str()).cText();
        page.replace(at, end + close.size() - at, message);
        // The search goes on behind the inserted message, so a marker inside a message is not
        // expanded.
        from = at + message.size();
    }
}

void ConfigEditor::handleConfigForm(const std::vector<std::string>& lines, const std::string& peer)
{
    Config& config = Config::instance();
    EditorValues& editor = EditorValues::instance();
    logForm(lines);
    // The form changes what the file holds: editor values left from before a reload
    // that stopped early would write old values back.
    editor.startFrom(config);
    std::string newPassword, newPassword2;
    FormPair pair;
    for (const std::string& line : lines) {
        if (!splitPair(line, pair))
            continue;
        // The two new-password fields are kept aside and take effect only after the current
        // password has been checked.
        if (pair.name == "newPassword") {
            newPassword = pair.value;
        } else if (pair.name == "newPassword2") {
            // A NUL in the name would cut it at c_str() and make the lookup find a different,
            // shorter item.
            newPassword2 = pair.value;
        } else if (pair.name.find('\0') == std::string::npos && config.hasItem(pair.name.c_str())) {
            checkValue(pair);
            try {
                editor.setValue(pair.name.c_str(), pair.value.c_str());
            } catch (Exception* e) {
                // The page shows why nothing was saved where it shows a refused password.
                std::string note = pair.name + ": " + e->getMessage().cText();
                // The note can repeat what was typed, so it is escaped before it goes into the
                // page.
                editor.setMessage("password", String(redNote(escapeHTML(note).c_str()).c_str()));
                throw;
            }
        }
    }

    PasswordGuard& guard = PasswordGuard::instance();
    bool checked = guard.mayCheck(peer);
    // Runs after the loop because it reads the password from the editor values. When the guard
    // allows no check, the password is not compared and no failure is recorded, but the pause and
    // the refusal are the same.
    if (!checked || !config.checkPassword(editor.getValueText("password").cText())) {
        if (checked)
            guard.recordFailure(peer);
        guard.pause();
        refuse(InvalidPassword);
    }
    // Both fields empty means the password stays as it is; one filled and the other empty counts
    // as a mismatch.
    if (!newPassword.empty() || !newPassword2.empty()) {
        if (newPassword != newPassword2)
            refuse(DoNotMatch);
        if (newPassword.find('\0') != std::string::npos)
            throw new Exception("invalid value of newPassword");
        config.setPassword(newPassword.c_str());
        // The editor still holds the password that was just checked; it gets the new one before
        // its values go to the file.
        editor.setValue("password", newPassword.c_str());
    }
    // Refusals and bad values throw before this point, so they leave the file untouched. The
    // pending note is set last, once saveConfigFile() has returned.
    editor.toFileValues(config);
    config.saveConfigFile();
    ConfigErrorRecord::instance().setError(
        ConfigErrorRecord::NotePriority, String(PendingText), String(PendingPage));
}
