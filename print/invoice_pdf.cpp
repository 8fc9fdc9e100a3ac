// The PDF of an invoice, drawn with cairo's PDF surface. Text goes through cairo's font machinery,
// so the PDF carries the font (a subset) with its map back to Unicode: the text is searchable and
// copyable. The font is found once through fontconfig: the first of the fonts closest to
// "DejaVu Sans" whose character set holds every glyph of the PC character set, so that any text a
// record can store prints.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/cp437.h"
#include "print/invoice_cells.h"
#include "print/invoice_print.h"

namespace tolveca::print {
namespace {

constexpr const char kFamily[] = "DejaVu Sans";

struct Fonts {
  PdfFontInfo info;
  cairo_font_face_t* regular = nullptr;
  cairo_font_face_t* bold = nullptr;
};

// The closest font of the weight whose characters include `needed`; null when none does.
FcPattern* covering_font(FcCharSet* needed, int weight, std::string* file) {
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFamily));
  FcPatternAddInteger(pat, FC_WEIGHT, weight);
  FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcPatternAddCharSet(pat, FC_CHARSET, needed);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result;
  FcFontSet* set = FcFontSort(nullptr, pat, FcFalse, nullptr, &result);
  FcPattern* chosen = nullptr;
  for (int i = 0; set != nullptr && i < set->nfont && chosen == nullptr; ++i) {
    FcCharSet* cs = nullptr;
    FcBool scalable = FcFalse;
    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch) continue;
    FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable);
    if (!scalable || !FcCharSetIsSubset(needed, cs)) continue;
    if (weight >= FC_WEIGHT_BOLD) {
      int w = 0;
      if (FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &w) != FcResultMatch || w < FC_WEIGHT_DEMIBOLD) continue;
    }
    chosen = FcFontRenderPrepare(nullptr, pat, set->fonts[i]);
    FcChar8* f = nullptr;
    if (chosen != nullptr && FcPatternGetString(chosen, FC_FILE, 0, &f) == FcResultMatch)
      *file = reinterpret_cast<const char*>(f);
  }
  if (set != nullptr) FcFontSetDestroy(set);
  FcPatternDestroy(pat);
  return chosen;
}

Fonts& the_fonts() {
  static Fonts fonts;
  return fonts;
}

// At the end of the process the faces, cairo's font caches and fontconfig's configuration are given
// back, so that a leak check at exit sees only what is really lost.
void release_fonts() {
  Fonts& fonts = the_fonts();
  if (fonts.bold != fonts.regular) cairo_font_face_destroy(fonts.bold);
  cairo_font_face_destroy(fonts.regular);
  fonts.regular = fonts.bold = nullptr;
  cairo_debug_reset_static_data();
  FcFini();
}

const Fonts& fonts() {
  static std::once_flag once;
  std::call_once(once, [] {
    Fonts& fonts = the_fonts();
    std::atexit(release_fonts);
    if (!FcInit()) {
      fonts.info.problem = "fontconfig cannot be initialised";
      return;
    }
    FcCharSet* needed = FcCharSetCreate();
    for (int ch = 1; ch < 256; ++ch) FcCharSetAddChar(needed, platform::cp437_to_unicode(static_cast<uint8_t>(ch)));
    std::string file, bold_file;
    FcPattern* regular = covering_font(needed, FC_WEIGHT_REGULAR, &file);
    FcPattern* bold = regular != nullptr ? covering_font(needed, FC_WEIGHT_BOLD, &bold_file) : nullptr;
    FcCharSetDestroy(needed);
    if (regular == nullptr) {
      fonts.info.problem = "no installed font holds every character of the PC character set "
                           "(the package fonts-dejavu-core has one)";
      return;
    }
    FcChar8* family = nullptr;
    FcPatternGetString(regular, FC_FAMILY, 0, &family);
    fonts.info.found = true;
    fonts.info.family = family != nullptr ? reinterpret_cast<const char*>(family) : kFamily;
    fonts.info.file = file;
    // cairo keeps a reference to each pattern for the faces' lifetime; the faces live for the run.
    fonts.regular = cairo_ft_font_face_create_for_pattern(regular);
    fonts.bold = bold != nullptr ? cairo_ft_font_face_create_for_pattern(bold) : fonts.regular;
    FcPatternDestroy(regular);
    if (bold != nullptr) FcPatternDestroy(bold);
  });
  return the_fonts();
}

// ---- Page geometry (points) -------------------------------------------------------------------

struct PageSize {
  double width, height;
};
PageSize page_size(Paper p) { return p == Paper::Letter ? PageSize{612, 792} : PageSize{595.28, 841.89}; }

constexpr double kMargin = 56;
constexpr double kRow = 14;         // one table row
constexpr double kTextSize = 9.5;   // table and body text
constexpr double kSmall = 8.5;      // footer and page number
constexpr double kFooterLine = 11;

// Where each column's text stands, from the left margin: the right edge of a right-aligned
// column, the left edge of the description. The amount's right edge is the right margin.
constexpr double kColumnX[kColumns] = {52, 66, 294, 370, 418, 0};

// What one page holds.
struct PageLayout {
  size_t first_line = 0, line_count = 0;
  bool totals = false;
};

class Drawing {
 public:
  Drawing(cairo_t* cr, const Fonts& f) : cr_(cr), fonts_(f) {}

  double width(const std::string& text, bool bold, double size) {
    use(bold, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr_, text.c_str(), &e);
    return e.x_advance;
  }
  void left(double x, double y, const std::string& text, bool bold = false, double size = kTextSize) {
    if (text.empty()) return;
    use(bold, size);
    cairo_move_to(cr_, x, y);
    cairo_show_text(cr_, text.c_str());
  }
  void right(double x, double y, const std::string& text, bool bold = false, double size = kTextSize) {
    if (text.empty()) return;
    left(x - width(text, bold, size), y, text, bold, size);
  }
  void rule(double x0, double x1, double y, double thickness) {
    cairo_set_line_width(cr_, thickness);
    cairo_move_to(cr_, x0, y);
    cairo_line_to(cr_, x1, y);
    cairo_stroke(cr_);
  }

 private:
  void use(bool bold, double size) {
    cairo_set_font_face(cr_, bold ? fonts_.bold : fonts_.regular);
    cairo_set_font_size(cr_, size);
  }
  cairo_t* cr_;
  const Fonts& fonts_;
};

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

class InvoicePdf {
 public:
  InvoicePdf(const InvoiceDocument& doc, const Fonts& f, cairo_t* cr)
      : doc_(doc), d_(cr, f), size_(page_size(doc.paper)), right_(size_.width - kMargin) {}

  // Splits the lines into pages: the first page below its heading, the others below a one-line
  // continuation head, each above the footer; the totals go where they fit after the last line.
  std::vector<PageLayout> paginate() {
    const double bottom = footer_top() - 6;
    const size_t first = rows_between(first_table_top(), bottom);
    const size_t next = rows_between(next_table_top(), bottom);
    const size_t totals_rows = total_rows(doc_).size() + 1;
    std::vector<PageLayout> pages;
    size_t at = 0;
    do {
      PageLayout p;
      p.first_line = at;
      size_t room = pages.empty() ? first : next;
      p.line_count = std::min(room, doc_.lines.size() - at);
      at += p.line_count;
      p.totals = at == doc_.lines.size() && room - p.line_count >= totals_rows;
      pages.push_back(p);
    } while (at < doc_.lines.size());
    if (!pages.back().totals) pages.push_back({at, 0, true});
    return pages;
  }

  void draw_page(cairo_t* cr, const PageLayout& page, size_t n, size_t m) {
    double y = n == 1 ? draw_heading() : draw_continuation_head();
    y = draw_column_heads(y);
    for (size_t i = 0; i < page.line_count; ++i, y += kRow) draw_line(doc_.lines[page.first_line + i], y);
    if (page.totals) draw_totals(y);
    draw_footer(n, m);
    cairo_show_page(cr);
  }

 private:
  static size_t rows_between(double top, double bottom) {
    return top >= bottom ? 1 : std::max<size_t>(1, static_cast<size_t>((bottom - top) / kRow));
  }
  std::vector<std::string> company_lines() const {
    std::vector<std::string> lines(doc_.company_address);
    if (!doc_.tax_number.empty()) lines.push_back(doc_.tax_number);
    return lines;
  }
  // Baseline of the first table row of page 1, as draw_heading leaves it.
  double first_table_top() const {
    double y = kMargin + 18 + std::max(company_lines().size(), heading_lines(doc_).size() + 1) * 12.0;
    y += 24 + 12 + std::max<size_t>(doc_.customer.size(), 1) * 12.0;
    if (!doc_.comment.empty()) y += 18;
    return y + 18 + kRow + 6;
  }
  double next_table_top() const { return kMargin + 24 + kRow + 6; }
  double footer_top() const { return size_.height - kMargin - 14 - doc_.footer.size() * kFooterLine; }

  double draw_heading() {
    double y = kMargin + 12;
    d_.left(kMargin, y, doc_.company_name, true, 16);
    d_.right(right_, y, kTitle, true, 18);
    y += 6;
    std::vector<std::string> left = company_lines(), right = heading_lines(doc_);
    for (size_t i = 0; i < std::max(left.size(), right.size() + 1); ++i) {
      y += 12;
      if (i < left.size()) d_.left(kMargin, y, left[i], false, 10);
      if (i >= 1 && i - 1 < right.size()) d_.right(right_, y, right[i - 1], false, 10);
    }
    y += 24;
    d_.left(kMargin, y, kBillTo, true, 9);
    y += 12;
    for (const std::string& c : doc_.customer) {
      d_.left(kMargin + 8, y, c, false, 10);
      y += 12;
    }
    if (doc_.customer.empty()) y += 12;
    if (!doc_.comment.empty()) {
      y += 6;
      d_.left(kMargin, y, doc_.comment, false, 10);
      y += 12;
    }
    return y + 18;
  }
  double draw_continuation_head() {
    double y = kMargin + 12;
    d_.left(kMargin, y, "Invoice No. " + std::to_string(doc_.invoice_no) + " (continued)", true, 10);
    return y + 12;
  }
  double column_x(int i) const { return i == kColumns - 1 ? right_ : kMargin + kColumnX[i]; }
  double draw_column_heads(double y) {
    for (int i = 0; i < kColumns; ++i) {
      if (kRightAligned[i]) d_.right(column_x(i), y, kColumnHeads[i], true);
      else d_.left(column_x(i), y, kColumnHeads[i], true);
    }
    d_.rule(kMargin, right_, y + 4, 0.8);
    return y + kRow + 6;
  }
  void draw_line(const InvoiceLine& line, double y) {
    LineCells c = cells_of(line);
    for (int i = 0; i < kColumns; ++i) {
      if (kRightAligned[i]) d_.right(column_x(i), y, c.cell[i]);
      else d_.left(column_x(i), y, c.cell[i]);
    }
  }
  void draw_totals(double y) {
    d_.rule(column_x(3) - 40, right_, y - kRow + 5, 0.5);
    y += 4;
    for (const TotalRow& t : total_rows(doc_)) {
      d_.right(column_x(4), y, t.label, t.bold);
      d_.right(right_, y, t.amount, t.bold);
      y += kRow;
    }
  }
  void draw_footer(size_t n, size_t m) {
    double y = footer_top();
    for (const std::string& f : doc_.footer) {
      y += kFooterLine;
      d_.left(kMargin, y, f, false, kSmall);
    }
    d_.right(right_, size_.height - kMargin, "Page " + std::to_string(n) + " of " + std::to_string(m), false, kSmall);
  }

  const InvoiceDocument& doc_;
  Drawing d_;
  PageSize size_;
  double right_;
};

}  // namespace

PdfFontInfo pdf_font_info() { return fonts().info; }

bool render_invoice_pdf(const InvoiceDocument& doc, std::string* pdf, std::string* error) {
  pdf->clear();
  const Fonts& f = fonts();
  if (!f.info.found) {
    *error = f.info.problem;
    return false;
  }
  PageSize size = page_size(doc.paper);
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &out, size.width, size.height);
  const std::string title = "Invoice " + std::to_string(doc.invoice_no);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "tolveca");
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  InvoicePdf invoice(doc, f, cr);
  std::vector<PageLayout> pages = invoice.paginate();
  for (size_t i = 0; i < pages.size(); ++i) invoice.draw_page(cr, pages[i], i + 1, pages.size());
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    *error = std::string("the PDF could not be drawn: ") + cairo_status_to_string(status);
    return false;
  }
  *pdf = std::move(out);
  return true;
}

}  // namespace tolveca::print
