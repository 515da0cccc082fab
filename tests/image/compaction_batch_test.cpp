// The release of several members in one pass makes what their releases one after the other from
// the highest down make, and refuses (changing nothing) a position that is no member start.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/compaction.h"
#include "support/chain_fixtures.h"
#include "support/fixtures.h"

namespace {

constexpr std::uint32_t area_start = 0x10000;
constexpr std::uint32_t area_end = 0x1A000;

TEST(CompactionInOnePass, MakesWhatTheReleasesOneAfterTheOtherMake)
{
    std::vector<Bytes> members;
    for (std::uint8_t i = 0; i < 8; ++i) {
        members.push_back(make_stored_member(static_cast<std::uint16_t>(0x6000 + i), 0x100u + 0x31u * i,
                                             "m" + std::to_string(i) + ".bin", i));
    }
    Bytes image = small_image();
    std::vector<std::uint32_t> starts;
    std::uint32_t position = area_start;
    for (const Bytes& member : members) {
        starts.push_back(position);
        position = put_member(image, position, member);
    }
    image[area_end] = 0x00;  // beyond the area: stays
    const std::vector<std::vector<std::size_t>> releases = {{0}, {7}, {1, 2}, {0, 3, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {}};
    for (const std::vector<std::size_t>& released : releases) {
        SCOPED_TRACE(released.size());
        std::vector<std::uint32_t> positions;
        Bytes one_by_one = image;
        for (auto index = released.rbegin(); index != released.rend(); ++index) {
            compact_members(one_by_one, starts[*index], static_cast<std::uint32_t>(members[*index].size()), area_end);
        }
        for (std::size_t index : released) {
            positions.push_back(starts[index]);
        }
        Bytes at_once = image;
        ASSERT_TRUE(compact_members_at(at_once, positions, area_end));
        EXPECT_TRUE(same_bytes(at_once, one_by_one));
    }
    Bytes untouched = image;
    EXPECT_FALSE(compact_members_at(untouched, {starts[1], starts[2] + 1}, area_end));
    EXPECT_TRUE(same_bytes(untouched, image));
}

}  // namespace
