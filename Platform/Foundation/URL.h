// URL: the platform's URL value. It keeps its text exactly as given (`absoluteString`) and
// answers questions about its parts; path operations follow the platform's rules for slashes,
// percent-encoding and extensions.
//
//   auto url = URL::withString("https://example.com/a%20b.png?x=1");   // strict RFC 3986
//   URL file = URL::fileURLWithPath("/tmp/photo.JPG");                   // "file:///tmp/photo.JPG"
//   file.appendingPathComponent("copy").absoluteString();                // ".../photo.JPG/copy"
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class URL {
public:
    // Strict parse of an RFC 3986 URI reference (uriparser). Gives none for text that is not
    // one: an empty text, a space, a non-ASCII letter or a bare "%" among others.
    static std::optional<URL> withString(std::string_view text);

    // A file URL for a local path; a relative path is taken against the working directory.
    // Characters outside the path set are percent-encoded.
    static URL fileURLWithPath(std::string_view path, bool isDirectory = false);

    const std::string& absoluteString() const { return text_; }
    // The text description used in diagnostics: the absolute text.
    const std::string& description() const { return text_; }

    std::optional<std::string> scheme() const;
    // The host alone: no user, password or port. None when the URL has no authority.
    std::optional<std::string> host() const;
    bool isFileURL() const;

    // The percent-decoded path, without a trailing slash (except for the root itself).
    std::string path() const;
    // The path exactly as written, percent-encoding kept.
    std::string_view encodedPath() const;
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;

    std::string lastPathComponent() const;
    std::string pathExtension() const;

    // Appends `component` to the path, percent-encoding what the path set does not allow;
    // a "/" inside the component stays a separator.
    URL appendingPathComponent(std::string_view component) const;
    // Appends "." + `extension` to the last path component. Nothing is appended when the
    // extension is empty or contains "/" or a NUL, or when there is no component to extend.
    URL appendingPathExtension(std::string_view extension) const;
    URL deletingLastPathComponent() const;

    bool hasDirectoryPath() const;

    auto operator<=>(const URL&) const = default;

private:
    explicit URL(std::string text);
    void split();
    URL withPath(std::string_view encodedPath) const;

    std::string text_;
    // Offsets into text_ (RFC 3986 appendix B split), computed once.
    std::size_t pathBegin_ = 0;
    std::size_t pathEnd_ = 0;
};

// Percent-encodes every byte outside the RFC 3986 path set (unreserved, sub-delims, ":", "@"),
// keeping "/" when `keepSlash`.
std::string percentEncodePath(std::string_view text, bool keepSlash = true);
std::string percentDecode(std::string_view text);

} // namespace platform
