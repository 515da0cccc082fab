// SHA-256 (FIPS 180-4) of a byte span, as 64 lower-case hexadecimal digits: the fingerprint of a
// member file that the manifest records, so that a changed member is a changed line of it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

std::string sha256_hex(std::span<const std::uint8_t> bytes);
