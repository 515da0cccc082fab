// Making the member of an add: the source compressed under its stored name, with what the DOS
// front shows of it said ("Adding NAME ", the ratio) and the progress handed to the front, and
// left as the member file of the run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image/layout.h"
#include "lzh/codec.h"
#include "lzh/streams.h"
#include "platform/outcome.h"

// Called for each progress event of a compression with what the operation has said so far, so
// that a front that shows messages as they come shows them before the mark. May be empty.
using ProgressHook = std::function<void(const Outcome& said, CompressEvent event)>;

// The compression request of a member: source under stored_name with the LoadAddress text.
CompressRequest member_request(std::span<const std::uint8_t> source, std::string_view stored_name,
                               std::string_view load_address_text);

// Compresses source under stored_name with the LoadAddress text (only its first nine
// characters count) and leaves it as the member file.
std::optional<ImageBytes> make_member(std::span<const std::uint8_t> source, std::string_view stored_name,
                                      std::string_view load_address_text, const ProgressHook& progress, Outcome& said);

// The same for a file; nothing also when it cannot be read ("Can't open NAME" said, the ending
// left as it is).
std::optional<ImageBytes> make_member_from_file(const std::string& source_path, std::string_view stored_name,
                                                std::string_view load_address_text, const ProgressHook& progress,
                                                Outcome& said);
