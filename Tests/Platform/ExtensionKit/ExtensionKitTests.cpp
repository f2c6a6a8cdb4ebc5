/*
 * Exercises the extension support types: type identifiers and their conformance, item providers
 * that load on other threads, request completion and the registry of classes by name. A provider
 * is given a loader for one type, then asked for that type or a broader one, and its completion
 * receives either an item or an error. Loads run in the background, so the tests call
 * waitForStartedLoads before they look at what the completions stored. The context and registry
 * tests run on the test thread alone.
 */
#include "Platform/ExtensionKit/ExtensionClassRegistry.h"
#include "Platform/ExtensionKit/NSExtensionContext.h"
#include "Platform/ExtensionKit/NSExtensionItem.h"
#include "Platform/ExtensionKit/NSItemProvider.h"
#include "Platform/ExtensionKit/UTType.h"
#include "Tests/Support/TemporaryDeviceRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using testing_support::TemporaryDeviceRoot;

TEST(TypeIdentifiers, ConformanceFollowsTheTable)
{
    struct Case {
        std::string_view type;
        std::string_view conformsTo;
        bool expected;
    };
    // Conformance runs one way: JPEG conforms to image, but image does not conform to JPEG. An
    // unknown identifier conforms to itself and to nothing broader, not even the item type.
    const Case cases[] = {
        {kUTTypeJPEG, kUTTypeImage, true},    {kUTTypePNG, kUTTypeImage, true},   {kUTTypeGIF, kUTTypeImage, true},
        {kUTTypeHEIC, kUTTypeImage, true},    {kUTTypeTIFF, kUTTypeImage, true},  {kUTTypeBMP, kUTTypeImage, true},
        {kUTTypeWebP, kUTTypeImage, true},    {kUTTypeImage, kUTTypeImage, true}, {kUTTypeJPEG, kUTTypeData, true},
        {kUTTypeJPEG, kUTTypeItem, true},     {kUTTypeImage, kUTTypeJPEG, false}, {kUTTypePNG, kUTTypeJPEG, false},
        {kUTTypePlainText, kUTTypeImage, false}, {kUTTypeData, kUTTypeImage, false},
        {"com.example.unknown", "com.example.unknown", true}, {"com.example.unknown", kUTTypeItem, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UTTypeConformsTo(c.type, c.conformsTo), c.expected) << c.type << " -> " << c.conformsTo;
    EXPECT_EQ(kUTTypeImage, "public.image");
}

TEST(TypeIdentifiers, FileTypeComesFromContentNotName)
{
    TemporaryDeviceRoot root;
    using namespace std::string_literals;
    struct Case {
        const char* name;
        // Filled from literals with the s suffix, which keep their embedded zero bytes. Built from
        // a plain character pointer, the string would end at the first zero and the headers would
        // be cut short.
        std::string bytes;
        std::string_view expected;
    };
    const Case cases[] = {
        {"a.JPG", "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xd9"s, kUTTypeJPEG},
        // A PNG under a JPEG name, and one without any extension.
        {"wrong.jpg", "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89"s, kUTTypePNG},
        {"photo", "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89"s, kUTTypePNG},
        {"b.gif", "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"s, kUTTypeGIF},
        {"c.webp", "RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00"s, kUTTypeWebP},
        {"d.tif", "II*\x00\x08\x00\x00\x00\x00\x00"s, kUTTypeTIFF},
        {"e.heic", "\x00\x00\x00\x18" "ftypheic\x00\x00\x00\x00mif1heic"s + std::string(16, '\0'), kUTTypeHEIC},
        {"notes.jpg", "just some words\n"s, kUTTypePlainText},
        {"blob.png", "\x01\x02\x03\x04\x00\x00\x7f\xfe"s, kUTTypeData},
    };
    for (const auto& c : cases) {
        // The name is written as given so that a misleading extension can be caught: notes.jpg
        // must come out as plain text and blob.png as plain data.
        auto path = root.writeFile(c.name, c.bytes);
        auto type = UTTypeIdentifierOfFileContents(path.string());
        // Stops the test before the result is dereferenced, since a failed result holds an error
        // and no type.
        ASSERT_TRUE(type) << c.name << ": " << type.error().description;
        EXPECT_EQ(*type, c.expected) << c.name;
    }
    // A file that cannot be read gives an error, not the general data type.
    EXPECT_FALSE(UTTypeIdentifierOfFileContents((root.path() / "missing.png").string()));
    // The lookup by extension ignores case, and an extension it does not know gives no value
    // instead of a fallback type.
    EXPECT_EQ(UTTypeIdentifierForFilenameExtension("JPG"), std::string(kUTTypeJPEG));
    EXPECT_EQ(UTTypeIdentifierForFilenameExtension("zzz"), std::nullopt);
}

TEST(ItemProvider, LoadCallsBackOnceLaterOnAThreadOfItsOwn)
{
    auto provider = NSItemProvider::init();
    // Only PNG is registered. The later request for an image is met because PNG conforms to image,
    // while a request for JPEG would not be.
    provider->registerItemForTypeIdentifier(std::string(kUTTypePNG), [] { return Result<std::any>(std::string("item")); });
    EXPECT_TRUE(provider->hasItemConformingToTypeIdentifier(kUTTypeImage));
    EXPECT_TRUE(provider->hasItemConformingToTypeIdentifier(kUTTypePNG));
    EXPECT_FALSE(provider->hasItemConformingToTypeIdentifier(kUTTypeJPEG));

    // Set only after the load call has returned. The completion waits on it, so a completion run
    // inside the call would block the test for good instead of passing by luck.
    std::promise<void> callerReturned;
    std::shared_future<void> returned = callerReturned.get_future().share();
    std::atomic<int> calls = 0;
    std::thread::id loadThread;
    std::string loaded;
    provider->loadItemForTypeIdentifier(kUTTypeImage, std::nullopt, [&](std::any item, std::optional<Error> error) {
        returned.wait();   // would never end if the completion ran inside the call
        loadThread = std::this_thread::get_id();
        loaded = std::any_cast<std::string>(item);
        EXPECT_FALSE(error);
        ++calls;
    });
    callerReturned.set_value();
    // loaded and loadThread are plain variables written on the loading thread, so they may be read
    // only after this wait.
    NSItemProvider::waitForStartedLoads();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(loaded, "item");
    EXPECT_NE(loadThread, std::this_thread::get_id());
}

TEST(ItemProvider, FailuresReachTheCompletionAsErrors)
{
    auto provider = NSItemProvider::init();
    // This loader exists and fails by itself, unlike the later request for a type nobody
    // registered.
    provider->registerItemForTypeIdentifier(std::string(kUTTypeJPEG), [] {
        return Result<std::any>(fail(Error{"NSCocoaErrorDomain", 260, "no such file"}));
    });
    std::vector<std::pair<bool, Error>> results;
    std::mutex mutex;
    auto record = [&](std::any item, std::optional<Error> error) {
        std::lock_guard lock(mutex);
        // On failure this returns from the lambda only, which keeps the next line from
        // dereferencing an empty error. The size check further down then catches the missing
        // entry.
        ASSERT_TRUE(error);
        results.emplace_back(item.has_value(), *error);
    };
    provider->loadItemForTypeIdentifier(kUTTypeImage, std::nullopt, record);
    // Waiting between the two loads fixes the order of results: entry 0 is the loader's own
    // failure and entry 1 the unavailable type.
    NSItemProvider::waitForStartedLoads();
    provider->loadItemForTypeIdentifier(kUTTypePlainText, std::nullopt, record);
    NSItemProvider::waitForStartedLoads();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].first);
    // The loader's error arrives unchanged, with its own code, and with no item beside it.
    EXPECT_EQ(results[0].second.code, 260);
    // JPEG does not conform to plain text, so no loader matches and the provider reports an error
    // from its own domain.
    EXPECT_EQ(results[1].second.domain, NSItemProviderErrorDomain);
    EXPECT_EQ(results[1].second.code, NSItemProviderItemUnavailableError);
}

TEST(ItemProviderConcurrent, ManyLoadsFromManyThreadsAllReturnBeforeTheWaitEnds)
{
    constexpr int kThreads = 8;
    constexpr int kLoadsPerThread = 25;
    std::atomic<int> completions = 0;
    std::atomic<int> nestedCompletions = 0;
    auto provider = NSItemProvider::init();
    provider->registerItemForTypeIdentifier(std::string(kUTTypeGIF), [] { return Result<std::any>(1); });

    std::vector<std::thread> starters;
    for (int t = 0; t < kThreads; ++t)
        starters.emplace_back([&] {
            for (int i = 0; i < kLoadsPerThread; ++i)
                provider->loadItemForTypeIdentifier(kUTTypeImage, std::nullopt, [&](std::any, std::optional<Error>) {
                    ++completions;
                    // A completion that starts another load: the wait covers it too.
                    provider->loadItemForTypeIdentifier(kUTTypeImage, std::nullopt,
                                                        [&](std::any, std::optional<Error>) { ++nestedCompletions; });
                });
        });
    // The starters must be joined before the wait, so that every outer load has been started by
    // then. Nested loads start later, inside completions.
    for (auto& starter : starters)
        starter.join();
    NSItemProvider::waitForStartedLoads();
    // 8 threads times 25 loads gives 200 outer completions, and each starts one nested load, so
    // 200 of those as well.
    EXPECT_EQ(completions, kThreads * kLoadsPerThread);
    EXPECT_EQ(nestedCompletions, kThreads * kLoadsPerThread);
}

TEST(ExtensionContext, TheFirstCompletionEndsTheRequest)
{
    int told = 0;
    int handled = 0;
    auto item = NSExtensionItem::init();
    // A new item has no attachment list at all, which is different from an empty list.
    EXPECT_EQ(item->attachments(), std::nullopt);
    auto context = NSExtensionContext::initWithInputItems({std::any(item)}, [&](const std::vector<std::any>&) { ++told; });
    ASSERT_EQ(context->inputItems().size(), 1u);
    // any_cast needs the exact stored type, here the shared pointer itself. Comparing pointers
    // shows that the context hands back the same item, not a copy.
    EXPECT_EQ(std::any_cast<std::shared_ptr<NSExtensionItem>>(context->inputItems()[0]), item);
    EXPECT_FALSE(context->isRequestCompleted());

    // Both counters are plain ints checked right after the calls, so the test relies on the
    // callbacks having run by then.
    context->completeRequestReturningItems({}, [&](bool expired) {
        EXPECT_FALSE(expired);
        ++handled;
    });
    // A second completion is still passed to the host callback, but its own handler is dropped:
    // told reaches 2 while handled stays at 1.
    context->completeRequestReturningItems({}, [&](bool) { ++handled; });
    EXPECT_TRUE(context->isRequestCompleted());
    EXPECT_EQ(told, 2);   // the host sees the second call
    EXPECT_EQ(handled, 1);
}

namespace {
struct Service {
    int value;
};
} // namespace

// Registers the class at namespace scope, so the test below finds the name without adding it. The
// trailing int is the factory's argument type and must match the one in
// ExtensionClassRegistry<Service, int>, which the test looks in.
VOSSEL_REGISTER_EXTENSION_CLASS(Service, "Tests.Service", [](int value) { return std::make_shared<Service>(value); }, int)

TEST(ExtensionClassRegistry, CreatesRegisteredClassesByName)
{
    using Registry = ExtensionClassRegistry<Service, int>;
    auto factory = Registry::classNamed("Tests.Service");
    ASSERT_TRUE(factory);
    // The argument given to the factory reaches the object it makes, so 7 goes in and value is 7.
    EXPECT_EQ(factory(7)->value, 7);
    EXPECT_FALSE(Registry::classNamed("Tests.Missing"));
    // A name already taken is refused. This factory would return null, so the value 3 read on the
    // next line also proves that the first factory is still in place.
    EXPECT_FALSE(Registry::registerClass("Tests.Service", [](int) { return nullptr; }));   // the first one stays
    EXPECT_EQ(Registry::classNamed("Tests.Service")(3)->value, 3);
}
