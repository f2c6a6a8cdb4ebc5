// Dotted key paths into text-keyed payload dictionaries.
//
// A path's text is cut at every "." into components; empty components are dropped, so "a..b",
// ".a.b" and "a.b." all mean "a.b", and "" or "..." has no components. There is no escape: a
// key that itself holds a "." cannot be reached. Keys match by exact text.
//
//   std::optional<DynamicValue> url = dig(userInfo, StringPath("qx.att.url"));
//   set(userInfo, DynamicValue("png"), StringPath("qx.att.type"));
//   set(userInfo, std::nullopt, StringPath("qx.att.type"));   // removes the entry
//
// Plain functions of their arguments: no state, no locks.
#pragma once

#include "Platform/Foundation/DynamicValue.h"
#include "Utils/StringPath.h"

#include <optional>
#include <string_view>
#include <vector>

namespace VelkoUtilsNotificationService {

using Dictionary = platform::DynamicValue::Dictionary;

// The non-empty components of `path`, in order.
std::vector<std::string_view> keyPathComponents(std::string_view path);

std::optional<platform::DynamicValue> digText(const Dictionary& dictionary, std::string_view path);
void setText(Dictionary& dictionary, std::optional<platform::DynamicValue> value, std::string_view path);

// The value at `path`, of any kind (a null included), or none when an entry is missing or a
// step meets anything but a dictionary: arrays are leaves, never entered. A path without
// components gives the dictionary itself.
template <KeyPath P>
std::optional<platform::DynamicValue> dig(const Dictionary& dictionary, const P& path)
{
    return digText(dictionary, keyPathText(path));
}

// Stores `value` at `path`, or removes the entry there when `value` is none. Every intermediate
// step becomes a dictionary: a missing entry or one of another kind is replaced by a new empty
// one. A removal still creates the missing intermediate dictionaries and never prunes those it
// leaves empty. A path without components changes nothing.
template <KeyPath P>
void set(Dictionary& dictionary, std::optional<platform::DynamicValue> value, const P& path)
{
    setText(dictionary, std::move(value), keyPathText(path));
}

} // namespace VelkoUtilsNotificationService
