/*
 * Builds the default configuration from the header's member initialisers alone.
 */
#include "Platform/Networking/NSURLSessionConfiguration.h"

namespace platform {

NSURLSessionConfiguration NSURLSessionConfiguration::defaultSessionConfiguration() { return {}; }

} // namespace platform
