/*
 * Builds file operations on Linux system calls and std::filesystem. A copy goes through copyItem,
 * which looks at the source's type and hands it to copyRegularFile, copyDirectory or symlink;
 * copyDirectory calls copyItem again for its entries. Files and directories are built under a
 * temporary name, and moveIntoPlaceWithoutReplacing is the last step, which gives them their real
 * one. The standard and group directories are worked out from the main bundle on every call, so
 * the host has to install it before they are asked for.
 */
#include "Platform/Foundation/NSFileManager.h"

#include "Platform/Foundation/NSBundle.h"
#include "Platform/Foundation/DeviceRoot.h"
#include "Platform/Foundation/FileDescriptor.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

Error systemError(int errnum) { return Error::posix(errnum, ""); }

Result<void> copyByReadWrite(int from, int to)
{
    std::array<char, 1 << 17> buffer;
    for (;;) {
        ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(systemError(errno));
        if (got == 0)
            return {};
        // write may accept fewer bytes than asked, so the loop goes on from done until the whole
        // block is out: if 60 of 100 bytes were written, the next call gets the last 40.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return fail(systemError(errno));
            done += put;
        }
    }
}

// Fills the empty file `to` with the bytes of `from`: a clone when the file system shares
// blocks, else an in-kernel copy, else plain reads and writes.
Result<void> copyContents(int from, int to, off_t size)
{
    // A clone moves no data at all. Any failure simply leads on to the next method, so errno is
    // not looked at.
    if (::ioctl(to, FICLONE, from) == 0)
        return {};
    off_t copied = 0;
    for (;;) {
        // The null offsets make the call advance both descriptors' own positions, so each round
        // continues where the last one stopped. A round asks for at most 1 GiB (1 << 30) and may
        // move less.
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && (copied > 0 || size == 0))
            return {};
        // Nothing copied yet: the file systems cannot do it in the kernel (or report an empty
        // file they cannot copy that way), and nothing was moved, so plain copying starts clean.
        if (copied == 0 &&
            (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            return copyByReadWrite(from, to);
        // Only a negative n gets here, so errno still belongs to copy_file_range. Once some bytes
        // have moved, even EXDEV or EINVAL ends the copy.
        return fail(systemError(errno));
    }
}

// Moves `temporary` to `destination` unless something already exists there.
Result<void> moveIntoPlaceWithoutReplacing(const std::string& temporary, const std::string& destination,
                                           bool isDirectory)
{
    // RENAME_NOREPLACE makes the existence test and the rename one step, so a destination that
    // another process created during the copy gives EEXIST and is kept.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return fail(systemError(errno));
    // The file system cannot rename without replacing; a hard link fails on an existing name
    // just the same. A directory cannot be linked, but rename only replaces an empty
    // directory, and the one made here is ours.
    if (isDirectory) {
        if (::mkdir(destination.c_str(), 0700) != 0 || ::rename(temporary.c_str(), destination.c_str()) != 0)
            return fail(systemError(errno));
        return {};
    }
    if (::link(temporary.c_str(), destination.c_str()) != 0)
        return fail(systemError(errno));
    ::unlink(temporary.c_str());
    return {};
}

std::string temporaryPattern(const std::filesystem::path& destination)
{
    // Staying in the destination's own directory keeps the final rename or link within one file
    // system, which both calls require. mkostemp and mkdtemp overwrite the six X characters in
    // place, so the caller's string then holds the real name.
    return (destination.parent_path() / ".vossel-copy-XXXXXX").string();
}

Result<void> copyItem(const std::filesystem::path& source, const std::filesystem::path& destination);

Result<void> copyRegularFile(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    // copyItem judged the type by name, and the name may have changed since. O_NOFOLLOW refuses a
    // symbolic link that has taken its place, and fstat then checks the file that was really
    // opened.
    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (from.get() < 0)
        return fail(systemError(errno));
    struct stat info {};
    if (::fstat(from.get(), &info) != 0)
        return fail(systemError(errno));
    if (!S_ISREG(info.st_mode))
        return fail(systemError(EINVAL));

    std::string temporary = temporaryPattern(destination);
    FileDescriptor to(::mkostemp(temporary.data(), O_CLOEXEC));
    if (to.get() < 0)
        return fail(systemError(errno));
    auto copied = copyContents(from.get(), to.get(), info.st_size);
    // mkostemp gives access to the owner alone, so the source's bits are set here. The mask keeps
    // the nine permission bits and drops set-user-ID, set-group-ID and sticky: 04755 becomes 0755.
    if (copied && ::fchmod(to.get(), info.st_mode & 0777) != 0)
        copied = fail(systemError(errno));
    // close can be the first call to report a failed write, so its result counts before the file
    // gets its final name. An earlier error is kept.
    if (to.close() != 0 && copied)
        copied = fail(systemError(errno));
    if (copied)
        copied = moveIntoPlaceWithoutReplacing(temporary, destination.string(), false);
    if (!copied)
        ::unlink(temporary.c_str());
    return copied;
}

Result<void> copyDirectory(const std::filesystem::path& source, const std::filesystem::path& destination,
                           mode_t mode)
{
    std::string temporary = temporaryPattern(destination);
    if (::mkdtemp(temporary.data()) == nullptr)
        return fail(systemError(errno));
    Result<void> copied;
    std::error_code error;
    // An error while opening or advancing ends the loop just as the last entry does, so error is
    // tested again after it.
    for (std::filesystem::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
        copied = copyItem(it->path(), temporary / it->path().filename());
        if (!copied)
            break;
    }
    if (copied && error)
        copied = fail(systemError(error.value()));
    // The mode is set only after the entries are in, since a mode without write permission, such
    // as 0555, would keep an ordinary user from creating them.
    if (copied && ::chmod(temporary.c_str(), mode & 0777) != 0)
        copied = fail(systemError(errno));
    if (copied)
        copied = moveIntoPlaceWithoutReplacing(temporary, destination.string(), true);
    // Here error only keeps remove_all from throwing; the caller still gets the failure held in
    // copied.
    if (!copied)
        std::filesystem::remove_all(temporary, error);
    return copied;
}

Result<void> copyItem(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0)
        return fail(systemError(errno));
    // This early test saves the work of a copy that could not be put in place, and lstat makes a
    // dangling link count as existing too. The name may still appear later, so the final move or
    // symlink tests it again.
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0)
        return fail(systemError(EEXIST));
    if (S_ISREG(info.st_mode))
        return copyRegularFile(source, destination);
    if (S_ISDIR(info.st_mode)) {
        // A tree copied into itself would keep finding its own copy.
        std::error_code error;
        auto from = std::filesystem::weakly_canonical(source, error);
        auto to = std::filesystem::weakly_canonical(destination, error);
        // When every component of the source also begins the destination, the destination lies
        // inside it: /a/b to /a/b/c is refused. Components are compared, not characters, so /a/b
        // to /a/bc goes ahead.
        if (!error && std::mismatch(from.begin(), from.end(), to.begin(), to.end()).first == from.end())
            return fail(systemError(EINVAL));
        return copyDirectory(source, destination, info.st_mode);
    }
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(source, error);
        // symlink() itself refuses an existing name, and makes the link in one step.
        if (error || ::symlink(target.c_str(), destination.c_str()) != 0)
            return fail(systemError(error ? error.value() : errno));
        return {};
    }
    // Devices, sockets and pipes are not files to copy; opening a pipe could block forever.
    return fail(systemError(ENOTSUP));
}

Error unsupportedURL(const URL& url)
{
    return Error{std::string(NSCocoaErrorDomain), 262,
                 "The file couldn't be opened because the URL type " + url.scheme().value_or("") +
                     " isn't supported."};
}

} // namespace

std::vector<std::string> applicationGroupsOfMainBundle()
{
    const NSBundle& bundle = NSBundle::mainBundle();
    if (const auto& groups = bundle.applicationGroups())
        return *groups;
    auto identifier = bundle.bundleIdentifier();
    if (!identifier)
        return {};
    auto dot = identifier->rfind('.');
    if (dot == std::string::npos)
        return {};
    return {"group." + identifier->substr(0, dot)};
}

bool isSafePathComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

NSFileManager& NSFileManager::defaultManager()
{
    static NSFileManager manager;
    return manager;
}

Result<URL> NSFileManager::URLForDirectory(SearchPathDirectory directory, SearchPathDomainMask,
                                         const std::optional<URL>&, bool create) const
{
    auto identifier = NSBundle::mainBundle().bundleIdentifier();
    // The identifier becomes one directory name in the path below, so a text such as ".." or one
    // with a slash is turned away first.
    if (!identifier || !isSafePathComponent(*identifier))
        return fail(Error{std::string(NSCocoaErrorDomain), 4,
                          "The requested directory could not be found because the bundle has no usable identifier."});
    std::filesystem::path path = deviceRoot() / "Containers" / "Data" / *identifier / "Library" /
                                 (directory == SearchPathDirectory::caches ? "Caches" : "Application Support");
    URL url = URL::fileURLWithPath(path.string(), true);
    // Without create the URL is returned whether or not the directory exists.
    if (create) {
        if (auto made = createDirectoryAtURL(url, true); !made)
            return fail(made.error());
    }
    return url;
}

bool NSFileManager::fileExistsAtPath(std::string_view path) const
{
    bool isDirectory = false;
    return fileExistsAtPath(path, isDirectory);
}

bool NSFileManager::fileExistsAtPath(std::string_view path, bool& isDirectory) const
{
    struct stat info {};
    // stat follows links, so a dangling link counts as absent and a link to a directory as a
    // directory. On failure isDirectory keeps the caller's value.
    if (::stat(std::string(path).c_str(), &info) != 0)
        return false;
    isDirectory = S_ISDIR(info.st_mode);
    return true;
}

Result<void> NSFileManager::createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const
{
    std::filesystem::path path = url.path();
    std::error_code error;
    // The two modes treat an existing directory differently: create_directories accepts it, while
    // create_directory returns false without an error, which is turned into file_exists here.
    if (withIntermediateDirectories) {
        std::filesystem::create_directories(path, error);
    } else if (!std::filesystem::create_directory(path, error) && !error) {
        error = std::make_error_code(std::errc::file_exists);
    }
    if (error)
        return fail(Error::posix(error.value(), "Cannot create directory " + path.string()));
    return {};
}

std::optional<URL> NSFileManager::containerURLForSecurityApplicationGroupIdentifier(std::string_view group) const
{
    if (!isSafePathComponent(group))
        return std::nullopt;
    // Membership is tested before the directory is made, so asking for a foreign group leaves
    // nothing on disk.
    auto groups = applicationGroupsOfMainBundle();
    if (std::find(groups.begin(), groups.end(), group) == groups.end())
        return std::nullopt;
    std::filesystem::path path = deviceRoot() / "Containers" / "Shared" / "AppGroup" / std::string(group);
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return std::nullopt;
    return URL::fileURLWithPath(path.string(), true);
}

Result<void> NSFileManager::removeItemAtURL(const URL& url) const
{
    if (!url.isFileURL())
        return fail(unsupportedURL(url));
    std::filesystem::path path = url.path();
    // lstat makes a link count as itself, so unlink removes the link and leaves its target alone.
    // It also reports a missing path, which remove_all would accept as success.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return fail(systemError(errno));
    if (S_ISDIR(info.st_mode)) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error)
            return fail(systemError(error.value()));
        return {};
    }
    if (::unlink(path.c_str()) != 0)
        return fail(systemError(errno));
    return {};
}

Result<void> NSFileManager::copyItemAtURL(const URL& source, const URL& destination) const
{
    if (!source.isFileURL())
        return fail(unsupportedURL(source));
    if (!destination.isFileURL())
        return fail(unsupportedURL(destination));
    return copyItem(source.path(), destination.path());
}

} // namespace platform
