// One configuration item: its name, its kind and the four values of a load cycle.
#pragma once

#include "foundation/Object.h"
#include "foundation/String.h"

#include <climits>

// An item holds four value objects of one class, its kind: the built-in default, the
// value edited in the configuration pages, the value read from the files in the
// current load and the value in force. `line` is the line of the configuration file
// that set the item in the current load, -1 when none did.
//
// A ConfigItem does no locking of its own. Inside Config every field except the name
// and the kind (both fixed for the item's life) is guarded by Config's lock; a copy
// handed out by Config::getItems() belongs to its caller and is shared with nobody.
class ConfigItem {
public:
    enum Kind { BooleanKind, IntegerKind, StringKind };
    enum Slot { DefaultSlot, EditorSlot, FileSlot, ActiveSlot };

    // Takes over defaultValue (a Boolean, an Integer or a String, which gives the
    // kind); the other three values start as copies of it, `line` is -1.
    ConfigItem(const char* name, Object* defaultValue);
    // Deep copies: every value object is copied.
    ConfigItem(const ConfigItem& other);
    ConfigItem& operator=(const ConfigItem& other);
    ~ConfigItem();

    const String& getName() const { return name_; }
    // The name as C text, fixed for the item's life (the table searches with it).
    const char* key() const { return key_; }
    Kind getKind() const { return kind_; }
    // "Boolean", "Integer" or "String".
    const char* kindName() const;

    const Object& value(Slot slot) const { return *values_[slot]; }
    bool boolValue(Slot slot) const; // false unless a Boolean item
    int intValue(Slot slot) const; // 0 unless an Integer item
    // The text of a value as the configuration file writes it: "on"/"off" for a
    // Boolean, decimal for an Integer, the text itself for a String.
    String valueText(Slot slot) const;
    // True when both values are equal.
    bool sameValue(Slot a, Slot b) const;

    // Replaces the value of slot by newValue, which is taken over. A value of another
    // class than the item's kind is deleted and false is returned.
    bool setValue(Slot slot, Object* newValue);
    // The value of slot `to` := a copy of the value of slot `from`.
    void copyValue(Slot to, Slot from);

    int getLine() const { return line_; }
    void setLine(int line) { line_ = line; }
    const String& getMessage() const { return message_; }
    void setMessage(const String& message) { message_.assign(message); }

    // A new value object of kind parsed from text: Boolean::parse, Integer::parse, or
    // the text as it is. Throws the parser's Exception ("invalid boolean",
    // "invalid integer <text>"); the caller owns the result.
    static Object* parse(Kind kind, const char* text);
    // The same for this item's kind, and an Integer outside the item's range is
    // refused with the parser's message as well: "invalid integer <text>".
    Object* parseValue(const char* text) const;

    // The values an Integer item may take, both included (the whole 32-bit range until
    // set; the other kinds ignore it).
    void setRange(int minimum, int maximum)
    {
        minimum_ = minimum;
        maximum_ = maximum;
    }
    int getMinimum() const { return minimum_; }
    int getMaximum() const { return maximum_; }
    // The kind of a value object (StringKind for anything that is neither a Boolean
    // nor an Integer).
    static Kind kindOf(const Object& value);

private:
    static Object* copyOf(const Object& value, Kind kind);
    void copyFrom(const ConfigItem& other);
    void clear();

    String name_;
    char* key_ = nullptr;
    Kind kind_ = StringKind;
    Object* values_[4] = {nullptr, nullptr, nullptr, nullptr};
    String message_;
    int line_ = -1;
    int minimum_ = INT_MIN;
    int maximum_ = INT_MAX;
};
