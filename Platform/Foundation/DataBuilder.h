// DataBuilder: gathers bytes that arrive in pieces (a download body) into a Data. Up to its
// threshold the bytes stay in memory; once they grow past it they move into an unlinked temporary
// file (O_TMPFILE, in `directory`) and the rest is appended there, so a large body never sits in
// memory. The result stays file-backed.
//
//   DataBuilder body;
//   if (auto ok = body.append(chunk); !ok) ...
//   Result<Data> data = std::move(body).build();
#pragma once

#include "Platform/Foundation/Data.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

namespace platform {

class DataBuilder {
public:
    static constexpr std::size_t defaultFileThreshold = 1 << 20;

    // `directory` empty: the system's temporary directory (TMPDIR, else /tmp).
    explicit DataBuilder(std::size_t fileThreshold = defaultFileThreshold, std::filesystem::path directory = {});
    ~DataBuilder();
    DataBuilder(DataBuilder&& other) noexcept;
    DataBuilder& operator=(DataBuilder&& other) noexcept;
    DataBuilder(const DataBuilder&) = delete;
    DataBuilder& operator=(const DataBuilder&) = delete;

    // Fails when the temporary file cannot be made or written (a full disk, say); the builder
    // then holds what it had before the call.
    Result<void> append(std::span<const std::uint8_t> bytes);
    std::size_t size() const { return size_; }
    bool isFileBacked() const { return fd_ >= 0; }
    // Empties the builder into the Data.
    Data build() &&;

private:
    Result<void> moveToFile();

    std::size_t threshold_;
    std::filesystem::path directory_;
    std::vector<std::uint8_t> memory_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

} // namespace platform
