/*
 * Keeps each defaults suite in its own SQLite database, with one row per key holding the value's
 * kind and the value. initWithSuiteName picks the directory, and Store::open prepares the
 * connection and its statements, which later calls reuse. Writes go through Store::transaction,
 * reads through the select statement, and mutex_ lets one thread at a time use them. A write is
 * committed before its method returns, so synchronize has nothing to flush and only reports
 * whether writes have failed.
 */
#include "Platform/Foundation/NSUserDefaults.h"

#include "Platform/Foundation/DeviceRoot.h"
#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/NSFileManager.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace platform {
namespace {

// Serves both as SQLite's own wait for a lock and as the deadline in switchToWriteAheadLog.
constexpr int busyTimeoutMilliseconds = 10'000;

// The kind column keeps what SQLite's own types cannot tell apart (a Boolean from an integer,
// bytes from an encoded array). Arrays and dictionaries are stored as CBOR, which keeps every
// kind of their members.
constexpr std::string_view kindNames[] = {"data", "string", "integer", "real", "boolean", "array", "dictionary"};

// Data becomes a binary node, which CBOR can hold as a byte string, so bytes nested in an array
// come back as Data and not as text. Arrays and dictionaries recurse; the other kinds convert
// directly.
nlohmann::json toTree(const PropertyListValue& value)
{
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Data>) {
                return nlohmann::json::binary(std::vector<std::uint8_t>(v.bytes().begin(), v.bytes().end()));
            } else if constexpr (std::is_same_v<T, PropertyListValue::Array>) {
                auto array = nlohmann::json::array();
                for (const auto& member : v)
                    array.push_back(toTree(member));
                return array;
            } else if constexpr (std::is_same_v<T, PropertyListValue::Dictionary>) {
                auto object = nlohmann::json::object();
                for (const auto& [key, member] : v)
                    object[key] = toTree(member);
                return object;
            } else {
                return nlohmann::json(v);
            }
        },
        value.storage());
}

// The reverse of toTree. One member that cannot be represented, such as a null, makes the whole
// array or dictionary come back as none, so a caller does not receive a partly read value.
std::optional<PropertyListValue> fromTree(const nlohmann::json& tree)
{
    switch (tree.type()) {
    case nlohmann::json::value_t::binary: {
        const auto& bytes = tree.get_binary();
        return PropertyListValue(Data(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    }
    case nlohmann::json::value_t::string:
        return PropertyListValue(tree.get<std::string>());
    case nlohmann::json::value_t::number_integer:
        return PropertyListValue(tree.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        // CBOR encodes non-negative integers separately, so a stored 5 comes back as unsigned and
        // a stored -5 as a signed integer. Values above the int64 maximum are refused because the
        // conversion below would change them.
        if (tree.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return PropertyListValue(tree.get<std::int64_t>());
    case nlohmann::json::value_t::number_float:
        return PropertyListValue(tree.get<double>());
    case nlohmann::json::value_t::boolean:
        return PropertyListValue(tree.get<bool>());
    case nlohmann::json::value_t::array: {
        PropertyListValue::Array array;
        for (const auto& member : tree) {
            auto value = fromTree(member);
            if (!value)
                return std::nullopt;
            array.push_back(std::move(*value));
        }
        return PropertyListValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
        PropertyListValue::Dictionary dictionary;
        for (const auto& [key, member] : tree.items()) {
            auto value = fromTree(member);
            if (!value)
                return std::nullopt;
            dictionary.emplace(key, std::move(*value));
        }
        return PropertyListValue(std::move(dictionary));
    }
    default:
        return std::nullopt;
    }
}

// sqlite3_bind_* reads a null pointer as SQL NULL, so empty texts and blobs need a real one.
const char* nonNull(const void* bytes)
{
    static const char empty = 0;
    return bytes ? static_cast<const char*>(bytes) : &empty;
}

int bindText(sqlite3_stmt* statement, int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy during the call, so the caller's text may go
    // away before the statement is stepped.
    return sqlite3_bind_text64(statement, index, nonNull(text.data()), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bindBlob(sqlite3_stmt* statement, int index, const void* bytes, std::size_t size)
{
    return sqlite3_bind_blob64(statement, index, nonNull(bytes), size, SQLITE_TRANSIENT);
}

// Binds the kind (parameter 2) and the value (parameter 3) of `value`.
int bindValue(sqlite3_stmt* statement, const PropertyListValue& value)
{
    const auto& storage = value.storage();
    // The variant's index picks the name, so kindNames has to list the kinds in the order of
    // PropertyListValue's alternatives. columnValue switches on the same positions, and existing
    // rows hold the names, so changing either affects stored data.
    int rc = bindText(statement, 2, kindNames[storage.index()]);
    if (rc != SQLITE_OK)
        return rc;
    if (const auto* data = value.get<Data>())
        return bindBlob(statement, 3, data->bytes().data(), data->size());
    if (const auto* text = value.get<std::string>())
        return bindText(statement, 3, *text);
    if (const auto* integer = value.get<std::int64_t>())
        return sqlite3_bind_int64(statement, 3, *integer);
    if (const auto* real = value.get<double>())
        return sqlite3_bind_double(statement, 3, *real);
    if (const auto* boolean = value.get<bool>())
        return sqlite3_bind_int(statement, 3, *boolean ? 1 : 0);
    // Only arrays and dictionaries are left at this point. encoded is destroyed when this function
    // returns, before the step, which works because bindBlob has SQLite copy the bytes.
    auto encoded = nlohmann::json::to_cbor(toTree(value));
    return bindBlob(statement, 3, encoded.data(), encoded.size());
}

std::string_view columnBytes(sqlite3_stmt* statement, int column)
{
    // The blob is fetched before its size, the order SQLite asks for, since fetching may convert
    // the value. An empty blob gives a null pointer and so an empty view. The view points into the
    // statement's row and is valid only until the next step or reset.
    const void* bytes = sqlite3_column_blob(statement, column);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    return bytes ? std::string_view(static_cast<const char*>(bytes), size) : std::string_view();
}

std::optional<PropertyListValue> columnValue(sqlite3_stmt* statement)
{
    std::string_view kind(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                          static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    // A name that is not in the table gives position 7, the end of the array, which falls to the
    // default case and reads as none.
    auto found = std::find(std::begin(kindNames), std::end(kindNames), kind);
    switch (found - std::begin(kindNames)) {
    case 0:
        return PropertyListValue(Data(columnBytes(statement, 1)));
    case 1:
        return PropertyListValue(std::string(columnBytes(statement, 1)));
    case 2:
        return PropertyListValue(static_cast<std::int64_t>(sqlite3_column_int64(statement, 1)));
    case 3:
        // SQLite keeps a NaN as NULL.
        if (sqlite3_column_type(statement, 1) == SQLITE_NULL)
            return PropertyListValue(std::numeric_limits<double>::quiet_NaN());
        return PropertyListValue(sqlite3_column_double(statement, 1));
    case 4:
        return PropertyListValue(sqlite3_column_int64(statement, 1) != 0);
    case 5:
    case 6: {
        auto bytes = columnBytes(statement, 1);
        // The third argument demands that the whole input is one CBOR value, and the fourth turns
        // exceptions off, so damaged bytes give a discarded tree.
        auto tree = nlohmann::json::from_cbor(bytes.begin(), bytes.end(), true, false);
        if (tree.is_discarded())
            return std::nullopt;
        return fromTree(tree);
    }
    default:
        return std::nullopt;
    }
}

// Resets a statement when the step that used it is over, so it holds no read snapshot.
struct ResetOnExit {
    sqlite3_stmt* statement;
    ~ResetOnExit()
    {
        sqlite3_reset(statement);
        // A reset keeps the bound values, so they are cleared as well; otherwise SQLite would hold
        // its copy of the last key and value until the next use.
        sqlite3_clear_bindings(statement);
    }
};

} // namespace

// Owns the connection and its prepared statements. The pointers start as null and are filled in by
// open, so a store that was only partly opened can still be destroyed.
struct NSUserDefaults::Store {
    sqlite3* database = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* rollback = nullptr;
    sqlite3_stmt* upsert = nullptr;
    sqlite3_stmt* remove = nullptr;
    sqlite3_stmt* select = nullptr;

    ~Store()
    {
        // Statements go first, because sqlite3_close refuses to close a connection that still has
        // some. Finalizing a null pointer does nothing, which covers an open that stopped early.
        for (sqlite3_stmt* statement : {begin, commit, rollback, upsert, remove, select})
            sqlite3_finalize(statement);
        sqlite3_close(database);
    }

    Error error(std::string_view what) const
    {
        return Error{std::string(NSCocoaErrorDomain), 512,
                     fmt::format("{}: {}", what, database ? sqlite3_errmsg(database) : "out of memory")};
    }

    int prepare(const char* sql, sqlite3_stmt** statement) const
    {
        // The persistent flag tells SQLite that the statement will be kept and reused for a long
        // time.
        return sqlite3_prepare_v3(database, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr);
    }

    // Runs one statement that gives no rows.
    int run(sqlite3_stmt* statement) const
    {
        ResetOnExit reset{statement};
        return sqlite3_step(statement);
    }

    int exec(const char* sql) const { return sqlite3_exec(database, sql, nullptr, nullptr, nullptr); }

    // Switching a new database to WAL needs it alone for a moment. When another process is
    // switching it at the same time, SQLite gives up at once instead of waiting out the busy
    // timeout, so wait here. A database already in WAL mode switches at once.
    int switchToWriteAheadLog() const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMilliseconds);
        for (;;) {
            int rc = exec("PRAGMA journal_mode=WAL");
            // Any result other than busy or locked ends the wait, success included. The deadline
            // is tested after an attempt, so at least one is made, and the last busy code is what
            // the caller gets.
            if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline)
                return rc;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Runs `change` inside BEGIN IMMEDIATE ... COMMIT: the write lock is taken up front, so a
    // second writer waits its turn instead of failing half-way.
    template <class Change>
    Result<void> transaction(std::string_view what, Change change) const
    {
        if (run(begin) != SQLITE_DONE)
            return fail(error(what));
        // change has to return SQLITE_DONE for success, and COMMIT is tried only then. BEGIN,
        // COMMIT and a finished write step all report that same code.
        if (change() != SQLITE_DONE || run(commit) != SQLITE_DONE) {
            // The message is copied before the rollback, since a further call on the connection
            // would replace it.
            Error failure = error(what);
            // SQLite ends the transaction by itself after some errors, such as a full disk.
            // Autocommit is then on again, and a ROLLBACK would only fail.
            if (!sqlite3_get_autocommit(database))
                run(rollback);
            return fail(failure);
        }
        return {};
    }

    static std::unique_ptr<Store> open(const std::filesystem::path& path)
    {
        // Early returns below destroy this store and with it whatever was opened so far. That
        // includes the handle sqlite3_open_v2 usually provides even when it fails.
        auto store = std::make_unique<Store>();
        // NOMUTEX switches off SQLite's own locking of the connection, so two threads must not use
        // it at once. NSUserDefaults holds mutex_ around its calls for that reason.
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &store->database, flags, nullptr) != SQLITE_OK)
            return nullptr;
        sqlite3_busy_timeout(store->database, busyTimeoutMilliseconds);
        // FULL syncs the log at every commit: a write that returned survives a power cut.
        if (store->switchToWriteAheadLog() != SQLITE_OK || store->exec("PRAGMA synchronous=FULL") != SQLITE_OK)
            return nullptr;
        // These three come first because transaction, used just below to create the table, runs
        // them.
        if (store->prepare("BEGIN IMMEDIATE", &store->begin) != SQLITE_OK ||
            store->prepare("COMMIT", &store->commit) != SQLITE_OK ||
            store->prepare("ROLLBACK", &store->rollback) != SQLITE_OK)
            return nullptr;
        // The table has to exist before the remaining statements are prepared, since SQLite looks
        // up table names at that time. exec reports success as SQLITE_OK, which is translated into
        // the SQLITE_DONE that transaction expects.
        auto created = store->transaction("create", [&] {
            return store->exec("CREATE TABLE IF NOT EXISTS defaults ("
                               "key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, value)") == SQLITE_OK
                       ? SQLITE_DONE
                       : SQLITE_ERROR;
        });
        if (!created ||
            store->prepare("INSERT INTO defaults (key, kind, value) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT (key) DO UPDATE SET kind = excluded.kind, value = excluded.value",
                           &store->upsert) != SQLITE_OK ||
            store->prepare("DELETE FROM defaults WHERE key = ?1", &store->remove) != SQLITE_OK ||
            store->prepare("SELECT kind, value FROM defaults WHERE key = ?1", &store->select) != SQLITE_OK)
            return nullptr;
        return store;
    }
};

// A suite that names one of the main bundle's groups is stored in that group's shared container;
// any other name goes into the bundle's own data directory. The suite becomes the file name, so
// "settings" gives settings.sqlite. Null is returned when the name, the directory or the database
// cannot be used.
std::shared_ptr<NSUserDefaults> NSUserDefaults::initWithSuiteName(std::string_view suite)
{
    if (!isSafePathComponent(suite))
        return nullptr;
    std::filesystem::path preferences;
    auto groups = applicationGroupsOfMainBundle();
    if (std::find(groups.begin(), groups.end(), suite) != groups.end()) {
        auto container = NSFileManager::defaultManager().containerURLForSecurityApplicationGroupIdentifier(suite);
        if (!container)
            return nullptr;
        preferences = std::filesystem::path(container->path()) / "Library" / "Preferences";
    } else {
        auto identifier = NSBundle::mainBundle().bundleIdentifier();
        if (!identifier || !isSafePathComponent(*identifier))
            return nullptr;
        preferences = deviceRoot() / "Containers" / "Data" / *identifier / "Library" / "Preferences";
    }
    std::error_code error;
    std::filesystem::create_directories(preferences, error);
    if (error)
        return nullptr;
    auto path = preferences / (std::string(suite) + ".sqlite");
    auto store = Store::open(path);
    if (!store)
        return nullptr;
    return std::shared_ptr<NSUserDefaults>(new NSUserDefaults(std::move(path), std::move(store)));
}

NSUserDefaults::NSUserDefaults(std::filesystem::path databasePath, std::unique_ptr<Store> store)
    : databasePath_(std::move(databasePath)), store_(std::move(store))
{
}

// Defined here, where Store is complete, because destroying the unique_ptr needs its full
// definition.
NSUserDefaults::~NSUserDefaults() = default;

// Replaces an existing value together with its kind, so a key may change from a text to an
// integer. A failed write leaves the old row as it was, because the transaction is rolled back.
Result<void> NSUserDefaults::setObject(const PropertyListValue& value, std::string_view key)
{
    std::lock_guard lock(mutex_);
    auto written = store_->transaction(fmt::format("Cannot store the value for {}", key), [&] {
        // Lives inside the lambda, so the statement is reset before transaction goes on to COMMIT.
        ResetOnExit reset{store_->upsert};
        if (bindText(store_->upsert, 1, key) != SQLITE_OK || bindValue(store_->upsert, value) != SQLITE_OK)
            return SQLITE_ERROR;
        return sqlite3_step(store_->upsert);
    });
    // The flag stays set through later successful writes until synchronize reads it.
    writeFailed_ |= !written;
    return written;
}

// Deleting a key that has no row also ends in SQLITE_DONE, so removing an absent key succeeds.
Result<void> NSUserDefaults::removeObjectForKey(std::string_view key)
{
    std::lock_guard lock(mutex_);
    auto written = store_->transaction(fmt::format("Cannot remove the value for {}", key), [&] {
        ResetOnExit reset{store_->remove};
        if (bindText(store_->remove, 1, key) != SQLITE_OK)
            return SQLITE_ERROR;
        return sqlite3_step(store_->remove);
    });
    writeFailed_ |= !written;
    return written;
}

std::optional<PropertyListValue> NSUserDefaults::objectForKey(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    // Declared after the lock, so it is destroyed first and the reset still happens under mutex_.
    // The returned value is built before that, while the row's memory is valid.
    ResetOnExit reset{store_->select};
    // A missing key and a failed read both give none; the read does not touch writeFailed_.
    if (bindText(store_->select, 1, key) != SQLITE_OK || sqlite3_step(store_->select) != SQLITE_ROW)
        return std::nullopt;
    return columnValue(store_->select);
}

std::optional<Data> NSUserDefaults::dataForKey(std::string_view key) const
{
    auto value = objectForKey(key);
    // Only a value stored as data counts. A text or a number under the key gives none and is not
    // converted.
    if (!value || !value->get<Data>())
        return std::nullopt;
    return *value->get<Data>();
}

bool NSUserDefaults::synchronize()
{
    std::lock_guard lock(mutex_);
    // Reads and clears the flag in one go: after a failed setObject the first call returns false
    // and the next returns true, unless another write has failed in between.
    return !std::exchange(writeFailed_, false);
}

} // namespace platform
