// Fuzzes the URL helpers and the parsers beneath them with arbitrary texts. Aborts when a made
// URL is not one the strict parser accepts, when a strictly valid text does not come back byte
// for byte, or when a URL's components do not give the same URL back.
#include "Platform/Foundation/URLComponents.h"
#include "Utils/SHA256.h"
#include "Utils/URLHelpers.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform;
    using namespace VelkoUtilsNotificationService;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto strict = URL::withString(text);
    auto url = withPercentEncoding(text);
    if (strict && (!url || url->absoluteString() != text))
        std::abort();
    if (auto lenient = URLComponents::withString(text)) {
        if (auto made = lenient->url(); made && !URL::withString(made->absoluteString()))
            std::abort();
        lenient->queryItems();
        lenient->host();
    }
    if (!url)
        return 0;
    if (!URL::withString(url->absoluteString()))
        std::abort();
    auto components = URLComponents::withURL(*url, false);
    if (!components || components->url() != url)
        std::abort();
    bool ignores = ignoresCacheAndPrefetch(*url);
    if (ignores && !url->query())
        std::abort();
    isUniversalLink(*url, {"vossel.example", ""});
    if (sha256(url->absoluteString()).size() != 64)
        std::abort();
    return 0;
}
