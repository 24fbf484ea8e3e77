/*
 * Implements the encoding layer: error texts built from errno, buffered writers that hand
 * 8192-byte blocks to a sink (a file through AtomicFile, or memory), varint and string encoders,
 * and readers that refill from a descriptor or fail at the end of a span. Decoders check each
 * varint's width and each string's UTF-8 before returning, and consume only bytes that actually
 * arrive.
 */
#include "codec/codec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace dravik::codec {

std::string os_reason(int err) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be buf.
    return strerror_r(err, buf, sizeof buf);
}

std::string os_error_text(int err) { return os_reason(err) + " (os error " + std::to_string(err) + ")"; }

void fail_create(int err) { throw FileError("Failed to create file: " + os_error_text(err)); }
void fail_open(int err) { throw FileError("Failed to open file: " + os_error_text(err)); }
// Unlike the FileError texts, this keeps only the reason, without the " (os error n)" suffix.
void fail_write(int err) { throw FormatError(std::string(MSG_WRITE_FULL) + " (" + os_reason(err) + ")"); }

// ------------------------------------------------------------------ writing

void Writer::put(const uint8_t *data, std::size_t n) {
    while (n > 0) {
        // Draining happens only when the buffer is full, so a put that exactly fills it leaves the
        // block buffered until the next put or flush().
        if (len_ == buf_.size()) drain();
        std::size_t k = std::min(n, buf_.size() - len_);
        std::memcpy(buf_.data() + len_, data, k);
        len_ += k;
        data += k;
        n -= k;
    }
}

void Writer::drain() {
    if (len_ == 0) return;
    std::size_t n = len_;
    len_ = 0;  // a failed sink loses the block; the error reports it
    sink(buf_.data(), n);
}

void FileWriter::sink(const uint8_t *data, std::size_t n) {
    if (int err = file_.write(data, n)) fail_write(err);
}

void FileWriter::close() {
    flush();
    // A sync or close errno becomes FormatError here, while a failed rename already throws
    // FileError from commit() itself.
    if (int err = file_.commit()) fail_write(err);
}

void write_varint(Writer &w, uint64_t v) {
    // Low seven bits first, high bit marking continuation: 300 becomes 0xAC 0x02.
    while (v >= 0x80) {
        w.put(uint8_t(v | 0x80));
        v >>= 7;
    }
    w.put(uint8_t(v));
}

void write_len(Writer &w, std::size_t n) {
    // No file this system writes comes near; refuse rather than wrap.
    if (n > std::numeric_limits<uint32_t>::max()) throw FormatError(MSG_WRITE_FULL);
    write_varint(w, n);
}

void write_str(Writer &w, const std::string &s) {
    write_len(w, s.size());
    w.put(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// ------------------------------------------------------------------ reading

void Reader::get_into(std::string &out, std::size_t n) {
    while (n > 0) {
        // Data is appended chunk by chunk, so a short input throws from refill() after a partial
        // append rather than allocating n bytes up front.
        if (pos_ == end_) refill();
        std::size_t k = std::min(n, std::size_t(end_ - pos_));
        out.append(reinterpret_cast<const char *>(pos_), k);
        pos_ += k;
        n -= k;
    }
}

FileReader::FileReader(const std::string &path) {
    // c_str() would end the path at an embedded NUL and open a different file, so such a path is
    // refused as EINVAL.
    if (path.find('\0') != std::string::npos) fail_open(EINVAL);
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) fail_open(errno);
}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

void FileReader::refill() {
    ssize_t k;
    do {
        k = ::read(fd_, buf_.data(), buf_.size());
    } while (k < 0 && errno == EINTR);
    // End of file and read errors (a directory, an I/O error) alike.
    if (k <= 0) throw FormatError(MSG_UNEXPECTED_END);
    pos_ = buf_.data();
    end_ = buf_.data() + k;
}

void SpanReader::refill() { throw FormatError(MSG_UNEXPECTED_END); }

uint64_t read_varint(Reader &r, unsigned bits) {
    // For bits=32 this gives 5 bytes with last_bits=4, so a fifth byte must be below 16; for
    // bits=64, 10 bytes with last_bits=1.
    const unsigned max_bytes = (bits + 6) / 7;
    const unsigned last_bits = bits - 7 * (max_bytes - 1);
    uint64_t out = 0;
    for (unsigned i = 0; i < max_bytes; ++i) {
        uint8_t b = r.get();
        out |= uint64_t(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            if (i == max_bytes - 1 && b >= (1u << last_bits)) throw FormatError(MSG_BAD_VARINT);
            return out;
        }
    }
    throw FormatError(MSG_BAD_VARINT);
}

std::size_t read_usize(Reader &r) {
    uint64_t v = read_u64(r);
    // Can only fire where size_t is narrower than 64 bits.
    if (v > std::numeric_limits<std::size_t>::max()) throw FormatError(MSG_BAD_VALUE);
    return std::size_t(v);
}

std::string read_str(Reader &r) {
    std::size_t n = read_len(r);
    std::string s;
    // A corrupt huge length reserves at most 64 KiB, then fails once the data runs out.
    s.reserve(bounded_reserve(n, 1));
    r.get_into(s, n);
    if (!valid_utf8(reinterpret_cast<const uint8_t *>(s.data()), s.size())) throw FormatError(MSG_BAD_UTF8);
    return s;
}

bool valid_utf8(const uint8_t *p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        unsigned len;
        uint8_t lo = 0x80, hi = 0xbf;  // allowed range of the second byte
        // Leading bytes 0x80–0xC1 and 0xF5–0xFF all fall to the final else: continuation bytes,
        // overlong two-byte forms, or beyond U+10FFFF.
        if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            if (c == 0xe0) lo = 0xa0;       // no overlong forms
            if (c == 0xed) hi = 0x9f;       // no surrogates
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            if (c == 0xf0) lo = 0x90;       // no overlong forms
            if (c == 0xf4) hi = 0x8f;       // nothing above U+10FFFF
        } else {
            return false;
        }
        // A sequence cut off by the end of the data is rejected before any byte past n is read.
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (unsigned k = 2; k < len; ++k)
            if ((p[i + k] & 0xc0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace dravik::codec
