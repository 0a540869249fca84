// A large baseline JPEG decoded in bands on several threads: the very bytes,
// flags and errors of the one-thread decode, whether the file went through
// bands (every sampling, table, size, crew, reduction and restart interval)
// or fell back to the whole decode (what the bands do not cut, and damage
// where a wrong parse would give wrong pixels without an error), who gets
// the threads, bands handed to a first step, and several decodes at once.
#include "codecs.h"
#include "image_files_support.h"
#include "jpeg_bands.h"
#include "read_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace files {
namespace {

// Every test asks for bands under a library thread count of its own, so
// that a crew of 16 has its helpers on a machine of 2 cores as on one of 64.
constexpr int32_t kThreadsForTests = 32;
// The decoder's least file for bands (jpeg_io.cpp): a file that is to fall
// back must not do so for its size alone.
constexpr size_t kLeastBanded = 256 << 10;

class JpegBands : public ImageFiles {
protected:
    void SetUp() override {
        ImageFiles::SetUp();
        previous_ = PixvaneSetThreadCount(kThreadsForTests);
    }
    void TearDown() override {
        PixvaneSetThreadCount(previous_);
        ImageFiles::TearDown();
    }

private:
    int32_t previous_ = 0;
};

// Samples of noise about `mean`, up to `spread` either side: a picture of a
// few hundred thousand pixels then compresses to a few hundred KiB. The
// engine's numbers are the same everywhere; a distribution's are not.
std::vector<uint8_t> Noise(int width, int height, int components, uint32_t seed, int mean = 128, int spread = 128) {
    std::mt19937 random(seed);
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height * components);
    for (uint8_t &v : rows)
        v = static_cast<uint8_t>(std::clamp(mean - spread + static_cast<int>(random() % (2u * spread)), 0, 255));
    return rows;
}

using Setup = std::function<void(jpeg_compress_struct &)>;

// A JPEG as libjpeg writes it at quality 95. `factors`: each component's
// sampling, empty for libjpeg's own; `stored`: the colour space written,
// JCS_UNKNOWN for libjpeg's choice for `space`; `more`: anything else.
struct Kind {
    const char *name;
    int width, height;
    int components;
    J_COLOR_SPACE space;
    std::vector<std::pair<int, int>> factors = {};
    bool optimise = false;
    J_COLOR_SPACE stored = JCS_UNKNOWN;
    Setup more = {};
};

Setup RestartEvery(int mcus, int rows = 0) {
    return [=](jpeg_compress_struct &info) {
        info.restart_interval = static_cast<unsigned>(mcus);
        info.restart_in_rows = rows;
    };
}

// libjpeg codes every component of RGB and CMYK with the same tables.
void SecondTables(jpeg_compress_struct &info) {
    for (int c = 1; c < info.num_components; ++c) info.comp_info[c].dc_tbl_no = info.comp_info[c].ac_tbl_no = 1;
}

std::string MakeJpeg(const Kind &k, const std::vector<uint8_t> &rows, const Setup &more = {}) {
    return LibjpegFile(k.width, k.height, k.components, k.space, rows.data(), [&](jpeg_compress_struct &info) {
        if (k.stored != JCS_UNKNOWN) jpeg_set_colorspace(&info, k.stored);
        jpeg_set_quality(&info, 95, TRUE);
        info.optimize_coding = k.optimise;
        for (size_t c = 0; c < k.factors.size(); ++c) {
            info.comp_info[c].h_samp_factor = k.factors[c].first;
            info.comp_info[c].v_samp_factor = k.factors[c].second;
        }
        if (k.more) k.more(info);
        if (more) more(info);
    });
}

std::string MakeJpeg(const Kind &k, const Setup &more = {}) {
    return MakeJpeg(k, Noise(k.width, k.height, k.components, static_cast<uint32_t>(k.width * 7919 + k.height)),
                    more);
}

struct Outcome {
    bool ok = false;
    std::string error;
    Picture picture;
    Metadata metadata;
    bool banded = false;  // this decode went through bands
};

ReadOptions WithThreads(int threads, int reduction = 1) {
    ReadOptions options;
    options.decode_threads = threads;
    if (reduction > 1) options.reduction = [reduction](int64_t, int64_t) { return reduction; };
    return options;
}

Outcome DecodeWith(const std::string &file, const ReadOptions &options) {
    Outcome r;
    const int64_t before = px::files::testing::JpegBandDecodes();
    r.ok = DecodeImage(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &r.picture, &r.metadata, nullptr,
                       options, &r.error);
    r.banded = px::files::testing::JpegBandDecodes() > before;
    return r;
}

Outcome DecodeWith(const std::string &file, int threads, int reduction = 1) {
    return DecodeWith(file, WithThreads(threads, reduction));
}

// The first row (from the top) in which the two differ, or -1.
int32_t FirstRowApart(const Picture &a, const Picture &b) {
    for (int32_t y = 0; y < a.height(); ++y)
        if (std::memcmp(a.TopRow(y), b.TopRow(y), a.stride()) != 0) return y;
    return -1;
}

void ExpectSame(const Outcome &banded, const Outcome &whole) {
    EXPECT_EQ(banded.ok, whole.ok);
    EXPECT_EQ(banded.error, whole.error);
    ASSERT_EQ(static_cast<bool>(banded.picture), static_cast<bool>(whole.picture));
    EXPECT_EQ(banded.metadata.reduction, whole.metadata.reduction);
    EXPECT_EQ(banded.metadata.grey, whole.metadata.grey);
    if (!whole.picture) return;
    ASSERT_EQ(banded.picture.width(), whole.picture.width());
    ASSERT_EQ(banded.picture.height(), whole.picture.height());
    EXPECT_EQ(banded.picture.flags(), whole.picture.flags());
    EXPECT_EQ(FirstRowApart(banded.picture, whole.picture), -1);
}

uint32_t Be16At(const std::string &s, size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[i]) << 8 | static_cast<uint8_t>(s[i + 1]));
}

// Where the segment of `marker` begins (its 0xFF), walking the segments
// from SOI; the scan's data begins after the SOS segment.
size_t SegmentAt(const std::string &file, uint8_t marker) {
    size_t i = 2;
    while (i + 4 <= file.size() && static_cast<uint8_t>(file[i + 1]) != marker) i += 2 + Be16At(file, i + 2);
    return i;
}

size_t ScanData(const std::string &file) {
    const size_t sos = SegmentAt(file, 0xDA);
    return sos + 2 + Be16At(file, sos + 2);
}

std::string Spliced(const std::string &file, size_t at, size_t remove, const std::string &insert) {
    return file.substr(0, at) + insert + file.substr(at + remove);
}

TEST_F(JpegBands, GiveTheWholeDecodesBytesForEverySamplingSizeCrewAndReduction) {
    const Kind kinds[] = {
        {"4:2:0", 701, 517, 3, JCS_RGB},
        {"4:2:0 optimised", 701, 517, 3, JCS_RGB, {}, true},
        {"4:2:2", 601, 437, 3, JCS_RGB, {{2, 1}, {1, 1}, {1, 1}}},
        {"4:4:4", 501, 337, 3, JCS_RGB, {{1, 1}, {1, 1}, {1, 1}}},
        {"4:4:0", 601, 437, 3, JCS_RGB, {{1, 2}, {1, 1}, {1, 1}}},
        {"4:1:1", 701, 517, 3, JCS_RGB, {{4, 1}, {1, 1}, {1, 1}}},
        // Ten blocks, the most an MCU holds.
        {"4 x 2 luma", 701, 517, 3, JCS_RGB, {{4, 2}, {1, 1}, {1, 1}}},
        {"chroma sampled unalike", 701, 517, 3, JCS_RGB, {{2, 2}, {1, 1}, {1, 2}}},
        {"MCU rows of 32", 601, 437, 3, JCS_RGB, {{1, 4}, {1, 1}, {1, 1}}},
        {"grey", 701, 517, 1, JCS_GRAYSCALE},
        {"grey optimised", 701, 517, 1, JCS_GRAYSCALE, {}, true},
        {"RGB as stored", 431, 317, 3, JCS_RGB, {}, false, JCS_RGB, SecondTables},
        {"CMYK", 401, 263, 4, JCS_CMYK, {}, false, JCS_UNKNOWN, SecondTables},
        // Ink as it is, not inverted as Adobe's marker says.
        {"CMYK without an Adobe marker", 401, 263, 4, JCS_CMYK, {}, false, JCS_UNKNOWN,
         [](jpeg_compress_struct &info) {
             SecondTables(info);
             info.write_Adobe_marker = FALSE;
         }},
        {"YCCK", 600, 400, 4, JCS_CMYK, {}, true, JCS_YCCK},
        {"tall and narrow", 71, 3203, 3, JCS_RGB},
        // Bands begin where an interval does.
        {"a restart every MCU row", 701, 517, 3, JCS_RGB, {}, false, JCS_UNKNOWN, RestartEvery(0, 1)},
        {"a restart every 7 MCUs", 701, 517, 1, JCS_GRAYSCALE, {}, true, JCS_UNKNOWN, RestartEvery(7)},
        {"a restart every 3 MCU rows", 601, 437, 3, JCS_RGB, {{2, 1}, {1, 1}, {1, 1}}, false, JCS_UNKNOWN,
         RestartEvery(0, 3)},
        // Four MCU rows: two bands.
        {"short and wide", 4001, 64, 3, JCS_RGB},
    };
    // Every crew at full size, every reduction on some crew.
    const std::pair<int, int> reads[] = {{3, 1}, {4, 1}, {7, 1}, {16, 1}, {3, 2}, {7, 4}, {16, 8}};
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string file = MakeJpeg(k);
        for (const int reduction : kReductions) {
            const Outcome whole = DecodeWith(file, 1, reduction);
            ASSERT_TRUE(whole.ok) << whole.error;
            EXPECT_FALSE(whole.banded);
            EXPECT_EQ(whole.metadata.reduction, reduction);
            for (const auto &[crew, by] : reads) {
                if (by != reduction) continue;
                SCOPED_TRACE("a crew of " + std::to_string(crew) + " at 1/" + std::to_string(reduction));
                const Outcome banded = DecodeWith(file, crew, reduction);
                EXPECT_TRUE(banded.banded);
                ExpectSame(banded, whole);
            }
        }
    }
}

TEST_F(JpegBands, ComponentsOnTheSameTablesGiveTheWholeDecodesBytes) {
    // A guessed read a block out of step reads such a scan as well as the
    // true one and may never meet it; the file then falls back, and either
    // way gives the same bytes.
    const Kind kinds[] = {
        {"RGB as stored", 431, 317, 3, JCS_RGB, {}, false, JCS_RGB},
        {"CMYK", 401, 263, 4, JCS_CMYK},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string file = MakeJpeg(k);
        ExpectSame(DecodeWith(file, 7), DecodeWith(file, 1));
    }
}

TEST_F(JpegBands, FilesTheBandsDoNotCutFallBackToTheWholeDecode) {
    const Kind base{"4:2:0", 701, 517, 3, JCS_RGB};
    const std::string file = MakeJpeg(base);
    const size_t sos = SegmentAt(file, 0xDA), frame = SegmentAt(file, 0xC0), data = ScanData(file);
    const size_t end = file.size() - 2;
    ASSERT_EQ(file.compare(end, 2, "\xFF\xD9"), 0);
    jpeg_scan_info one_by_one[3] = {};
    for (int c = 0; c < 3; ++c) one_by_one[c] = {1, {c}, 0, 63, 0, 0};
    struct Case {
        const char *name;
        std::string bytes;
        bool banded;
    };
    const Case cases[] = {
        // What the bands take as it is.
        {"a comment and EXIF before the frame", Spliced(file, 2, 0, std::string("\xFF\xFE\0\6abcd\xFF\xE1\0\4xy", 14)),
         true},
        {"a restart interval of 0", Spliced(file, sos, 0, std::string("\xFF\xDD\0\4\0\0", 6)), true},
        {"an extended sequential frame", Spliced(file, frame + 1, 1, "\xC1"), true},
        {"bytes after the end marker", file + "trailing", true},
        {"a restart every 5 MCUs", MakeJpeg(base, RestartEvery(5)), true},
        // What they leave to the whole decode.
        {"progressive", MakeJpeg(base, [](jpeg_compress_struct &info) { jpeg_simple_progression(&info); }), false},
        {"arithmetic", MakeJpeg(base, [](jpeg_compress_struct &info) { info.arith_code = TRUE; }), false},
        // No MCU row but the first begins an interval.
        {"a restart every 1000 MCUs", MakeJpeg(base, RestartEvery(1000)), false},
        {"a scan for each component", MakeJpeg(base,
                                               [&](jpeg_compress_struct &info) {
                                                   info.scan_info = one_by_one;
                                                   info.num_scans = 3;
                                               }),
         false},
        {"grey sampled 2 x 2", MakeJpeg({"grey", 701, 517, 1, JCS_GRAYSCALE, {{2, 2}}}), false},
        {"three MCU rows", MakeJpeg({"wide", 6001, 40, 3, JCS_RGB}), false},
        {"cut in the scan", file.substr(0, data + (end - data) * 2 / 3), false},
        {"cut before the end marker", file.substr(0, end), false},
        // libjpeg does not see the few bytes it took in with the last MCU,
        // and warns of more.
        {"a byte between the scan and the end marker", Spliced(file, end, 0, "\x12"), false},
        {"bytes between the scan and the end marker", Spliced(file, end, 0, std::string(16, '\x12')), false},
        {"a fill byte before the end marker", Spliced(file, end, 0, "\xFF"), false},
        // MCUs on past the last, where later shares begin: met past the
        // scan's end.
        {"the scan twice over", Spliced(file, end, 0, file.substr(data, end - data)), false},
        {"a restart marker in a scan without intervals", Spliced(file, data + (end - data) / 2, 0, "\xFF\xD0"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.bytes.size(), kLeastBanded);
        const Outcome whole = DecodeWith(c.bytes, 1), banded = DecodeWith(c.bytes, 8);
        EXPECT_EQ(banded.banded, c.banded);
        ExpectSame(banded, whole);
    }
}

struct Damage {
    std::string name, bytes;
};

// Bits flipped, bytes taken out and put in all over the scan, and runs of
// ones no table has a code for, which libjpeg reads on past.
std::vector<Damage> DamageInScan(const std::string &file) {
    const size_t data = ScanData(file), bytes = file.size() - 2 - data;
    std::vector<Damage> damaged;
    for (size_t i = 0; i < 40; ++i) {
        const size_t at = data + (bytes - 1) * i / 39;
        std::string d = file;
        d[at] = static_cast<char>(d[at] ^ (1 << (i % 8)));
        damaged.push_back({"bit " + std::to_string(i % 8) + " of byte " + std::to_string(at) + " flipped", d});
    }
    for (size_t i = 1; i < 8; ++i) {
        const size_t at = data + bytes * i / 8;
        damaged.push_back({"byte " + std::to_string(at) + " taken out", Spliced(file, at, 1, "")});
        damaged.push_back({"a byte put in at " + std::to_string(at), Spliced(file, at, 0, "\x5A")});
    }
    const std::string ones("\xFF\0\xFF\0\xFF\0\xFF\0", 8);
    for (size_t i = 1; i < 48; ++i) {
        const size_t at = data + bytes * i / 48;
        damaged.push_back({"ones at " + std::to_string(at), Spliced(file, at, ones.size(), ones)});
    }
    return damaged;
}

// Where the restart markers are (their 0xFF).
std::vector<size_t> RestartMarkers(const std::string &file) {
    std::vector<size_t> markers;
    for (size_t i = ScanData(file); i + 1 < file.size(); ++i)
        if (file[i] == '\xFF' && (static_cast<uint8_t>(file[i + 1]) & 0xF8) == 0xD0) markers.push_back(i);
    return markers;
}

// The restart markers' damage, at markers all over the scan (some of them
// where a band ends): numbers out of order, a marker missing or doubled,
// fill bytes before one, an interval a byte long or short, and a byte after
// the last.
std::vector<Damage> DamageToRestarts(const std::string &file) {
    const std::vector<size_t> markers = RestartMarkers(file);
    std::vector<Damage> damaged;
    EXPECT_GE(markers.size(), 8u);
    for (size_t i = 1; i < 8 && markers.size() >= 8; ++i) {
        const size_t at = markers[markers.size() * i / 8];
        const std::string where = " at " + std::to_string(at);
        std::string renumbered = file;
        renumbered[at + 1] = static_cast<char>(0xD0 | ((renumbered[at + 1] + 1) & 7));
        damaged.push_back({"a marker numbered wrong" + where, renumbered});
        damaged.push_back({"a marker taken out" + where, Spliced(file, at, 2, "")});
        damaged.push_back({"a marker doubled" + where, Spliced(file, at, 0, file.substr(at, 2))});
        damaged.push_back({"a fill byte before a marker" + where, Spliced(file, at, 0, "\xFF")});
        damaged.push_back({"an interval a byte long" + where, Spliced(file, at, 0, "\x5A")});
        damaged.push_back({"an interval a byte short" + where, Spliced(file, at - 1, 1, "")});
    }
    damaged.push_back({"a byte after the last interval", Spliced(file, file.size() - 2, 0, "\x5A")});
    return damaged;
}

// Bands cut from files of any size while it lives, for tests of many
// decodes on small fixtures.
class SmallBands {
public:
    SmallBands() { px::files::testing::AllowSmallJpegBands(true); }
    ~SmallBands() { px::files::testing::AllowSmallJpegBands(false); }
    SmallBands(const SmallBands &) = delete;
    SmallBands &operator=(const SmallBands &) = delete;
};

// Damage that libjpeg reads as data changes coefficients (and, through the
// DC predictions, every block after it) without an error: a parse that
// went wrong there would give wrong pixels unseen. Each damaged file gives
// the same pixels or the same error both ways.
TEST_F(JpegBands, DamageInTheScanGivesTheSamePixelsOrTheSameError) {
    const SmallBands small;
    struct Base {
        Kind kind;
        bool in_scan, to_restarts;  // the damage done
    };
    // Grey has no rows above and below a band's own: each interval is in
    // one band alone.
    const Base bases[] = {
        {{"4:2:0", 301, 217, 3, JCS_RGB}, true, false},
        {{"grey optimised", 351, 259, 1, JCS_GRAYSCALE, {}, true}, true, false},
        {{"4:2:0, a restart every MCU row", 301, 217, 3, JCS_RGB, {}, false, JCS_UNKNOWN, RestartEvery(0, 1)}, true,
         true},
        {{"grey, a restart every 2 MCU rows", 351, 259, 1, JCS_GRAYSCALE, {}, false, JCS_UNKNOWN, RestartEvery(0, 2)},
         false, true},
    };
    for (const auto &[k, in_scan, to_restarts] : bases) {
        const std::string file = MakeJpeg(k);
        std::vector<Damage> damaged;
        if (in_scan) damaged = DamageInScan(file);
        if (to_restarts) {
            const std::vector<Damage> restarts = DamageToRestarts(file);
            damaged.insert(damaged.end(), restarts.begin(), restarts.end());
        }
        int exact = 0, failed = 0;
        for (const Damage &d : damaged) {
            SCOPED_TRACE(std::string(k.name) + ": " + d.name);
            const Outcome whole = DecodeWith(d.bytes, 1), banded = DecodeWith(d.bytes, 8);
            ExpectSame(banded, whole);
            exact += banded.banded;
            failed += !whole.ok;
        }
        // Both kinds of damage were met, or the test shows less than it
        // says; the markers' damage alone always falls back.
        if (in_scan) {
            EXPECT_GT(exact, 0) << k.name;
        }
        EXPECT_GT(failed, 0) << k.name;
    }
}

TEST_F(JpegBands, PaddingAfterTheLastMcuIsNotTakenForDamage) {
    // The read after the last MCU goes into the encoder's padding ones,
    // which with optimised tables need not decode. Files of other noise end
    // at other bits of their last byte; every one goes through bands.
    const Kind k{"4:2:0 optimised", 701, 517, 3, JCS_RGB, {}, true};
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE("noise " + std::to_string(seed));
        const std::string file = MakeJpeg(k, Noise(k.width, k.height, k.components, seed));
        const Outcome banded = DecodeWith(file, 8);
        EXPECT_TRUE(banded.banded);
        ExpectSame(banded, DecodeWith(file, 1));
    }
}

// The made-up row leads the DC predictions from 0 to the band's with the
// DC categories the file's tables have. A flat picture climbed to block by
// block has small DC differences and large DC values: its optimised tables
// lack the large categories, and a narrow one has too few blocks in a row
// to make the predictions up in small steps. A picture whose every block
// ends in a coefficient has no end-of-block code at all.
TEST_F(JpegBands, TheMadeUpRowTakesOnlyTheCodesTheTablesHave) {
    struct Case {
        const char *name;
        int width, height;  // whole blocks: no edge blocks of larger DC differences
        int level;          // the flat picture's, climbed to from mid-grey
        int checker;        // a checkerboard of this amplitude added
        bool banded;
    };
    const Case cases[] = {
        {"bright and flat", 864, 600, 220, 0, true},
        {"dark and flat", 864, 600, 35, 0, true},
        {"bright, flat and narrow", 40, 13600, 220, 0, false},
        {"a checkerboard", 768, 560, 128, 64, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rows = Noise(c.width, c.height, 1, 17, 24, 24);
        const int blocks_across = c.width / 8;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const int block = y / 8 * blocks_across + x / 8;
                const int level = c.level > 128 ? std::min(c.level, 128 + block) : std::max(c.level, 128 - block);
                uint8_t &v = rows[static_cast<size_t>(y) * c.width + x];
                v = static_cast<uint8_t>(std::clamp(level + v - 24 + ((x + y) % 2 ? c.checker : -c.checker), 0, 255));
            }
        const std::string file = MakeJpeg({c.name, c.width, c.height, 1, JCS_GRAYSCALE, {}, true}, rows);
        ASSERT_GE(file.size(), kLeastBanded);
        const Outcome whole = DecodeWith(file, 1), banded = DecodeWith(file, 8);
        ASSERT_TRUE(whole.ok) << whole.error;
        EXPECT_EQ(banded.banded, c.banded);
        ExpectSame(banded, whole);
    }
}

TEST_F(JpegBands, BlocksThatEndInTheirLastCoefficientAfterRunsOfZerosAreReadAsLibjpegReadsThem) {
    // Noise, but for a few blocks of the last coefficient's cosines alone:
    // runs of sixteen zeros, then that coefficient, and no end of block.
    // So few that optimised tables give the run of zeros a long code.
    const int width = 704, height = 560;
    std::vector<uint8_t> rows = Noise(width, height, 1, 3);
    const double pi = std::acos(-1.0);
    auto cosine = [&](int i) { return std::cos((2 * (i % 8) + 1) * 7 * pi / 16); };
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 128; ++x)
            rows[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(std::lround(128 + 100 * cosine(x) * cosine(y)));
    for (const bool optimise : {false, true}) {
        SCOPED_TRACE(optimise ? "optimised" : "standard tables");
        const std::string file = MakeJpeg({"grey", width, height, 1, JCS_GRAYSCALE, {}, optimise}, rows);
        const Outcome banded = DecodeWith(file, 8);
        EXPECT_TRUE(banded.banded);
        ExpectSame(banded, DecodeWith(file, 1));
    }
}

TEST_F(JpegBands, TheCrewIsHeldWithinTheLibrarysThreadCount) {
    const std::string file = MakeJpeg({"4:2:0", 601, 437, 3, JCS_RGB});
    const Outcome whole = DecodeWith(file, 1);
    ASSERT_TRUE(whole.ok) << whole.error;
    struct Case {
        int32_t library_threads;
        int held;  // threads of a crew at work elsewhere (1: its caller alone)
        int decode_threads;
        bool banded;
    };
    // Under three threads the scan's second reading costs more than the
    // threads win.
    const Case cases[] = {
        {kThreadsForTests, 1, 0, true},  // 0: the library's count
        {kThreadsForTests, 1, 1, false},
        {kThreadsForTests, 1, 2, false},
        {kThreadsForTests, 1, 3, true},
        {3, 1, 8, true},   // a crew of 3
        {2, 1, 8, false},  // of 2
        {1, 1, 8, false},  // no helper to be had
        {4, 4, 8, false},  // another crew holds every helper
        {5, 4, 8, false},  // all but one
        {6, 4, 8, true},   // all but two
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.library_threads) + " threads, " + std::to_string(c.held) + " held, " +
                     std::to_string(c.decode_threads) + " asked for");
        PixvaneSetThreadCount(c.library_threads);
        const px::files::Crew elsewhere(c.held);
        const Outcome banded = DecodeWith(file, c.decode_threads);
        EXPECT_EQ(banded.banded, c.banded);
        ExpectSame(banded, whole);
    }
}

TEST_F(JpegBands, AFileIsReadWholeForTheBandsAndEveryByteOfAKeptBlockIsWritten) {
    const std::string file = MakeJpeg({"4:2:0", 601, 437, 3, JCS_RGB});
    const Outcome whole = DecodeWith(file, 1);
    ASSERT_TRUE(whole.ok) << whole.error;
    {
        SCOPED_TRACE("from a file");
        cli::WriteFile(Path("in.jpg"), file);
        Outcome banded;
        const int64_t before = px::files::testing::JpegBandDecodes();
        banded.ok =
            ReadImage(Path("in.jpg"), &banded.picture, &banded.metadata, nullptr, WithThreads(8), &banded.error);
        EXPECT_EQ(px::files::testing::JpegBandDecodes() - before, 1);
        ExpectSame(banded, whole);
    }
    {
        SCOPED_TRACE("into a kept block of other bytes");
        BlockStore store;
        const BlockStore::Scope scope(&store);
        {
            const Picture kept = Picture::New(whole.picture.width(), whole.picture.height());
            ASSERT_TRUE(kept);
            std::memset(kept.bits(), 0x5A, kept.stride() * static_cast<size_t>(kept.height()));
        }
        ASSERT_EQ(store.held(), 1);
        const Outcome banded = DecodeWith(file, 8);
        EXPECT_EQ(store.held(), 0);
        EXPECT_TRUE(banded.banded);
        ExpectSame(banded, whole);
    }
}

// A first step that takes rows (a shrinking resize): a picture of more than
// 48 MiB goes to it as its bands come, in order, a few held at a time; a
// smaller one is decoded in bands whole and the step runs after. Either
// way the bytes, or the error, of the step on the one-thread decode's rows.
TEST_F(JpegBands, AFirstStepOnRowsTakesTheBandsOfALargePicture) {
    const std::vector<Step> steps = cli::ParseSteps({"resize", "50%", "--filter", "mitchell"});
    // 3600 x 3600 is 49.4 MiB: flat but for a stripe of noise down it, a
    // file of a few hundred KiB whose bits every band shares.
    const Kind k{"grey", 3600, 3600, 1, JCS_GRAYSCALE};
    std::vector<uint8_t> striped(static_cast<size_t>(k.width) * k.height, 128);
    const std::vector<uint8_t> noise = Noise(80, k.height, 1, 5);
    for (size_t y = 0; y < static_cast<size_t>(k.height); ++y)
        std::copy_n(&noise[y * 80], 80, &striped[y * k.width + 1000]);
    const std::string small = MakeJpeg({"4:2:0", 601, 437, 3, JCS_RGB}), large = MakeJpeg(k, striped);
    const std::string restarts = MakeJpeg(k, striped, RestartEvery(0, 1));
    // The DC table's last category (11, which no block needs) made one
    // libjpeg refuses the table for: the bands are cut, and each fails as
    // the step waits for its rows.
    std::string refused = large;
    const size_t last_category = SegmentAt(large, 0xC4) + 4 + 1 + 16 + 11;
    ASSERT_EQ(refused[last_category], 11);
    refused[last_category] = 16;
    struct Case {
        const char *name;
        const std::string &file;
        int threads;
        bool banded, to_step;
    };
    const Case cases[] = {
        {"1.0 MiB", small, 8, true, false},
        {"49.4 MiB", large, 4, true, true},
        {"49.4 MiB, many bands", large, 16, true, true},
        // The caller's thread runs the step: three are too few for both.
        {"49.4 MiB on three threads", large, 3, false, true},
        {"49.4 MiB with restarts", restarts, 8, true, true},
        {"49.4 MiB, a table libjpeg refuses", refused, 8, false, true},
    };
    std::map<const std::string *, Outcome> rows_reads;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.file.size(), kLeastBanded);
        ReadOptions options = WithThreads(c.threads);
        ReadForSteps(steps, &options);
        Outcome read = DecodeWith(c.file, options);
        EXPECT_EQ(read.banded, c.banded);
        EXPECT_EQ(read.metadata.first_step_run, read.ok && c.to_step);
        if (read.ok && !read.metadata.first_step_run) {
            ASSERT_TRUE(RunPipeline(StepsAfterRead(steps, read.metadata), read.picture, &read.error)) << read.error;
        }
        if (!rows_reads.count(&c.file)) {
            options.decode_threads = 1;
            rows_reads[&c.file] = DecodeWith(c.file, options);
        }
        const Outcome &rows_read = rows_reads[&c.file];
        EXPECT_EQ(rows_read.metadata.first_step_run, rows_read.ok);
        ExpectSame(read, rows_read);
    }
}

TEST_F(JpegBands, SeveralDecodesOfOneFileAtOnceGiveItsBytes) {
    const std::string file = MakeJpeg({"4:2:0", 601, 437, 3, JCS_RGB});
    const Outcome whole = DecodeWith(file, 1);
    ASSERT_TRUE(whole.ok) << whole.error;
    constexpr int kDecoders = 4, kEach = 2, kCrew = 8;
    static_assert(kDecoders * (kCrew - 1) < kThreadsForTests, "every crew has its helpers");
    std::vector<Outcome> outcomes(kDecoders * kEach);
    const int64_t before = px::files::testing::JpegBandDecodes();
    std::vector<std::thread> decoders;
    for (int t = 0; t < kDecoders; ++t)
        decoders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) outcomes[t * kEach + i] = DecodeWith(file, kCrew);
        });
    for (std::thread &t : decoders) t.join();
    EXPECT_EQ(px::files::testing::JpegBandDecodes() - before, kDecoders * kEach);
    for (const Outcome &o : outcomes) ExpectSame(o, whole);
}

}  // namespace
}  // namespace files
