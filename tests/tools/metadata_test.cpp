// Metadata besides the colour profile: XMP, IPTC and the resolution kept in
// every format that holds them (read back by us and by exiftool), the EXIF
// of a TIFF read from its EXIF IFD, a stale EXIF thumbnail dropped, the caps
// on what a file may bring, and JPEG chroma subsampling.
#include "exif.h"
#include "image_files_support.h"
#include "metadata.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

namespace files {
namespace {

// Writes small pictures carrying known XMP, IPTC, EXIF and resolution, reads them back and
// compares, with exiftool as a second reader so that a mistake shared by our writer and reader
// still shows. Helper functions build the metadata blocks byte by byte; the tests pass them
// through WriteImage and Decode, hand them straight to the parsers, or run the command line on
// files. Files live under the fixture's Path, and several tests write the same name again, so a
// check has to follow its own write before the next round replaces the file.
class MetadataFiles : public ImageFiles {};

// Goes into a shell command inside single quotes and into XML unescaped, so it must hold no quote,
// ampersand or angle bracket.
const std::string kTitle = "Harbour at dusk";

// Builds a complete packet with the title as its only variable part, so Xmp("").size() is the
// length of the wrapper. The test of the caps relies on that to make a packet of an exact size.
// The title is not escaped.
std::vector<uint8_t> Xmp(const std::string &title = kTitle) {
    const std::string s =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
        "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>" +
        title + "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
    return {s.begin(), s.end()};
}

// IPTC-IIM records: version, a keyword and a city; 29 bytes, an odd size that
// TIFF and Photoshop's resources both have to pad.
std::vector<uint8_t> Iptc() {
    std::string s;
    // A record is the marker 0x1C, record number 2, the dataset, a big-endian 16-bit size and the
    // data, so five bytes come before the data. The three below take 7 + 12 + 10 = 29 bytes.
    auto record = [&s](uint8_t dataset, const std::string &data) {
        s += '\x1C';
        s += '\x02';
        s += static_cast<char>(dataset);
        PutBe16(s, static_cast<uint32_t>(data.size()));
        s += data;
    };
    // The length is given because the data starts with a NUL, at which a plain C string would end.
    record(0, std::string("\0\4", 2));
    record(25, "harbour");
    record(90, "Brest");
    return {s.begin(), s.end()};
}

// Starts a shell each time it is called, so tests that loop keep the answer in a local.
bool HaveExifTool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test's body,
// before any work that needs the tool; in a helper it would only leave the helper.
#define REQUIRE_EXIFTOOL()                                                                  \
    if (!HaveExifTool()) GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl)"

// A block of each kind except EXIF, which has tests of its own.
Metadata Everything() {
    Metadata m;
    m.xmp = Xmp();
    m.iptc = Iptc();
    // The two axes differ so that a writer or reader that swaps them, or uses one for both, fails.
    m.resolution = {Resolution::Unit::Inch, 300, 150};
    return m;
}

// The tolerance is relative, one part in a million: 300 may be off by 0.0003. That is wide enough
// for a value rounded to a float and far too narrow to hide a wrong unit. An expected 0 would have
// to match exactly, so callers compare only the unit when there is no resolution.
void ExpectResolution(const Resolution &got, Resolution::Unit unit, double x, double y) {
    EXPECT_EQ(static_cast<int>(got.unit), static_cast<int>(unit));
    // TIFF keeps its rationals through libtiff's floats.
    EXPECT_NEAR(got.x, x, x * 1e-6);
    EXPECT_NEAR(got.y, y, y * 1e-6);
}

TEST_F(MetadataFiles, XmpIptcAndResolutionAreKeptWhereTheFormatHoldsThemAndStripped) {
    using U = Resolution::Unit;
    // What a format should give back after Everything() is written to it. PNG and BMP count whole
    // pixels per metre: 300 / 0.0254 = 11811.02 gives 11811 and 150 / 0.0254 = 5905.5 gives 5906.
    // The others keep 300 and 150 per inch.
    struct Case {
        const char *file;
        bool xmp, iptc;
        U unit;
        double x, y;
        // The raw numbers are compared, and the code for inches depends on the format: 1 in JFIF,
        // 2 in TIFF's ResolutionUnit, which is also what the WebP answers with.
        const char *resolution_tags, *resolution_seen;  // exiftool -n
    } cases[] = {
        {"a.png", true, false, U::Metre, 11811, 5906, "-PixelsPerUnitX -PixelsPerUnitY", "11811\n5906\n"},
        {"a.jpg", true, true, U::Inch, 300, 150, "-JFIF:XResolution -JFIF:YResolution -JFIF:ResolutionUnit",
         "300\n150\n1\n"},
        {"a.webp", true, false, U::Inch, 300, 150, "-XResolution -YResolution -ResolutionUnit", "300\n150\n2\n"},
        {"a.tif", true, true, U::Inch, 300, 150, "-XResolution -YResolution -ResolutionUnit", "300\n150\n2\n"},
        {"a.bmp", false, false, U::Metre, 11811, 5906, "-PixelsPerMeterX -PixelsPerMeterY", "11811\n5906\n"},
    };
    const Metadata source = Everything();
    const Picture picture = ToPicture(Pattern(20, 10));
    const bool exiftool = HaveExifTool();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Path(c.file);
        const Format format = FormatFromName(c.file);
        std::string error;
        ASSERT_TRUE(WriteImage(picture, &source, path, format, {}, &error)) << error;
        // The note stays empty even where the format has no place for a block, as with both XMP
        // and IPTC in a BMP. It speaks of blocks over a size cap, not of what a format never
        // holds.
        EXPECT_EQ(LeftOutNote(&source, format, {}), "");
        Metadata back;
        Decode(path, &back);
        EXPECT_EQ(Bytes(back.xmp), c.xmp ? Bytes(source.xmp) : "");
        EXPECT_EQ(Bytes(back.iptc), c.iptc ? Bytes(source.iptc) : "");
        ExpectResolution(back.resolution, c.unit, c.x, c.y);
        // Without exiftool the test still runs with our own reader alone, unlike the tests that
        // need the tool to make their input.
        if (exiftool) {
            EXPECT_EQ(ExifTool(path, "-XMP-dc:Title"), c.xmp ? kTitle + "\n" : "");
            EXPECT_EQ(ExifTool(path, "-IPTC:Keywords -IPTC:City"), c.iptc ? "harbour\nBrest\n" : "");
            EXPECT_EQ(ExifTool(path, c.resolution_tags), c.resolution_seen);
        }
        WriteOptions strip;
        strip.strip = true;
        ASSERT_TRUE(WriteImage(picture, &source, path, format, strip, &error)) << error;
        // `back` still holds what the first read found, so the checks for empty blocks also need
        // Decode to replace old contents and not just add to them.
        Decode(path, &back);
        EXPECT_TRUE(back.xmp.empty());
        EXPECT_TRUE(back.iptc.empty());
        EXPECT_TRUE(back.exif.empty());
        // A BMP always says something: the library's own files say 200 dpi.
        if (format == Format::Bmp)
            ExpectResolution(back.resolution, U::Metre, 7874, 7874);
        else
            EXPECT_EQ(static_cast<int>(back.resolution.unit), static_cast<int>(U::None));
        if (exiftool) {
            EXPECT_EQ(ExifTool(path, "-XMP:all -IPTC:all -ExifIFD:all"), "");
        }
    }
}

TEST_F(MetadataFiles, ResolutionsAreConvertedToTheUnitEachFormatNeeds) {
    using U = Resolution::Unit;
    // The target unit depends on the format and on the numbers. PNG and BMP need whole numbers per
    // metre, so 72 dpi becomes 2835. TIFF and WebP have no metre and take 2835 per metre as 28.35
    // per centimetre. JPEG holds whole numbers per inch or centimetre: 3800 per metre is exactly
    // 38 per centimetre and stays metric, while 28.35 is not whole, so inches are used. At 0.01
    // dpi the result is 0.39 per metre, which is raised to 1 because 0 would read as no
    // resolution.
    struct Case {
        U from;
        double fx, fy;
        const char *file;
        U to;
        double x, y;
    } cases[] = {
        {U::Inch, 72, 72, "r.png", U::Metre, 2835, 2835},            // 2834.6
        {U::Metre, 2835, 2835, "r.jpg", U::Inch, 72, 72},            // 72.009: no whole number per cm
        {U::Metre, 3800, 1900, "r.jpg", U::Centimetre, 38, 19},      // exact per cm
        {U::Centimetre, 118.11, 118.11, "r.jpg", U::Inch, 300, 300},  // 299.9994
        {U::Metre, 2835, 2835, "r.tif", U::Centimetre, 28.35, 28.35},
        {U::Metre, 2835, 1000, "r.webp", U::Centimetre, 28.35, 10},
        {U::Centimetre, 37.8, 37.8, "r.bmp", U::Metre, 3780, 3780},
        {U::Inch, 0.01, 0.01, "r.png", U::Metre, 1, 1},  // never rounded to "none"
        {U::None, 0, 0, "r.png", U::None, 0, 0},
    };
    const Picture picture = ToPicture(Pattern(8, 8));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.fx));
        Metadata m;
        m.resolution = {c.from, c.fx, c.fy};
        std::string error;
        ASSERT_TRUE(WriteImage(picture, &m, Path(c.file), FormatFromName(c.file), {}, &error)) << error;
        Metadata back;
        Decode(Path(c.file), &back);
        // With no resolution there are no numbers to compare, only the unit.
        if (c.to == U::None)
            EXPECT_EQ(static_cast<int>(back.resolution.unit), static_cast<int>(U::None));
        else
            ExpectResolution(back.resolution, c.to, c.x, c.y);
    }
}

TEST_F(MetadataFiles, AChainOfFormatsMadeByOtherProgramsKeepsItsMetadata) {
    REQUIRE_EXIFTOOL();
    ASSERT_TRUE(Convert("-size 40x30 gradient:red-blue -density 300 -units PixelsPerInch " + Path("src.jpg")));
    // The title and the path are in single quotes for the shell, as the title has spaces. With
    // -overwrite_original exiftool leaves no backup copy beside the file.
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original '-XMP-dc:Title=" + kTitle +
                           "' -IPTC:Keywords=harbour -IPTC:City=Brest '" + Path("src.jpg") + "'")
                              .c_str()),
              0);
    struct Chain {
        // Each file is made from the one before it, so a loss at any step shows in all later ones.
        // Both lists must end in a JPEG, since the checks after the inner loop ask for JFIF tags.
        std::vector<const char *> files;
        bool iptc;  // PNG and WebP hold none
    } chains[] = {{{"b.png", "c.tif", "d.webp", "e.jpg"}, false}, {{"f.tif", "g.jpg"}, true}};
    for (const Chain &chain : chains) {
        std::string from = Path("src.jpg");
        for (const char *file : chain.files) {
            SCOPED_TRACE(file);
            // Fresh objects at every step, so nothing can survive except through the file.
            Picture picture;
            Metadata m;
            std::string error;
            ASSERT_TRUE(ReadImage(from, &picture, &m, nullptr, {}, &error)) << error;
            from = Path(file);
            ASSERT_TRUE(WriteImage(picture, &m, from, FormatFromName(file), {}, &error)) << error;
            EXPECT_EQ(ExifTool(from, "-XMP-dc:Title"), kTitle + "\n");
        }
        // The resolution changes unit on the way and still has to end at 300: PNG stores 11811 per
        // metre, TIFF takes that as 118.11 per centimetre, and 299.9994 per inch is rounded back.
        EXPECT_EQ(ExifTool(from, "-JFIF:XResolution -JFIF:YResolution -JFIF:ResolutionUnit"), "300\n300\n1\n");
        EXPECT_EQ(ExifTool(from, "-IPTC:Keywords -IPTC:City"), chain.iptc ? "harbour\nBrest\n" : "");
    }
}

// EXIF with a thumbnail as cameras store it: IFD0, the EXIF IFD, IFD1 and
// the thumbnail's JPEG bytes last.
const std::string kThumbnail = "\xFF\xD8thumbnail of the old picture\xFF\xD9";

// Lays out a little-endian TIFF block with fixed offsets: header at 0, IFD0 at 8, EXIF IFD at 26,
// IFD1 at 44, thumbnail at 74. An IFD with n entries takes 2 + 12n + 4 bytes, so adding an entry
// moves everything behind it and the offsets written earlier must change too.
std::vector<uint8_t> ExifWithThumbnail() {
    std::string s = "II*";
    s += '\0';
    Put32(s, 8);
    Put16(s, 1);  // IFD0
    // The pointer to the EXIF IFD, which follows this 18-byte IFD0 directly: 8 + 18 = 26.
    Put16(s, 0x8769), Put16(s, 4), Put32(s, 1), Put32(s, 8 + 18);
    // The link to the next IFD, past the equally long EXIF IFD: 26 + 18 = 44.
    Put32(s, 8 + 18 + 18);  // IFD1
    Put16(s, 1);  // EXIF IFD
    // The one field that must outlive the thumbnail: an image width of 16, matching the picture
    // the tests write.
    Put16(s, 0xA002), Put16(s, 4), Put32(s, 1), Put32(s, 16);
    Put32(s, 0);
    Put16(s, 2);  // IFD1
    // The entry count is already written, so s.size() is 46 here; two entries of 12 bytes and the
    // 4-byte end link bring the thumbnail to 74.
    const auto thumbnail_at = static_cast<uint32_t>(s.size() + 2 * 12 + 4);
    Put16(s, 0x0201), Put16(s, 4), Put32(s, 1), Put32(s, thumbnail_at);
    Put16(s, 0x0202), Put16(s, 4), Put32(s, 1), Put32(s, static_cast<uint32_t>(kThumbnail.size()));
    Put32(s, 0);
    s += kThumbnail;
    return {s.begin(), s.end()};
}

TEST_F(MetadataFiles, TheThumbnailOfChangedPixelsIsDroppedWithItsBytes) {
    const Picture picture = ToPicture(Pattern(16, 12));
    const bool exiftool = HaveExifTool();
    for (const char *file : {"t.jpg", "t.png", "t.webp"}) {
        for (const bool changed : {false, true}) {
            SCOPED_TRACE(std::string(file) + (changed ? " changed" : " unchanged"));
            Metadata m;
            m.exif = ExifWithThumbnail();
            m.changed = changed;
            std::string error;
            ASSERT_TRUE(WriteImage(picture, &m, Path(file), FormatFromName(file), {}, &error)) << error;
            // Searches the raw file, so a thumbnail that is merely unlinked from its IFD, with its
            // bytes still there, counts as found.
            const bool found = ReadFile(Path(file)).find("thumbnail of the old picture") != std::string::npos;
            EXPECT_EQ(found, !changed);
            Metadata back;
            Decode(Path(file), &back);
            // Dropping IFD1 must not take the EXIF IFD along or break the offset that leads to it.
            EXPECT_EQ(ExifIfdFields(back.exif).size(), 1u);  // the EXIF IFD is kept either way
            if (exiftool) {
                EXPECT_EQ(ExifTool(Path(file), "-ThumbnailLength"),
                          changed ? "" : std::to_string(kThumbnail.size()) + "\n");
                EXPECT_EQ(ExifTool(Path(file), "-ExifImageWidth"), "16\n");
            }
        }
    }
    // The program: a step changes the pixels, a plain conversion does not.
    Metadata m;
    m.exif = ExifWithThumbnail();
    std::string error;
    ASSERT_TRUE(WriteImage(picture, &m, Path("camera.jpg"), Format::Jpeg, {}, &error)) << error;
    for (const bool step : {false, true}) {
        // The output path must stay third, as args[2] is used below to read the result. A step is
        // appended behind it.
        std::vector<std::string> args = {Path("camera.jpg"), "-o", Path(step ? "turned.jpg" : "same.jpg")};
        if (step) args.insert(args.end(), {"rotate", "90"});
        ASSERT_EQ(cli::Pixvane(args).code, 0);
        const bool found = ReadFile(args[2]).find("thumbnail of the old picture") != std::string::npos;
        EXPECT_EQ(found, !step) << args[2];
    }
}

TEST_F(MetadataFiles, TiffsGiveTheirExifIfdInEitherByteOrder) {
    REQUIRE_EXIFTOOL();
    for (const char *endian : {"LSB", "MSB"}) {
        SCOPED_TRACE(endian);
        const std::string tif = Path("camera.tif"), jpg = Path("camera.jpg");
        // Both rounds use the same two names, so the second replaces the files of the first.
        ASSERT_TRUE(Convert("-size 12x8 xc:gray -endian " + std::string(endian) + " " + tif));
        ASSERT_EQ(std::system(("exiftool -q -overwrite_original '-DateTimeOriginal=2021:06:05 04:03:02' "
                               "-ExposureTime=1/125 -ISO=400 '-UserComment=a long enough comment' '" + tif + "'")
                                  .c_str()),
                  0);
        Metadata m;
        const Rgba pixels = Decode(tif, &m);
        const std::vector<ExifField> fields = ExifIfdFields(m.exif);
        bool date = false;
        // Looks for the field by tag and text, not by position, since the TIFF may bring other
        // EXIF fields as well.
        for (const ExifField &f : fields) date = date || (f.tag == 0x9003 && f.text == "2021:06:05 04:03:02");
        EXPECT_TRUE(date);
        std::string error;
        ASSERT_TRUE(WriteImage(ToPicture(pixels), &m, jpg, Format::Jpeg, {}, &error)) << error;
        // The exposure time and the comment do not fit in an entry's four value bytes, so they
        // come out right only if their data was copied and their offsets point to its new place in
        // the JPEG. 1/125 is printed as 0.008.
        EXPECT_EQ(ExifTool(jpg, "-DateTimeOriginal -ExposureTime -ISO -UserComment"),
                  "2021:06:05 04:03:02\n0.008\n400\na long enough comment\n");
    }
}

// The EXIF IFD as a file gives it, read through a window of `file`.
std::vector<uint8_t> FromFile(const std::string &file, uint64_t ifd) {
    const auto read_at = [&file](uint64_t at, void *buffer, size_t n) -> size_t {
        // Must come before the subtraction below, which is unsigned and would wrap for an offset
        // such as 5000 in a file of 112 bytes.
        if (at >= file.size()) return 0;
        // A read that crosses the end is shortened, not refused, so the reader has to look at the
        // returned count.
        n = std::min<size_t>(n, file.size() - at);
        std::memcpy(buffer, file.data() + at, n);
        return n;
    };
    return ExifFromTiffFile(read_at, file.size(), true, ifd);
}

TEST_F(MetadataFiles, ATiffsExifIfdIsReadOnlyAsFarAsItLiesInTheFile) {
    // One field out of line (ASCII of 12 bytes at 100) and one inline.
    auto ifd = [](uint32_t count, uint32_t text_at, uint32_t text_size) {
        std::string s(8, '\0');
        Put16(s, count);
        Put16(s, 0x9003), Put16(s, 2), Put32(s, text_size), Put32(s, text_at);
        // A 16-bit value fits in the entry, so 400 is stored there and a zero half fills the
        // remaining two bytes.
        Put16(s, 0x8827), Put16(s, 3), Put32(s, 1), Put16(s, 400), Put16(s, 0);
        Put32(s, 0);
        s.resize(100, '\0');
        s += std::string("2020:01:02\0\0", 12);
        return s;
    };
    // Damage to the IFD itself gives no fields at all: at 111 only one byte of the two-byte count
    // is left, and 60000 entries would need 720000 bytes. Damage to one value costs only that
    // field, and the other is still returned.
    struct Case {
        const char *what;
        std::string file;
        uint64_t at;
        size_t fields;
    } cases[] = {
        {"whole", ifd(2, 100, 12), 8, 2},
        {"the IFD past the end", ifd(2, 100, 12), 5000, 0},
        {"the IFD at the file's end", ifd(2, 100, 12), 111, 0},
        {"more entries than the file holds", ifd(60000, 100, 12), 8, 0},
        {"a value past the end", ifd(2, 0xFFFFFFF0u, 12), 8, 1},
        {"a value longer than the file", ifd(2, 100, 0x40000000u), 8, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> exif = FromFile(c.file, c.at);
        EXPECT_EQ(ExifIfdFields(exif).size(), c.fields);
        if (c.fields == 2) {
            EXPECT_EQ(ExifIfdFields(exif)[0].text, "2020:01:02");
        }
    }
}

// Photoshop resources: "8BIM", id, Pascal name padded to even, size, data
// padded to even.
std::string Resource(uint16_t id, const std::string &name, const std::string &data, int64_t size = -1) {
    std::string s = "8BIM";
    PutBe16(s, id);
    s += static_cast<char>(name.size());
    s += name;
    // The signature and id take six bytes, so the parity of the whole string is that of the name
    // with its length byte. An empty name makes 7 bytes and gets a zero; "res" makes 10 and gets
    // none.
    if (s.size() % 2) s += '\0';
    PutBe32(s, static_cast<uint32_t>(size < 0 ? static_cast<int64_t>(data.size()) : size));
    s += data;
    // The padding byte is not counted in the size field. A reader must step over it to find the
    // next resource, as after the three bytes of "abc" below.
    if (data.size() % 2) s += '\0';
    return s;
}

TEST_F(MetadataFiles, IptcIsFoundInPhotoshopResourcesAndItsPaddingTrimmed) {
    const std::string iptc = Bytes(Iptc());
    // A block that breaks off or does not start with a resource gives nothing rather than a part.
    // The case cut to 20 bytes has a 12-byte header and 8 of the 29 data bytes; the bad name
    // claims 255 bytes where 10 follow. The signature is not searched for, so leading junk hides a
    // good resource.
    struct Case {
        const char *what;
        std::string block, found;
    } cases[] = {
        {"alone", Resource(0x0404, "", iptc), iptc},
        {"after another, named", Resource(0x03ED, "res", "abc") + Resource(0x0404, "x", iptc), iptc},
        {"none", Resource(0x03ED, "", "abcd"), ""},
        {"a size past the end", Resource(0x0404, "", iptc, 1000), ""},
        {"a name past the end", std::string("8BIM\x04\x04\xFF", 7) + std::string(10, 'n'), ""},
        {"cut short", Resource(0x0404, "", iptc).substr(0, 20), ""},
        {"after garbage", "junk" + Resource(0x0404, "", iptc), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto *bytes = reinterpret_cast<const uint8_t *>(c.block.data());
        EXPECT_EQ(Bytes(IptcFromResources(bytes, c.block.size())), c.found);
    }
    // As JPEG writes it and reads it back.
    const std::vector<uint8_t> segment = IptcSegment(Iptc());
    // The first 14 bytes are the "Photoshop 3.0" identifier with its NUL, and the resources start
    // behind it. The check also keeps the subtraction below from wrapping.
    ASSERT_GT(segment.size(), 14u);
    EXPECT_EQ(Bytes(IptcFromResources(segment.data() + 14, segment.size() - 14)), iptc);

    // Only zeros behind well-formed records are taken as padding; any other tail leaves the block
    // as it was. In the extended record the high bit of the size 0x8002 says that the length is in
    // the next two bytes, here 16. All 17 zeros after it are expected to stay, the last one
    // included.
    struct Trim {
        const char *what;
        std::string in, out;
    } trims[] = {
        {"zeros after the records", iptc + std::string(3, '\0'), iptc},
        {"no padding", iptc, iptc},
        {"garbage after the records", iptc + "\x01", iptc + "\x01"},
        {"an extended record", std::string("\x1C\x02\x05\x80\x02\x00\x10", 7) + std::string(17, '\0'),
         std::string("\x1C\x02\x05\x80\x02\x00\x10", 7) + std::string(17, '\0')},
    };
    for (const Trim &t : trims) {
        SCOPED_TRACE(t.what);
        std::vector<uint8_t> v(t.in.begin(), t.in.end());
        TrimIptcPadding(&v);
        EXPECT_EQ(Bytes(v), t.out);
    }
}

// A PNG of ours with `chunk` put before IEND.
std::string PngWith(const std::string &chunk, const std::string &path) {
    std::string error;
    EXPECT_TRUE(WriteImage(ToPicture(Pattern(4, 4)), path, Format::Png, {}, &error)) << error;
    std::string png = ReadFile(path);
    // IEND has no data and is 12 bytes long: length, type and checksum at 4 each. It must stay
    // last, so the chunk goes just before it.
    png.insert(png.size() - 12, chunk);
    WriteFile(path, std::vector<uint8_t>(png.begin(), png.end()));
    return path;
}

std::string CompressedXmpChunk(const std::string &text) {
    // compressBound gives the worst case to allocate; compress then sets `size` to the length
    // really used, and the string is cut to it so that no unused zeros end up in the chunk.
    uLongf size = compressBound(text.size());
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef *>(&z[0]), &size, reinterpret_cast<const Bytef *>(text.data()), text.size());
    z.resize(size);
    // The 22 bytes are the 17-character keyword and its NUL, a compression flag of 1, method 0,
    // and an empty language and translated keyword, each just a NUL. The explicit length keeps the
    // NULs in the string.
    return PngChunk("iTXt", std::string("XML:com.adobe.xmp\0\1\0\0\0", 22) + z);
}

TEST_F(MetadataFiles, BlobsOverTheirCapsAreLeftOutWithANote) {
    // A compressed XMP of a few kilobytes that inflates past the cap.
    Metadata m;
    // One byte over the cap; a run of equal bytes compresses so well that the chunk in the file
    // stays small, so only a limit on the inflated size can catch it.
    const std::string big(kMaxXmpBytes + 1, ' ');
    Decode(PngWith(CompressedXmpChunk(big), Path("bomb.png")), &m);
    EXPECT_TRUE(m.xmp.empty());
    EXPECT_NE(LeftOutNote(&m, Format::Png, {}).find("XMP"), std::string::npos);
    // Reads into the same `m`, so the note about the first file must be gone afterwards as well.
    Decode(PngWith(CompressedXmpChunk(Bytes(Xmp())), Path("small.png")), &m);
    EXPECT_EQ(Bytes(m.xmp), Bytes(Xmp()));
    EXPECT_EQ(LeftOutNote(&m, Format::Png, {}), "");
    // What a JPEG segment cannot hold is left out there and kept elsewhere.
    Metadata large;
    // The title alone is as long as the limit, so the wrapper pushes the packet over it.
    large.xmp = Xmp(std::string(kJpegMaxXmpBytes, 'x'));
    large.iptc.assign(kJpegMaxIptcBytes + 1, 0);
    const std::string note = LeftOutNote(&large, Format::Jpeg, {});
    EXPECT_NE(note.find("the XMP of"), std::string::npos) << note;
    EXPECT_NE(note.find("the IPTC of"), std::string::npos) << note;
    WriteOptions strip;
    strip.strip = true;
    // When everything is stripped on request, nothing counts as left out.
    EXPECT_EQ(LeftOutNote(&large, Format::Jpeg, strip), "");
    EXPECT_EQ(LeftOutNote(&large, Format::Tiff, {}), "");
    std::string error;
    for (const char *file : {"large.jpg", "large.tif"}) {
        ASSERT_TRUE(WriteImage(ToPicture(Pattern(4, 4)), &large, Path(file), FormatFromName(file), {}, &error));
        Metadata back;
        Decode(Path(file), &back);
        EXPECT_EQ(back.xmp.empty(), FormatFromName(file) == Format::Jpeg) << file;
    }
    // The largest that fits is written.
    large.iptc = Iptc();
    // The zeros after the records count towards the size and are expected back, so reading a JPEG
    // must not trim them as padding.
    large.iptc.resize(kJpegMaxIptcBytes, 0);
    // Subtracting the wrapper's length makes the packet exactly kJpegMaxXmpBytes long.
    large.xmp = Xmp(std::string(kJpegMaxXmpBytes - Xmp("").size(), 'x'));
    ASSERT_TRUE(WriteImage(ToPicture(Pattern(4, 4)), &large, Path("fits.jpg"), Format::Jpeg, {}, &error));
    Metadata back;
    Decode(Path("fits.jpg"), &back);
    EXPECT_EQ(back.xmp.size(), kJpegMaxXmpBytes);
    EXPECT_EQ(back.iptc.size(), kJpegMaxIptcBytes);
}

// Luma's sampling factors of a JPEG (chroma's are 1 x 1).
std::string SamplingOf(const std::string &path) {
    const std::string bytes = ReadFile(path);
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // The standard handler ends the process on a fatal error, so a broken JPEG stops the whole
    // test run instead of failing one case.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    // libjpeg reads from this memory without copying it, so `bytes` must live until the object is
    // destroyed.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    std::string s = std::to_string(info.comp_info[0].h_samp_factor) + "x" +
                    std::to_string(info.comp_info[0].v_samp_factor);
    for (int c = 1; c < info.num_components; ++c)
        s += "," + std::to_string(info.comp_info[c].h_samp_factor) + "x" +
             std::to_string(info.comp_info[c].v_samp_factor);
    jpeg_destroy_decompress(&info);
    return s;
}

TEST_F(MetadataFiles, JpegSubsamplingFollowsTheOptionOrTheQuality) {
    std::string error;
    ASSERT_TRUE(WriteImage(ToPicture(Pattern(32, 32)), Path("in.png"), Format::Png, {}, &error)) << error;
    // Without the option the quality decides: 90 still gives full chroma and 89 gives 2x2. An
    // explicit option wins in both directions, 444 at quality 50 and 420 at quality 100.
    struct Case {
        std::vector<std::string> options;
        const char *sampling;
    } cases[] = {
        {{}, "1x1,1x1,1x1"},
        {{"--quality", "90"}, "1x1,1x1,1x1"},
        {{"--quality", "89"}, "2x2,1x1,1x1"},
        {{"--subsampling", "444", "--quality", "50"}, "1x1,1x1,1x1"},
        {{"--subsampling", "422"}, "2x1,1x1,1x1"},
        {{"--subsampling", "420", "--quality", "100"}, "2x2,1x1,1x1"},
    };
    for (const Case &c : cases) {
        // The cases share one output file, so every run after the first needs --overwrite.
        std::vector<std::string> args = {Path("in.png"), "-o", Path("out.jpg"), "--overwrite"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const cli::Result r = cli::Pixvane(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(SamplingOf(Path("out.jpg")), c.sampling) << args.back();
    }
    // An unknown value must end with code 2 and a message that names the option.
    const cli::Result wrong = cli::Pixvane({Path("in.png"), "-o", Path("x.jpg"), "--subsampling", "411"});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_NE(wrong.err.find("subsampling"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace files
