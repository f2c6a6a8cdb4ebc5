/*
 * Pins the stored form of shared media records and of the address that points the host to them.
 * Records are encoded to JSON and decoded again, then hand-written JSON covers the accepted and
 * refused inputs, both for single records and for whole lists. The last two tests fix the enum
 * numbers and case names that this JSON and the address are built from.
 */
#include "VosselShareExtension/RedirectType.h"
#include "VosselShareExtension/SharedMediaFile.h"
#include "VosselShareExtension/SharedMediaType.h"
#include "Platform/Foundation/JSONEncoder.h"

#include <gtest/gtest.h>

using namespace VosselShareExtension;

namespace {

// Parses the encoder's bytes again so that comparisons do not depend on key order or spacing.
nlohmann::json encoded(const std::vector<SharedMediaFile>& records)
{
    auto bytes = platform::JSONEncoder().encode(records);
    EXPECT_TRUE(bytes);
    return nlohmann::json::parse(bytes->stringView());
}

} // namespace

TEST(SharedMediaFile, WritesOnlyThePresentFields)
{
    SharedMediaFile staged{"file:///group/E621E1F8-C36C-495A-93FC-0C247A3E6E5F.JPG", std::nullopt, std::nullopt,
                           SharedMediaType::image};
    // Absent optional fields leave no key at all; a null in their place would make this comparison
    // fail.
    EXPECT_EQ(encoded({staged}), nlohmann::json::parse(
                                     R"([{"path":"file:///group/E621E1F8-C36C-495A-93FC-0C247A3E6E5F.JPG","type":0}])"));
    EXPECT_EQ(platform::JSONEncoder().encode(std::vector<SharedMediaFile>{})->stringView(), "[]");

    SharedMediaFile full{"file:///group/clip.MP4", "t", 2.5, SharedMediaType::video};
    auto json = encoded({full, staged});
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0], nlohmann::json::parse(R"({"path":"file:///group/clip.MP4","thumbnail":"t","duration":2.5,"type":1})"));
    // Decoding gives back an equal record, with absent fields still absent. The duration 2.5 is
    // exact in binary, so plain equality works.
    EXPECT_EQ(SharedMediaFile::decode(json[0]), full);
    EXPECT_EQ(SharedMediaFile::decode(json[1]), staged);
}

TEST(SharedMediaFile, ReadingRules)
{
    struct Case {
        const char* json;
        std::optional<SharedMediaFile> expected;   // none: a decoding error
        std::int64_t errorCode = 0;
    };
    const SharedMediaFile plain{"p", std::nullopt, std::nullopt, SharedMediaType::image};
    // A missing key, or a null path, gives 4865; a value of the wrong type or an unknown type
    // number gives 4864. Null is accepted for the optional fields and reads as absent. An integer
    // duration of 3 becomes 3.0, but a type of 0.0 is refused although it equals 0. The 20-digit
    // type is the largest unsigned 64-bit value, which would turn into -1 if narrowed to a signed
    // one. Unknown keys are ignored.
    const Case cases[] = {
        {R"({"path":"p","type":0})", plain},
        {R"({"type":2,"path":"p","thumbnail":null,"duration":null})", SharedMediaFile{"p", std::nullopt, std::nullopt, SharedMediaType::file}},
        {R"({"path":"p","type":0,"duration":3,"extra":[1]})", SharedMediaFile{"p", std::nullopt, 3.0, SharedMediaType::image}},
        {R"({"path":"p","type":3})", std::nullopt, 4864},
        {R"({"path":"p","type":-1})", std::nullopt, 4864},
        {R"({"path":"p","type":18446744073709551615})", std::nullopt, 4864},
        {R"({"path":"p","type":0.0})", std::nullopt, 4864},
        {R"({"path":"p","type":"0"})", std::nullopt, 4864},
        {R"({"path":"p"})", std::nullopt, 4865},
        {R"({"type":0})", std::nullopt, 4865},
        {R"({"path":null,"type":0})", std::nullopt, 4865},
        {R"({"path":7,"type":0})", std::nullopt, 4864},
        {R"({"path":"p","type":0,"thumbnail":1})", std::nullopt, 4864},
        {R"({"path":"p","type":0,"duration":"2.5"})", std::nullopt, 4864},
        {R"(["p",0])", std::nullopt, 4864},
    };
    for (const auto& c : cases) {
        auto record = SharedMediaFile::decode(nlohmann::json::parse(c.json));
        if (c.expected) {
            ASSERT_TRUE(record) << c.json << ": " << record.error().description;
            EXPECT_EQ(*record, *c.expected) << c.json;
        } else {
            ASSERT_FALSE(record) << c.json;
            EXPECT_EQ(record.error().domain, "NSCocoaErrorDomain") << c.json;
            EXPECT_EQ(record.error().code, c.errorCode) << c.json << ": " << record.error().description;
        }
    }
}

TEST(SharedMediaFile, AStoredListDecodesRecordByRecord)
{
    // Errors are kept per record: the unknown type 9 spoils the middle entry while its neighbours
    // stay readable at their positions.
    auto list = SharedMediaFile::decodeList(platform::Data(R"([{"path":"a","type":0},{"path":"b","type":9},{"path":"c","type":1}])"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0]->path, "a");
    EXPECT_FALSE((*list)[1]);
    EXPECT_EQ((*list)[2]->type, SharedMediaType::video);

    // The list as a whole fails only when there is no array to walk, as with a lone object here or
    // broken JSON below.
    EXPECT_FALSE(SharedMediaFile::decodeList(platform::Data(R"({"path":"a","type":0})")));
    EXPECT_FALSE(SharedMediaFile::decodeList(platform::Data("[{")));
}

TEST(SharedMediaType, RawValues)
{
    // These numbers are written into the stored JSON, so renumbering a case would change the
    // meaning of records already saved. The values just outside the range, -1 and 3, give no type.
    EXPECT_EQ(sharedMediaTypeFromRawValue(0), SharedMediaType::image);
    EXPECT_EQ(sharedMediaTypeFromRawValue(1), SharedMediaType::video);
    EXPECT_EQ(sharedMediaTypeFromRawValue(2), SharedMediaType::file);
    EXPECT_EQ(sharedMediaTypeFromRawValue(-1), std::nullopt);
    EXPECT_EQ(sharedMediaTypeFromRawValue(3), std::nullopt);
    EXPECT_EQ(rawValue(SharedMediaType::file), 2);
}

TEST(RedirectType, CaseNamesAreTheAddressFragment)
{
    EXPECT_EQ(caseName(RedirectType::media), "media");
    EXPECT_EQ(caseName(RedirectType::text), "text");
    EXPECT_EQ(caseName(RedirectType::file), "file");
    // The scheme comes first, the storage key follows "dataUrl=", and the case name forms the
    // fragment, so renaming a case would change the address.
    EXPECT_EQ(handOffAddress("vossel", "MediaData", RedirectType::media), "vossel://dataUrl=MediaData#media");
    EXPECT_EQ(handOffAddress("vossel", "MediaData", RedirectType::text), "vossel://dataUrl=MediaData#text");
    EXPECT_EQ(handOffAddress("vossel", "MediaData", RedirectType::file), "vossel://dataUrl=MediaData#file");
}
