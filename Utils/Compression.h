// Compressing and decompressing byte buffers with the platform's algorithms and formats (see
// Platform/Foundation/DataCompression.h). The algorithm value is passed through unchanged and so
// is the platform's error.
//
//   Result<Data> packed = compressed(body, NSDataCompressionAlgorithm::lzma);
#pragma once

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/DataCompression.h"

namespace VelkoUtilsNotificationService {

inline platform::Result<platform::Data> compressed(const platform::Data& data,
                                                   platform::NSDataCompressionAlgorithm algorithm)
{
    return platform::compressedDataUsingAlgorithm(data, algorithm);
}

inline platform::Result<platform::Data> decompressed(const platform::Data& data,
                                                     platform::NSDataCompressionAlgorithm algorithm)
{
    return platform::decompressedDataUsingAlgorithm(data, algorithm);
}

} // namespace VelkoUtilsNotificationService
