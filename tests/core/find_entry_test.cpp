#include "platform/find_entry.h"

#include <gtest/gtest.h>

// The reparse-point rule on pure inputs. Only a real Windows can show it on disk: Wine 8
// cannot make symbolic links or junctions (it reports success and makes nothing), and shows
// Unix links as reparse points with tag 0.
namespace talmira::platform {
namespace {

TEST(FindEntry, NameSurrogateReparsePointsAreLinksOtherReparsePointsAreNot) {
    constexpr std::uint32_t kDir = 0x10, kReparse = 0x400, kHidden = 0x2, kOffline = 0x1000;
    struct Case {
        std::uint32_t attributes;
        std::uint32_t tag;
        FindEntryKind kind;
    } cases[] = {
        {0x80, 0, FindEntryKind::file},  // FILE_ATTRIBUTE_NORMAL
        {kHidden | kOffline | 0x1 | 0x4 | 0x100 | 0x200 | 0x800 | 0x4000, 0,
         FindEntryKind::file},  // hidden, offline, read-only, system, temporary, sparse, ...
        {kDir, 0, FindEntryKind::directory},
        {kDir | kHidden, 0, FindEntryKind::directory},
        {kDir | kReparse, 0xA0000003, FindEntryKind::link},       // junction (mount point)
        {kDir | kReparse, 0xA000000C, FindEntryKind::link},       // directory symbolic link
        {kReparse, 0xA000000C, FindEntryKind::link},              // file symbolic link
        {kReparse, 0xA000001D, FindEntryKind::link},              // WSL symbolic link
        {kReparse, 0x9000601A, FindEntryKind::file},              // cloud placeholder file
        {kDir | kReparse, 0x9000601A, FindEntryKind::directory},  // cloud placeholder folder
        {kReparse, 0x80000013, FindEntryKind::file},              // deduplicated file
        {kReparse, 0x8000001B, FindEntryKind::file},              // app execution alias
        // the tag field means nothing without the reparse-point attribute
        {0x20, 0xA000000C, FindEntryKind::file},
        {kDir, 0xA0000003, FindEntryKind::directory},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_find_entry(c.attributes, c.tag), c.kind)
            << std::hex << c.attributes << " " << c.tag;
}

}  // namespace
}  // namespace talmira::platform
