#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orlune {

// Decodes one code point at text[pos]; returns the number of bytes it takes, or 0 when the byte
// at pos does not start a valid UTF-8 sequence (then only that one byte is invalid).
std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t& codePoint);

void appendUtf8(std::string& out, char32_t codePoint);

// The text with every invalid UTF-8 byte replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

// Code points in text; each invalid byte counts as one.
std::size_t countCodePoints(std::string_view text);

// White space in the Unicode sense (the White_Space property).
bool isUnicodeSpace(char32_t codePoint);

// text without Unicode white space at either end.
std::string trimUnicodeSpace(std::string_view text);

// ASCII-only lower-casing (for protocol tokens and host names).
std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Decodes every "%" followed by two hexadecimal digits into its byte; anything else is kept.
// The result is bytes: a decoded NUL stays in it like any other byte.
std::string percentDecode(std::string_view text);

std::string hexLower(const unsigned char* bytes, std::size_t size);
// True when text is exactly 2*bytes hexadecimal digits of either case.
bool isHexOfBytes(std::string_view text, std::size_t bytes);

}  // namespace orlune
