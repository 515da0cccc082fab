// quilx-member's file edge: packing a source file into a member file, and unpacking a member
// file into an output, between paths the input picks from a scratch folder that holds a source,
// a member file, links to both (symbolic and hard), a dangling link, a folder, and paths that
// name the same files another way, a missing one, one under a missing folder and one through a
// file. The source's bytes, the stored name, the size limit and the member file's bytes come
// from the input. A pack or unpack whose output is its input (links followed) is refused; a
// failure leaves the member file as it was; a pack that succeeds unpacks to its source; an
// unpack writes what the expansion in memory gives; no temporary file is ever left behind.
// Every path stays in the scratch folder.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_image.h"
#include "lzh/codec.h"
#include "platform/whole_files.h"
#include "programs/member_file.h"
#include "scratch_folder.h"

namespace {

void require(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

enum class Identity { none, source, member, folder };

struct PathChoice {
    std::string_view path;
    Identity file;
};

constexpr std::array<PathChoice, 15> paths = {{
    {"source.bin", Identity::source},     {"link-to-source", Identity::source}, {"hard-source", Identity::source},
    {"dir/../source.bin", Identity::source}, {"./source.bin", Identity::source}, {"member.lzh", Identity::member},
    {"./member.lzh", Identity::member},   {"link-to-member", Identity::member}, {"dir", Identity::folder},
    {"missing.bin", Identity::none},      {"out.bin", Identity::none},          {"nodir/x.bin", Identity::none},
    {"source.bin/x", Identity::none},     {"", Identity::none},                 {"link-to-missing", Identity::none},
}};

// Every name the folder may hold after a run: those it starts with and the files a run may make.
constexpr std::array<std::string_view, 10> known_names = {
    "source.bin", "member.lzh", "link-to-source", "hard-source", "link-to-member",
    "dir",        "link-to-missing", "missing.bin", "out.bin",   "gone.bin"};

void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    require(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && close(fd) == 0);
}

// The folder as every input finds it.
void lay_out_folder(std::span<const std::uint8_t> source, std::span<const std::uint8_t> member)
{
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(".")) {
        std::filesystem::remove_all(entry.path());
    }
    write_bytes("source.bin", source);
    write_bytes("member.lzh", member);
    std::filesystem::create_symlink("source.bin", "link-to-source");
    std::filesystem::create_hard_link("source.bin", "hard-source");
    std::filesystem::create_symlink("member.lzh", "link-to-member");
    std::filesystem::create_symlink("gone.bin", "link-to-missing");
    std::filesystem::create_directory("dir");
}

std::vector<std::uint8_t> bytes_of(const std::string& path)
{
    return read_whole_file(path, 1u << 20).bytes;
}

void require_no_stray_files()
{
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        require(std::find(known_names.begin(), known_names.end(), name) != known_names.end());
    }
}

void pack(fuzz_image::InputBytes& in, std::span<const std::uint8_t> source, const std::vector<std::uint8_t>& member)
{
    const PathChoice& from = paths[in.byte() % paths.size()];
    const PathChoice& to = paths[in.byte() % paths.size()];
    PackFileRequest request;
    request.source_path = std::string(from.path);
    request.member_path = std::string(to.path);
    std::span<const std::uint8_t> name = in.take(in.byte() % 48);
    request.stored_name.assign(name.begin(), name.end());
    request.address = LoadAddress{in.word(), in.word()};
    request.store_only = (in.byte() & 1) != 0;
    request.largest_source = in.word();
    PackedFile packed = pack_member_file(request);
    require_no_stray_files();
    bool same_file = from.file != Identity::none && from.file == to.file;
    if (same_file && from.file != Identity::folder) {
        require(packed.failure.code == MemberFileError::output_is_input);
    }
    if (failed(packed.failure)) {
        require(bytes_of("member.lzh") == member);
        return;
    }
    // Only a file can be packed: the source, or the member file taken as a source.
    require(from.file == Identity::source || from.file == Identity::member);
    std::span<const std::uint8_t> packed_source = from.file == Identity::source ? source : std::span(member);
    require(packed_source.size() <= request.largest_source);
    ExpandedMember expanded = expand_from_member(bytes_of(request.member_path));
    require(expanded.outcome == ExpansionEnd::expanded && !failed(expanded.failure));
    require(std::equal(expanded.data.begin(), expanded.data.end(), packed_source.begin(), packed_source.end()));
}

void unpack(fuzz_image::InputBytes& in, const std::vector<std::uint8_t>& member)
{
    const PathChoice& from = paths[in.byte() % paths.size()];
    const PathChoice& to = paths[in.byte() % paths.size()];
    std::vector<std::uint8_t> from_bytes = bytes_of(std::string(from.path));
    UnpackedFile unpacked = unpack_member_file(std::string(from.path), std::string(to.path));
    require_no_stray_files();
    if (from.file != Identity::none && from.file != Identity::folder && from.file == to.file) {
        require(unpacked.failure.code == MemberFileError::output_is_input);
    }
    if (to.file != Identity::member) {
        require(bytes_of("member.lzh") == member);
    }
    if (unpacked.outcome == ExpansionEnd::expanded && !failed(unpacked.failure)) {
        ExpandedMember expanded = expand_from_member(from_bytes);
        require(bytes_of(std::string(to.path)) == expanded.data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = fuzz_scratch::make_folder("quilx-fuzz-member-paths-");
    int here = open(".", O_RDONLY | O_DIRECTORY);
    require(here >= 0 && chdir(folder.c_str()) == 0);
    fuzz_image::InputBytes in{std::span<const std::uint8_t>(data, size)};
    bool packing = (in.byte() & 1) != 0;
    std::span<const std::uint8_t> source = in.take(in.word() % 0x2000);
    std::span<const std::uint8_t> given_member = in.take(in.word() % 0x2000);
    // The member file: the input's bytes, or the member of the source when they are none.
    std::vector<std::uint8_t> member(given_member.begin(), given_member.end());
    if (member.empty()) {
        member = compress_to_member(CompressRequest{source, "source.bin", LoadAddress{0x4012, 0}, false}).bytes;
    }
    lay_out_folder(source, member);
    if (packing) {
        pack(in, source, member);
    } else {
        unpack(in, member);
    }
    require(fchdir(here) == 0 && close(here) == 0);
    return 0;
}
