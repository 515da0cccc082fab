#include "image/member_repack.h"

#include <algorithm>
#include <new>
#include <optional>

#include "image/compaction.h"
#include "lzh/best_encoder.h"
#include "lzh/codec.h"
#include "platform/byte_order.h"
#include "platform/console.h"
#include "platform/parallel_work.h"

namespace {

// The level of the member headers this repack rewrites: level 1, whose packed_size would count
// any extension headers too (a member repacked carries none).
constexpr std::uint8_t repacked_header_level = 1;

// How the stored header sum was taken: over the header as it stands, or with load_offset read as
// 0 (a member stamped with its address after it was sealed); nothing when neither holds.
std::optional<bool> sum_without_load_offset(const MemberHeader& header)
{
    const std::uint8_t* b = header.bytes.data();
    if (header_checksum(b + member_field::method, header.header_size) == header.header_sum) {
        return false;
    }
    MemberHeader cleared = header;
    write_le16(cleared.bytes.data() + member_field::load_offset, 0);
    if (header_checksum(cleared.bytes.data() + member_field::method, header.header_size) == header.header_sum) {
        return true;
    }
    return std::nullopt;
}

// Why the member's header is not one this repack rewrites; empty when it is.
std::string header_refusal(const MemberHeader& header)
{
    if (header_method(header) == stored_method) {
        return "it is stored (" + std::string(stored_method) + "): a repack keeps each member's method";
    }
    if (header_method(header) != compressed_method) {
        return "its method is " + printable_bytes(header_method(header), false) + ": a repack packs " +
               std::string(compressed_method) + " members only";
    }
    const std::uint8_t* b = header.bytes.data();
    if (header.header_size < header_bytes_besides_name + b[member_field::name_length] ||
        b[member_field::level] != repacked_header_level || read_le16(b + header.header_size) != 0) {
        return "its header is not a level-1 header without extensions";
    }
    return {};
}

MemberRepack left_with(MemberRepack repack, std::string reason)
{
    repack.end = RepackEnd::left;
    repack.reason = std::move(reason);
    return repack;
}

MemberRepack repack_member(ImageView image, const ChainStep& member, std::uint32_t area_end)
{
    MemberRepack repack;
    repack.position = member.position;
    repack.span_before = member.span;
    repack.span_after = member.span;
    if (static_cast<std::uint64_t>(member.position) + member.span > area_end) {
        return left_with(std::move(repack), "it passes the end of the compressed area");
    }
    if (std::string refusal = header_refusal(member.header); !refusal.empty()) {
        return left_with(std::move(repack), refusal);
    }
    std::optional<bool> without_offset = sum_without_load_offset(member.header);
    if (!without_offset) {
        return left_with(std::move(repack), "its header sum does not hold");
    }
    ImageBytes copy = member_copy(image, member, *without_offset);
    ExpandedMember expanded = expand_from_member_capped(copy, largest_best_source, PackedDataEnd::strict);
    if (expanded.outcome != ExpansionEnd::expanded || failed(expanded.failure) || expanded.ran_past_packed_data ||
        expanded.computed_crc != member.header.data_crc || expanded.data.size() != member.header.original_size) {
        std::string why = failed(expanded.failure) ? expanded.failure.message
                          : expanded.outcome == ExpansionEnd::beyond_limit
                              ? "it expands to more than " + std::to_string(largest_best_source) + " bytes"
                              : "its CRC or size does not hold";
        return left_with(std::move(repack), "it does not expand cleanly (" + why + ")");
    }
    CompressRequest request;
    request.source = expanded.data;
    request.stored_name = member.header.name;
    request.packing = Packing::best;
    CompressedMember best = compress_to_member(request);
    if (failed(best.failure)) {
        throw std::bad_alloc();  // the program's one way to end for want of memory
    }
    std::size_t best_header = header_length(best.header);
    if (best.stored || best.bytes.size() < best_header + 1) {
        repack.end = RepackEnd::not_smaller;
        return repack;
    }
    auto stream_size = static_cast<std::uint32_t>(best.bytes.size() - best_header - 1);
    MemberHeader header = header_with_packed_size(member.header, stream_size, *without_offset);
    std::uint64_t span = member_span(header);
    if (span >= member.span) {
        repack.end = RepackEnd::not_smaller;
        return repack;
    }
    std::size_t old_header = header_length(header);
    repack.bytes.assign(header.bytes.begin(), header.bytes.begin() + static_cast<std::ptrdiff_t>(old_header));
    repack.bytes.insert(repack.bytes.end(), best.bytes.begin() + static_cast<std::ptrdiff_t>(best_header),
                        best.bytes.end());
    repack.span_after = static_cast<std::uint32_t>(repack.bytes.size());
    repack.end = RepackEnd::smaller;
    return repack;
}

}  // namespace

std::vector<MemberRepack> plan_member_repacks(ImageView image, std::span<const ChainStep> members,
                                              std::uint32_t area_end, std::size_t helpers)
{
    std::vector<MemberRepack> repacks(members.size());
    for_each_index_in_parallel(members.size(), helpers,
                               [&](std::size_t i) { repacks[i] = repack_member(image, members[i], area_end); });
    return repacks;
}

bool apply_member_repacks(ImageBytes& image, const std::vector<MemberRepack>& repacks, std::uint32_t area_end)
{
    std::vector<const MemberRepack*> smaller;
    for (const MemberRepack& repack : repacks) {
        if (repack.end == RepackEnd::smaller) {
            smaller.push_back(&repack);
        }
    }
    // From the chain's end down: closing up behind a member moves only the members behind it.
    std::sort(smaller.begin(), smaller.end(),
              [](const MemberRepack* a, const MemberRepack* b) { return a->position > b->position; });
    for (const MemberRepack* repack : smaller) {
        std::copy(repack->bytes.begin(), repack->bytes.end(), image.begin() + repack->position);
        compact_members(image, repack->position + repack->span_after, repack->span_before - repack->span_after,
                        area_end);
    }
    return !smaller.empty();
}
