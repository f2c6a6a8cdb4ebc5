// FileDescriptor: owns one open file descriptor and closes it when it goes, so no early return
// leaks one.
//
//   FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
//   if (file.get() < 0) return fail(Error::posix(errno, path));
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            FileDescriptor(other.release()).swap(*this);
        }
        return *this;
    }

    int get() const { return fd_; }
    // Hands the descriptor over; this object no longer closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now and gives close's result, so that a write error the file system reports only
    // at close is not lost.
    int close() { return ::close(release()); }

private:
    void swap(FileDescriptor& other) noexcept { std::swap(fd_, other.fd_); }

    int fd_;
};

} // namespace platform
