/*
 * Tests findResource, which looks up embedded bytes by module name, resource type and numeric id,
 * and the table registration that stands behind it. The first test reads the ozmPlatformTest
 * module's entries; the second registers its own static tables and shows that replacing and
 * removing a table work by table identity.
 */
#include "ozm/platform/resources.h"

#include <gtest/gtest.h>

#include <string>

using namespace ozm::platform;

TEST(Resources, EmbeddedFilesAreFoundByModuleTypeAndId) {
    auto hello = findResource("ozmPlatformTest", kRtRcData, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hello.data()), hello.size()), "hello resource");
    // Reading one byte past size() is valid only because a zero byte follows each resource.
    EXPECT_EQ(hello.data()[hello.size()], 0); // a zero byte follows every resource

    auto empty = findResource("ozmPlatformTest", kRtRcData, 2);
    EXPECT_EQ(empty.size(), 0u);

    auto bytes = findResource("OZMPLATFORMTEST", kRtRcData, 3); // module names ignore case
    ASSERT_EQ(bytes.size(), 256u);
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], i);

    auto big = findResource("ozmPlatformTest", kRtVersion, 1);
    // 3u << 20 is 3145728 bytes, which checks a large resource down to its last 16 bytes.
    ASSERT_EQ(big.size(), 3u << 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(big.data()) + big.size() - 16, 16),
              "0123456789abcdef");

    // An unknown id, a type with no entries and an unknown module all give an empty result.
    EXPECT_TRUE(findResource("ozmPlatformTest", kRtRcData, 4).empty());
    EXPECT_TRUE(findResource("ozmPlatformTest", kRtString, 1).empty());
    EXPECT_TRUE(findResource("otherModule", kRtRcData, 1).empty());
}

TEST(Resources, RegistrationReplacesAndUnregistersOnlyItsOwnTable) {
    static const uint8_t a[] = {1, 2};
    static const uint8_t b[] = {3};
    static const ResourceEntry first[] = {{kRtRcData, 7, a, sizeof a}};
    static const ResourceEntry second[] = {{kRtRcData, 7, b, sizeof b}};
    registerModuleResources("scratch", first, 1);
    registerModuleResources("scratch", second, 1);
    EXPECT_EQ(findResource("scratch", kRtRcData, 7).size(), 1u);
    // Removal is matched against the table pointer, so passing the replaced table leaves the
    // current one registered.
    unregisterModuleResources("scratch", first); // stale: does not remove the newer table
    EXPECT_EQ(findResource("scratch", kRtRcData, 7).size(), 1u);
    unregisterModuleResources("scratch", second);
    EXPECT_TRUE(findResource("scratch", kRtRcData, 7).empty());
}
