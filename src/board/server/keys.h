#pragma once
// The key that signs challenges: read from its file or created there (mode 0600), never
// logged; the database keeps only its fingerprint.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace board_server {

using Key = std::array<std::uint8_t, 32>;

// The file holds the current key on its first line and, while a rotation is under way, the
// previous key on its second; each as 64 hexadecimal digits.
struct KeyFile {
    Key current{};
    std::optional<Key> previous;
};

// Reads the file, or creates it with a fresh key when it does not exist. Throws
// std::runtime_error with a message that names the file but never its content.
KeyFile loadOrCreateKeyFile(const std::filesystem::path& path);

// What the database stores in place of a key.
std::string fingerprint(const Key& key);

std::array<std::uint8_t, 32> hmacSha256(const Key& key, std::string_view message);
// Bytes from the system's CSPRNG (OpenSSL's, seeded by the kernel); throws when it fails.
void randomBytes(std::span<std::uint8_t> out);
// Compares without an early exit, so that the time taken tells nothing of where they differ.
bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
std::string sha256Base64(std::string_view data);

}  // namespace board_server
