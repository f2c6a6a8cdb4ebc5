// CFAllocatorRef: the allocator argument of the platform's Core Foundation style functions.
// Memory here is managed by C++ values, so the only allocator is the default one, a null handle.
#pragma once

namespace platform {

struct CFAllocator;
using CFAllocatorRef = const CFAllocator*;

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

} // namespace platform
