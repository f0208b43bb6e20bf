/*
 * Works on byte strings read as UTF-8, and on their percent and hexadecimal forms. Counting,
 * trimming and repair all walk the text by the length decodeUtf8 returns and take a 0 as one
 * malformed byte, so bad input cannot stall them. Case folding touches ASCII letters only.
 */
#include "core/common/text.h"

namespace orlune {

// Returns the number of bytes read, or 0 for a malformed sequence, and then leaves codePoint
// unchanged. pos must be inside the text. The lead byte gives the length and the top bits, and
// each following byte adds six: E2 82 AC goes 0x2, 0x82, 0x20AC.
std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum rejects overlong forms, such as E0 80 80 for zero; surrogates and values past the
  // Unicode range are refused too.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

// Expects a valid code point, as the value is not checked here.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    const std::size_t length = decodeUtf8(text, pos, c);
    if (length == 0) {
      appendUtf8(out, 0xFFFD);
      // Only one byte is skipped, so a sequence cut short after two bytes gives two replacement
      // characters, and a valid character right after it is kept.
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::size_t countCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    char32_t c = 0;
    const std::size_t length = decodeUtf8(text, pos, c);
    pos += length == 0 ? 1 : length;
  }
  return count;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trimUnicodeSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t length = decodeUtf8(text, begin, c);
    if (length == 0 || !isUnicodeSpace(c)) break;
    begin += length;
  }
  std::size_t end = begin;
  // Scans forward, as sequences are decoded from their lead byte. end follows the last character
  // that is not a space, so inner spaces stay: " a b " gives begin 1 and end 4. Text of spaces
  // alone leaves end at begin, an empty result.
  for (std::size_t pos = begin; pos < text.size();) {
    char32_t c = 0;
    std::size_t length = decodeUtf8(text, pos, c);
    const bool space = length != 0 && isUnicodeSpace(c);
    if (length == 0) length = 1;
    pos += length;
    if (!space) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Decodes in a single pass, so "%2541" becomes "%41" and no further. A percent sign without two
// hexadecimal digits after it is copied as it is, and "+" is not turned into a space. The result
// may hold any bytes, valid UTF-8 or not.
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const int high = text[pos] == '%' && pos + 2 < text.size() ? hexValue(text[pos + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[pos + 2]) : -1;
    if (low < 0) {
      out += text[pos];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    // The loop's own step passes the percent sign; this passes its two digits.
    pos += 2;
  }
  return out;
}

std::string hexLower(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// Accepts both letter cases, although hexLower writes only lower case; zero bytes match only the
// empty text.
bool isHexOfBytes(std::string_view text, std::size_t bytes) {
  if (text.size() != bytes * 2) return false;
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

}  // namespace orlune
