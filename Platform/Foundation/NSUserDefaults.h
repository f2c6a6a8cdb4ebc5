// NSUserDefaults: a named suite of key-value settings that outlives the process, kept in one
// SQLite database per suite. The host app and its extensions open the same suite to share it.
//
//   auto suite = NSUserDefaults::initWithSuiteName("group.com.example.vossel");
//   if (suite && suite->setObject(Data("[]"), "MediaData")) suite->synchronize();
//
// Where a suite lives: a suite named after one of the extension's application groups
// (applicationGroupsOfMainBundle) is kept in that group's container,
//   Containers/Shared/AppGroup/<suite>/Library/Preferences/<suite>.sqlite,
// so everything of the group sees it; any other suite is the app's own,
//   Containers/Data/<bundle id>/Library/Preferences/<suite>.sqlite.
//
// Every write is one transaction, committed and synced before the call returns: the store holds
// the old value or the new one, never a torn one, even when the process is killed. Writers in
// other processes are waited for (up to ten seconds) rather than failed. Reads see every write
// committed before them. One suite object may be used from any number of threads.
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/PropertyListValue.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace platform {

class NSUserDefaults {
public:
    // None when `suite` is not one safe path component, when it is not a group of the
    // extension and the main bundle has no usable identifier, or when its database cannot be
    // opened or created.
    static std::shared_ptr<NSUserDefaults> initWithSuiteName(std::string_view suite);

    ~NSUserDefaults();
    NSUserDefaults(const NSUserDefaults&) = delete;
    NSUserDefaults& operator=(const NSUserDefaults&) = delete;

    // Stores `value` under `key`, replacing what was there.
    Result<void> setObject(const PropertyListValue& value, std::string_view key);
    // Removes the value under `key`; nothing happens when there is none.
    Result<void> removeObjectForKey(std::string_view key);

    // The value under `key`; none when there is none or the store cannot be read.
    std::optional<PropertyListValue> objectForKey(std::string_view key) const;
    // The value under `key` when it is a data value.
    std::optional<Data> dataForKey(std::string_view key) const;

    // Writes are durable when they return, so there is nothing left to flush: true unless a
    // write failed since the last call.
    bool synchronize();

    // The suite's database file.
    const std::filesystem::path& databasePath() const { return databasePath_; }

private:
    struct Store;
    NSUserDefaults(std::filesystem::path databasePath, std::unique_ptr<Store> store);

    std::filesystem::path databasePath_;
    // The connection and its prepared statements; a connection serves one thread at a time.
    mutable std::mutex mutex_;
    std::unique_ptr<Store> store_;
    bool writeFailed_ = false;
};

} // namespace platform
