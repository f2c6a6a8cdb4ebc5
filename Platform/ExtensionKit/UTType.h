// Uniform type identifiers: the names of content kinds ("public.jpeg") and the conformance
// between them (every JPEG is a "public.image", every image is "public.data").
//
//   UTTypeConformsTo("public.png", kUTTypeImage);                 // true
//   auto type = UTTypeIdentifierOfFileContents("/tmp/IMG_0001.JPG");  // "public.jpeg"
//
// The table is small: the common image kinds, plain text and a few containers. Any other
// content is "public.data".
#pragma once

#include "Platform/Foundation/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kUTTypeItem = "public.item";
inline constexpr std::string_view kUTTypeContent = "public.content";
inline constexpr std::string_view kUTTypeData = "public.data";
inline constexpr std::string_view kUTTypeImage = "public.image";
inline constexpr std::string_view kUTTypeJPEG = "public.jpeg";
inline constexpr std::string_view kUTTypePNG = "public.png";
inline constexpr std::string_view kUTTypeGIF = "com.compuserve.gif";
inline constexpr std::string_view kUTTypeHEIC = "public.heic";
inline constexpr std::string_view kUTTypeTIFF = "public.tiff";
inline constexpr std::string_view kUTTypeBMP = "com.microsoft.bmp";
inline constexpr std::string_view kUTTypeWebP = "org.webmproject.webp";
inline constexpr std::string_view kUTTypeText = "public.text";
inline constexpr std::string_view kUTTypePlainText = "public.plain-text";

// True when `type` is `conformsTo` or one of its descendants. An identifier outside the table
// conforms only to itself.
bool UTTypeConformsTo(std::string_view type, std::string_view conformsTo);

// The identifier for a MIME type ("image/jpeg"); "public.data" for one the table does not know.
std::string UTTypeIdentifierForMIMEType(std::string_view mimeType);
// The identifier for a file-name extension, in any letter case ("JPG"); none when unknown.
std::optional<std::string> UTTypeIdentifierForFilenameExtension(std::string_view extension);

// The identifier the file's content implies, judged by its bytes (libmagic), never by its name.
// Fails when the file cannot be read. Any thread may call it.
Result<std::string> UTTypeIdentifierOfFileContents(std::string_view path);

} // namespace platform
