#include "platform/utf16.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rt {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing it; returns U+FFFD (advancing one byte) on bad input.
char32_t decodeOne(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    char32_t cp;
    char32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + extra >= s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return cp;
}

size_t utf8Bytes(char32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Writes one code point as UTF-8 at `out`; returns the bytes written.
size_t putUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, putUtf8(cp, bytes));
}

char32_t nextCodePoint(std::string_view utf8, size_t& i) {
    return decodeOne(utf8, i);
}

std::string_view firstCodePoints(std::string_view utf8, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < utf8.size(); ++n) decodeOne(utf8, i);
    return utf8.substr(0, i);
}

std::string_view utf8Prefix(std::string_view utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8;
    size_t end = maxBytes;
    // A lead byte at `end` starts the sequence cut off; continuation bytes before it belong to
    // it too. Only as far back as a sequence is long, so that a run of stray continuation bytes
    // is cut where it stands.
    for (size_t back = 0;
         back < 3 && end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80; ++back)
        --end;
    return utf8.substr(0, end);
}

std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

namespace {

// Blocks of 16 bytes (8 units) are looked at at once for the two kinds of runs that make up
// most long texts: ASCII, and two-byte characters alone (Latin supplements, Greek, Cyrillic,
// Hebrew, Arabic). Anything else, and the bytes of a block that mixes kinds, go one character at
// a time. SSE2 is part of every x86-64 processor; elsewhere everything goes the slow way.
#if defined(__SSE2__)

// True when the 16 bytes are eight well-formed two-byte sequences (lead byte C2..DF, then
// a continuation byte).
bool twoByteBlock(__m128i bytes) {
    // Little-endian 16-bit lanes: the lead byte low, the continuation byte high.
    const __m128i shape = _mm_and_si128(bytes, _mm_set1_epi16(static_cast<short>(0xC0E0)));
    const __m128i formed = _mm_cmpeq_epi16(shape, _mm_set1_epi16(static_cast<short>(0x80C0)));
    // C0 and C1 would be overlong: the lead's bits 1 to 4 must not all be zero.
    const __m128i overlong =
        _mm_cmpeq_epi16(_mm_and_si128(bytes, _mm_set1_epi16(0x001E)), _mm_setzero_si128());
    return _mm_movemask_epi8(_mm_andnot_si128(overlong, formed)) == 0xFFFF;
}

// The eight units of a block that twoByteBlock accepted.
__m128i twoByteUnits(__m128i bytes) {
    const __m128i lead = _mm_and_si128(bytes, _mm_set1_epi16(0x001F));
    const __m128i trail = _mm_and_si128(_mm_srli_epi16(bytes, 8), _mm_set1_epi16(0x003F));
    return _mm_or_si128(_mm_slli_epi16(lead, 6), trail);
}

// Masks of the lanes of eight units that are ASCII, and that take two UTF-8 bytes.
int asciiUnits(__m128i units) {
    const __m128i high = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128()));
}

int twoByteUnits16(__m128i units) {
    const __m128i above = _mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xF800)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) & ~asciiUnits(units);
}

#endif

// Walks a text of `size` elements in blocks of `width`: `whole(i)` takes the block at `i` at once
// when it can (moving `i` past it and returning true); otherwise `single(i)` goes through the
// block one character at a time (moving `i` past each, to the block's end or just past it).
template <typename Whole, typename Single>
void byBlocks(size_t size, size_t width, Whole&& whole, Single&& single) {
    size_t i = 0;
    while (i < size) {
        size_t blockEnd = size;
        if (i + width <= size) {
            if (whole(i)) continue;
            blockEnd = i + width;
        }
        while (i < blockEnd) single(i);
    }
}

// One character of UTF-8 at `i` as UTF-16 units at `out`; returns the units written.
size_t putUnits(std::string_view utf8, size_t& i, char16_t* out) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
        out[0] = byte;
        ++i;
        return 1;
    }
    const char32_t cp = decodeOne(utf8, i);
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    out[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 2;
}

// The code point of the unit(s) at `i`, `i` moved past them; unpaired surrogates give U+FFFD.
char32_t nextUnitsCodePoint(std::u16string_view utf16, size_t& i) {
    char32_t cp = utf16[i++];
    if (cp < 0xD800 || cp > 0xDFFF) return cp;
    if (cp <= 0xDBFF && i < utf16.size() && utf16[i] >= 0xDC00 && utf16[i] <= 0xDFFF)
        return 0x10000 + ((cp - 0xD800) << 10) + (utf16[i++] - 0xDC00);
    return kReplacement;
}

}  // namespace

// The aligned loads may read past the terminator, inside the 16 bytes that hold it: memory the
// text's page holds, but not the text's; the address checker is told so.
__attribute__((no_sanitize_address)) size_t utf16TextLength(const char16_t* text) {
    size_t n = 0;
#if defined(__SSE2__)
    // Eight units at a time once the address is a multiple of 16: an aligned load never reaches
    // into a page the text does not touch.
    while ((reinterpret_cast<uintptr_t>(text + n) & 15) != 0) {
        if (text[n] == 0) return n;
        ++n;
    }
    for (;; n += 8) {
        const __m128i units = _mm_load_si128(reinterpret_cast<const __m128i*>(text + n));
        const int zero = _mm_movemask_epi8(_mm_cmpeq_epi16(units, _mm_setzero_si128()));
        if (zero != 0) return n + static_cast<size_t>(__builtin_ctz(zero)) / 2;
    }
#else
    while (text[n] != 0) ++n;
    return n;
#endif
}

size_t utf8ToUtf16Into(std::string_view utf8, char16_t* out) {
    size_t n = 0;
    byBlocks(
        utf8.size(), 16,
        [&](size_t& i) {
#if defined(__SSE2__)
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(utf8.data() + i));
            if (_mm_movemask_epi8(bytes) == 0) {
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n),
                                 _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + 8),
                                 _mm_unpackhi_epi8(bytes, zero));
                i += 16;
                n += 16;
                return true;
            }
            if (twoByteBlock(bytes)) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), twoByteUnits(bytes));
                i += 16;
                n += 8;
                return true;
            }
#endif
            return false;
        },
        [&](size_t& i) { n += putUnits(utf8, i, out + n); });
    return n;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    // Never more units than bytes: written in place and cut to size.
    std::u16string out(utf8.size(), u'\0');
    out.resize(utf8ToUtf16Into(utf8, out.data()));
    return out;
}

size_t utf8LengthOfUtf16(std::u16string_view utf16) {
    size_t bytes = 0;
    byBlocks(
        utf16.size(), 8,
        [&](size_t& i) {
#if defined(__SSE2__)
            const __m128i units =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(utf16.data() + i));
            const int two = twoByteUnits16(units);
            if ((asciiUnits(units) | two) == 0xFFFF) {
                bytes += 8 + static_cast<size_t>(__builtin_popcount(two)) / 2;
                i += 8;
                return true;
            }
#endif
            return false;
        },
        [&](size_t& i) { bytes += utf8Bytes(nextUnitsCodePoint(utf16, i)); });
    return bytes;
}

size_t utf16ToUtf8Into(std::u16string_view utf16, char* out) {
    size_t n = 0;
    byBlocks(
        utf16.size(), 8,
        [&](size_t& i) {
#if defined(__SSE2__)
            const __m128i units =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(utf16.data() + i));
            if (asciiUnits(units) == 0xFFFF) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n),
                                 _mm_packus_epi16(units, units));
                i += 8;
                n += 8;
                return true;
            }
            if (twoByteUnits16(units) == 0xFFFF) {
                // Each lane becomes its lead byte (low) and continuation byte (high).
                const __m128i lead = _mm_or_si128(_mm_srli_epi16(units, 6), _mm_set1_epi16(0x00C0));
                const __m128i trail = _mm_or_si128(_mm_and_si128(units, _mm_set1_epi16(0x003F)),
                                                   _mm_set1_epi16(0x0080));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n),
                                 _mm_or_si128(lead, _mm_slli_epi16(trail, 8)));
                i += 8;
                n += 16;
                return true;
            }
#endif
            return false;
        },
        [&](size_t& i) { n += putUtf8(nextUnitsCodePoint(utf16, i), out + n); });
    return n;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out(utf8LengthOfUtf16(utf16), '\0');
    utf16ToUtf8Into(utf16, out.data());
    return out;
}

namespace {

// Whole blocks of ASCII (16 units) and of two-byte characters (8 units) at once; 0 otherwise.
size_t unitsOfBlock(std::string_view utf8, size_t i) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(utf8.data() + i));
    if (_mm_movemask_epi8(bytes) == 0) return 16;
    if (twoByteBlock(bytes)) return 8;
#else
    (void)utf8, (void)i;
#endif
    return 0;
}

}  // namespace

size_t utf16Length(std::string_view utf8) {
    size_t units = 0;
    byBlocks(
        utf8.size(), 16,
        [&](size_t& i) {
            const size_t whole = unitsOfBlock(utf8, i);
            units += whole;
            if (whole > 0) i += 16;
            return whole > 0;
        },
        [&](size_t& i) { units += decodeOne(utf8, i) >= 0x10000 ? 2 : 1; });
    return units;
}

size_t utf8OffsetOfUnit(std::string_view utf8, size_t unit) {
    size_t units = 0;
    size_t i = 0;
    while (i < utf8.size() && units < unit) units += decodeOne(utf8, i) >= 0x10000 ? 2 : 1;
    return i;
}

std::string utf16leBytes(std::string_view utf8) {
    const std::u16string u = utf8ToUtf16(utf8);
    std::string out;
    out.reserve(u.size() * 2);
    for (char16_t c : u) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::string validUtf8(std::string_view utf8) {
    return isValidUtf8(utf8) ? std::string(utf8) : utf16ToUtf8(utf8ToUtf16(utf8));
}

bool isValidUtf8(std::string_view utf8) {
    bool valid = true;
    byBlocks(
        utf8.size(), 16,
        [&](size_t& i) {
            if (unitsOfBlock(utf8, i) == 0) return false;
            i += 16;
            return true;
        },
        [&](size_t& i) {
            const size_t before = i;
            if (decodeOne(utf8, i) == kReplacement &&
                !(i - before == 3 && utf8.substr(before, 3) == "\xEF\xBF\xBD")) {
                valid = false;
                i = utf8.size();  // no need to read on
            }
        });
    return valid;
}

}  // namespace rt
