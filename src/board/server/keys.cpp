/*
 * Loads the board's secret key file, creating it when absent, and provides the OpenSSL-based
 * helpers for MACs, hashes, random bytes and comparison. The file holds the current key on its
 * first line and optionally a previous one on its second, each as 64 hexadecimal digits.
 * loadOrCreateKeyFile reads first, writes a new random key only if there is no file, and reads
 * again if creating it failed. Problems with the file are thrown as std::runtime_error naming its
 * path.
 */
#include "board/server/keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/server/encoding.h"
#include "board/server/limits.h"

namespace board_server {
namespace {

std::runtime_error fileError(const std::filesystem::path& path, const std::string& what) {
    return std::runtime_error("secret file " + path.string() + ": " + what);
}

std::optional<Key> parseKeyLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.size() != 64) return std::nullopt;
    const auto bytes = fromHex(line);
    if (!bytes) return std::nullopt;
    Key key;
    std::memcpy(key.data(), bytes->data(), key.size());
    return key;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO would wait here for a writer, for ever; it is refused below
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Only a missing file yields nullopt, which makes the caller create one. An existing file
        // that cannot be opened must throw instead.
        if (errno == ENOENT) return std::nullopt;
        throw fileError(path, std::strerror(errno));
    }
    struct stat st {};
    // Checked on the open descriptor, so the file examined is the one read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw fileError(path, "not a regular file");
    }
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close() may overwrite errno.
            const int e = errno;
            ::close(fd);
            throw fileError(path, std::strerror(e));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each chunk, so memory use stays within 1024 bytes of the limit however
        // long the file is.
        if (text.size() > kMaxSecretFileBytes) {
            ::close(fd);
            throw fileError(path, "too large to be a key file");
        }
    }
    ::close(fd);
    return text;
}

void writeNewKeyFile(const std::filesystem::path& path, const Key& key) {
    // O_EXCL: two instances starting together must not each write a key of their own
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw fileError(path, std::string("cannot be created: ") + std::strerror(errno));
    const std::string text = toHex(key) + "\n";
    std::size_t done = 0;
    // write() may take fewer bytes than asked for, so it goes on from where it stopped. On failure
    // the partial file is removed, or the next start would find a broken key.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw fileError(path, std::string("cannot be written: ") + std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // The key must be on disk before it is used: one lost in a crash would be replaced by another
    // at the next start.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(path.c_str());
        throw fileError(path, "cannot be written");
    }
}

}  // namespace

KeyFile loadOrCreateKeyFile(const std::filesystem::path& path) {
    auto text = readSmallFile(path);
    if (!text) {
        Key key;
        randomBytes(key);
        try {
            writeNewKeyFile(path, key);
            // Returned without the checks below, as the file was just created with mode 0600.
            return KeyFile{key, std::nullopt};
        } catch (const std::runtime_error&) {
            // another instance created it first: take its key
            text = readSmallFile(path);
            // Still no file, so creation failed for another reason, such as a missing directory;
            // the first error is rethrown.
            if (!text) throw;
        }
    }
    struct stat st {};
    // Any permission bit for group or others is refused: 0640 & 077 leaves 040, while 0600 leaves
    // 0.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        throw fileError(path, "readable by others (it must be mode 0600)");
    KeyFile keys;
    std::string_view rest = *text;
    const auto firstEnd = rest.find('\n');
    const auto current = parseKeyLine(rest.substr(0, firstEnd));
    if (!current) throw fileError(path, "its first line is not a key of 64 hexadecimal digits");
    keys.current = *current;
    if (firstEnd != std::string_view::npos) {
        // "KEY\n" leaves an empty rest and so no previous key. A second line of spaces is not
        // empty and throws; lines after the second are ignored.
        rest.remove_prefix(firstEnd + 1);
        const auto secondEnd = rest.find('\n');
        const std::string_view second = rest.substr(0, secondEnd);
        if (!second.empty()) {
            const auto previous = parseKeyLine(second);
            if (!previous) throw fileError(path, "its second line is not a key");
            keys.previous = *previous;
        }
    }
    return keys;
}

std::string fingerprint(const Key& key) {
    // a hash of a labelled key, so the fingerprint is no HMAC the board ever computes
    static constexpr std::string_view kLabel = "noknok-board key fingerprint\n";
    std::vector<std::uint8_t> input(kLabel.begin(), kLabel.end());
    input.insert(input.end(), key.begin(), key.end());
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(input.data(), input.size(), digest);
    // Wipes the copy of the key before the vector's memory is released.
    OPENSSL_cleanse(input.data(), input.size());
    return toHex(std::span<const std::uint8_t>(digest, sizeof digest));
}

std::array<std::uint8_t, 32> hmacSha256(const Key& key, std::string_view message) {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = 0;
    // The returned length is checked as well, so a short MAC is never handed out padded with
    // zeros.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(),
              &length) ||
        length != out.size())
        throw std::runtime_error("HMAC-SHA-256 failed");
    return out;
}

void randomBytes(std::span<std::uint8_t> out) {
    // Throws rather than leaving the buffer as it was, which could otherwise pass for a random
    // key.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
        throw std::runtime_error("the random number generator failed");
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Lengths are compared first, which keeps CRYPTO_memcmp within both spans. Its time does not
    // depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sha256Base64(std::string_view data) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    // 32 bytes encode to 4 * 11 = 44 characters plus a terminating zero, so 64 is enough. n is 44
    // and leaves the zero out.
    unsigned char text[64];
    const int n = EVP_EncodeBlock(text, digest, sizeof digest);
    return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

}  // namespace board_server
