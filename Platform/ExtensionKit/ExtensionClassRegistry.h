// ExtensionClassRegistry: the classes a host can create by the name its Info.plist gives
// (NSExtensionPrincipalClass). A class registers itself from its own .cpp file:
//
//   VOSSEL_REGISTER_EXTENSION_CLASS(platform::UIViewController, "VosselShareExtension.ShareViewController",
//       [](const platform::NSCoder& coder) { return ShareViewController::initWithCoder(coder); },
//       const platform::NSCoder&);
//
// `Base` is what the host expects (a view controller, a notification service), `Arguments` what
// its creation takes. Registration runs while static objects are initialised, so a program must
// link the registering library whole (CMake: $<LINK_LIBRARY:WHOLE_ARCHIVE,lib>), or the linker
// drops the unreferenced object file with its registration.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

template <class Base, class... Arguments>
class ExtensionClassRegistry {
public:
    // Gives the new object, or null when its initialisation gives none.
    using Factory = std::function<std::shared_ptr<Base>(Arguments...)>;

    // Gives false (and keeps the first) when `name` is already registered.
    static bool registerClass(std::string name, Factory factory)
    {
        auto& table = classes();
        std::lock_guard lock(table.mutex);
        return table.factories.emplace(std::move(name), std::move(factory)).second;
    }

    // The factory of the class named `name`; empty when no such class is registered.
    static Factory classNamed(std::string_view name)
    {
        auto& table = classes();
        std::lock_guard lock(table.mutex);
        auto it = table.factories.find(name);
        return it == table.factories.end() ? Factory{} : it->second;
    }

private:
    struct Table {
        std::mutex mutex;
        std::map<std::string, Factory, std::less<>> factories;
    };
    static Table& classes()
    {
        static Table table;
        return table;
    }
};

} // namespace platform

#define VOSSEL_REGISTRY_CONCAT_INNER(a, b) a##b
#define VOSSEL_REGISTRY_CONCAT(a, b) VOSSEL_REGISTRY_CONCAT_INNER(a, b)
#define VOSSEL_REGISTER_EXTENSION_CLASS(Base, name, factory, ...)                                      \
    namespace {                                                                                        \
    [[maybe_unused]] const bool VOSSEL_REGISTRY_CONCAT(vosselRegisteredClass, __LINE__) =             \
        ::platform::ExtensionClassRegistry<Base __VA_OPT__(, ) __VA_ARGS__>::registerClass(name, factory); \
    }
