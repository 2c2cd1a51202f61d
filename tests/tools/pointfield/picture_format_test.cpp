// The picture's format, size, fonts and colours as plot reads them: what
// a name's end means, which sizes each format takes, and which font names
// and colours may enter gnuplot's script.

#include "picture_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FormatCase {
  const char* output;
  bool known;
  PictureFormat format;
};

constexpr FormatCase kFormatCases[] = {
    {"a.png", true, PictureFormat::kPng},
    {"a.svg", true, PictureFormat::kSvg},
    {"a.pdf", true, PictureFormat::kPdf},
    {"a.eps", true, PictureFormat::kEps},
    {"FIGURE.PDF", true, PictureFormat::kPdf},  // letter case is no matter
    {"dir.d/x.Eps", true, PictureFormat::kEps},
    {"a.jpg", false, PictureFormat::kPng},     // a format plot cannot write
    {"a.png.gz", false, PictureFormat::kPng},  // only the last end counts
    {"picture", false, PictureFormat::kPng},   // no end at all
    {"figs.png/picture", false, PictureFormat::kPng},  // a folder's end
    {"/dev/full", false, PictureFormat::kPng},
    {"a.", false, PictureFormat::kPng},
};

TEST(PictureFormat, FollowsTheNamesEnd) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.output);
    PictureFormat format = PictureFormat::kPng;
    EXPECT_EQ(c.known, picture_format_of(c.output, &format));
    EXPECT_EQ(c.format, format);
  }
}

struct SizeCase {
  const char* text;
  bool read;
  double width;
  double height;
  SizeUnit unit;
};

constexpr SizeCase kSizeCases[] = {
    {"1000x600", true, 1000, 600, SizeUnit::kPixels},
    {"16x20000", true, 16, 20000, SizeUnit::kPixels},  // both limits
    {"15x600", false, 0, 0, SizeUnit::kPixels},
    {"1000x20001", false, 0, 0, SizeUnit::kPixels},
    {"1000.5x600", false, 0, 0, SizeUnit::kPixels},  // pixels are whole
    {"16cmx10cm", true, 16, 10, SizeUnit::kCentimetres},
    {"6.5inx4in", true, 6.5, 4, SizeUnit::kInches},
    {"1cmx500cm", true, 1, 500, SizeUnit::kCentimetres},  // both limits
    {"0.9cmx10cm", false, 0, 0, SizeUnit::kPixels},
    {"16cmx10in", false, 0, 0, SizeUnit::kPixels},  // one unit for both
    {"16cmx10", false, 0, 0, SizeUnit::kPixels},
    {"nancmx10cm", false, 0, 0, SizeUnit::kPixels},
    {"1000", false, 0, 0, SizeUnit::kPixels},
    {"x600", false, 0, 0, SizeUnit::kPixels},
    {"1000x600x2", false, 0, 0, SizeUnit::kPixels},
};

TEST(PictureFormat, ReadsSizesInPixelsOrLengths) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.text);
    PictureSize size;
    std::string why;
    bool read = read_picture_size(c.text, &size, &why);
    EXPECT_EQ(c.read, read);
    EXPECT_EQ(read, why.empty()) << why;
    if (read) {
      EXPECT_EQ(c.width, size.width);
      EXPECT_EQ(c.height, size.height);
      EXPECT_EQ(c.unit, size.unit);
    }
  }
}

TEST(PictureFormat, APngIsSizedInPixelsOnly) {
  PictureSize length{16, 10, SizeUnit::kCentimetres};
  PictureSize pixels;
  std::string why;
  EXPECT_FALSE(size_fits_format(length, PictureFormat::kPng, &why));
  EXPECT_FALSE(why.empty());
  for (PictureFormat vector :
       {PictureFormat::kSvg, PictureFormat::kPdf, PictureFormat::kEps}) {
    EXPECT_TRUE(size_fits_format(length, vector, &why));
    EXPECT_TRUE(size_fits_format(pixels, vector, &why));
  }
}

struct NameCase {
  const char* text;
  bool font;   // safe as a font name
  bool color;  // safe as a colour
};

// Everything that could end the script's string or reach its parser is
// refused: quotes, backslashes, backquotes (command substitution), @
// (macros), control characters; a comma would split a font from its size.
const NameCase kNameCases[] = {
    {"DejaVu Sans", true, false},
    {"Helvetica-Bold", true, true},
    {"Latin_Modern+Roman 10.5", true, false},
    {"dark-green", true, true},
    {"#c00000", false, true},
    {"#80C00000", false, true},
    {"#c0000", false, false},
    {"#c00000x", false, false},
    {"", false, false},
    {"Sans\"", false, false},
    {"Sans'", false, false},
    {"Sans\\", false, false},
    {"`id`", false, false},
    {"@macro", false, false},
    {"Sans,12", false, false},
    {"Sans\n", false, false},
    {"red\tx", false, false},
    {"Sans\x7f", false, false},
    {"Sans\xc3\xa9", false, false},
};

TEST(PictureFormat, FontsAndColoursHoldNothingTheScriptWouldRead) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.font, safe_font_name(c.text));
    EXPECT_EQ(c.color, safe_color(c.text));
  }
}

TEST(PictureFormat, EachFormatHasItsTerminalAndSize) {
  struct TerminalCase {
    const char* name;
    TerminalChoice choice;
    const char* terminal;
    const char* line;  // the script's set terminal line
  };

  const PictureSize pixels{1000, 560, SizeUnit::kPixels};
  const PictureSize centimetres{16, 10, SizeUnit::kCentimetres};
  const TerminalCase cases[] = {
      {"png",
       {PictureFormat::kPng, pixels, "", 0, false},
       "pngcairo",
       "set terminal pngcairo size 1000,560\n"},
      {"png with dots",
       {PictureFormat::kPng, pixels, "DejaVu Sans", 11, true},
       "png",
       "set terminal png truecolor size 1000,560 font \"DejaVu Sans,11\"\n"},
      {"svg in cm, at 96 pixels an inch",
       {PictureFormat::kSvg, centimetres, "", 9.5, true},
       "svg",
       "set terminal svg size 605,378 font \",9.5\"\n"},
      {"pdf in cm",
       {PictureFormat::kPdf, centimetres, "Sans", 0, false},
       "pdfcairo",
       "set terminal pdfcairo size 16cm,10cm font \"Sans\"\n"},
      {"eps in pixels",
       {PictureFormat::kEps, pixels, "", 0, false},
       "epscairo",
       "set terminal epscairo size 10.416666666666666in,5.833333333333333in\n"},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.terminal, terminal_name(c.choice));
    std::string commands = terminal_commands(c.choice);
    EXPECT_EQ("if (strstrt(GPVAL_TERMINALS, \" " + std::string(c.terminal) +
                  " \") == 0) exit status 3\n" + c.line,
              commands);
  }
}

}  // namespace
