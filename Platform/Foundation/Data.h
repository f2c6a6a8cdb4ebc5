// Data: an immutable byte buffer, shared between copies, so passing it around never copies bytes.
// Its bytes live in memory, or in a file it holds open (a large download body, a mapped file);
// a file-backed Data maps its file only when its bytes are asked for, and writing it to a file
// copies inside the kernel.
//
//   Data body("hello");
//   Result<void> written = body.writeToURL(URL::fileURLWithPath("/tmp/x"));
#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/URL.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class DataReadingOptions {
    none,
    // Keeps the file open and maps it on demand instead of reading it into memory. The file must
    // not be changed in place while the Data lives (replacing or removing it is fine).
    mappedIfSafe,
};

class Data {
public:
    Data();
    explicit Data(std::string_view bytes);
    explicit Data(std::vector<std::uint8_t> bytes);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // For a file-backed Data this maps the file (once); an unmappable file gives no bytes.
    std::span<const std::uint8_t> bytes() const;
    std::string_view stringView() const
    {
        auto all = bytes();
        return {reinterpret_cast<const char*>(all.data()), all.size()};
    }
    // True when the bytes live in a file rather than in memory.
    bool isFileBacked() const;

    static Result<Data> contentsOfURL(const URL& fileURL);
    static Result<Data> contentsOfURL(const URL& fileURL, DataReadingOptions options);
    // Writes the bytes to the file `fileURL` names, replacing it. A file-backed Data is copied
    // file to file inside the kernel (copy_file_range, else sendfile), never through this
    // process's memory.
    Result<void> writeToURL(const URL& fileURL) const;
    // The same into an open file descriptor, from its current offset on.
    Result<void> writeToFileDescriptor(int fd, std::string_view pathForErrors) const;

    bool operator==(const Data& other) const { return stringView() == other.stringView(); }

    struct Storage;

private:
    friend class DataBuilder;
    explicit Data(std::shared_ptr<const Storage> storage);

    std::shared_ptr<const Storage> storage_;
};

} // namespace platform
