/*
 * Keeps immutable bytes behind a shared Storage, which holds either a vector or an open descriptor
 * with a recorded length. A descriptor gets there from a mapped read of a regular file or from a
 * DataBuilder that outgrew its threshold, and it is closed with the last Data that shares it.
 * Writing follows the same split: a file-backed value goes through copyFile, one in memory through
 * writeAll. Reads of a stored descriptor start at an explicit offset 0, so the position a builder
 * leaves behind doesn't matter.
 */
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/FileDescriptor.h"
#include "Platform/Foundation/DataBuilder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace platform {

// Either bytes in memory or an open file of `fileSize` bytes, mapped on first use.
struct Data::Storage {
    std::vector<std::uint8_t> memory;
    // Decides which form this is: at 0 or above the file fields count, below 0 only `memory` does.
    int fd = -1;
    std::size_t fileSize = 0;
    // Copies of a Data on several threads share one Storage, so the first mapping needs a guard.
    // It is mutable because Storage is held as const.
    mutable std::once_flag mapOnce;
    mutable const std::uint8_t* mapped = nullptr;

    Storage() = default;
    explicit Storage(std::vector<std::uint8_t> bytes) : memory(std::move(bytes)) {}
    Storage(int fd, std::size_t size) : fd(fd), fileSize(size) {}
    ~Storage()
    {
        // munmap needs the length that was given to mmap, which is why `fileSize` must not change
        // after construction.
        if (mapped)
            ::munmap(const_cast<std::uint8_t*>(mapped), fileSize);
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor and unmap the same pages a second time.
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    std::size_t size() const { return fd >= 0 ? fileSize : memory.size(); }
    std::span<const std::uint8_t> bytes() const
    {
        if (fd < 0)
            return memory;
        // mmap rejects a length of zero, so an empty file is answered here.
        if (fileSize == 0)
            return {};
        // A failed mmap also uses up the once flag: `mapped` stays null and later calls return an
        // empty span without trying again.
        std::call_once(mapOnce, [this] {
            void* address = ::mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE, fd, 0);
            if (address != MAP_FAILED)
                mapped = static_cast<const std::uint8_t*>(address);
        });
        return mapped ? std::span<const std::uint8_t>(mapped, fileSize) : std::span<const std::uint8_t>();
    }
};

namespace {

Result<void> writeAll(int fd, std::span<const std::uint8_t> rest, std::string_view path)
{
    // write may take less than it was offered: if 60 of 100 bytes go out, the next turn offers the
    // remaining 40.
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::posix(errno, "Cannot write " + std::string(path)));
        }
        rest = rest.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Whether `destination` could share `source`'s blocks: both whole files, the destination still
// empty, and a file system that clones (FICLONE).
bool cloned(int source, std::size_t size, int destination)
{
    struct stat from {}, to {};
    if (::fstat(source, &from) != 0 || ::fstat(destination, &to) != 0)
        return false;
    // FICLONE replaces the destination's content with the whole source file, so it fits only when
    // `size` is the full source and writing would start at 0 in an empty file. lseek gives -1 on a
    // pipe, which also rules it out.
    if (static_cast<std::size_t>(from.st_size) != size || to.st_size != 0 || ::lseek(destination, 0, SEEK_CUR) != 0)
        return false;
    // A refusal here is no error to the caller; copyFile goes on to copy the bytes.
    return ::ioctl(destination, FICLONE, source) == 0;
}

// Copies `size` bytes of `source` from offset 0 to `destination` at its offset, in the kernel: a
// clone where the file system can, else copy_file_range, which may refuse across file systems;
// sendfile then does the same job.
Result<void> copyFile(int source, std::size_t size, int destination, std::string_view path)
{
    if (cloned(source, size, destination))
        return {};
    // Passing this offset leaves the source descriptor's own position alone, so several writes of
    // one shared Storage don't disturb each other.
    loff_t offset = 0;
    bool useCopyRange = true;
    while (static_cast<std::size_t>(offset) < size) {
        std::size_t remaining = size - static_cast<std::size_t>(offset);
        ssize_t n;
        if (useCopyRange) {
            n = ::copy_file_range(source, &offset, destination, nullptr, remaining, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                // `offset` is kept, so sendfile resumes after the bytes copy_file_range has
                // already moved.
                useCopyRange = false;
                continue;
            }
        } else {
            off_t sendOffset = offset;
            n = ::sendfile(destination, source, &sendOffset, remaining);
            offset = sendOffset;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::posix(errno, "Cannot write " + std::string(path)));
        }
        // Zero means the source is now shorter than the recorded size. Without this check the loop
        // would never end.
        if (n == 0)
            return fail(Error::posix(EIO, "Source ended early while writing " + std::string(path)));
    }
    return {};
}

} // namespace

// Even an empty Data gets a Storage, so size() and bytes() can go through the pointer without a
// null check.
Data::Data() : storage_(std::make_shared<const Storage>()) {}

Data::Data(std::string_view bytes)
    : storage_(std::make_shared<const Storage>(std::vector<std::uint8_t>(bytes.begin(), bytes.end())))
{
}

Data::Data(std::vector<std::uint8_t> bytes) : storage_(std::make_shared<const Storage>(std::move(bytes))) {}

Data::Data(std::shared_ptr<const Storage> storage) : storage_(std::move(storage)) {}

std::size_t Data::size() const { return storage_->size(); }
std::span<const std::uint8_t> Data::bytes() const { return storage_->bytes(); }
bool Data::isFileBacked() const { return storage_->fd >= 0; }

Result<Data> Data::contentsOfURL(const URL& fileURL) { return contentsOfURL(fileURL, DataReadingOptions::none); }

Result<Data> Data::contentsOfURL(const URL& fileURL, DataReadingOptions options)
{
    std::string path = fileURL.path();
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return fail(Error::posix(errno, "Cannot open " + path));
    // Only a regular file's st_size tells how much there is to read. Pipes, devices and a failed
    // fstat fall through to the read loop, which relies on no size. On success the Storage takes
    // over the descriptor and closes it.
    if (options == DataReadingOptions::mappedIfSafe) {
        struct stat status {};
        if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode)) {
            auto size = static_cast<std::size_t>(status.st_size);
            return Data(std::make_shared<const Storage>(file.release(), size));
        }
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::posix(errno, "Cannot read " + path));
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return Data(std::move(bytes));
}

Result<void> Data::writeToURL(const URL& fileURL) const
{
    std::string path = fileURL.path();
    // O_TRUNC leaves the file empty at offset 0, the state cloned() needs to share blocks.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0)
        return fail(Error::posix(errno, "Cannot create " + path));
    return writeToFileDescriptor(file.get(), path);
}

Result<void> Data::writeToFileDescriptor(int fd, std::string_view pathForErrors) const
{
    if (storage_->fd >= 0)
        return copyFile(storage_->fd, storage_->fileSize, fd, pathForErrors);
    return writeAll(fd, storage_->memory, pathForErrors);
}

DataBuilder::DataBuilder(std::size_t fileThreshold, std::filesystem::path directory)
    : threshold_(fileThreshold), directory_(std::move(directory))
{
}

DataBuilder::~DataBuilder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

DataBuilder::DataBuilder(DataBuilder&& other) noexcept
    : threshold_(other.threshold_),
      directory_(std::move(other.directory_)),
      memory_(std::move(other.memory_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0))
{
}

DataBuilder& DataBuilder::operator=(DataBuilder&& other) noexcept
{
    // Without this test, assigning a builder to itself would close its own file.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        threshold_ = other.threshold_;
        directory_ = std::move(other.directory_);
        memory_ = std::move(other.memory_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// Copies the gathered bytes to a nameless file. `fd_` and `memory_` change only after the whole
// write succeeded, so a failure leaves the builder in memory as it was.
Result<void> DataBuilder::moveToFile()
{
    // This overload reports failure by an empty path instead of throwing, and /tmp then takes its
    // place.
    std::error_code ignored;
    std::filesystem::path directory = directory_.empty() ? std::filesystem::temp_directory_path(ignored) : directory_;
    if (directory.empty())
        directory = "/tmp";
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No O_TMPFILE on this file system: a named file, unlinked at once, is the same to us.
        std::string pattern = (directory / "vossel-body-XXXXXX").string();
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(pattern.c_str());
    }
    if (fd < 0)
        return fail(Error::posix(errno, "Cannot make a temporary file in " + directory.string()));
    if (auto written = writeAll(fd, memory_, directory.string()); !written) {
        ::close(fd);
        return written;
    }
    fd_ = fd;
    // Swapping with an empty vector releases the memory; clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(memory_);
    return {};
}

Result<void> DataBuilder::append(std::span<const std::uint8_t> bytes)
{
    // Reaching the threshold exactly stays in memory: with the default 1,048,576 and 1,000,000
    // bytes held, a piece of 48,576 still fits and one of 48,577 moves everything to the file.
    if (fd_ < 0 && memory_.size() + bytes.size() > threshold_) {
        if (auto moved = moveToFile(); !moved)
            return moved;
    }
    if (fd_ >= 0) {
        if (auto written = writeAll(fd_, bytes, "a temporary body file"); !written) {
            // Keep the file as long as the bytes before this call.
            if (::ftruncate(fd_, static_cast<off_t>(size_)) == 0)
                ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET);
            return written;
        }
    } else {
        memory_.insert(memory_.end(), bytes.begin(), bytes.end());
    }
    // Counted only after success, so on a failed write `size_` is still the length to cut the file
    // back to.
    size_ += bytes.size();
    return {};
}

Data DataBuilder::build() &&
{
    // The exchanges leave the builder with size 0 and no descriptor, so its destructor doesn't
    // close the file the Data now owns.
    std::size_t size = std::exchange(size_, 0);
    if (fd_ >= 0)
        return Data(std::make_shared<const Data::Storage>(std::exchange(fd_, -1), size));
    return Data(std::move(memory_));
}

} // namespace platform
