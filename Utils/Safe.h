// safe: element access that gives none outside a collection's valid positions instead of
// undefined behaviour.
//
//   std::vector<int> v{1, 2, 3};
//   safe(v, 2);    // 3
//   safe(v, 3);    // none
//   safe(v, -1);   // none
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <ranges>

namespace VelkoUtilsNotificationService {

template <std::ranges::random_access_range Collection>
    requires std::ranges::sized_range<Collection>
std::optional<std::ranges::range_value_t<Collection>> safe(const Collection& collection, std::ptrdiff_t index)
{
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(std::ranges::size(collection)))
        return std::nullopt;
    return std::ranges::begin(collection)[index];
}

} // namespace VelkoUtilsNotificationService
