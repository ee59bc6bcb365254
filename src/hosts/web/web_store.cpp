/*
 * Keeps the whole player file as one string in bytes_ and serves reads and writes by offset from
 * it. open() brings the string in from the browser's storage where needed. write() builds the
 * changed file beside the old one, stores it if this is the stored file, and only then replaces
 * bytes_ and tells the observer. A failed write thus leaves memory and storage agreeing.
 */
#include "hosts/web/web_store.h"

#include <algorithm>
#include <cstdint>

#include "hosts/web/page_bridge.h"
#include "hosts/web/page_protocol.h"

namespace hosts {

using machine::FileError;
using machine::FileFault;

WebStore::WebStore() : stored_(true) {}

WebStore::WebStore(std::optional<std::string> bytes)
    : stored_(false),
      loaded_(true),
      bytes_(std::move(bytes)),
      firstTaken_(true),
      firstRead_(bytes_) {}

std::unique_ptr<WebStore> WebStore::copyOfStored() {
    auto store = std::make_unique<WebStore>(std::nullopt);
    // The constructor has marked the empty start as loaded; clearing the mark makes the first
    // open() or bytes() call load().
    store->loaded_ = false;
    return store;
}

void WebStore::load() {
    const int length = nk_store_load(name_.c_str());
    // Both failures are tested before the sign, because any other negative length means that there
    // is no file.
    if (length == page::storeLoad::unusable) throw FileError{FileFault::notReady};
    // the stored value is left as it is
    if (length == page::storeLoad::damaged) throw FileError{FileFault::ioError};
    if (length < 0) {
        bytes_.reset();
    } else {
        // Sized first, because the copy fills this buffer in place. Length 0 gives an empty file,
        // which is not the same as none.
        bytes_.emplace(static_cast<std::size_t>(length), '\0');
        nk_store_copy(reinterpret_cast<std::uint8_t*>(bytes_->data()));
    }
    loaded_ = true;
    // A later load replaces bytes_ but must not move firstRead_; the flag is needed because an
    // empty firstRead_ can also mean that no file was found.
    if (!firstTaken_) {
        firstTaken_ = true;
        firstRead_ = bytes_;
    }
}

void WebStore::open(const std::string& name) {
    name_ = name;
    // the stored file is read again at each opening: another tab may have written it; a
    // copy of it is read once
    if (stored_ || !loaded_) load();
    // A missing file becomes an empty one in memory only; storage gets it with the first write.
    if (!bytes_) bytes_.emplace();
    open_ = true;
}

void WebStore::read(std::int64_t offset, std::span<std::uint8_t> out) const {
    // Zeros first, so whatever lies past the end reads as zero: 8 bytes at offset 6 of a 10-byte
    // file give 4 bytes and 4 zeros.
    std::fill(out.begin(), out.end(), 0);
    if (!bytes_ || offset < 0 || static_cast<std::uint64_t>(offset) >= bytes_->size()) return;
    const std::size_t at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(out.size(), bytes_->size() - at);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes_->data()) + at, n, out.begin());
}

void WebStore::write(std::int64_t offset, std::span<const std::uint8_t> data) {
    if (!open_ || offset < 0) throw FileError{FileFault::ioError};
    std::string next = bytes_.value_or(std::string());
    const std::size_t at = static_cast<std::size_t>(offset);
    // A write past the end fills the gap with zeros: 4 bytes at offset 10 of a 6-byte file make it
    // 14 long, with 6 to 9 zero.
    if (next.size() < at + data.size()) next.resize(at + data.size(), '\0');
    std::copy(data.begin(), data.end(), next.begin() + static_cast<std::ptrdiff_t>(at));
    if (stored_) {
        const int status =
            nk_store_put(name_.c_str(), reinterpret_cast<const std::uint8_t*>(next.data()),
                         static_cast<int>(next.size()));
        // the old bytes stay, here as in the browser's storage
        if (status == page::storePut::overQuota) throw FileError{FileFault::diskFull};
        if (status != page::storePut::done) throw FileError{FileFault::ioError};
    }
    bytes_ = std::move(next);
    if (observer_) observer_(offset, data);
}

std::optional<std::string> WebStore::bytes() {
    if (!loaded_) {
        try {
            load();
        } catch (const FileError&) {
            // A failed load looks like no file here; loaded_ stays false, so the next call tries
            // again.
            return std::nullopt;
        }
    }
    return bytes_;
}

}  // namespace hosts
