// THE OLD FILE-BASED SEAM, KEPT ONLY FOR CALLERS NOT YET MOVED TO lzh/codec.h.
//
// The one file of lzh/ that prints and exits, as the program has always done on these paths:
// the process-wide codec settings, the file drivers over lzh/member_file.h, their console
// output and their fatal end (the message on standard output, then exit status 1). It is
// deleted once operations/, preparation/, reports/ and driver/ call the codec directly.
#include "lzh/legacy_file_drivers.h"

#include <cstdlib>
#include <cstring>

#include "lzh/member_file.h"
#include "platform/console.h"

CodecSettings codec_settings;

namespace {

[[noreturn]] void legacy_fatal(const CodecFailure& failure)
{
    out_printf("%s\n", failure.message.c_str());
    out_flush();
    std::exit(1);
}

// The "17" marks are always shown; the dots only with the progress flag.
CompressProgress console_progress(bool dots)
{
    return [dots](CompressEvent event) {
        if (event == CompressEvent::length_folded) {
            console_write("17");
        } else if (dots) {
            console_write(".");
        }
    };
}

}  // namespace

void reset_member_file_name()
{
    codec_settings.member_file_name = std::string(default_member_file_name);
}

void compress_member(std::string& source_path, unsigned flags, const std::string* stored_name)
{
    bool progress = (flags & member_progress_flag) != 0;
    PackFileRequest request;
    request.source_path = source_path;
    request.member_path = codec_settings.member_file_name;
    request.stored_name = stored_name != nullptr ? *stored_name : source_path;
    request.address = load_address_of_text(codec_settings.load_address_text);
    request.store_only = (flags & member_store_flag) != 0;

    PackFileEvents events;
    events.progress = console_progress(progress);
    if (progress) {
        events.source_opened = [&request] { out_printf("Adding %s ", request.stored_name.c_str()); };
        events.member_written = [](const MemberHeader& header) {
            unsigned ratio = compression_ratio(header.packed_size, header.original_size);
            out_printf(" %d.%d%%\n", static_cast<int>(ratio / 10), static_cast<int>(ratio % 10));
        };
    }
    PackedFile packed = pack_member_file(request, events);
    if (packed.failure.code == CodecError::cannot_open) {
        console_printf("%s\n", packed.failure.message.c_str());
        source_path.clear();
    } else if (failed(packed.failure)) {
        legacy_fatal(packed.failure);
    }
}

ExpandOutcome expand_member(const std::string& output_name)
{
    const std::string& member_file = codec_settings.member_file_name;
    UnpackedFile unpacked = unpack_member_file(member_file, output_name);
    if (unpacked.outcome == ExpandOutcome::unknown_method) {
        console_printf("Unknown method: %u\n", static_cast<unsigned>(header_method_kind(unpacked.header)));
    }
    if (unpacked.expanded_whole && unpacked.computed_crc != unpacked.header.data_crc) {
        console_printf("Warning: %s: CRC %04X, header says %04X\n", member_file.c_str(),
                       static_cast<unsigned>(unpacked.computed_crc), static_cast<unsigned>(unpacked.header.data_crc));
    }
    if (failed(unpacked.failure)) {
        legacy_fatal(unpacked.failure);
    }
    return unpacked.outcome;
}

void temp_member_cleanup() {}

bool header_has_stored_method(const std::uint8_t* bytes)
{
    return std::memcmp(bytes + member_field::method, stored_method.data(), member_field::method_length) == 0;
}
