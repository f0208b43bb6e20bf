/*
 * Checks the XSETTINGS parser and the reader of Xft.dpi against input built in memory, so no X
 * server is needed. A small builder appends typed entries and counts them, and the count goes into
 * the header only when the finished block is taken. The tests read values back by name, cut a
 * block short, and try text without a usable DPI.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/linux/floating_player/x11_settings.h"

namespace orlune {
namespace {

// Builds an XSETTINGS block in either byte order.
class Block {
 public:
  explicit Block(bool bigEndian) : big(bigEndian) {
    bytes.push_back(big ? 1 : 0);
    bytes.append(3, '\0');
    number(7, 4);  // serial
    // The count is not known yet, so its offset, 8, is kept and four zero bytes hold its place
    // until done().
    countAt = bytes.size();
    number(0, 4);
  }
  Block& integer(const std::string& name, std::int32_t value) {
    header(0, name);
    number(static_cast<std::uint32_t>(value), 4);
    return *this;
  }
  Block& text(const std::string& name, const std::string& value) {
    header(1, name);
    number(value.size(), 4);
    padded(value);
    return *this;
  }
  Block& colour(const std::string& name) {
    header(2, name);
    bytes.append(8, '\x7F');
    return *this;
  }
  std::string done() {
    std::string out = bytes;
    for (int i = 0; i < 4; ++i) out[countAt + i] = static_cast<char>(count >> (8 * (big ? 3 - i : i)));
    return out;
  }

 private:
  const bool big;
  std::string bytes;
  std::size_t countAt = 0;
  std::uint32_t count = 0;

  void number(std::uint32_t value, int size) {
    // The value 7 in 4 bytes becomes 00 00 00 07 when big, otherwise 07 00 00 00.
    for (int i = 0; i < size; ++i)
      bytes.push_back(static_cast<char>(value >> (8 * (big ? size - 1 - i : i))));
  }
  void padded(const std::string& text) {
    bytes += text;
    // A 13-byte name gets 3 zero bytes; the outer remainder keeps a multiple of four from gaining
    // 4.
    bytes.append((4 - text.size() % 4) % 4, '\0');
  }
  void header(int type, const std::string& name) {
    ++count;
    bytes.push_back(static_cast<char>(type));
    bytes.push_back('\0');
    number(name.size(), 2);
    padded(name);
    number(1, 4);  // last-change serial
  }
};

TEST(XSettings, ReadsIntegersAndStringsInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const auto values = parseXSettings(Block(big)
                                           .text("Net/ThemeName", "HighContrast")
                                           .colour("Gtk/Colour")
                                           .integer("Gtk/EnableAnimations", 0)
                                           .integer("Xft/DPI", -1)
                                           .done());
    // Four entries go in and three come out: the colour is left out, yet the integers after it
    // must still be found.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(std::get<std::string>(values.at("Net/ThemeName")), "HighContrast");
    EXPECT_EQ(std::get<std::int32_t>(values.at("Gtk/EnableAnimations")), 0);
    EXPECT_EQ(std::get<std::int32_t>(values.at("Xft/DPI")), -1);
  }
}

TEST(XSettings, TruncatedBlockKeepsWhatCameBefore) {
  const std::string block = Block(false).integer("A", 1).text("Net/ThemeName", "Adwaita").done();
  // "Adwaita" fills 8 bytes with its padding; this cut leaves 5 of the stated 7, so only "A"
  // survives.
  const auto values = parseXSettings(block.substr(0, block.size() - 3));
  EXPECT_EQ(values.size(), 1u);
  EXPECT_TRUE(parseXSettings("").empty());
  EXPECT_TRUE(parseXSettings(std::string(12, '\xFF')).empty());
}

TEST(XftDpi, FromTheResourceText) {
  EXPECT_EQ(xftDpi("Xft.antialias:\t1\nXft.dpi:\t144\n"), 144);
  EXPECT_EQ(xftDpi("Xft.dpi: 120.4\n"), 120);
  // 0 means no usable value: the line is absent, not a number, or the text is empty.
  EXPECT_EQ(xftDpi("Xcursor.size: 24\n"), 0);
  EXPECT_EQ(xftDpi("Xft.dpi: nonsense\n"), 0);
  EXPECT_EQ(xftDpi(""), 0);
}

}  // namespace
}  // namespace orlune
