// One configuration item: its name, its kind and the three values of a load cycle.
#pragma once

#include "foundation/Object.h"
#include "foundation/String.h"

#include <climits>

// An item holds three value objects of one class, its kind: the built-in default, the
// value read from the files in the current load and the value in force. (The value
// edited in the configuration pages and the item's note are EditorValues'.) `line` is
// the line of the configuration file that set the item in the current load, -1 when
// none did.
//
// A ConfigItem does no locking of its own. Inside Config every field except the name
// and the kind (both fixed for the item's life) is guarded by Config's lock; a copy
// handed out by Config::getItems() belongs to its caller and is shared with nobody.
class ConfigItem {
public:
    enum Kind { BooleanKind, IntegerKind, StringKind };
    enum Slot { DefaultSlot, FileSlot, ActiveSlot };

    // Takes over defaultValue (a Boolean, an Integer or a String, which gives the
    // kind); the other two values start as copies of it, `line` is -1.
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

    // A new value object of kind parsed from text: Boolean::parse, Integer::parse, or
    // the text as it is. Throws the parser's Exception ("invalid boolean",
    // "invalid integer <text>"); the caller owns the result.
    static Object* parse(Kind kind, const char* text);
    // The same for this item's kind, and an Integer outside the item's range is
    // refused with the parser's message as well: "invalid integer <text>".
    Object* parseValue(const char* text) const;
    // The same for an item of kind whose range is minimum to maximum.
    static Object* parse(Kind kind, const char* text, int minimum, int maximum);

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
    // A new copy of value, an object of kind; the caller owns it.
    static Object* copyOf(const Object& value, Kind kind);
    // The text of value, an object of kind, as valueText gives it.
    static String textOf(const Object& value, Kind kind);

private:
    void copyFrom(const ConfigItem& other);
    void clear();

    String name_;
    char* key_ = nullptr;
    Kind kind_ = StringKind;
    Object* values_[3] = {nullptr, nullptr, nullptr};
    int line_ = -1;
    int minimum_ = INT_MIN;
    int maximum_ = INT_MAX;
};
