/*
 * Exercises the codec's byte encoding: varints of 32- and 64-bit quantities, length-prefixed UTF-8
 * strings and sequences, and the save_file/load_file pair that streams an encoding to disk.
 * Decoding cases run through decode_error, which turns the FormatError thrown while decoding from
 * a SpanReader into its message, so each expectation compares one exact message constant. File
 * cases share a per-process temporary directory. They check the file mode, truncation on a second
 * save, and the error classes and prefixes of failing opens, reads and writes. They also check
 * that a save failing part-way keeps the old file.
 */
#include "codec/codec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace dravik::codec;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs fn on a reader over b and returns the FormatError message, or "no error" when fn returns
// normally; exceptions of any other type pass through and fail the test.
std::string decode_error(const Bytes &b, const std::function<void(Reader &)> &fn) {
    SpanReader r(b);
    try {
        fn(r);
    } catch (const FormatError &e) {
        return e.what();
    }
    return "no error";
}

fs::path temp_dir() {
    // Named after the process id, so test processes running at once get separate directories;
    // create_directories does not fail when the directory already exists.
    auto p = fs::temp_directory_path() / ("dravik_codec_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
}

Bytes read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    // The default-constructed iterator is the end-of-stream iterator, so this copies every byte up
    // to the end of the file.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Varint, ShortestFormAndRoundTrip) {
    // Seven bits per byte, low group first, top bit set on every byte but the last: 300 is
    // 0b10_0101100, so the first byte is 0x2c|0x80 = 0xac and the second is 300>>7 = 2. The
    // all-ones rows show the widths: 32 bits take five bytes, 64 bits take ten.
    const std::pair<uint64_t, Bytes> cases[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x80, 0x01}},
        {300, {0xac, 0x02}},
        {0x02000008, {0x88, 0x80, 0x80, 0x10}},
        {0xffffffffu, {0xff, 0xff, 0xff, 0xff, 0x0f}},
        {~uint64_t(0), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
    };
    for (const auto &[value, bytes] : cases) {
        BytesWriter w;
        write_varint(w, value);
        // The writer must give exactly this shortest form; the value is printed as context on
        // failure.
        EXPECT_EQ(w.bytes(), bytes) << value;
        SpanReader r(bytes);
        EXPECT_EQ(read_varint(r, 64), value);
        // A remaining() of zero shows the reader consumed every byte of the encoding and no more.
        EXPECT_EQ(r.remaining(), 0u);
        // Values that fit 32 bits also decode through read_u32 from the same bytes, so both widths
        // share one format.
        if (value <= 0xffffffffu) {
            SpanReader r32(bytes);
            EXPECT_EQ(read_u32(r32), value);
        }
    }
}

TEST(Varint, LimitsAndTruncation) {
    auto u32 = [](Reader &r) { read_u32(r); };
    auto u64 = [](Reader &r) { read_u64(r); };
    // Fifth byte of a 32-bit quantity: only the low four bits may be set.
    EXPECT_EQ(decode_error({0xff, 0xff, 0xff, 0xff, 0x0f}, u32), "no error");
    // Four full bytes carry 28 bits, leaving four for the fifth byte; 0x10 would set bit 32.
    EXPECT_EQ(decode_error({0xff, 0xff, 0xff, 0xff, 0x10}, u32), MSG_BAD_VARINT);
    // A sixth byte is refused even though the value is zero: the fifth byte 0x80 has its
    // continuation bit set, which lies above the four allowed bits.
    EXPECT_EQ(decode_error({0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, u32), MSG_BAD_VARINT);
    // A non-minimal but in-range form is accepted.
    EXPECT_EQ(decode_error({0x80, 0x80, 0x00}, u32), "no error");
    // Tenth byte of a 64-bit quantity: only the lowest bit.
    Bytes nine(9, 0xff);
    auto with = [&](uint8_t last) {
        Bytes b = nine;
        b.push_back(last);
        return b;
    };
    // Nine bytes carry 63 bits, so the tenth may hold only bit 63: 0x01 passes, 0x02 would be bit
    // 64, and 0x80 asks for an eleventh byte.
    EXPECT_EQ(decode_error(with(0x01), u64), "no error");
    EXPECT_EQ(decode_error(with(0x02), u64), MSG_BAD_VARINT);
    EXPECT_EQ(decode_error(with(0x80), u64), MSG_BAD_VARINT);
    // Ends inside a varint, or before it.
    EXPECT_EQ(decode_error({0x80, 0x80}, u32), MSG_UNEXPECTED_END);
    EXPECT_EQ(decode_error({}, u64), MSG_UNEXPECTED_END);
}

TEST(Strings, Utf8Validation) {
    const std::pair<Bytes, bool> cases[] = {
        {{'c', 'x'}, true},
        {{'u', 0xe2, 0x80, 0xa0}, true},          // dagger
        {{0xf0, 0x9f, 0x98, 0x80}, true},         // U+1F600
        {{0xf4, 0x8f, 0xbf, 0xbf}, true},         // U+10FFFF
        {{0xc0, 0x80}, false},                    // overlong NUL
        {{0xe0, 0x80, 0x80}, false},              // overlong
        {{0xed, 0xa0, 0x80}, false},              // surrogate
        {{0xf4, 0x90, 0x80, 0x80}, false},        // above U+10FFFF
        {{0xe2, 0x80}, false},                    // truncated sequence
        {{0x80}, false},                          // lone continuation
        {{0xff}, false},
        {{'a', 0xc3, 'b'}, false},
    };
    for (const auto &[text, ok] : cases) {
        // Every case is shorter than 128 bytes, so its length prefix is the single byte equal to
        // its size.
        Bytes enc = {uint8_t(text.size())};
        enc.insert(enc.end(), text.begin(), text.end());
        // The prefix covers exactly the bytes given, so a sequence cut short inside the string,
        // such as {0xe2, 0x80}, is bad UTF-8 rather than an end of data.
        EXPECT_EQ(decode_error(enc, [](Reader &r) { read_str(r); }), ok ? "no error" : MSG_BAD_UTF8)
            << testing::PrintToString(text);
    }
}

TEST(Strings, RoundTripAcrossBlocksAndHugeLengths) {
    // 3 * BLOCK_SIZE + 17 bytes, so the string spans several blocks and ends part-way into
    // another.
    std::string big(3 * BLOCK_SIZE + 17, 'q');
    BytesWriter w;
    // The empty string comes first to check that a zero length consumes only its prefix byte and
    // leaves the next string aligned.
    write_str(w, "");
    write_str(w, big);
    write_str(w, "tdg\xE2\x80\xA0");
    Bytes b = w.bytes();
    SpanReader r(b);
    EXPECT_EQ(read_str(r), "");
    EXPECT_EQ(read_str(r), big);
    EXPECT_EQ(read_str(r), "tdg\xE2\x80\xA0");
    // A declared length of 4 GiB with three bytes behind it: end of data, not
    // an allocation of the declared size.
    EXPECT_EQ(decode_error({0xff, 0xff, 0xff, 0xff, 0x0f, 'a', 'b', 'c'}, [](Reader &r) { read_str(r); }),
              MSG_UNEXPECTED_END);
    // The same holds for a sequence: a declared count of 0xffffffff with two bytes behind it ends
    // as end of data.
    EXPECT_EQ(decode_error({0xff, 0xff, 0xff, 0xff, 0x0f, 1, 2},
                           [](Reader &r) { read_seq<uint64_t>(r, [](Reader &r) { return read_u64(r); }); }),
              MSG_UNEXPECTED_END);
    // bounded_reserve caps the element count it hands out, so that count times the element size
    // stays within MAX_RESERVE_BYTES whatever count the data declares.
    EXPECT_LE(bounded_reserve(0xffffffffu, 24) * 24, MAX_RESERVE_BYTES);
}

TEST(Files, WriteReadModeAndTruncation) {
    auto dir = temp_dir();
    auto path = (dir / "data.bin").string();
    std::string payload(2 * BLOCK_SIZE + 5, 'z');
    // The umask is cleared so that the mode checked below is the one save_file requests; the old
    // mask is restored right after the save.
    mode_t old = ::umask(0);
    save_file(path, [&](Writer &w) {
        write_str(w, payload);
        write_u64(w, 42);
    });
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0666 means read and write for everyone and no execute bits.
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    auto back = load_file(path, [](Reader &r) {
        // Read into s first: two reads inside make_pair's argument list would run in an
        // unspecified order.
        auto s = read_str(r);
        return std::make_pair(s, read_u64(r));
    });
    EXPECT_EQ(back.first, payload);
    EXPECT_EQ(back.second, 42u);
    // Saving again truncates: only the new, shorter value remains.
    save_file(path, [&](Writer &w) { write_u32(w, 7); });
    // 7 fits in seven bits, so the whole file is the single byte 0x07.
    EXPECT_EQ(read_all(path), Bytes{7});
    // Truncated file.
    save_file(path, [&](Writer &w) { write_len(w, 3); });
    // A length of 3 with no bytes behind it; from a file, the reason is preceded by READ_PREFIX.
    try {
        load_file(path, [](Reader &r) { return read_str(r); });
        FAIL() << "no error";
    } catch (const FormatError &e) {
        EXPECT_EQ(std::string(e.what()), std::string(READ_PREFIX) + MSG_UNEXPECTED_END);
    }
    fs::remove_all(dir);
}

TEST(Files, FailuresAreReported) {
    auto dir = temp_dir();
    // Tells the two error classes apart by prefixing the class name, and returns "no error" when
    // fn does not throw.
    auto message = [](auto &&fn) -> std::string {
        try {
            fn();
        } catch (const FileError &e) {
            return std::string("FileError: ") + e.what();
        } catch (const FormatError &e) {
            return std::string("FormatError: ") + e.what();
        }
        return "no error";
    };
    auto missing = (dir / "no" / "such.bin").string();
    // rfind(text, 0) == 0 tests that the message starts with this text; the system's reason
    // follows it.
    EXPECT_EQ(message([&] { save_file(missing, [](Writer &w) { write_u32(w, 1); }); })
                  .rfind("FileError: Failed to create file: No such file or directory", 0),
              0u);
    // The failed save creates nothing at the path.
    EXPECT_FALSE(fs::exists(missing));
    // A path naming an existing directory cannot be created as a file.
    EXPECT_EQ(message([&] { save_file(dir.string(), [](Writer &) {}); }).rfind("FileError: Failed to create file: ", 0),
              0u);
    EXPECT_EQ(message([&] { load_file(missing, [](Reader &r) { return read_u32(r); }); })
                  .rfind("FileError: Failed to open file: ", 0),
              0u);
    // A directory opens but cannot be read: a read error.
    EXPECT_EQ(message([&] { load_file(dir.string(), [](Reader &r) { return read_u32(r); }); }),
              std::string("FormatError: ") + READ_PREFIX + MSG_UNEXPECTED_END);
    // A full device: small writes fail at the final flush, large ones at once;
    // the message names the system's reason.
    if (fs::exists("/dev/full")) {
        // One byte stays buffered until the final flush, while five blocks already fail when a
        // full block is written; both must report the same message with the system's ENOSPC text.
        for (std::size_t n : {std::size_t(1), 5 * BLOCK_SIZE}) {
            EXPECT_EQ(message([&] { save_file("/dev/full", [&](Writer &w) { write_str(w, std::string(n, 'x')); }); }),
                      std::string("FormatError: ") + WRITE_PREFIX + MSG_WRITE_FULL + " (" + os_reason(ENOSPC) + ")")
                << n;
        }
    }
    // An encoding that fails part-way, after whole blocks went out: the old
    // file stays as it was and nothing else is left in the directory.
    auto kept = (dir / "kept.bin").string();
    // The old content is the single byte 0x07.
    save_file(kept, [](Writer &w) { write_u32(w, 7); });
    EXPECT_EQ(message([&] {
                  save_file(kept, [](Writer &w) {
                      write_str(w, std::string(3 * BLOCK_SIZE, 'x'));
                      write_len(w, std::size_t(1) << 33);  // cannot be encoded
                  });
              }),
              std::string("FormatError: ") + WRITE_PREFIX + MSG_WRITE_FULL);
    // After the failed save the file still holds its earlier byte.
    EXPECT_EQ(read_all(kept), Bytes{7});
    // Exactly one entry, kept.bin, remains: nothing written part-way is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}
