/*
 * Parses and checks what the user asks of a picture, then turns it into the opening lines of a
 * gnuplot script. Sizes are kept in the unit they were given in and converted only when limits are
 * checked or the script is written, with inches as the common measure. The plot command applies
 * size_fits_format and the checks of font and colour first; terminal_commands relies on that and
 * pastes the font in as it stands. terminal_name is the one place that picks a terminal, so the
 * script and the error messages agree on it.
 */
#include "picture_format.h"

#include <cmath>
#include <string>
#include <string_view>

#include "coordinate_text.h"

namespace {

constexpr double kCentimetresPerInch = 2.54;
constexpr double kPixelsPerInch = 96;

// Folds only A to Z, so the match of format names does not depend on the locale.
char lower_case(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_case(a[i]) != lower_case(b[i]))
      return false;
  return true;
}

bool ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

bool hexadecimal_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// One side of a size: whole pixels, or a decimal number and its unit.
bool read_length(std::string_view text, double* value, SizeUnit* unit) {
  *unit = SizeUnit::kPixels;
  if (text.size() > 2) {
    std::string_view suffix = text.substr(text.size() - 2);
    if (suffix == "cm" || suffix == "in") {
      *unit = suffix == "cm" ? SizeUnit::kCentimetres : SizeUnit::kInches;
      // The finite test is needed by the range check in read_picture_size: a nan would pass there,
      // since each comparison with it is false.
      return parse_coordinate(text.substr(0, text.size() - 2), value) &&
             std::isfinite(*value);
    }
  }
  // Five digits are enough for the largest side, 20000, and keep the sum below at 99999 at most,
  // so the int cannot overflow. A sign, a blank or a decimal point is refused by the digit test.
  if (text.empty() || text.size() > 5)
    return false;
  int pixels = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    pixels = pixels * 10 + (c - '0');
  }
  *value = pixels;
  return true;
}

double in_inches(double length, SizeUnit unit) {
  switch (unit) {
    case SizeUnit::kPixels:
      return length / kPixelsPerInch;
    case SizeUnit::kCentimetres:
      return length / kCentimetresPerInch;
    case SizeUnit::kInches:
      break;
  }
  return length;
}

// A vector picture's side as gnuplot's cairo terminals read it.
std::string cairo_length(double length, SizeUnit unit) {
  // Centimetres go through unconverted, which keeps the user's number free of rounding. Pixels
  // become inches: 960 pixels are 10 inches.
  if (unit == SizeUnit::kCentimetres)
    return format_coordinate(length) + "cm";
  return format_coordinate(in_inches(length, unit)) + "in";
}

// gnuplot's png and svg terminals take whole pixels only.
std::string pixel_length(double length, SizeUnit unit) {
  // Pixel sizes are whole already; the others are rounded to the nearest pixel. For an SVG of
  // 16cmx10cm, 16 / 2.54 * 96 is 604.7 and 10 / 2.54 * 96 is 377.95, giving 605 by 378.
  return std::to_string(std::lround(
      unit == SizeUnit::kPixels ? length
                                : in_inches(length, unit) * kPixelsPerInch));
}

std::string font_clause(const TerminalChoice& choice) {
  if (choice.font.empty() && choice.font_size == 0)
    return "";
  // The name is not escaped, so it must have passed safe_font_name. With a size alone the name
  // stays empty, as in font ",12", which keeps the terminal's own font.
  std::string font = " font \"" + choice.font;
  if (choice.font_size != 0)
    font += "," + format_coordinate(choice.font_size);
  return font + "\"";
}

}  // namespace

bool picture_format_named(std::string_view name, PictureFormat* format) {
  static constexpr struct {
    const char* name;
    PictureFormat format;
  } kFormats[] = {
      {"png", PictureFormat::kPng},
      {"svg", PictureFormat::kSvg},
      {"pdf", PictureFormat::kPdf},
      {"eps", PictureFormat::kEps},
  };

  for (const auto& known : kFormats) {
    if (equal_ignoring_case(name, known.name)) {
      *format = known.format;
      return true;
    }
  }
  return false;
}

bool picture_format_of(std::string_view output, PictureFormat* format) {
  // A dot counts only after the last slash: "out.d/plot" has no extension, and "a.svg.png" is a
  // PNG. A name ending in a dot gives an empty extension, which matches no format.
  std::size_t dot = output.rfind('.');
  std::size_t slash = output.rfind('/');
  if (dot == std::string_view::npos ||
      (slash != std::string_view::npos && dot < slash))
    return false;
  return picture_format_named(output.substr(dot + 1), format);
}

bool read_picture_size(std::string_view text, PictureSize* size,
                       std::string* why) {
  *why =
      "--size is WIDTHxHEIGHT in pixels, 16 to 20000 each (1000x600), or in "
      "cm or in, 1 cm to 5 m each (16cmx10cm, 6.5inx4in)";
  std::size_t cross = text.find('x');
  if (cross == std::string_view::npos)
    return false;
  // Parsed into a local, so *size keeps its old value, such as the default, when any check below
  // fails.
  PictureSize read;
  SizeUnit height_unit = SizeUnit::kPixels;
  if (!read_length(text.substr(0, cross), &read.width, &read.unit) ||
      !read_length(text.substr(cross + 1), &read.height, &height_unit))
    return false;
  // A side without a suffix is in pixels, so "16x10cm" is refused here just like "16cmx10in".
  if (height_unit != read.unit) {
    *why = "--size gives both sides in the same unit";
    return false;
  }
  for (double side : {read.width, read.height}) {
    // Both limits are divided by the same constant as the side, so exactly 1cm and 500cm compare
    // equal and are accepted. In inches the range is about 0.394 to 196.85.
    if (read.unit == SizeUnit::kPixels
            ? side < 16 || side > 20000
            : in_inches(side, read.unit) < 1 / kCentimetresPerInch ||
                  in_inches(side, read.unit) > 500 / kCentimetresPerInch)
      return false;
  }
  *size = read;
  why->clear();
  return true;
}

bool size_fits_format(const PictureSize& size, PictureFormat format,
                      std::string* why) {
  if (format == PictureFormat::kPng && size.unit != SizeUnit::kPixels) {
    *why = "a PNG is sized in pixels; cm and in are for svg, pdf and eps";
    return false;
  }
  return true;
}

bool safe_font_name(std::string_view name) {
  if (name.empty())
    return false;
  for (char c : name)
    if (!ascii_letter_or_digit(c) && c != ' ' && c != '-' && c != '_' &&
        c != '.' && c != '+')
      return false;
  return true;
}

bool safe_color(std::string_view color) {
  if (color.empty())
    return false;
  // Only a leading '#' is allowed, followed by six or eight hexadecimal digits; in a colour name
  // the loop below refuses it.
  if (color.front() == '#') {
    std::string_view digits = color.substr(1);
    if (digits.size() != 6 && digits.size() != 8)
      return false;
    for (char c : digits)
      if (!hexadecimal_digit(c))
        return false;
    return true;
  }
  for (char c : color)
    if (!ascii_letter_or_digit(c) && c != '-')
      return false;
  return true;
}

const char* terminal_name(const TerminalChoice& choice) {
  switch (choice.format) {
    case PictureFormat::kPng:
      // has_dots matters for PNG alone. It must be final before this is called, because the name
      // is asked for once for the script and again for messages.
      return choice.has_dots ? "png" : "pngcairo";
    case PictureFormat::kSvg:
      return "svg";
    case PictureFormat::kPdf:
      return "pdfcairo";
    case PictureFormat::kEps:
      break;
  }
  return "epscairo";
}

std::string terminal_commands(const TerminalChoice& choice) {
  std::string name = terminal_name(choice);
  const PictureSize& size = choice.size;
  std::string size_clause;
  switch (choice.format) {
    case PictureFormat::kPng:
    case PictureFormat::kSvg:
      size_clause = pixel_length(size.width, size.unit) + "," +
                    pixel_length(size.height, size.unit);
      break;
    case PictureFormat::kPdf:
    case PictureFormat::kEps:
      size_clause = cairo_length(size.width, size.unit) + "," +
                    cairo_length(size.height, size.unit);
      break;
  }
  // The blanks around the name make the search match whole names: without them "png" would be
  // found inside "pngcairo". strstrt gives 0 when there is no match, and the script then exits
  // before it draws, with the status by which draw_through_gnuplot recognises a missing terminal.
  return "if (strstrt(GPVAL_TERMINALS, \" " + name + " \") == 0) exit status " +
         std::to_string(kMissingTerminalStatus) + "\nset terminal " + name +
         (choice.has_dots && name == "png" ? " truecolor" : "") + " size " +
         size_clause + font_clause(choice) + "\n";
}
