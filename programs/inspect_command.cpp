#include "programs/inspect_command.h"

std::optional<InspectCommand> parse_command(const std::vector<std::string_view>& words)
{
    InspectCommand command;
    bool image_named = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        std::size_t left = words.size() - i - 1;
        if (word == "--verify") {
            command.verify = true;
        } else if (word == "--text") {
            command.text = true;
        } else if (word == "--repack-room") {
            command.repack_room = true;
        } else if ((word == "--unpack" || word == "--diff") && left >= 1 && command.mode == InspectMode::facts) {
            command.mode = word == "--unpack" ? InspectMode::unpack : InspectMode::diff;
            command.mode_path = std::string(words[++i]);
        } else if (word == "--map" && left >= 1) {
            command.files.push_back(FileRequest{FileKind::map, {}, std::string(words[++i])});
        } else if ((word == "--logo" || word == "--extract") && left >= 2) {
            std::optional<MemberChoice> member = parse_member_choice(words[i + 1]);
            if (!member) {
                return std::nullopt;
            }
            command.files.push_back(
                FileRequest{word == "--logo" ? FileKind::logo : FileKind::extract, *member, std::string(words[i + 2])});
            i += 2;
        } else if (!word.empty() && word.front() != '-' && !image_named) {
            command.image_path = std::string(word);
            image_named = true;
        } else {
            return std::nullopt;
        }
    }
    if (!image_named) {
        return std::nullopt;
    }
    // --unpack and --diff stand alone (--diff may take --text).
    bool alone = command.files.empty() && !command.verify && !command.repack_room;
    if (command.mode != InspectMode::facts && (!alone || (command.mode == InspectMode::unpack && command.text))) {
        return std::nullopt;
    }
    return command;
}
