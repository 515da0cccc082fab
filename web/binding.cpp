// The page's entry points: plain C functions over the module's memory, called by quilx.js. A
// session and each reply are values the page owns through their pointers and frees when done;
// the module keeps no state of its own. Bytes go in as a pointer and a length that the page
// filled; text goes in as a NUL-ended UTF-8 string.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "web/session.h"

namespace {

std::span<const std::uint8_t> bytes_at(const std::uint8_t* bytes, std::size_t size)
{
    return bytes == nullptr ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(bytes, size);
}

std::string text_at(const char* text)
{
    return text == nullptr ? std::string() : std::string(text);
}

PageReply* handed_over(PageReply reply)
{
    return new PageReply(std::move(reply));
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE PageSession* quilx_open(const char* name, const std::uint8_t* bytes, std::size_t size)
{
    return new PageSession(open_session(text_at(name), bytes_at(bytes, size)));
}

EMSCRIPTEN_KEEPALIVE void quilx_close(PageSession* session)
{
    delete session;
}

EMSCRIPTEN_KEEPALIVE int quilx_reply_ok(const PageReply* reply)
{
    return reply->ok ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* quilx_reply_data(const PageReply* reply)
{
    return reply->bytes.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t quilx_reply_size(const PageReply* reply)
{
    return reply->bytes.size();
}

EMSCRIPTEN_KEEPALIVE void quilx_reply_free(PageReply* reply)
{
    delete reply;
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_kinds()
{
    return handed_over(kinds_reply());
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_inspection_json(const PageSession* session)
{
    return handed_over(inspection_json_reply(*session));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_inspection_text(const PageSession* session)
{
    return handed_over(inspection_text_reply(*session));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_space_map(const PageSession* session)
{
    return handed_over(space_map_reply(*session));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_verify(const PageSession* session)
{
    return handed_over(verify_reply(*session));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_extract(const PageSession* session, unsigned row)
{
    return handed_over(extract_reply(*session, row));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_logo(const PageSession* session, unsigned row)
{
    return handed_over(logo_reply(*session, row));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_add(PageSession* session, const char* kind, unsigned slot,
                                          const char* load_address, const char* name, const std::uint8_t* bytes,
                                          std::size_t size)
{
    return handed_over(
        add_to_session(*session, text_at(kind), slot, text_at(load_address), text_at(name), bytes_at(bytes, size)));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_replace(PageSession* session, unsigned row, const std::uint8_t* bytes,
                                              std::size_t size)
{
    return handed_over(replace_in_session(*session, row, bytes_at(bytes, size)));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_release(PageSession* session, unsigned row)
{
    return handed_over(release_from_session(*session, row));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_image(const PageSession* session)
{
    return handed_over(PageReply{true, session->current});
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_pack(const char* name, const std::uint8_t* bytes, std::size_t size)
{
    return handed_over(pack_member_file(text_at(name), bytes_at(bytes, size)));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_unpack(const std::uint8_t* bytes, std::size_t size)
{
    return handed_over(unpack_member_file(bytes_at(bytes, size)));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_changes_json(const PageSession* session)
{
    return handed_over(changes_json_reply(*session));
}

EMSCRIPTEN_KEEPALIVE PageReply* quilx_changes_text(const PageSession* session)
{
    return handed_over(changes_text_reply(*session));
}

}  // extern "C"
