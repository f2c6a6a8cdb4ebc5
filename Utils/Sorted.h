// sorted: a sorted copy of a sequence, ordered by a key read from each element through a key
// path (a pointer to member, or any function of the element).
//
//   struct File { std::string name; double size; };
//   auto largestFirst = sorted(files, &File::size, std::greater<>());
//
// Element a goes before b when areInIncreasingOrder(key of a, key of b) holds. Keys are read
// anew at every comparison, never cached. Elements with equal keys keep their input order. The
// sequence itself is not changed.
#pragma once

#include <algorithm>
#include <concepts>
#include <functional>
#include <ranges>
#include <vector>

namespace VelkoUtilsNotificationService {

template <std::ranges::input_range Sequence, class ElementKeyPath, class Ordering>
    requires std::invocable<ElementKeyPath&, const std::ranges::range_value_t<Sequence>&> &&
             std::predicate<Ordering&,
                            std::invoke_result_t<ElementKeyPath&, const std::ranges::range_value_t<Sequence>&>,
                            std::invoke_result_t<ElementKeyPath&, const std::ranges::range_value_t<Sequence>&>>
std::vector<std::ranges::range_value_t<Sequence>> sorted(const Sequence& sequence, ElementKeyPath by,
                                                         Ordering areInIncreasingOrder)
{
    std::vector<std::ranges::range_value_t<Sequence>> elements;
    for (const auto& element : sequence)
        elements.push_back(element);
    std::stable_sort(elements.begin(), elements.end(), [&](const auto& a, const auto& b) {
        return std::invoke(areInIncreasingOrder, std::invoke(by, a), std::invoke(by, b));
    });
    return elements;
}

} // namespace VelkoUtilsNotificationService
