#include "Platform/Foundation/Data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};

} // namespace

Data::Data() : bytes_(std::make_shared<const std::vector<std::uint8_t>>()) {}

Data::Data(std::string_view bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()))
{
}

Data::Data(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)))
{
}

Result<Data> Data::contentsOfURL(const URL& fileURL)
{
    std::string path = fileURL.path();
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        return fail(Error::posix(errno, "Cannot open " + path));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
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
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.fd < 0)
        return fail(Error::posix(errno, "Cannot create " + path));
    std::span<const std::uint8_t> rest = bytes();
    while (!rest.empty()) {
        ssize_t n = ::write(file.fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::posix(errno, "Cannot write " + path));
        }
        rest = rest.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace platform
