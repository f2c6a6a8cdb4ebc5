/*
 * Turns an errno value into an Error, leaving out the "what: " prefix when that text is empty.
 */
#include "Platform/Foundation/Error.h"

#include <cstring>

namespace platform {

Error Error::posix(int errnum, std::string_view what)
{
    std::string text(what);
    if (!text.empty())
        text += ": ";
    text += std::strerror(errnum);
    return Error{std::string(NSPOSIXErrorDomain), errnum, std::move(text)};
}

} // namespace platform
