// The manifest's SHA-256 against the standard's vectors, at the lengths where the padding takes
// one block or two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder/sha256.h"

namespace {

std::string sha_of(const std::string& text)
{
    return sha256_hex(std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(Sha256, KnownVectors)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: two padding blocks
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, digest] : vectors) {
        SCOPED_TRACE(text.size());
        EXPECT_EQ(sha_of(text), digest);
    }
}

}  // namespace
