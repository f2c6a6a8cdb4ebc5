#include "Platform/Foundation/URLComponents.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(URLComponents, LenientParseEncodesWhatTheStrictParserRefuses)
{
    struct Case {
        const char* text;
        const char* url;
    };
    const Case cases[] = {
        {"https://h/a b.png", "https://h/a%20b.png"},
        {"https://h/a%20b.png", "https://h/a%20b.png"},
        {"https://h/caf\xc3\xa9.png?q=\xc3\xa9#\xc3\xa9", "https://h/caf%C3%A9.png?q=%C3%A9#%C3%A9"},
        {"https://h/100%.png?x=%zz", "https://h/100%25.png?x=%25zz"},
        {"https://h/a?x=[1]&y={2}|\"", "https://h/a?x=%5B1%5D&y=%7B2%7D%7C%22"},
        {"https://h/a#f#g", "https://h/a#f%23g"},
        {"https://us er:p w@exa mple.com:8080/p", "https://us%20er:p%20w@exa%20mple.com:8080/p"},
        {"https://h/a\\b^c`d", "https://h/a%5Cb%5Ec%60d"},
        {"relative path", "relative%20path"},
        {"http://[::1]:80/a b", "http://[::1]:80/a%20b"},
    };
    for (const auto& c : cases) {
        auto components = URLComponents::withString(c.text);
        ASSERT_TRUE(components) << c.text;
        auto url = components->url();
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->absoluteString(), c.url) << c.text;
    }
}

TEST(URLComponents, GivesNoneForTextsNoEncodingMends)
{
    for (const char* text : {"http://host:port/", "http://h:8a/", "http://[::1/x", "http://[::1]x/", "1http://h/",
                             "a b:c", "ht tp://h/", "://h", "http://[zz]/"}) {
        EXPECT_FALSE(URLComponents::withString(text)) << text;
    }
    // An empty text has components, but they form no URL.
    auto empty = URLComponents::withString("");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->url());
}

TEST(URLComponents, PartsOfAURL)
{
    auto url = *URL::withString("https://us%20er:pw@Example.com:8443/a%20b?q=%C3%A9&x#frag");
    auto parts = URLComponents::withURL(url, false);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme(), "https");
    EXPECT_EQ(parts->user(), "us er");
    EXPECT_EQ(parts->password(), "pw");
    EXPECT_EQ(parts->host(), "Example.com");
    EXPECT_EQ(parts->port(), 8443);
    EXPECT_EQ(parts->path(), "/a b");
    EXPECT_EQ(parts->percentEncodedPath(), "/a%20b");
    EXPECT_EQ(parts->query(), "q=\xc3\xa9&x");
    EXPECT_EQ(parts->fragment(), "frag");
    EXPECT_EQ(parts->url(), url);

    auto ipv6 = URLComponents::withURL(*URL::withString("http://[::1]:80/"));
    EXPECT_EQ(ipv6->host(), "::1");
    auto mail = URLComponents::withURL(*URL::withString("mailto:someone@example.com"));
    EXPECT_FALSE(mail->host());
    EXPECT_EQ(mail->path(), "someone@example.com");
}

TEST(URLComponents, QueryItemsAreDecodedInOrderAndTellAbsentFromEmpty)
{
    auto items = [](const char* text) { return URLComponents::withURL(*URL::withString(text))->queryItems(); };
    using Items = std::vector<URLQueryItem>;
    EXPECT_EQ(items("https://h/p?cache=true&cache=false"),
              (Items{{"cache", "true"}, {"cache", "false"}}));
    EXPECT_EQ(items("https://h/p?a&b=&c=1=2"), (Items{{"a", std::nullopt}, {"b", ""}, {"c", "1=2"}}));
    EXPECT_EQ(items("https://h/p?n%20m=a%26b+c"), (Items{{"n m", "a&b+c"}}));
    EXPECT_EQ(items("https://h/p?a&&b"), (Items{{"a", std::nullopt}, {"", std::nullopt}, {"b", std::nullopt}}));
    EXPECT_EQ(items("https://h/p?"), Items{});
    EXPECT_EQ(items("https://h/p"), std::nullopt);
    EXPECT_EQ(items("https://h/p#cache=false"), std::nullopt);
}
