#include "reports/inspection.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "image/option_rom.h"
#include "image/slots.h"
#include "image/vga_area.h"
#include "lzh/expansion_text.h"
#include "platform/byte_order.h"
#include "platform/threads.h"
#include "reports/formatted.h"
#include "reports/listing.h"

namespace {

constexpr std::uint8_t free_byte = 0xFF;
// The most threads the members are expanded on.
constexpr std::size_t largest_helper_count = 16;
// The member bytes that make a further thread worth its start: a smaller share expands in less
// time than a thread takes to start and join.
constexpr std::uint64_t member_bytes_per_helper = 0x10000;
// The most bytes of a slot member's expansion read as an option ROM: many times the longest chain
// of PCI images a ROM holds in practice (a legacy and an EFI image take a few hundred KiB), and
// little enough that the threads expanding slot members at once hold little memory whatever the
// members claim.
constexpr std::size_t option_rom_read_limit = 0x400000;

void add_problem(ImageInspection& inspection, std::uint32_t position, std::optional<unsigned> row, std::string text)
{
    inspection.problems.push_back(InspectionProblem{position, row, std::move(text)});
}

// The walk of the inspection: every entry below area_end (and the first one wherever it is, as
// the listing shows it), so that it meets what the listing, the release and the extract meet.
ChainRule inspection_rule(const ImageLayout& layout)
{
    ChainRule rule = search_rule(layout);
    rule.first_entry_exempt = true;
    return rule;
}

// The first chain member counts as shown wherever it starts, while later ones must start below the
// reserve at the end of the area.
bool listing_shows(const ImageLayout& layout, std::uint32_t position, bool first)
{
    return first || position < static_cast<std::uint32_t>(layout.area_end - area_end_reserve);
}

struct Expansion {
    ExpansionEnd result = ExpansionEnd::damaged;
    std::string failure;
    std::uint64_t size = 0;
    std::uint16_t crc = 0;
};

// Whether the member claims more than limit bytes as a sound member could: a claim that its data
// cannot hold (a stored member's is no larger than its span, which the limit passes) is a damage,
// and the strict expansion refuses it as one without expanding anything.
bool claims_beyond_limit(const MemberHeader& header, std::uint64_t limit)
{
    return header.original_size > limit && header_method(header) != stored_method &&
           header.original_size <= largest_expansion(header.packed_size);
}

// Expands a member's data strictly from its header as it stands (a wrong header sum is a
// problem of its own, not a reason to leave the data unread); the bytes go to output when it is
// given, otherwise they are only counted. A member claiming more than limit is refused
// (beyond_limit) before anything is expanded, in the words the DOS front refuses it with.
Expansion expand_member_span(ImageView span, const ByteSink* output, std::uint64_t limit)
{
    Expansion expansion;
    std::size_t header_bytes = static_cast<std::size_t>(span[member_field::header_size]) + 2;
    if (span[member_field::header_size] == 0 || header_bytes >= span.size()) {
        expansion.failure = "its header size byte is 0";
        return expansion;
    }
    MemberHeader header = header_from_bytes(span.data(), header_bytes);
    if (!method_is_known(header)) {
        expansion.result = ExpansionEnd::unknown_method;
        return expansion;
    }
    if (claims_beyond_limit(header, limit)) {
        expansion.result = ExpansionEnd::beyond_limit;
        expansion.failure = "the member " + claim_beyond_limit(header.original_size, limit);
        return expansion;
    }
    ByteSink sink = [&expansion, output](std::span<const std::uint8_t> chunk) {
        expansion.size += chunk.size();
        return output == nullptr || (*output)(chunk);
    };
    ExpandedData expanded = expand_member_data(header, span_source(span.subspan(header_bytes)), sink, PackedDataEnd::strict);
    expansion.crc = expanded.computed_crc;
    if (failed(expanded.failure)) {
        expansion.failure = expanded.failure.message;
    } else {
        expansion.result = ExpansionEnd::expanded;
    }
    return expansion;
}

InspectedMember member_facts(ImageView image, const ChainStep& step, unsigned row)
{
    InspectedMember member;
    member.row = row;
    member.position = step.position;
    member.span = step.span;
    member.header = step.header;
    member.method = std::string(header_method(step.header));
    member.kind = row == 0 ? "System BIOS" : trimmed_item_name(step.header.load_segment, step.header.load_offset);
    member.computed_header_sum =
        header_checksum(step.header.bytes.data() + member_field::method, step.header.header_size);
    const SlotFamily* family = slot_family_of_segment(step.header.load_segment);
    member.header_sum_holds =
        member.computed_header_sum == step.header.header_sum ||
        (row != 0 && family != nullptr && family->kind == SlotKind::isa &&
         header_sum_without_load_offset(std::span<const std::uint8_t>(step.header.bytes)
                                            .first(static_cast<std::size_t>(step.header.header_size) + 2)) ==
             step.header.header_sum);
    std::vector<std::uint8_t> rom;
    ByteSink keep = [&rom](std::span<const std::uint8_t> chunk) {
        std::size_t room = option_rom_read_limit - rom.size();
        rom.insert(rom.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(room, chunk.size())));
        return true;
    };
    bool slot_member = row != 0 && family != nullptr;
    if (slot_member) {
        rom.reserve(std::min<std::size_t>(step.header.original_size, option_rom_read_limit));
    }
    Expansion expansion = expand_member_span(image.subspan(step.position, step.span), slot_member ? &keep : nullptr,
                                             expansion_limit(image.size()));
    member.expansion = expansion.result;
    member.expansion_failure = expansion.failure;
    member.expanded_size = expansion.size;
    member.found_crc = expansion.crc;
    if (slot_member && expansion.result == ExpansionEnd::expanded) {
        member.option_rom = option_rom_identity(rom);
    }
    return member;
}

// A member of a slot must hold a sound option ROM, with a PCI data structure in a VGA or PCI
// slot.
void check_option_rom(ImageInspection& inspection, const InspectedMember& member)
{
    if (!member.option_rom) {
        return;
    }
    const SlotFamily* family = slot_family_of_segment(member.header.load_segment);
    bool pci_expected = family != nullptr && family->kind != SlotKind::isa;
    for (const std::string& fault : option_rom_faults(*member.option_rom, pci_expected)) {
        add_problem(inspection, member.position, member.row, "option ROM: " + fault);
    }
}

void check_member(ImageInspection& inspection, const InspectedMember& member)
{
    const MemberHeader& header = member.header;
    std::optional<unsigned> row = member.row;
    std::uint32_t at = member.position;
    if (!member.header_sum_holds) {
        add_problem(inspection, at, row,
                    formatted("header sum 0x%02X, computed 0x%02X", header.header_sum, member.computed_header_sum));
    }
    std::size_t name_length = header.bytes[member_field::name_length];
    if (name_length + header_bytes_besides_name > header.header_size) {
        add_problem(inspection, at, row,
                    formatted("the name (%zu bytes) is longer than its header holds (%d)", name_length,
                              std::max(0, header.header_size - static_cast<int>(header_bytes_besides_name))));
    }
    switch (member.expansion) {
    case ExpansionEnd::unknown_method:
        add_problem(inspection, at, row, "method \"" + member.method + "\" cannot be expanded");
        return;
    case ExpansionEnd::no_member:
    case ExpansionEnd::damaged:
    case ExpansionEnd::beyond_limit:
        add_problem(inspection, at, row, "does not expand: " + member.expansion_failure);
        return;
    case ExpansionEnd::expanded:
        break;
    }
    if (member.expanded_size != header.original_size) {
        add_problem(inspection, at, row,
                    formatted("expands to %llu bytes, its header says %u",
                              static_cast<unsigned long long>(member.expanded_size), header.original_size));
    } else if (member.found_crc != header.data_crc) {
        add_problem(inspection, at, row,
                    formatted("data CRC 0x%04X, expanded 0x%04X", header.data_crc, member.found_crc));
    }
    check_option_rom(inspection, member);
}

// Called for chain members, not for the system BIOS, and after listed has been set. A member can
// give both problems. The end is added up in 64 bits, so that a large span cannot wrap to below
// area_end.
void check_member_place(ImageInspection& inspection, const InspectedMember& member)
{
    const ImageLayout& layout = inspection.layout;
    std::uint64_t end = static_cast<std::uint64_t>(member.position) + member.span;
    if (end > layout.area_end) {
        add_problem(
            inspection, member.position, member.row,
            formatted("ends at 0x%llX, past area_end 0x%X", static_cast<unsigned long long>(end), layout.area_end));
    }
    if (!member.listed) {
        add_problem(inspection, member.position, member.row,
                    formatted("starts in the last 0x%X bytes before area_end 0x%X: the listing stops before it",
                              area_end_reserve, layout.area_end));
    }
}

// Whether every byte is free (0xFF): the first byte is, and every byte equals the one before it
// (one memcmp of the bytes with themselves one further on).
bool all_free(std::span<const std::uint8_t> bytes)
{
    // The empty case must come first, as it has no first byte and size() - 1 would wrap. For a
    // single byte memcmp compares nothing and the first byte decides. The two ranges overlap,
    // which is allowed because memcmp just reads.
    return bytes.empty() ||
           (bytes[0] == free_byte && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

// Records how the chain stopped. Free space is a regular end, while stray bytes and a damaged
// header become problems without a row, as no member stands there.
void note_chain_end(ImageInspection& inspection, ImageView image, const ChainStep& step)
{
    ChainEnd& end = inspection.chain_end;
    end.entry = step.entry;
    end.position = step.position;
    const ImageLayout& layout = inspection.layout;
    switch (step.entry) {
    case ChainEntry::free_space: {
        FreeSpace& free = inspection.free_space;
        free.found = true;
        free.position = step.position;
        // Free space ends at area_end or at the end of the image, whichever comes first. A chain
        // that stops at or behind that point has a size of 0, and all_free then calls the empty
        // stretch erased.
        std::uint32_t area_end = std::min(layout.area_end, layout.image_size);
        free.size = area_end > step.position ? area_end - step.position : 0;
        free.erased = all_free(image.subspan(step.position, free.size));
        return;
    }
    case ChainEntry::no_member:
        add_problem(inspection, step.position, std::nullopt,
                    "the chain ends in bytes that are neither a member nor free space");
        return;
    case ChainEntry::damaged:
        end.claimed_span = member_span(step.header);
        add_problem(inspection, step.position, std::nullopt,
                    formatted("a member header whose span (0x%llX bytes) passes the end of the image",
                              static_cast<unsigned long long>(end.claimed_span)));
        return;
    // walk_steps leaves its loop on anything but a member, so that entry does not arrive here. The
    // other two end the chain without being a problem.
    case ChainEntry::member:
    case ChainEntry::foreign:
    case ChainEntry::limit:
        return;
    }
}

// The byte pair is judged where it can be checked, the word every time. The "would write" values
// are for the message, and the image itself is not changed.
void check_checksums(ImageInspection& inspection)
{
    const ImageChecksums& sums = inspection.checksums;
    const ChecksumState& state = inspection.checksum_state;
    if (state.pair_checkable && !state.pair_holds) {
        add_problem(
            inspection, sums.sum_byte_position, std::nullopt,
            formatted("8-bit checksum 0x%02X, its range adds up to 0x%02X (the fix-ups would write 0x%02X 0x%02X)",
                      sums.stored_sum_byte, sums.fixed_sum_byte, sums.fixed_sum_byte, sums.fixed_partner));
    }
    if (!state.word_holds) {
        add_problem(
            inspection, sums.word_position, std::nullopt,
            formatted("16-bit checksum word 0x%04X: the words from chain_origin add up to 0x%04X, not 0 (the fix-ups "
                      "would write 0x%04X)",
                      sums.stored_word, state.word_sum, sums.fixed_word));
    }
}

// Runs work(0) .. work(count - 1) on the calling thread and at most wanted_helpers further
// threads (no more than the machine's cores); each call touches only its own index.
void for_each_index_in_parallel(std::size_t count, std::size_t wanted_helpers,
                                const std::function<void(std::size_t)>& work)
{
    std::atomic<std::size_t> next{0};
    auto worker = [&next, count, &work] {
        for (std::size_t i = next++; i < count; i = next++) {
            work(i);
        }
    };
    std::size_t helpers = std::min<std::size_t>(std::thread::hardware_concurrency(), largest_helper_count);
    helpers = std::min(helpers, count) > 1 ? std::min(helpers, count) - 1 : 0;
    helpers = std::min(helpers, wanted_helpers);
    if (!helper_threads_available) {
        helpers = 0;
    }
    std::vector<std::thread> threads;
    try {
        for (std::size_t i = 0; i < helpers; ++i) {
            threads.emplace_back(worker);
        }
    } catch (const std::system_error&) {
        // Fewer helpers than asked for: the calling thread takes the rest.
    }
    worker();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// What the walk meets: the system BIOS member (when there is one) first, then the chain.
struct WalkedMembers {
    std::vector<ChainStep> steps;
    unsigned first_row = 0;  // 1 without a system BIOS member
    ChainStep end;           // where the chain ends
};

// Gathers the steps without expanding anything, so the work can be shared out afterwards. It notes
// problems itself and therefore runs before any helper starts.
WalkedMembers walk_steps(ImageInspection& inspection, ImageView image)
{
    const ImageLayout& layout = inspection.layout;
    WalkedMembers walked;
    ChainStep system_bios = walk_members(image, layout.system_bios_offset);
    if (system_bios.entry == ChainEntry::member) {
        walked.steps.push_back(system_bios);
    } else {
        // Chain rows start at 1 whether or not there is a system BIOS. With one, steps[0] is row 0
        // and steps[1] row 1; without one, steps[0] is row 1.
        walked.first_row = 1;
        add_problem(inspection, system_bios.position, 0u, "no system BIOS member here");
    }
    // Noted but no reason to stop, since the walk's rule exempts the first entry from the limit.
    if (layout.area_start >= layout.area_end) {
        add_problem(inspection, layout.area_start, std::nullopt,
                    formatted("the compressed area starts at 0x%X, not below its end 0x%X", layout.area_start,
                              layout.area_end));
    }
    ChainCursor cursor = chain_from(image, layout.area_start, inspection_rule(layout));
    // A reference, so the step that ends the loop stays behind in walked.end for note_chain_end.
    ChainStep& end = walked.end;
    for (end = current_entry(cursor); end.entry == ChainEntry::member; end = current_entry(cursor)) {
        walked.steps.push_back(end);
        step_over(cursor, end);
    }
    return walked;
}

// The system BIOS leaves early because it lies outside the chain, where neither the listing's
// cut-off nor the area's end applies. For the others listed must be set before check_member_place,
// which reads it.
void keep_member(ImageInspection& inspection, InspectedMember member)
{
    check_member(inspection, member);
    if (member.row == 0) {
        inspection.system_bios = std::move(member);
        return;
    }
    member.listed = listing_shows(inspection.layout, member.position, member.row == 1);
    check_member_place(inspection, member);
    inspection.members.push_back(std::move(member));
}

// One further thread for each full share of member bytes: an image of a few small members is
// inspected on the calling thread alone.
std::size_t helpers_for_members(const std::vector<ChainStep>& steps)
{
    // Members of 0x30000 bytes in total ask for 3 helpers, and anything below 0x10000 bytes for
    // none. The minimum is taken in 64 bits before the cast.
    std::uint64_t member_bytes = 0;
    for (const ChainStep& step : steps) {
        member_bytes += step.span;
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(member_bytes / member_bytes_per_helper, largest_helper_count));
}

// The members are expanded and the checksums summed on the machine's cores where the members are
// large enough to share out (every expansion owns its decoder); the problems are then noted in
// chain order.
void inspect_found_layout(ImageInspection& inspection, ImageView image)
{
    WalkedMembers walked = walk_steps(inspection, image);
    const std::vector<ChainStep>& steps = walked.steps;
    // Sized in advance, so that each task writes its own element and the vector never reallocates
    // under the threads. No lock is needed.
    std::vector<InspectedMember> members(steps.size());
    constexpr std::size_t checksum_task = 0;
    // Task 0 sums the checksums and task i + 1 expands member i, hence the one extra task. While
    // they run, the layout is just read, and the checksum fields are written by task 0 alone.
    for_each_index_in_parallel(steps.size() + 1, helpers_for_members(steps), [&](std::size_t task) {
        if (task == checksum_task) {
            ChecksumFindings findings = checksum_findings(image, inspection.layout);
            inspection.checksums = findings.checksums;
            inspection.checksum_state = findings.state;
            return;
        }
        std::size_t i = task - 1;
        members[i] = member_facts(image, steps[i], static_cast<unsigned>(i + walked.first_row));
    });
    inspection.checksums_known = true;
    // Runs after the threads have been joined, because keep_member appends to shared vectors.
    // Going by index keeps chain order, whichever expansion finished first.
    for (InspectedMember& member : members) {
        keep_member(inspection, std::move(member));
    }
    note_chain_end(inspection, image, walked.end);
    check_checksums(inspection);
}

// The position found is relative to top_base, so the base is added for the place in the image. An
// area without a ROM is still recorded with its room, and a ROM whose length cannot be read gets
// size 0.
void find_boot_block_vga(ImageInspection& inspection, ImageView image)
{
    std::uint32_t top_base = inspection.layout.top_base;
    std::optional<std::uint32_t> area = find_vga_area(image, top_base);
    if (!area) {
        return;
    }
    BootBlockVga& vga = inspection.vga;
    vga.area = true;
    vga.area_position = top_base + *area;
    vga.room = vga_area_limit() - *area;
    vga.present = vga_area_holds_rom(image, top_base, *area);
    if (vga.present) {
        vga.rom_size = option_rom_length(image.subspan(vga.area_position)).value_or(0);
    }
}

// Offsets count from the start of bytes, not of the image. A tail shorter than a record is
// ignored, so two and a half records give two.
std::vector<MicrocodeRecordAt> records_in(ImageView bytes, bool stop_at_free_byte)
{
    std::vector<MicrocodeRecordAt> records;
    for (std::size_t offset = 0; offset + microcode_record_size <= bytes.size(); offset += microcode_record_size) {
        if (stop_at_free_byte && bytes[offset] == free_byte) {
            break;
        }
        records.push_back(
            MicrocodeRecordAt{static_cast<std::uint32_t>(offset), microcode_record_fields(bytes.data() + offset)});
    }
    return records;
}

// The area's records up to the first that starts with 0xFF, and those of the last CPU microcode
// member, as the listing's table shows them.
void find_microcode(ImageInspection& inspection, ImageView image)
{
    MicrocodeFacts& facts = inspection.microcode;
    if (std::optional<std::uint32_t> area = image_microcode_area(image, inspection.layout)) {
        facts.area_found = true;
        facts.area_position = *area;
        if (*area < image.size()) {
            std::size_t count = std::min<std::size_t>(microcode_area_bytes, image.size() - *area);
            facts.area_records = records_in(image.subspan(*area, count), true);
        }
    }
    auto last = std::find_if(inspection.members.rbegin(), inspection.members.rend(), [](const InspectedMember& m) {
        return m.listed && m.header.load_segment == microcode_segment;
    });
    if (last == inspection.members.rend()) {
        return;
    }
    facts.member_found = true;
    facts.member_row = last->row;
    if (last->expansion == ExpansionEnd::expanded) {
        MemberData data = expanded_member_data(image, *last);
        std::size_t count = std::min<std::size_t>(data.bytes.size(), last->header.original_size);
        facts.member_records = records_in(ImageView(data.bytes).first(count), false);
    }
}

// The first member that fits, in chain order with the system BIOS first.
const InspectedMember* first_member_where(const ImageInspection& inspection,
                                          const std::function<bool(const InspectedMember&)>& fits)
{
    if (inspection.system_bios && fits(*inspection.system_bios)) {
        return &*inspection.system_bios;
    }
    auto found = std::find_if(inspection.members.begin(), inspection.members.end(), fits);
    return found == inspection.members.end() ? nullptr : &*found;
}

}  // namespace

std::string trimmed_item_name(std::uint16_t load_segment, std::uint16_t load_offset)
{
    std::string name = item_name(load_segment, load_offset);
    // For a name of nothing but spaces find_last_not_of returns npos, and npos + 1 is 0, so the
    // whole name is erased.
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

std::string problem_words(const InspectionProblem& problem)
{
    std::string text = formatted("0x%08X", problem.position);
    // Tests whether there is a row, not its value, so row 0 is printed too. Row 3 at 0x20000
    // starts as "0x00020000 row 3: ".
    if (problem.row) {
        text += formatted(" row %u", *problem.row);
    }
    return text + ": " + problem.text;
}

MemberData expanded_member_data(ImageView image, const InspectedMember& member)
{
    MemberData data;
    ByteSink keep = [&data](std::span<const std::uint8_t> chunk) {
        data.bytes.insert(data.bytes.end(), chunk.begin(), chunk.end());
        return true;
    };
    Expansion expansion =
        expand_member_span(image.subspan(member.position, member.span), &keep, expansion_limit(image.size()));
    data.expanded = expansion.result == ExpansionEnd::expanded;
    data.crc = expansion.crc;
    return data;
}

StreamedMemberData stream_member_data(ImageView image, const InspectedMember& member, const ByteSink& output,
                                      std::uint64_t limit)
{
    StreamedMemberData data;
    Expansion expansion = expand_member_span(image.subspan(member.position, member.span), &output, limit);
    data.expanded = expansion.result == ExpansionEnd::expanded;
    data.crc = expansion.crc;
    data.failure = expansion.failure;
    return data;
}

const InspectedMember* member_beyond_limit(const ImageInspection& inspection)
{
    return first_member_where(
        inspection, [](const InspectedMember& member) { return member.expansion == ExpansionEnd::beyond_limit; });
}

ImageInspection inspect_image(ImageView image)
{
    ImageInspection inspection;
    inspection.image_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(image.size(), largest_image_size));
    inspection.status = find_image_layout(image, inspection.layout);
    // Without a layout there is nothing to walk, so both early returns leave one problem and no
    // members.
    switch (inspection.status) {
    case LayoutStatus::too_small:
        add_problem(inspection, 0, std::nullopt,
                    formatted("the image holds 0x%X bytes, fewer than the 0x%X of a boot block", inspection.image_size,
                              smallest_image_size));
        return inspection;
    case LayoutStatus::no_member:
        add_problem(inspection, 0, std::nullopt, "no member header anywhere in the image");
        return inspection;
    case LayoutStatus::found:
        break;
    }
    // Comes first, because find_microcode looks through the members this call collects.
    inspect_found_layout(inspection, image);
    find_boot_block_vga(inspection, image);
    find_microcode(inspection, image);
    // Stable, so problems at the same position stay in the order they were noted, such as a wrong
    // header sum ahead of a failed expansion of the same member.
    std::stable_sort(inspection.problems.begin(), inspection.problems.end(),
                     [](const InspectionProblem& a, const InspectionProblem& b) { return a.position < b.position; });
    return inspection;
}

// "#12" chooses row 12 in decimal, while "12" chooses segment 0x12, as a text without "#" is read
// as hexadecimal.
std::optional<MemberChoice> parse_member_choice(std::string_view text)
{
    MemberChoice choice;
    choice.by_row = !text.empty() && text.front() == '#';
    std::string_view digits = choice.by_row ? text.substr(1) : text;
    // Four hex digits reach at most 0xFFFF, so the cast to 16 bits below loses nothing, and five
    // decimal digits cannot overflow the value.
    if (digits.empty() || digits.size() > (choice.by_row ? 5u : 4u)) {
        return std::nullopt;
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, choice.by_row ? 10 : 16);
    // from_chars stops at the first character it cannot use without calling it an error. Comparing
    // the end turns away texts such as "40G0" or "0x40", where digits are followed by something
    // else.
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    if (choice.by_row) {
        choice.row = value;
    } else {
        choice.segment = static_cast<std::uint16_t>(value);
    }
    return choice;
}

const InspectedMember* chosen_member(const ImageInspection& inspection, const MemberChoice& choice)
{
    return first_member_where(inspection, [&choice](const InspectedMember& member) {
        return choice.by_row ? member.row == choice.row : member.header.load_segment == choice.segment;
    });
}
