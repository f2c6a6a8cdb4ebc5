/*
 * Checks the URL helpers: building a URL from text that may need percent-encoding, recognising
 * links to known hosts, and spotting the query item that turns caching off. Encoding is a
 * fallback, so text that is already a valid URL keeps its exact bytes. The other two helpers take
 * parsed URLs, and their cases are tables of near misses around one exact rule.
 */
#include "Utils/URLHelpers.h"

#include <gtest/gtest.h>

using namespace VelkoUtilsNotificationService;
using platform::URL;

TEST(WithPercentEncoding, StrictTextsComeBackByteForByte)
{
    // Existing escapes, letter case and an encoded slash must all survive; encoding such text
    // again would turn %20 into %2520.
    for (const char* text : {"https://h/a%20b.png", "https://H.example/%7Euser/A.PNG?x=%2F#y",
                             "https://h/a.png?cache=false", "vossel://dataUrl=MediaData#media"}) {
        auto url = withPercentEncoding(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->absoluteString(), text);
    }
}

TEST(WithPercentEncoding, EncodesWhatTheStrictParserRefuses)
{
    // A space becomes %20, and each byte of a UTF-8 letter is escaped separately, so \xc3\xa9
    // becomes %C3%A9. A percent sign that starts no valid escape is itself encoded as %25.
    EXPECT_EQ(withPercentEncoding("https://h/a b.png")->absoluteString(), "https://h/a%20b.png");
    EXPECT_EQ(withPercentEncoding("https://h/\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe.jpg?t=\xc3\xa9")->absoluteString(),
              "https://h/%D1%84%D0%BE%D1%82%D0%BE.jpg?t=%C3%A9");
    EXPECT_EQ(withPercentEncoding("https://h/50%.png")->absoluteString(), "https://h/50%25.png");
}

TEST(WithPercentEncoding, GivesNoneWhenNeitherParserAccepts)
{
    // Encoding cannot repair a port that is not a number or an unclosed bracket, so these give
    // none instead of a changed address.
    for (const char* text : {"", "http://host:port/a.png", "http://[::1/a.png", "a b:c"})
        EXPECT_FALSE(withPercentEncoding(text)) << text;
}

TEST(IsUniversalLink, SchemeAndHostRules)
{
    const HostSet hosts{"vossel.example", "links.vossel.example"};
    struct Case {
        const char* url;
        bool expected;
    };
    // The scheme must be exactly http or https and the host must equal an entry of the set, letter
    // case included. User, password and port play no part, and a subdomain counts only when it is
    // listed itself.
    const Case cases[] = {
        {"https://vossel.example/p/1", true},
        {"http://vossel.example/p/1", true},
        {"https://links.vossel.example", true},
        {"https://user:pw@vossel.example:8443/p", true},
        {"https://other.example/p", false},
        {"https://sub.vossel.example/p", false},
        {"https://Vossel.example/p", false},
        {"HTTPS://vossel.example/p", false},
        {"ftp://vossel.example/p", false},
        {"mailto:someone@vossel.example", false},
        {"/vossel.example/p", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isUniversalLink(*URL::withString(c.url), hosts), c.expected) << c.url;
    EXPECT_FALSE(isUniversalLink(*URL::withString("https://vossel.example/"), {}));
}

TEST(IgnoresCacheAndPrefetch, QueryItemRules)
{
    struct Case {
        const char* url;
        bool expected;
    };
    // Name and value are compared after percent-decoding, so cach%65=f%61lse matches, while
    // false%20 ends in a space and does not. One matching item is enough, even beside cache=true.
    // Letter case counts, and text in the fragment is not part of the query.
    const Case cases[] = {
        {"https://h/a.png?cache=false", true},
        {"https://h/a.png?a=1&cache=false", true},
        {"https://h/a.png?cache=true&cache=false", true},
        {"https://h/a.png?cach%65=f%61lse", true},
        {"https://h/a.png?cache=true", false},
        {"https://h/a.png?cache=FALSE", false},
        {"https://h/a.png?Cache=false", false},
        {"https://h/a.png?cache", false},
        {"https://h/a.png?cache=", false},
        {"https://h/a.png?cache=false%20", false},
        {"https://h/a.png", false},
        {"https://h/a.png#cache=false", false},
        {"https://h/a.png?x=1#cache=false", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ignoresCacheAndPrefetch(*URL::withString(c.url)), c.expected) << c.url;
}
