/*
 * Reads XML property lists with libplist and keeps the texts in plain C++ containers, so no plist
 * node outlives fromPropertyLists. Parsing flattens the Info dictionary into one string map, where
 * NSExtension's own entries get a dotted prefix, and the getters look keys up in that map. One
 * bundle in static storage serves as the main bundle: setMainBundle overwrites it in place and
 * mainBundle hands out a reference to it, with no lock on either path.
 */
#include "Platform/Foundation/NSBundle.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace platform {
namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// A failed parse leaves root null, and a list whose root is something else, such as an array,
// fails the type test. Plist takes the root before either check, so a rejected tree is freed too.
Result<Plist> parseDictionary(std::string_view text, std::string_view what)
{
    plist_t root = nullptr;
    plist_from_xml(text.data(), static_cast<uint32_t>(text.size()), &root);
    Plist owned(root);
    if (!owned || plist_get_node_type(root) != PLIST_DICT)
        return fail(Error{std::string(NSCocoaErrorDomain), 3840,
                          std::string(what) + " is not an XML property list dictionary"});
    return owned;
}

std::optional<std::string> stringValue(plist_t node)
{
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string text = value ? value : "";
    // libplist allocates the string behind value, so it is released here once text holds its own
    // copy.
    std::free(value);
    return text;
}

void collectStrings(plist_t dict, const std::string& prefix, std::map<std::string, std::string, std::less<>>& out)
{
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The library allocates each key for the caller to free, while value stays owned by dict.
        // A null key marks the end of the dictionary.
        plist_dict_next_item(dict, it, &key, &value);
        if (key == nullptr)
            break;
        if (auto text = stringValue(value))
            out[prefix + key] = *text;
        std::free(key);
    }
    std::free(it);
}

NSBundle& mainBundleStorage()
{
    static NSBundle bundle = *NSBundle::fromPropertyLists(
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", "");
    return bundle;
}

} // namespace

Result<NSBundle> NSBundle::fromPropertyLists(std::string_view infoPlist, std::string_view entitlements)
{
    auto info = parseDictionary(infoPlist, "Info.plist");
    if (!info)
        return fail(info.error());
    NSBundle bundle;
    collectStrings(info->get(), "", bundle.info_);
    if (plist_t extension = plist_dict_get_item(info->get(), "NSExtension");
        extension && plist_get_node_type(extension) == PLIST_DICT)
        collectStrings(extension, "NSExtension.", bundle.info_);

    if (!entitlements.empty()) {
        auto parsed = parseDictionary(entitlements, "The entitlements");
        if (!parsed)
            return fail(parsed.error());
        if (plist_t groups = plist_dict_get_item(parsed->get(), "com.apple.security.application-groups");
            groups && plist_get_node_type(groups) == PLIST_ARRAY) {
            std::vector<std::string> names;
            for (uint32_t i = 0; i < plist_array_get_size(groups); ++i)
                if (auto name = stringValue(plist_array_get_item(groups, i)))
                    names.push_back(*name);
            // An array that is present sets the optional even when no name was collected, so an
            // empty list stays different from a missing entitlement, for which
            // applicationGroupsOfMainBundle falls back to the identifier.
            bundle.applicationGroups_ = std::move(names);
        }
    }
    return bundle;
}

const NSBundle& NSBundle::mainBundle()
{
    return mainBundleStorage();
}

void NSBundle::setMainBundle(NSBundle bundle)
{
    mainBundleStorage() = std::move(bundle);
}

std::optional<std::string> NSBundle::bundleIdentifier() const { return objectForInfoDictionaryKey("CFBundleIdentifier"); }

std::optional<std::string> NSBundle::principalClass() const
{
    return objectForInfoDictionaryKey("NSExtension.NSExtensionPrincipalClass");
}

std::optional<std::string> NSBundle::objectForInfoDictionaryKey(std::string_view key) const
{
    auto it = info_.find(key);
    if (it == info_.end())
        return std::nullopt;
    return it->second;
}

void NSBundle::setBundleIdentifier(std::optional<std::string> identifier)
{
    if (identifier)
        info_["CFBundleIdentifier"] = std::move(*identifier);
    else
        info_.erase("CFBundleIdentifier");
}

} // namespace platform
