// The pictures plot writes and the gnuplot terminal that draws each: PNG
// through pngcairo (or, for a picture with a series of dots, through
// libgd's png, which sets a pixel a point where cairo strokes a path a
// point, ten times as fast), SVG through svg, PDF through pdfcairo and EPS
// through epscairo.  Every one of these is in Debian's gnuplot-nox.
//
// A size is pixels, or centimetres or inches for the vector formats; a
// vector format reads pixels at 96 an inch (the CSS pixel, SVG's user
// unit), so that one --size gives the same picture in SVG, PDF and EPS.
//
// Everything here that reaches the script is built from parsed numbers or
// from names that hold nothing but letters, digits, blanks and a few signs:
// a font name or colour with anything else (a quote, a backslash, a control
// character) is refused, not escaped.

#ifndef VELMARIT_TOOLS_POINTFIELD_PICTURE_FORMAT_H_
#define VELMARIT_TOOLS_POINTFIELD_PICTURE_FORMAT_H_

#include <string>
#include <string_view>

enum class PictureFormat { kPng, kSvg, kPdf, kEps };

inline constexpr const char* kPictureFormatNames = "png, svg, pdf or eps";

// The format named |name| (png, svg, pdf or eps, any letter case); false
// for any other name.
bool picture_format_named(std::string_view name, PictureFormat* format);

// The format that the extension of |output| names (.png, .svg, .pdf or
// .eps, any letter case); false for another extension or none.
bool picture_format_of(std::string_view output, PictureFormat* format);

enum class SizeUnit { kPixels, kCentimetres, kInches };

struct PictureSize {
  double width = 1000;
  double height = 600;
  SizeUnit unit = SizeUnit::kPixels;
};

// Reads WxH: whole pixels from 16 to 20000 (1000x600), or both numbers in
// cm or in, a picture from 1 cm to 5 m a side (16cmx10cm, 6.5inx4in).
// False with *why set to a message for the user.
bool read_picture_size(std::string_view text, PictureSize* size,
                       std::string* why);

// Whether a picture of |format| can have |size|: a PNG is only pixels.
// False with *why set.
bool size_fits_format(const PictureSize& size, PictureFormat format,
                      std::string* why);

// Whether |name| may name a font in the script: ASCII letters, digits,
// blanks and - _ . +, not empty.  Quotes, backslashes, backquotes, @ and
// control characters would be script text, and a comma is gnuplot's
// separator of font and size.
bool safe_font_name(std::string_view name);

// Whether |color| may name a colour in the script: #RRGGBB, #AARRGGBB, or
// a name of letters, digits and hyphens as gnuplot's names are
// (dark-green).
bool safe_color(std::string_view color);

struct TerminalChoice {
  PictureFormat format = PictureFormat::kPng;
  PictureSize size;
  std::string font;       // empty: the terminal's own
  double font_size = 0;   // 0: the terminal's own
  bool has_dots = false;  // some series is drawn as dots
};

// The gnuplot terminal's name for |choice| (pngcairo, png, svg, pdfcairo
// or epscairo).
const char* terminal_name(const TerminalChoice& choice);

// The script's first lines: a check that this gnuplot has the terminal,
// ending it with kMissingTerminalStatus when it has not, and the terminal
// set with its size and font.
std::string terminal_commands(const TerminalChoice& choice);

inline constexpr int kMissingTerminalStatus = 3;

#endif  // VELMARIT_TOOLS_POINTFIELD_PICTURE_FORMAT_H_
