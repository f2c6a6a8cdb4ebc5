/*
 * Reads and writes values in nested dictionaries by dotted path. digText and setText both cut the
 * path with keyPathComponents, then move a pointer down one level per component; reading stops at
 * the first gap, writing fills it. setText changes the caller's dictionary in place, while digText
 * returns a copy.
 */
#include "Utils/DictionaryKeyPaths.h"

namespace VelkoUtilsNotificationService {

using platform::DynamicValue;

std::vector<std::string_view> keyPathComponents(std::string_view path)
{
    std::vector<std::string_view> components;
    while (!path.empty()) {
        std::size_t dot = path.find('.');
        std::string_view component = path.substr(0, dot);
        if (!component.empty())
            components.push_back(component);
        // Must come before the removal below: npos + 1 wraps to 0, so nothing would be removed and
        // the loop would never end.
        if (dot == std::string_view::npos)
            break;
        path.remove_prefix(dot + 1);
    }
    return components;
}

std::optional<DynamicValue> digText(const Dictionary& dictionary, std::string_view path)
{
    const Dictionary* current = &dictionary;
    const DynamicValue* found = nullptr;
    for (std::string_view component : keyPathComponents(path)) {
        if (current == nullptr)
            return std::nullopt;
        auto entry = current->find(component);
        if (entry == current->end())
            return std::nullopt;
        found = &entry->second;
        // Null when the value is no dictionary. That matters only if another component follows, so
        // a leaf at the end is still returned.
        current = found->dictionary();
    }
    if (found == nullptr)
        return DynamicValue(dictionary);
    return *found;
}

void setText(Dictionary& dictionary, std::optional<DynamicValue> value, std::string_view path)
{
    std::vector<std::string_view> components = keyPathComponents(path);
    if (components.empty())
        return;
    Dictionary* current = &dictionary;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        auto [entry, inserted] = current->try_emplace(std::string(components[i]), Dictionary{});
        // try_emplace leaves an existing entry alone, so another kind is replaced here: setting
        // "a.b" where "a" is 5 drops the 5.
        if (!entry->second.dictionary())
            entry->second = Dictionary{};
        current = entry->second.get<Dictionary>();
    }
    std::string_view key = components.back();
    if (value) {
        auto entry = current->find(key);
        if (entry != current->end())
            entry->second = std::move(*value);
        else
            current->emplace(std::string(key), std::move(*value));
    } else if (auto entry = current->find(key); entry != current->end()) {
        current->erase(entry);
    }
}

} // namespace VelkoUtilsNotificationService
