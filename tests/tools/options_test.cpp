// The value parsers' own readings of numbers, colours and kernels, held to
// the plain rules (the C library's strtoll and strtoul, parts split into
// strings), kept here as the parsers once were, on awkward and on generated
// texts.
#include "options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace px::steps;

namespace {

// strtoll skips leading spaces by itself, so a space in front is refused here before the call. The
// text is read as a C string and ends at its first NUL: "1\0" "2" is taken as 1.
bool PlainWhole(const std::string &text, int64_t *out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // refuse a good number.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // errno catches 9223372036854775808, one past the largest value. The end pointer catches
    // "1e3", which stops at the e, and a lone "-", where nothing is converted and the pointer
    // stays at the start.
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

// Splitting at every comma keeps empty parts, so "," gives two empty ones and "1,2,3" gives three;
// both are refused. A refused text may still have changed *out, so its value means something only
// after true.
bool PlainPoint(const std::string &text, Point *out) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == ',')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    // The range is the same on both sides of zero: -2147483647 is taken, -2147483648 is not.
    auto in_range = [](int64_t v) { return v >= -0x7FFFFFFF && v <= 0x7FFFFFFF; };
    // The count comes first because parts[1] exists only when there was a comma.
    return parts.size() == 2 && PlainWhole(parts[0], &out->x) && PlainWhole(parts[1], &out->y) &&
           in_range(out->x) && in_range(out->y);
}

bool PlainColour(const std::string &text, uint32_t *rgb) {
    // Only one # is dropped: "##abc" leaves four characters and fails on length.
    std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    bool ok = (hex.size() == 6 || hex.size() == 3);
    // Checked digit by digit because strtoul would also take a sign or an 0x prefix, and "+12345"
    // and "0x1234" both have the right length.
    for (char c : hex) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok) return false;
    // Each digit is doubled, so "abc" becomes "aabbcc" and reads as 0xAABBCC.
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    *rgb = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    return true;
}

// Characters gather in number until a separator flushes them as one weight into the last row.
// Weights are appended to *out, which must therefore arrive empty.
bool PlainKernel(const std::string &text, Kernel *out, std::string *why) {
    std::vector<std::vector<int32_t>> rows(1);
    std::string number;
    bool comment = false;
    auto flush = [&]() -> bool {
        // Nothing gathered is no error, so separators in a row count as one: "1,,2" is two
        // weights.
        if (number.empty()) return true;
        int64_t v = 0;
        // The limits also make the later cast to 32 bits lossless.
        if (!PlainWhole(number, &v) || v < -1000000 || v > 1000000) {
            *why = "kernel weight " + Quoted(number) + " is not a whole number between -1000000 and 1000000";
            return false;
        }
        rows.back().push_back(static_cast<int32_t>(v));
        number.clear();
        return true;
    };
    for (char c : text) {
        if (comment) {
            // The newline that ends a comment is not skipped: it goes on to the tests below and
            // ends the row too, so "1 2 # three\n3 4" has two rows.
            if (c == '\n')
                comment = false;
            else
                continue;
        }
        if (c == '#') {
            if (!flush()) return false;
            // The flush before this lets a comment touch a weight, as in "1#\n".
            comment = true;
        } else if (c == ';' || c == '\n') {
            // Newline is tested before isspace, which would accept it as a mere gap between
            // weights.
            if (!flush()) return false;
            // A new row opens only after one with weights, so blank lines and ";;" add none and at
            // most the last row is empty.
            if (!rows.back().empty()) rows.emplace_back();
        } else if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            if (!flush()) return false;
        } else {
            number += c;
        }
    }
    if (!flush()) return false;
    // Drops the row opened by a closing separator: "1;" is one row, and a text without weights is
    // left with none.
    if (rows.back().empty()) rows.pop_back();
    const size_t n = rows.size();
    if (n == 0) {
        *why = "the kernel is empty";
        return false;
    }
    // Tested before squareness, so 32 rows of one weight are refused for their number.
    if (n > 31) {
        *why = "the kernel has " + std::to_string(n) + " rows; at most 31 are taken";
        return false;
    }
    // The first row of the wrong length is the one named, counted from 1: "1,2;3" reports row 2
    // with 1 weights, 2 expected.
    for (size_t r = 0; r < n; ++r) {
        if (rows[r].size() != n) {
            *why = "the kernel is not square: row " + std::to_string(r + 1) + " has " + std::to_string(rows[r].size()) +
                   " weights, " + std::to_string(n) + " expected";
            return false;
        }
    }
    out->n = static_cast<int32_t>(n);
    for (const auto &row : rows) out->weights.insert(out->weights.end(), row.begin(), row.end());
    return true;
}

// Texts of up to `longest` characters drawn from `alphabet` (a NUL
// included where it holds one), the same on every run.
std::vector<std::string> Generated(const std::string &alphabet, size_t longest, int count, unsigned seed) {
    // The standard fixes this generator's sequence, and plain remainders keep the texts
    // independent of a library's distributions.
    std::mt19937 random(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string text(random() % (longest + 1), ' ');
        // A character repeated in the alphabet is drawn more often, which is how callers favour
        // separators.
        for (char &c : text) c = alphabet[random() % alphabet.size()];
        out.push_back(text);
    }
    return out;
}

using namespace std::string_literals;

// Literals are split after \0 and \xa0 so that the digit behind does not join the escape, and the
// s suffix keeps the NULs that a plain literal would end at.
const std::vector<std::string> kAwkwardNumbers = {
    "", "0", "-0", "+0", "007", "+", "-", "--1", "+-1", "-+1", " 1", "\t1", "1 ", "1,", "1e3", "0x10", "1.0",
    "9223372036854775807", "+9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "-9223372036854775809", "0000000000000000000000009223372036854775807", "18446744073709551615",
    "18446744073709551616", "99999999999999999999999", "-00000000000000000000000000001",
    "\0"s, "\0" "1"s, "1\0" "2"s, "-\0"s, "+\0" "5"s, "\xd9\xa3", "\xa0" "1"};

// Each text read by the parser and by the plain rule: the same verdict, and
// the same value wherever both take it.
template <typename T, typename Plain, typename Parse, typename Same>
void ExpectReadAsThePlainRule(const std::vector<std::string> &texts, Plain plain, Parse parse, Same same) {
    for (const std::string &text : texts) {
        T want{}, got{};
        std::string why;
        const bool taken = plain(text, &want);
        // A failed ASSERT leaves this helper at the first text that differs.
        ASSERT_EQ(parse(text, &got, &why), taken) << ::testing::PrintToString(text);
        if (taken) {
            ASSERT_TRUE(same(got, want)) << ::testing::PrintToString(text);
        }
    }
}

template <typename T>
bool Equal(const T &a, const T &b) {
    return a == b;
}

TEST(OptionValues, WholeNumbersAreReadAsStrtollReadsThem) {
    std::vector<std::string> texts = kAwkwardNumbers;
    // Up to 22 characters, while the largest 64-bit number has 19 digits, so overflow is within
    // reach.
    for (const std::string &t : Generated("0123456789+- a\0"s, 22, 100000, 1)) texts.push_back(t);
    for (const std::string &t : Generated("98765432109+-", 24, 20000, 2)) texts.push_back(t);
    ExpectReadAsThePlainRule<int64_t>(texts, PlainWhole, ParseInteger, Equal<int64_t>);
}

TEST(OptionValues, PositionsAreReadAsTheirParts) {
    std::vector<std::string> texts = {",", "1,", ",1", "1,2,3", "2147483647,-2147483647", "2147483648,0",
                                      "0,-2147483648", "1,\0" "2"s, "\0,\0"s, "-1,+1"};
    for (const std::string &n : kAwkwardNumbers) texts.push_back("4," + n), texts.push_back(n + ",4");
    for (const std::string &t : Generated("0123456789,,,+- \0"s, 16, 100000, 3)) texts.push_back(t);
    ExpectReadAsThePlainRule<Point>(texts, PlainPoint, ParsePoint,
                                    [](const Point &a, const Point &b) { return a.x == b.x && a.y == b.y; });
}

TEST(OptionValues, ColoursAreReadAsStrtoulReadsTheirDigits) {
    std::vector<std::string> texts = {"#000000", "#ffffff", "FFFFFF", "#fFaA09", "#abc", "ABC", "#12", "#1234567",
                                      "##abc", "#ab c", "#abg", "#+12345", "#-12345", "0x1234", "#\0" "12"s};
    for (const std::string &t : Generated("#0123456789abcdefABCDEFgx -", 8, 100000, 4)) texts.push_back(t);
    ExpectReadAsThePlainRule<uint32_t>(texts, PlainColour, ParseColour, Equal<uint32_t>);
}

// Within 32 bits either way, and no further: the most negative 64-bit
// number was once taken, as llabs gives it back negative.
TEST(OptionValues, PositionsEndAtThirtyTwoBits) {
    const struct {
        const char *text;
        bool taken;
    } cases[] = {
        {"2147483647,-2147483647", true},   {"-2147483648,0", false},          {"0,2147483648", false},
        {"-9223372036854775808,0", false}, {"0,-9223372036854775808", false}, {"9223372036854775807,0", false},
    };
    for (const auto &c : cases) {
        Point p;
        std::string why;
        EXPECT_EQ(ParsePoint(c.text, &p, &why), c.taken) << c.text;
        if (!c.taken) {
            EXPECT_EQ(why, std::string("'") + c.text + "' is not a position (write it X,Y)");
        }
    }
}

// A kernel's weights and rows, and each refusal's reason word for word.
TEST(OptionValues, KernelsAreReadAsRowsOfWeights) {
    std::vector<std::string> texts = {
        "", "#", ";;", "1", "0,-1,0;-1,5,-1;0,-1,0", "1 2\n3 4", "1,2;3", "1;2,3", "1 2 # three\n3 4", "1#\n",
        "1000000", "1000001", "-1000000", "-1000001", "1,x", "1\0" "2"s, "\0"s, std::string(40, ';') + "1",
        std::string(32, '1') + ";"};
    std::string rows32;
    for (int r = 0; r < 32; ++r) rows32 += "1;";
    texts.push_back(rows32);
    for (const std::string &t : Generated("0123456789-,,  ;;\n#x\t\0"s, 30, 100000, 5)) texts.push_back(t);
    for (const std::string &t : Generated("01-, ;", 20, 50000, 6)) texts.push_back(t);
    for (const std::string &text : texts) {
        // Fresh kernels for each text, since PlainKernel appends to the weights it is given.
        Kernel plain, got;
        std::string plain_why, why;
        const bool taken = PlainKernel(text, &plain, &plain_why);
        ASSERT_EQ(ParseKernel(text, &got, &why), taken) << ::testing::PrintToString(text);
        if (taken) {
            ASSERT_TRUE(got.n == plain.n && got.weights == plain.weights) << ::testing::PrintToString(text);
        } else {
            ASSERT_EQ(why, plain_why) << ::testing::PrintToString(text);
        }
    }
}

}  // namespace
