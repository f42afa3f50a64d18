// The values of the configuration editor: for every item, the value that the editor's
// pages show in the form and that a submitted form sets, and the item's HTML note. A
// reload that passed its checks (and every form, before and after it is handled)
// starts them from the file values; a form hands them to the file values to be saved.
//
// An item that has no editor value of its own yet (made since the last start, as a
// "device." item of the file) shows its default, which is the value it was made with.
//
// Locking: mutex_ guards the values and notes; every operation takes it only around
// the copy or the replacement (nothing is logged, thrown or parsed while it is held).
// The configuration's lock is never held together with it: what is needed of the
// configuration is copied before mutex_ is taken. Lock order: ReloadControl's mutex,
// then mutex_, then the log's.
#pragma once

#include "config/ConfigItem.h"
#include "foundation/String.h"

#include <map>
#include <memory>
#include <pthread.h>
#include <string>
#include <strings.h>

class Config;

class EditorValues {
public:
    // The editor values of the process, made on first use; they follow
    // Config::instance().
    static EditorValues& instance();

    // editor value := file value of every item of config, the notes emptied.
    void startFrom(const Config& config);
    // No item has an editor value of its own any more: each shows its default, as in
    // a configuration just built (a new load).
    void clear();

    // The text of the editor value ("on"/"off", decimal or the text); throws "<name>
    // does not exist".
    String getValueText(const char* name) const;
    // The editor value of a Boolean item (the page builds the form control from it);
    // throws "<name> does not exist" or "invalid item in getEditorBoolean".
    bool getBoolean(const char* name) const;
    // The editor value of an Integer item (the speed lists); throws "<name> does not
    // exist" or "invalid item in getEditorInt".
    int getInt(const char* name) const;
    // editor value := text parsed by the item's kind. Throws "<name> does not exist" or
    // the parser's message ("invalid boolean", "invalid integer <text>", also for a
    // number outside the item's range).
    void setValue(const char* name, const char* text);
    // The item's HTML note for the configuration pages; throws "<name> does not exist".
    String getMessage(const char* name) const;
    void setMessage(const char* name, const String& html);
    // fileValue := editor value for every item of config except `password` (a form
    // that passed the password check).
    void toFileValues(Config& config) const;

    EditorValues(const EditorValues&) = delete;
    EditorValues& operator=(const EditorValues&) = delete;

private:
    EditorValues();
    ~EditorValues() = delete; // lives as long as the process

    struct Entry {
        ConfigItem::Kind kind = ConfigItem::StringKind;
        int minimum = 0, maximum = 0; // the item's range (an Integer item's)
        std::unique_ptr<Object> value;
        String message;
    };
    struct NameLess {
        bool operator()(const std::string& a, const std::string& b) const
        {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        }
    };

    // Makes sure name has an entry (from the item's default when it has none yet);
    // throws "<name> does not exist" when the configuration has no such item. Called
    // without mutex_.
    void ensureEntry(const char* name) const;
    // A copy of the value of name, or the failure: throws "invalid item in " +
    // operation when the item is not of kind.
    Object* copyValue(const char* name, ConfigItem::Kind kind, const char* operation) const;

    // Guards entries_.
    mutable pthread_mutex_t mutex_;
    mutable std::map<std::string, Entry, NameLess> entries_;
};
