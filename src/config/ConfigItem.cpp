// One configuration item and its three values.
#include "config/ConfigItem.h"

#include "foundation/Boolean.h"
#include "foundation/Exception.h"
#include "foundation/Integer.h"

#include <cstdlib>
#include <cstring>

ConfigItem::ConfigItem(const char* name, Object* defaultValue) : name_(name)
{
    // A C copy of the name of its own, so key() can be read without touching the text cached
    // inside name_. strdup allocates it, so clear() must release it with free, not delete.
    key_ = strdup(name_.cText());
    kind_ = kindOf(*defaultValue);
    values_[DefaultSlot] = defaultValue;
    // Relies on DefaultSlot being the first of the three slots. Each slot gets an object of its
    // own because setValue, copyValue and clear delete the slots one by one.
    for (int slot = FileSlot; slot <= ActiveSlot; slot++)
        values_[slot] = copyOf(*defaultValue, kind_);
}

ConfigItem::ConfigItem(const ConfigItem& other) : name_(other.name_)
{
    copyFrom(other);
}

ConfigItem& ConfigItem::operator=(const ConfigItem& other)
{
    // Assigning an item to itself must do nothing: clear() would free the very values copyFrom is
    // about to read.
    if (this != &other) {
        clear();
        name_.assign(other.name_);
        copyFrom(other);
    }
    return *this;
}

ConfigItem::~ConfigItem()
{
    clear();
}

// Overwrites key_ and the value pointers without freeing them, so they must hold nothing: the copy
// constructor starts from null pointers, and the assignment calls clear() first.
void ConfigItem::copyFrom(const ConfigItem& other)
{
    key_ = strdup(other.key_);
    // Set before the loop, since copyOf uses the kind to choose the class of each copy.
    kind_ = other.kind_;
    for (int slot = DefaultSlot; slot <= ActiveSlot; slot++)
        values_[slot] = copyOf(*other.values_[slot], kind_);
    line_ = other.line_;
    minimum_ = other.minimum_;
    maximum_ = other.maximum_;
}

// Leaves null pointers behind, so a second call does no harm. The value accessors dereference the
// slots without a check and must not be used until copyFrom has filled them again.
void ConfigItem::clear()
{
    std::free(key_);
    key_ = nullptr;
    for (Object*& value : values_) {
        delete value;
        value = nullptr;
    }
}

const char* ConfigItem::kindName() const
{
    // In the order of the Kind enumerators, which index this table.
    static const char* const Names[] = {"Boolean", "Integer", "String"};
    return Names[kind_];
}

ConfigItem::Kind ConfigItem::kindOf(const Object& value)
{
    if (value.instanceOf("Boolean"))
        return BooleanKind;
    if (value.instanceOf("Integer"))
        return IntegerKind;
    return StringKind;
}

// The casts are unchecked, so kind must be what kindOf gives for value.
Object* ConfigItem::copyOf(const Object& value, Kind kind)
{
    switch (kind) {
    case BooleanKind:
        return new Boolean(static_cast<const Boolean&>(value).value);
    case IntegerKind:
        return new Integer(static_cast<const Integer&>(value).value);
    case StringKind:
        break;
    }
    // The String copy reads the characters only, never the cached C text, so
    // readers holding the shared lock may copy the same value at once.
    return new String(static_cast<const String&>(value).chars());
}

Object* ConfigItem::parse(Kind kind, const char* text)
{
    switch (kind) {
    case BooleanKind:
        return new Boolean(Boolean::parse(text));
    case IntegerKind:
        return new Integer(Integer::parse(text));
    case StringKind:
        break;
    }
    return new String(text);
}

Object* ConfigItem::parseValue(const char* text) const
{
    return parse(kind_, text, minimum_, maximum_);
}

// With the range 0 to 50, "50" is accepted, while "51" and "-1" throw. Nothing is allocated before
// the check, so a refused number leaves no object behind.
Object* ConfigItem::parse(Kind kind, const char* text, int minimum, int maximum)
{
    if (kind != IntegerKind)
        return parse(kind, text);
    int value = Integer::parse(text);
    if (value < minimum || value > maximum)
        throw new Exception(String::EMPTY + "invalid integer <" + text + ">");
    return new Integer(value);
}

bool ConfigItem::boolValue(Slot slot) const
{
    // The kind is tested first, so the cast is reached only for a Boolean object.
    return kind_ == BooleanKind && static_cast<const Boolean*>(values_[slot])->value;
}

int ConfigItem::intValue(Slot slot) const
{
    return kind_ == IntegerKind ? static_cast<const Integer*>(values_[slot])->value : 0;
}

String ConfigItem::valueText(Slot slot) const
{
    return textOf(*values_[slot], kind_);
}

String ConfigItem::textOf(const Object& value, Kind kind)
{
    switch (kind) {
    case BooleanKind:
        return String(static_cast<const Boolean&>(value).value ? "on" : "off");
    case IntegerKind:
        return String(static_cast<const Integer&>(value).value);
    case StringKind:
        break;
    }
    return String(static_cast<const String&>(value).chars());
}

bool ConfigItem::sameValue(Slot a, Slot b) const
{
    switch (kind_) {
    case BooleanKind:
        return boolValue(a) == boolValue(b);
    case IntegerKind:
        return intValue(a) == intValue(b);
    case StringKind:
        break;
    }
    return static_cast<const String*>(values_[a])->equals(*static_cast<const String*>(values_[b]));
}

// Except for null, newValue belongs to the item whatever the result, so the caller must not delete
// or use it after false. On false the slot keeps its old value.
bool ConfigItem::setValue(Slot slot, Object* newValue)
{
    if (!newValue)
        return false;
    if (kindOf(*newValue) != kind_) {
        delete newValue;
        return false;
    }
    // References obtained earlier from value(slot) dangle from here on.
    delete values_[slot];
    values_[slot] = newValue;
    return true;
}

void ConfigItem::copyValue(Slot to, Slot from)
{
    if (to == from)
        return;
    // Copied before the old value is deleted, so an exception while copying leaves the slot
    // intact.
    Object* copy = copyOf(*values_[from], kind_);
    delete values_[to];
    values_[to] = copy;
}
