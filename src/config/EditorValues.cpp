// The values and notes of the configuration editor.
#include "config/EditorValues.h"

#include "config/Config.h"
#include "foundation/Boolean.h"
#include "foundation/Exception.h"
#include "foundation/Integer.h"

#include <vector>

namespace {

Exception* noSuchItem(const char* name)
{
    return new Exception(String::EMPTY + name + " does not exist");
}

} // namespace

EditorValues& EditorValues::instance()
{
    // Never destroyed: a thread may still read it while the process exits.
    static EditorValues* values = new EditorValues();
    return *values;
}

EditorValues::EditorValues()
{
    pthread_mutex_init(&mutex_, nullptr);
}

void EditorValues::clear()
{
    std::map<std::string, Entry, NameLess> none;
    pthread_mutex_lock(&mutex_);
    entries_.swap(none);
    pthread_mutex_unlock(&mutex_);
}

void EditorValues::startFrom(const Config& config)
{
    std::map<std::string, Entry, NameLess> fresh;
    for (const ConfigItem& item : config.getItems()) {
        Entry& entry = fresh[item.key()];
        entry.kind = item.getKind();
        entry.minimum = item.getMinimum();
        entry.maximum = item.getMaximum();
        entry.value.reset(ConfigItem::copyOf(item.value(ConfigItem::FileSlot), entry.kind));
    }
    pthread_mutex_lock(&mutex_);
    entries_.swap(fresh);
    pthread_mutex_unlock(&mutex_);
    // fresh now holds the old entries, freed here outside the lock.
}

void EditorValues::ensureEntry(const char* name) const
{
    pthread_mutex_lock(&mutex_);
    bool found = entries_.count(name) > 0;
    pthread_mutex_unlock(&mutex_);
    if (found)
        return;
    std::unique_ptr<ConfigItem> item(Config::instance().copyItem(name));
    if (!item)
        throw noSuchItem(name);
    std::string key(item->key());
    Entry entry;
    entry.kind = item->getKind();
    entry.minimum = item->getMinimum();
    entry.maximum = item->getMaximum();
    entry.value.reset(ConfigItem::copyOf(item->value(ConfigItem::DefaultSlot), entry.kind));
    pthread_mutex_lock(&mutex_);
    entries_.emplace(std::move(key), std::move(entry));
    pthread_mutex_unlock(&mutex_);
}

Object* EditorValues::copyValue(
    const char* name, ConfigItem::Kind kind, const char* operation) const
{
    ensureEntry(name);
    Object* copy = nullptr;
    pthread_mutex_lock(&mutex_);
    auto at = entries_.find(name);
    if (at != entries_.end() && at->second.kind == kind)
        copy = ConfigItem::copyOf(*at->second.value, kind);
    pthread_mutex_unlock(&mutex_);
    if (!copy)
        throw new Exception(String::EMPTY + "invalid item in " + operation);
    return copy;
}

String EditorValues::getValueText(const char* name) const
{
    ensureEntry(name);
    std::unique_ptr<Object> copy;
    ConfigItem::Kind kind = ConfigItem::StringKind;
    pthread_mutex_lock(&mutex_);
    auto at = entries_.find(name);
    if (at != entries_.end()) {
        kind = at->second.kind;
        copy.reset(ConfigItem::copyOf(*at->second.value, kind));
    }
    pthread_mutex_unlock(&mutex_);
    if (!copy)
        throw noSuchItem(name);
    return ConfigItem::textOf(*copy, kind);
}

bool EditorValues::getBoolean(const char* name) const
{
    std::unique_ptr<Object> v(copyValue(name, ConfigItem::BooleanKind, "getEditorBoolean"));
    return static_cast<Boolean*>(v.get())->value;
}

int EditorValues::getInt(const char* name) const
{
    std::unique_ptr<Object> v(copyValue(name, ConfigItem::IntegerKind, "getEditorInt"));
    return static_cast<Integer*>(v.get())->value;
}

void EditorValues::setValue(const char* name, const char* text)
{
    ensureEntry(name);
    pthread_mutex_lock(&mutex_);
    auto at = entries_.find(name);
    bool found = at != entries_.end();
    ConfigItem::Kind kind = found ? at->second.kind : ConfigItem::StringKind;
    int minimum = found ? at->second.minimum : 0;
    int maximum = found ? at->second.maximum : 0;
    pthread_mutex_unlock(&mutex_);
    if (!found)
        throw noSuchItem(name);
    std::unique_ptr<Object> value(ConfigItem::parse(kind, text, minimum, maximum));
    pthread_mutex_lock(&mutex_);
    // Entries are only replaced all at once (startFrom), never removed one by one.
    at = entries_.find(name);
    if (at != entries_.end() && at->second.kind == kind)
        at->second.value.swap(value);
    pthread_mutex_unlock(&mutex_);
}

String EditorValues::getMessage(const char* name) const
{
    ensureEntry(name);
    String message;
    bool found = false;
    pthread_mutex_lock(&mutex_);
    auto at = entries_.find(name);
    if (at != entries_.end()) {
        found = true;
        message.assign(String(at->second.message.chars()));
    }
    pthread_mutex_unlock(&mutex_);
    if (!found)
        throw noSuchItem(name);
    return message;
}

void EditorValues::setMessage(const char* name, const String& html)
{
    ensureEntry(name);
    String copy(html.chars());
    bool found = false;
    pthread_mutex_lock(&mutex_);
    auto at = entries_.find(name);
    if (at != entries_.end()) {
        found = true;
        at->second.message.assign(copy);
    }
    pthread_mutex_unlock(&mutex_);
    if (!found)
        throw noSuchItem(name);
}

void EditorValues::toFileValues(Config& config) const
{
    std::vector<ConfigItem> items = config.getItems();
    std::vector<Config::NamedValue> values;
    values.reserve(items.size());
    pthread_mutex_lock(&mutex_);
    for (const ConfigItem& item : items) {
        if (strcasecmp(item.key(), "password") == 0)
            continue;
        auto at = entries_.find(item.key());
        bool own = at != entries_.end() && at->second.kind == item.getKind();
        const Object& value = own ? *at->second.value : item.value(ConfigItem::DefaultSlot);
        values.push_back(
            {item.getName(), std::unique_ptr<Object>(ConfigItem::copyOf(value, item.getKind()))});
    }
    pthread_mutex_unlock(&mutex_);
    config.setFileValues(values);
}
