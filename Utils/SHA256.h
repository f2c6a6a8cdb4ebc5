// sha256: the SHA-256 digest (FIPS 180-4) of a text's bytes exactly as stored (UTF-8, no
// terminator, no normalisation), as 64 lowercase hexadecimal digits. A stable, file-name-safe
// name for an address; no key or salt enters it.
//
//   sha256("abc");   // "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
#pragma once

#include <string>
#include <string_view>

namespace VelkoUtilsNotificationService {

std::string sha256(std::string_view text);

} // namespace VelkoUtilsNotificationService
