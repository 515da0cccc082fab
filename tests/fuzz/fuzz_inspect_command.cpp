// quilx-inspect's command line and member choice. The input holds words (split at NUL bytes,
// up to the first byte 0xFF) and then an image (fuzz_image.h). A parsed line names its image
// (a word that is no option), and each MEMBER it names chooses a member of the image's
// inspection that fits it (by row or load segment), and one whenever any member fits.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz_image.h"
#include "reports/inspection.h"
#include "programs/inspect_command.h"
#include "programs/program_options.h"

namespace {

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

bool fits(const InspectedMember& member, const MemberChoice& choice)
{
    return choice.by_row ? member.row == choice.row : member.header.load_segment == choice.segment;
}

// The chosen member fits the choice, and there is one whenever any member fits.
void check_choice(const ImageInspection& inspection, const MemberChoice& choice)
{
    const InspectedMember* member = chosen_member(inspection, choice);
    bool any = inspection.system_bios && fits(*inspection.system_bios, choice);
    for (const InspectedMember& candidate : inspection.members) {
        any = any || fits(candidate, choice);
    }
    require(member == nullptr ? !any : fits(*member, choice));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t end = std::min(text.find('\xFF'), text.size());
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < end;) {
        std::size_t stop = std::min(text.find('\0', at), end);
        words.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    for (std::string_view word : words) {
        standard_option(word);
        if (std::optional<MemberChoice> choice = parse_member_choice(word)) {
            require(choice->by_row == (word.front() == '#'));
        }
    }
    std::optional<InspectCommand> command = parse_command(words);
    if (!command) {
        return 0;
    }
    require(!command->image_path.empty() && command->image_path.front() != '-');
    require(command->files.size() <= words.size() / 2);
    ImageBytes image = fuzz_image::image_from(std::span<const std::uint8_t>(data, size).subspan(std::min(end + 1, size)));
    ImageInspection inspection = inspect_image(image);
    for (const FileRequest& request : command->files) {
        if (request.kind != FileKind::map) {
            check_choice(inspection, request.member);
        }
    }
    return 0;
}
