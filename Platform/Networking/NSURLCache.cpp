/*
 * Keeps responses by request URL in two tiers: a list in memory, and a SQLite table whose rows
 * each name a body file. A lookup tries memory first and offers a disk hit to memory; a store
 * replaces the entry in both, within each tier's limits. One mutex guards both tiers: the public
 * methods take it, and Storage's own functions rely on it being held. The database opens on first
 * use, and if that fails the memory tier works alone.
 */
#include "Platform/Networking/NSURLCache.h"

#include "Platform/Foundation/NSFileManager.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Networking/NSHTTPURLResponse.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

// How long SQLite waits for a lock held by another connection, such as a second process using the
// same directory, before a statement fails.
constexpr int busyTimeoutMilliseconds = 10'000;
// A response larger than this share of a tier's capacity is not kept in that tier.
constexpr std::int64_t largestShareDivisor = 20;

std::int64_t toMilliseconds(SystemClock::time_point time)
{
    // Times go to the database as whole milliseconds, so a time read back can be slightly earlier
    // than the one written.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

SystemClock::time_point fromMilliseconds(std::int64_t milliseconds)
{
    return SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(std::chrono::milliseconds(milliseconds)));
}

// The URL's text is the whole key: requests that differ only in method or header fields share one
// entry.
std::string keyOf(const NSURLRequest& request) { return request.url.absoluteString(); }

// What an entry costs the memory tier: its body and a rough share for its metadata.
std::int64_t memoryCost(const NSCachedURLResponse& cached)
{
    // A 1,000-byte body with the single field "ETag: abc" costs 1,000 + 256 + 7 = 1,263.
    std::int64_t cost = static_cast<std::int64_t>(cached.data.size()) + 256;
    if (auto http = std::dynamic_pointer_cast<const NSHTTPURLResponse>(cached.response))
        for (const auto& [name, value] : http->allHeaderFields())
            cost += static_cast<std::int64_t>(name.size() + value.size());
    return cost;
}

// Owns one prepared statement and finalizes it at the end of its scope. A failed prepare leaves it
// null, so callers test it before they bind or step. Parameters count from 1, columns from 0. It
// cannot be copied, since two owners would finalize the same statement twice.
struct Statement {
    sqlite3_stmt* statement = nullptr;
    Statement(sqlite3* database, const char* sql) { sqlite3_prepare_v2(database, sql, -1, &statement, nullptr); }
    ~Statement() { sqlite3_finalize(statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return statement != nullptr; }
    Statement& bind(int index, std::string_view text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary string can
        // be bound.
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value)
    {
        sqlite3_bind_int64(statement, index, value);
        return *this;
    }
    int step() { return sqlite3_step(statement); }
    std::string text(int column) const
    {
        // The text is fetched before its length, because fetching may convert the value and change
        // its byte count. A NULL column reads as an empty string; isNull tells the two apart.
        const auto* bytes = sqlite3_column_text(statement, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                     : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement, column); }
    bool isNull(int column) const { return sqlite3_column_type(statement, column) == SQLITE_NULL; }
};

// Writes `data` to a new file in `directory`, complete before it gets its final name.
std::optional<std::string> writeBodyFile(const fs::path& directory, const Data& data)
{
    std::string name = UUID().uuidString();
    fs::path temporary = directory / ("." + name + ".partial");
    // O_EXCL refuses an existing file, and mode 0600 keeps the body readable by its owner only.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    bool written = data.writeToFileDescriptor(fd, temporary.string()).has_value();
    // close runs even after a failed write, so the descriptor is not leaked, and its own result
    // counts because it can report a late write error.
    written = (::close(fd) == 0) && written;
    std::error_code error;
    // A rename within one directory is atomic, so the final name never belongs to a half-written
    // file.
    if (written)
        fs::rename(temporary, directory / name, error);
    if (!written || error) {
        fs::remove(temporary, error);
        return std::nullopt;
    }
    return name;
}

} // namespace

// The state of both tiers. `memoryIndex` holds one iterator for each entry of `recent`, and
// `memoryUsage` is the sum of their costs; a change to one must be made to all three. The mutable
// members let const lookups reorder the list and open the database.
struct NSURLCache::Storage {
    std::int64_t memoryCapacity;
    std::int64_t diskCapacity;
    std::optional<fs::path> directory;

    mutable std::mutex mutex;

    // Memory tier: most recently used first.
    struct MemoryEntry {
        std::string key;
        NSCachedURLResponse cached;
        std::int64_t cost;
    };
    mutable std::list<MemoryEntry> recent;
    mutable std::unordered_map<std::string, std::list<MemoryEntry>::iterator> memoryIndex;
    std::int64_t memoryUsage = 0;

    // Disk tier, opened on first use; stays closed when it cannot be opened.
    mutable bool diskOpened = false;
    // Owned; null until disk() has opened the file and created the schema.
    mutable sqlite3* database = nullptr;

    ~Storage()
    {
        // sqlite3_close refuses while a statement is unfinalized. Each Statement lives within a
        // single call, so none is left here.
        if (database)
            sqlite3_close(database);
    }

    // Needs `directory` to be set; a non-null result from disk() guarantees that.
    fs::path bodyDirectory() const { return *directory / "fsCachedData"; }

    sqlite3* disk() const
    {
        if (diskOpened)
            return database;
        // Set before the attempt, so a failure is remembered and later calls return null at once
        // instead of trying again.
        diskOpened = true;
        if (!directory || diskCapacity <= 0)
            return nullptr;
        std::error_code error;
        fs::create_directories(bodyDirectory(), error);
        if (error)
            return nullptr;
        sqlite3* opened = nullptr;
        fs::path file = *directory / "Cache.db";
        if (sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
            // SQLite may hand out a handle even when opening fails, and it has to be closed as
            // well; closing null does nothing.
            sqlite3_close(opened);
            return nullptr;
        }
        sqlite3_busy_timeout(opened, busyTimeoutMilliseconds);
        // IF NOT EXISTS lets a database from an earlier run be reused with its rows. The index on
        // last_used serves the ordering in diskTrim.
        const char* schema =
            "CREATE TABLE IF NOT EXISTS responses ("
            " key TEXT PRIMARY KEY NOT NULL,"
            " url TEXT NOT NULL,"
            " is_http INTEGER NOT NULL,"
            " status INTEGER NOT NULL,"
            " headers TEXT NOT NULL,"
            " mime_type TEXT,"
            " expected_length INTEGER NOT NULL,"
            " body_file TEXT NOT NULL,"
            " body_size INTEGER NOT NULL,"
            " stored_at INTEGER NOT NULL,"
            " last_used INTEGER NOT NULL);"
            "CREATE INDEX IF NOT EXISTS responses_by_use ON responses(last_used);";
        if (sqlite3_exec(opened, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close(opened);
            return nullptr;
        }
        // Published only once the schema is in place, so later callers can count on the table.
        database = opened;
        return database;
    }

    // Memory tier

    const MemoryEntry* memoryFind(const std::string& key) const
    {
        auto found = memoryIndex.find(key);
        if (found == memoryIndex.end())
            return nullptr;
        // splice relinks the node without copying it, and the iterator kept in the index stays
        // valid.
        recent.splice(recent.begin(), recent, found->second);
        return &*found->second;
    }

    void memoryRemove(const std::string& key)
    {
        auto found = memoryIndex.find(key);
        if (found == memoryIndex.end())
            return;
        // The cost and the list node are reached through the index entry, so that entry goes last.
        memoryUsage -= found->second->cost;
        recent.erase(found->second);
        memoryIndex.erase(found);
    }

    void memoryStore(const std::string& key, const NSCachedURLResponse& cached)
    {
        // The old entry goes even when the new one turns out too large to keep; otherwise lookups
        // would still return the outdated response.
        memoryRemove(key);
        std::int64_t cost = memoryCost(cached);
        // With a capacity of 1,000,000, an entry may cost up to 50,000.
        if (memoryCapacity <= 0 || cost > memoryCapacity / largestShareDivisor)
            return;
        recent.push_front({key, cached, cost});
        memoryIndex.emplace(key, recent.begin());
        memoryUsage += cost;
        // Evicts from the least recently used end. The new entry sits at the front and costs at
        // most a twentieth of the capacity, so the loop stops before reaching it.
        while (memoryUsage > memoryCapacity && !recent.empty()) {
            memoryUsage -= recent.back().cost;
            // The key lives in the list node, so the index entry must go before the node does.
            memoryIndex.erase(recent.back().key);
            recent.pop_back();
        }
    }

    // Disk tier

    std::optional<NSCachedURLResponse> diskFind(const std::string& key)
    {
        sqlite3* db = disk();
        if (!db)
            return std::nullopt;
        // Columns are read below by position, from 0 for url to 8 for stored_at; a change to this
        // list must be matched there.
        Statement select(db, "SELECT url, is_http, status, headers, mime_type, expected_length, body_file, body_size, stored_at "
                             "FROM responses WHERE key = ?1");
        if (!select || select.bind(1, key).step() != SQLITE_ROW)
            return std::nullopt;
        auto url = URL::withString(select.text(0));
        auto body = Data::contentsOfURL(URL::fileURLWithPath((bodyDirectory() / select.text(6)).string()),
                                        DataReadingOptions::mappedIfSafe);
        // Parses without exceptions: malformed text gives a discarded value, which the is_object
        // test below rejects.
        nlohmann::json fields = nlohmann::json::parse(select.text(3), nullptr, false);
        if (!url || !body || body->size() != static_cast<std::size_t>(select.integer(7)) || !fields.is_object()) {
            diskRemove(key); // a torn or foreign entry is dropped, never handed out
            return std::nullopt;
        }
        std::shared_ptr<const NSURLResponse> response;
        if (select.integer(1) != 0) {
            HTTPHeaderFields headers;
            for (const auto& [name, value] : fields.items())
                if (value.is_string())
                    headers.emplace(name, value.get<std::string>());
            response = std::make_shared<const NSHTTPURLResponse>(*url, static_cast<int>(select.integer(2)), std::move(headers));
        } else {
            // A NULL column means the response had no MIME type, which is kept apart from an empty
            // one.
            std::optional<std::string> mimeType;
            if (!select.isNull(4))
                mimeType = select.text(4);
            response = std::make_shared<const NSURLResponse>(*url, mimeType, select.integer(5));
        }
        // The policy is not in the table. Rows are written only for `allowed` responses, so that
        // is what they get back.
        NSCachedURLResponse cached{response, std::move(*body), NSURLCacheStoragePolicy::allowed,
                                   fromMilliseconds(select.integer(8))};
        // Moves the entry to the young end of diskTrim's order. A hit in the memory tier does not
        // get here, so it leaves last_used as it was. A failed update is ignored, as it affects
        // only the order of eviction.
        Statement touch(db, "UPDATE responses SET last_used = ?1 WHERE key = ?2");
        if (touch)
            touch.bind(1, toMilliseconds(SystemClock::now())).bind(2, key).step();
        return cached;
    }

    void diskRemove(const std::string& key)
    {
        sqlite3* db = disk();
        if (!db)
            return;
        // The file name must be read before the DELETE, which takes it away with the row.
        Statement select(db, "SELECT body_file FROM responses WHERE key = ?1");
        std::optional<std::string> file;
        if (select && select.bind(1, key).step() == SQLITE_ROW)
            file = select.text(0);
        Statement remove(db, "DELETE FROM responses WHERE key = ?1");
        // The file goes only after its row is gone, so a failed DELETE does not leave a row naming
        // a missing file. For an unknown key the DELETE still succeeds, but there is no file to
        // remove.
        if (remove && remove.bind(1, key).step() == SQLITE_DONE && file) {
            std::error_code ignored;
            fs::remove(bodyDirectory() / *file, ignored);
        }
    }

    void diskStore(const std::string& key, const NSCachedURLResponse& cached)
    {
        sqlite3* db = disk();
        if (!db)
            return;
        // Clears the way for the plain INSERT below, which would fail on an existing key, and
        // deletes the old body file. It comes before the size test so that an oversized response
        // still displaces the outdated one.
        diskRemove(key);
        auto size = static_cast<std::int64_t>(cached.data.size());
        if (size > diskCapacity / largestShareDivisor)
            return;
        // The body is written before its row, so a row is not inserted until the file it names is
        // complete.
        auto file = writeBodyFile(bodyDirectory(), cached.data);
        if (!file)
            return;
        auto http = std::dynamic_pointer_cast<const NSHTTPURLResponse>(cached.response);
        nlohmann::json fields = nlohmann::json::object();
        if (http)
            for (const auto& [name, value] : http->allHeaderFields())
                fields[name] = value;
        std::int64_t now = toMilliseconds(SystemClock::now());
        // ?10 is used twice: a new entry counts as last used at the moment it is stored.
        Statement insert(db, "INSERT INTO responses (key, url, is_http, status, headers, mime_type, expected_length,"
                             " body_file, body_size, stored_at, last_used) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10)");
        bool stored = false;
        if (insert) {
            // The header fields are dumped with invalid UTF-8 replaced, because by default the
            // dump throws on it.
            insert.bind(1, key)
                .bind(2, cached.response->URL().absoluteString())
                .bind(3, std::int64_t(http ? 1 : 0))
                .bind(4, std::int64_t(http ? http->statusCode() : 0))
                .bind(5, fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                .bind(7, cached.response->expectedContentLength())
                .bind(8, *file)
                .bind(9, size)
                .bind(10, now);
            // A parameter left unbound is NULL, which is how a missing MIME type is recorded.
            if (cached.response->MIMEType())
                insert.bind(6, *cached.response->MIMEType());
            stored = insert.step() == SQLITE_DONE;
        }
        // Without its row nothing would name the body file again, so it is removed at once.
        if (!stored) {
            std::error_code ignored;
            fs::remove(bodyDirectory() / *file, ignored);
            return;
        }
        // Trimming follows the insert, so usage can pass the capacity for a moment.
        diskTrim();
    }

    std::int64_t diskUsage() const
    {
        sqlite3* db = disk();
        if (!db)
            return 0;
        // Counts body bytes only, not header fields or the database file itself. SUM over no rows
        // is NULL, which COALESCE turns into 0.
        Statement sum(db, "SELECT COALESCE(SUM(body_size), 0) FROM responses");
        return sum && sum.step() == SQLITE_ROW ? sum.integer(0) : 0;
    }

    // Drops least recently used entries until the disk tier is within its capacity.
    void diskTrim()
    {
        sqlite3* db = disk();
        // Usage is 0 when the disk tier is closed and the capacity is never negative, so the
        // function returns here before it could use a null `db`.
        std::int64_t usage = diskUsage();
        if (usage <= diskCapacity)
            return;
        // The keys are gathered first, and the inner scope finalizes the SELECT, so no rows are
        // deleted while it is still reading them.
        std::vector<std::string> keys;
        {
            Statement oldest(db, "SELECT key, body_size FROM responses ORDER BY last_used ASC");
            // With a capacity of 1,000, a usage of 1,200 and oldest bodies of 150, 100 and 300,
            // usage falls to 1,050 and then 950, so two entries go.
            while (oldest && usage > diskCapacity && oldest.step() == SQLITE_ROW) {
                keys.push_back(oldest.text(0));
                usage -= oldest.integer(1);
            }
        }
        for (const auto& key : keys)
            diskRemove(key);
    }

    void diskClear()
    {
        sqlite3* db = disk();
        if (!db)
            return;
        sqlite3_exec(db, "DELETE FROM responses", nullptr, nullptr, nullptr);
        std::error_code ignored;
        // Sweeps the whole directory rather than the names in the table, so files that no row
        // mentions, such as leftover partial ones, go too.
        for (const auto& entry : fs::directory_iterator(bodyDirectory(), ignored))
            fs::remove(entry.path(), ignored);
    }
};

NSURLCache::NSURLCache(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
// Defined here, where Storage is a complete type, as deleting it through a unique_ptr requires.
NSURLCache::~NSURLCache() = default;

std::shared_ptr<NSURLCache> NSURLCache::initWithMemoryCapacity(std::int64_t memoryCapacity, std::int64_t diskCapacity,
                                                               std::optional<std::string> diskPath)
{
    auto storage = std::make_unique<Storage>();
    // A negative capacity becomes 0, which turns that tier off.
    storage->memoryCapacity = std::max<std::int64_t>(0, memoryCapacity);
    storage->diskCapacity = std::max<std::int64_t>(0, diskCapacity);
    // Without a path `directory` stays unset, and the cache works in memory only.
    if (diskPath && !diskPath->empty()) {
        fs::path path(*diskPath);
        if (path.is_relative()) {
            auto caches = NSFileManager::defaultManager().URLForDirectory(SearchPathDirectory::caches,
                                                                          SearchPathDomainMask::user, std::nullopt, true);
            // A relative path is placed under the user's caches directory. If that cannot be
            // found, the disk tier stays off.
            if (caches)
                storage->directory = fs::path(caches->path()) / path;
        } else {
            storage->directory = path;
        }
    }
    return std::shared_ptr<NSURLCache>(new NSURLCache(std::move(storage)));
}

std::optional<NSCachedURLResponse> NSURLCache::cachedResponseForRequest(const NSURLRequest& request) const
{
    std::string key = keyOf(request);
    std::lock_guard lock(storage_->mutex);
    // The entry is copied out while the lock is held, so a later eviction cannot affect what the
    // caller received.
    if (const auto* entry = storage_->memoryFind(key))
        return entry->cached;
    auto cached = storage_->diskFind(key);
    // The next lookup can then skip the disk. A response too large for the memory tier is not kept
    // there but is still returned.
    if (cached)
        storage_->memoryStore(key, *cached);
    return cached;
}

void NSURLCache::storeCachedResponse(const NSCachedURLResponse& cachedResponse, const NSURLRequest& request)
{
    // Returns before either tier is touched, so an entry already stored for this URL stays.
    if (!cachedResponse.response || cachedResponse.storagePolicy == NSURLCacheStoragePolicy::notAllowed)
        return;
    std::string key = keyOf(request);
    NSCachedURLResponse stored = cachedResponse;
    // Replaces any time the caller's response carried. isFresh measures from it when the response
    // has no Date field.
    stored.storedAt = SystemClock::now();
    std::lock_guard lock(storage_->mutex);
    storage_->memoryStore(key, stored);
    // For a response allowed in memory only, an older disk copy must go, or it would reappear once
    // the memory entry is evicted.
    if (stored.storagePolicy == NSURLCacheStoragePolicy::allowed)
        storage_->diskStore(key, stored);
    else
        storage_->diskRemove(key);
}

void NSURLCache::removeCachedResponseForRequest(const NSURLRequest& request)
{
    std::string key = keyOf(request);
    std::lock_guard lock(storage_->mutex);
    // Both tiers have to drop the entry; a copy left on disk would be loaded into memory again by
    // the next lookup.
    storage_->memoryRemove(key);
    storage_->diskRemove(key);
}

void NSURLCache::removeAllCachedResponses()
{
    std::lock_guard lock(storage_->mutex);
    storage_->recent.clear();
    storage_->memoryIndex.clear();
    storage_->memoryUsage = 0;
    storage_->diskClear();
}

// The capacities are set before the cache is handed out and not changed in this code afterwards,
// so they are read without the lock.
std::int64_t NSURLCache::memoryCapacity() const { return storage_->memoryCapacity; }
std::int64_t NSURLCache::diskCapacity() const { return storage_->diskCapacity; }

std::int64_t NSURLCache::currentMemoryUsage() const
{
    std::lock_guard lock(storage_->mutex);
    return storage_->memoryUsage;
}

std::int64_t NSURLCache::currentDiskUsage() const
{
    std::lock_guard lock(storage_->mutex);
    // This can be the call that first opens the database; it gives 0 when there is no disk tier.
    return storage_->diskUsage();
}

} // namespace platform
