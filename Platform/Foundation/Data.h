// Data: an immutable byte buffer, shared between copies, so passing it around never copies bytes.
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

class Data {
public:
    Data();
    explicit Data(std::string_view bytes);
    explicit Data(std::vector<std::uint8_t> bytes);

    std::size_t size() const { return bytes_->size(); }
    bool empty() const { return bytes_->empty(); }
    std::span<const std::uint8_t> bytes() const { return *bytes_; }
    std::string_view stringView() const
    {
        return {reinterpret_cast<const char*>(bytes_->data()), bytes_->size()};
    }

    static Result<Data> contentsOfURL(const URL& fileURL);
    // Writes the bytes to the file `fileURL` names, replacing it.
    Result<void> writeToURL(const URL& fileURL) const;

    bool operator==(const Data& other) const { return stringView() == other.stringView(); }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

} // namespace platform
