// The configuration editor's parts of the configuration pages: the check boxes of
// items, the per-drive speed lists, the configuration listing, the item messages, and
// the handling of a submitted form (password check, change of password, saving).
//
// Texts that come from files, drives or forms are HTML-escaped before they go into a
// page; item messages are the editor's own markup. The typed administrator password
// never goes into a page built here.
#pragma once

#include <string>
#include <vector>

class WriterEntry;

class ConfigEditor {
public:
    // The texts of the configuration message recorded after a save.
    static const char* const PendingText; // "Reload config pending"
    static const char* const PendingPage; // "Close all connections to Pyxserver!"

    // Makes the web server hand its configuration forms and page parts to the editor
    // (FormHandler). At start, before connections are served.
    static void install();

    // The form control of the Boolean item name: a hidden field "off" and a check box
    // "on", ticked when its editor value is on (for `useUTF8`: when mkisofs takes
    // UTF-8, logged at level 5). Throws "<name> does not exist" or "invalid item in
    // getEditorBoolean".
    static std::string getEditorBoolean(const char* name);

    // The selection list of the item writer.configKey + "." + mediumType: "-" (0) and
    // the speeds 1 to 64 that such a medium can have, the editor value selected.
    // Throws "Integer expected" when that is not an Integer item.
    static std::string speedSelect(const WriterEntry& writer, const char* mediumType);
    // One table row per drive of the writer table: number, name and a speedSelect
    // for each of the eight medium types.
    static std::string speedTable();
    // The whole configuration in force as an HTML document.
    static std::string configurationPage();
    // Replaces every "<!-- message NAME -->" of page by the message of the item NAME
    // (the red note of a failed password check), or by nothing.
    static void insertMessages(std::string& page);

    // Applies a submitted form: lines of "name=value" as the web server decoded them,
    // from the peer address peer. The editor values start from the file values; every
    // pair that names an item sets its editor value ("newPassword" and "newPassword2"
    // are kept aside, other names are ignored); the typed `password` must match the
    // administrator password. Then a new password (when either new field is not
    // empty) is stored, the file values take the editor values, the file is saved and
    // "Reload config pending" is recorded (priority 95).
    // Throws, leaving the file as it was:
    // - the parser's message for a value that does not parse ("invalid boolean",
    //   "invalid integer <v>", also for a number outside the item's range; each also
    //   left, after the item's name, as the red message of `password`), "invalid value
    //   of " + name for one with a NUL byte or one too long for a line of the file;
    // - "Invalid password" (after PasswordGuard's pause; also, unchecked, for a peer
    //   with too many failures) and "Do not match", each also left as the red message
    //   of the `password` item;
    // and after the check the failures of saving ("Cannot open ", "Cannot write ",
    // "Cannot write password to " + path).
    static void handleConfigForm(const std::vector<std::string>& lines, const std::string& peer);
};
