#include "Platform/Foundation/URL.h"

#include <gtest/gtest.h>

using platform::URL;

TEST(URL, StrictParseKeepsTheExactText)
{
    for (const char* text : {"https://example.com/a%20b.png?x=1#f", "vossel://dataUrl=MediaData#media",
                             "file:///tmp/x", "relative/path", "HTTP://Example.COM"}) {
        auto url = URL::withString(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->absoluteString(), text);
    }
}

TEST(URL, StrictParseRefusesWhatRFC3986Refuses)
{
    for (const char* text : {"", "https://example.com/a b", "https://example.com/\xc3\xa9", "https://example.com/%",
                             "https://exa mple.com/", "http://[::1"}) {
        EXPECT_FALSE(URL::withString(text)) << text;
    }
}

TEST(URL, Parts)
{
    auto url = *URL::withString("https://user:pw@Example.com:8443/dir/a%20b.tar.gz?q=1#frag");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), "Example.com");
    EXPECT_EQ(url.path(), "/dir/a b.tar.gz");
    EXPECT_EQ(url.encodedPath(), "/dir/a%20b.tar.gz");
    EXPECT_EQ(url.query(), "q=1");
    EXPECT_EQ(url.fragment(), "frag");
    EXPECT_EQ(url.lastPathComponent(), "a b.tar.gz");
    EXPECT_EQ(url.pathExtension(), "gz");
    EXPECT_FALSE(url.isFileURL());
    EXPECT_EQ(URL::withString("vossel://dataUrl=MediaData#media")->host(), "dataUrl=MediaData");
}

TEST(URL, FileURLsEncodeTheirPath)
{
    URL file = URL::fileURLWithPath("/tmp/my photo#1.JPG");
    EXPECT_EQ(file.absoluteString(), "file:///tmp/my%20photo%231.JPG");
    EXPECT_EQ(file.path(), "/tmp/my photo#1.JPG");
    EXPECT_EQ(file.lastPathComponent(), "my photo#1.JPG");
    EXPECT_TRUE(file.isFileURL());
    EXPECT_EQ(URL::fileURLWithPath("/tmp/dir", true).absoluteString(), "file:///tmp/dir/");
    EXPECT_EQ(URL::fileURLWithPath("/tmp/dir", true).path(), "/tmp/dir");
}

TEST(URL, AppendingPathComponent)
{
    URL dir = URL::fileURLWithPath("/tmp/dir", true);
    EXPECT_EQ(dir.appendingPathComponent("a b.png").absoluteString(), "file:///tmp/dir/a%20b.png");
    EXPECT_EQ(URL::fileURLWithPath("/tmp/dir").appendingPathComponent("x").absoluteString(), "file:///tmp/dir/x");
    EXPECT_EQ(dir.appendingPathComponent("x/y").path(), "/tmp/dir/x/y");
    auto web = *URL::withString("https://h/p?q=1");
    EXPECT_EQ(web.appendingPathComponent("c").absoluteString(), "https://h/p/c?q=1");
}

TEST(URL, AppendingPathExtension)
{
    URL file = URL::fileURLWithPath("/tmp/abc");
    EXPECT_EQ(file.appendingPathExtension("MP4").absoluteString(), "file:///tmp/abc.MP4");
    EXPECT_EQ(file.appendingPathExtension("a/b").absoluteString(), "file:///tmp/abc");
    EXPECT_EQ(file.appendingPathExtension("").absoluteString(), "file:///tmp/abc");
    EXPECT_EQ(file.appendingPathExtension(std::string_view("a\0b", 3)).absoluteString(), "file:///tmp/abc");
    EXPECT_EQ(URL::fileURLWithPath("/tmp/dir", true).appendingPathExtension("x").absoluteString(), "file:///tmp/dir.x/");
}
